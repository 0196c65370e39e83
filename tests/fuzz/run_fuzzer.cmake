# One ctest run of one fuzz program: its seeds are copied into the build folder and it fuzzes
# that copy, so whatever it adds stays there and the source tree is never written.
# cmake -DFUZZER=... -DSEEDS=... -DCORPUS=... -DARTIFACTS=... -DDICTIONARY=... -DSECONDS=...
#       -DOPTIONS="..." -P run_fuzzer.cmake
file(MAKE_DIRECTORY ${CORPUS} ${ARTIFACTS})
file(COPY ${SEEDS}/ DESTINATION ${CORPUS})
separate_arguments(options UNIX_COMMAND "${OPTIONS}")
execute_process(
    COMMAND ${FUZZER} ${options} -dict=${DICTIONARY} -max_total_time=${SECONDS}
            -print_final_stats=1 -artifact_prefix=${ARTIFACTS}/ ${CORPUS}
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR
        "${FUZZER} found a fault (exit status ${status}); its input is in ${ARTIFACTS}")
endif()
