# Sanitizers apply to the whole build, so library code and tests are instrumented alike.
if(CORVANE_SANITIZE)
    list(JOIN CORVANE_SANITIZE "," corvane_sanitizers)
    # -O1 is the level the sanitizers are meant for: their reports stay exact, and instrumented
    # code builds in two thirds of the time -O2 takes, which is most of the test command's time.
    # -g1 keeps the line tables, so every frame of a report still names its function, file and
    # line, inlined ones too; full debug information added a third to the largest files' time.
    add_compile_options(-fsanitize=${corvane_sanitizers} -fno-omit-frame-pointer -g1 -O1)
    add_link_options(-fsanitize=${corvane_sanitizers})
    # The next two answer g++ only; clang (the fuzz build) knows neither warning.
    if("thread" IN_LIST CORVANE_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # Asio issues fences that TSan cannot model; g++ says so for every file it includes.
        add_compile_options(-Wno-tsan)
    endif()
    if("address" IN_LIST CORVANE_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # Instrumented code trips g++ 12's flow analysis inside the standard library (std::regex).
        # At -O1 it also pairs Asio's coroutine frame allocation with the wrong deallocation.
        add_compile_options(-Wno-maybe-uninitialized -Wno-mismatched-new-delete)
    endif()
    if("undefined" IN_LIST CORVANE_SANITIZE)
        add_compile_options(-fno-sanitize-recover=undefined)
    endif()
endif()
