# One ctest run of one fuzz program: its seeds are copied into the build folder and it fuzzes
# that copy, so whatever it adds stays there and the source tree is never written.
# The program's temporary folder goes into SCRATCH, removed afterwards also when a crash kept the
# program from removing it.
# cmake -DFUZZER=... -DSEEDS=... -DCORPUS=... -DARTIFACTS=... -DSCRATCH=... -DDICTIONARY=...
#       -DSECONDS=... -DOPTIONS="..." -P run_fuzzer.cmake
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${CORPUS} ${ARTIFACTS} ${SCRATCH})
set(ENV{TMPDIR} ${SCRATCH})
file(COPY ${SEEDS}/ DESTINATION ${CORPUS})
separate_arguments(options UNIX_COMMAND "${OPTIONS}")
execute_process(
    COMMAND ${FUZZER} ${options} -dict=${DICTIONARY} -max_total_time=${SECONDS}
            -print_final_stats=1 -artifact_prefix=${ARTIFACTS}/ ${CORPUS}
    RESULT_VARIABLE status)
file(REMOVE_RECURSE ${SCRATCH})
if(NOT status EQUAL 0)
    message(FATAL_ERROR
        "${FUZZER} found a fault (exit status ${status}); its input is in ${ARTIFACTS}")
endif()
