# The Windows release in two forms, both with the same corvane.exe and frontend folder:
# corvane-<version>-win64.zip, whose unpacked folder is a packaged run wherever it lands, and
# corvane-<version>-win64.exe, a per-user Setup program (NSIS, from cmake/nsis).
# Built with: cmake --build build-windows --target package
if(NOT WIN32)
    return()
endif()

# Authenticode for the three programs, when a certificate is given (cmake/sign.sh.in says
# how; the password is never an option, only the environment or a file).
set(CORVANE_SIGN_PFX "$ENV{CORVANE_SIGN_PFX}" CACHE FILEPATH
    "PKCS#12 file with the code-signing certificate and key; empty: the programs stay unsigned")
set(CORVANE_SIGN_PASSWORD_FILE "$ENV{CORVANE_SIGN_PASSWORD_FILE}" CACHE FILEPATH
    "File that holds the certificate's password (or CORVANE_SIGN_PASSWORD in the environment)")
set(CORVANE_SIGN_TIMESTAMP_URL "$ENV{CORVANE_SIGN_TIMESTAMP_URL}" CACHE STRING
    "RFC 3161 timestamp server for the signatures; empty: none")
set(corvane_sign ${CMAKE_BINARY_DIR}/sign.sh)
configure_file(${PROJECT_SOURCE_DIR}/cmake/sign.sh.in ${corvane_sign} @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
    WORLD_EXECUTE)

install(TARGETS corvane RUNTIME DESTINATION .)
# After the strip of the rule above, which would break a signature made before it.
install(CODE "execute_process(COMMAND \"${corvane_sign}\"
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/corvane.exe\" COMMAND_ERROR_IS_FATAL ANY)")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/frontend DESTINATION .)

set(CPACK_GENERATOR ZIP NSIS)
set(CPACK_PACKAGE_NAME corvane)
set(CPACK_PACKAGE_VENDOR ${CORVANE_COMPANY})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME corvane-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
# CPack's own NSIS script installs for all users with elevation; this one is per-user.
set(CPACK_MODULE_PATH ${PROJECT_SOURCE_DIR}/cmake/nsis)
set(CPACK_NSIS_MUI_ICON ${CMAKE_BINARY_DIR}/backend/icon/corvane.ico)
# The uninstaller and Setup are signed as NSIS makes them (!uninstfinalize, !finalize).
set(CPACK_CORVANE_SIGN_SCRIPT ${corvane_sign})
include(CPack)
