# The fuzz build: clang's libFuzzer on top of ASan and UBSan, which CORVANE_SANITIZE brings as
# in the asan preset. Only clang has libFuzzer, and only clang 16 compiles this code with Debian
# 12's libstdc++ 12; clang 14, Debian's default, lacks concepts features that <expected> needs.
# The fuzz preset builds Debug, so assertions (Boost's among them) stay on; sanitizers.cmake
# makes it -O1.
if(NOT CORVANE_FUZZ)
    return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
    message(FATAL_ERROR "CORVANE_FUZZ needs clang++ 16 or newer (bash tools/install-deps.sh fuzz), "
                        "not ${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}")
endif()

# libstdc++ 12 offers std::expected only when __cpp_concepts is at least 202002L. Clang 16
# implements what <expected> uses but still reports 201907L, so the macro is raised by hand;
# redefining a predefined macro is otherwise a warning, which the presets make an error.
add_compile_options(-D__cpp_concepts=202002L -Wno-builtin-macro-redefined -Wno-macro-redefined)
# Asio 1.18 (Boost 1.74) detects coroutines under clang only through libc++'s
# <experimental/coroutine>; clang 16 with libstdc++ has the standard <coroutine>, so say so.
add_compile_definitions(BOOST_ASIO_HAS_CO_AWAIT=1 BOOST_ASIO_HAS_STD_COROUTINE=1)
# Clang 16 may keep the address of a thread-local variable across a co_await, so a coroutine
# resumed on another thread goes on using the first thread's copy (LLVM issue 63022, fixed after
# clang 16). Asio finds its per-thread cache of recycled memory through such a variable; two
# threads then share one cache, and fuzz_http saw double frees and writes past blocks that the
# same inputs never cause in g++ builds. Asio's variant on POSIX thread keys asks every time.
add_compile_definitions(BOOST_ASIO_DISABLE_THREAD_KEYWORD_EXTENSION)

# Coverage feedback from every object, the service's code included; only the fuzz programs
# link libFuzzer itself (-fsanitize=fuzzer, in tests/fuzz).
add_compile_options(-fsanitize=fuzzer-no-link)
