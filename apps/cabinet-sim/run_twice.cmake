# Runs the cabinet simulator twice on a fresh lobby database: both runs must
# pass, and the second must show the story result the first one stored.  Its
# working files stay in the test's working directory (--here).
#   cmake -DSIM=<cabinet-sim> -DDB=<database file> [-DARGS=<more arguments>] -P run_twice.cmake
file(REMOVE "${DB}")
foreach(run first second)
  execute_process(COMMAND "${SIM}" ${ARGS} --here --lobby-db "${DB}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message("---- ${run} run\n${out}${err}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the ${run} run failed (${rc})")
  endif()
endforeach()
if(NOT out MATCHES "story chapter 1: best 500 in")
  message(FATAL_ERROR "the second run does not show the first run's story result")
endif()
file(REMOVE "${DB}")
