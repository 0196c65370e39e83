# Boost.Beast/Asio and nlohmann-json are header-only Debian packages. The Windows build must not
# see the Linux system headers, so it gets a staged folder holding only those two trees.
find_package(Threads REQUIRED)

if(WIN32)
    set(corvane_stage ${CMAKE_BINARY_DIR}/staged-include)
    file(MAKE_DIRECTORY ${corvane_stage})
    foreach(tree boost nlohmann)
        if(NOT EXISTS /usr/include/${tree})
            message(FATAL_ERROR "/usr/include/${tree} is missing: install libboost-dev and nlohmann-json3-dev")
        endif()
        file(CREATE_LINK /usr/include/${tree} ${corvane_stage}/${tree} SYMBOLIC)
    endforeach()
    add_library(corvane_deps INTERFACE)
    target_include_directories(corvane_deps SYSTEM INTERFACE ${corvane_stage})
    target_link_libraries(corvane_deps INTERFACE ws2_32 mswsock)
else()
    find_package(Boost 1.74 REQUIRED)
    find_package(nlohmann_json 3 REQUIRED)
    add_library(corvane_deps INTERFACE)
    target_link_libraries(corvane_deps INTERFACE Boost::headers nlohmann_json::nlohmann_json)
endif()
target_link_libraries(corvane_deps INTERFACE Threads::Threads)
# Asio's compiled part is built once, in backend/http/asio_library.cpp.
target_compile_definitions(corvane_deps INTERFACE BOOST_ASIO_NO_DEPRECATED BOOST_BEAST_USE_STD_STRING_VIEW
                                                  BOOST_ASIO_SEPARATE_COMPILATION)
if(WIN32)
    # Boost's system messages through FormatMessageW into UTF-8, whatever the ANSI code page
    # (the manifest's UTF-8 code page holds only from Windows 10 1903 on).
    target_compile_definitions(corvane_deps INTERFACE BOOST_SYSTEM_USE_UTF8)
endif()
