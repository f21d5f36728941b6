# The rerun line of a failed check works from any folder: the validator is
# run in one folder with the plug-in's path relative to it, and the printed
# line, run by a shell in another folder, fails the same check again.
# HOST, PLUGIN, WORK.
file(REMOVE_RECURSE ${WORK})
# Another depth, so the relative path names nothing there.
file(MAKE_DIRECTORY ${WORK}/typed-here ${WORK}/run/from/here)
file(RELATIVE_PATH relative ${WORK}/typed-here ${PLUGIN})
execute_process(COMMAND ${HOST} validate --only render.random-scenes ${relative}
  WORKING_DIRECTORY ${WORK}/typed-here RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 1 OR NOT out MATCHES "\n      rerun: ([^\n]+)\n")
  message(FATAL_ERROR "validate ${relative}: exit ${rc}, no rerun line\n${out}\n${err}")
endif()
set(rerun "${CMAKE_MATCH_1}")
execute_process(COMMAND sh -c "${rerun}" WORKING_DIRECTORY ${WORK}/run/from/here
  RESULT_VARIABLE rc OUTPUT_VARIABLE again ERROR_VARIABLE err)
if(NOT rc EQUAL 1 OR NOT again MATCHES "FAILED +render.random-scenes ")
  message(FATAL_ERROR "the rerun line, from another folder:\n  ${rerun}\nexit ${rc}\n${again}\n${err}")
endif()
