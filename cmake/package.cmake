# The Windows release in two forms, both with the same corvane.exe and frontend folder:
# corvane-<version>-win64.zip, whose unpacked folder is a packaged run wherever it lands, and
# corvane-<version>-win64.exe, a per-user Setup program (NSIS, from cmake/nsis).
# Built with: cmake --build build-windows --target package
if(NOT WIN32)
    return()
endif()

install(TARGETS corvane RUNTIME DESTINATION .)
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
include(CPack)
