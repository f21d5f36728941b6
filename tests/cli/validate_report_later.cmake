# A module that starts a detached process to rewrite the --report file once
# the validator has exited: the validator ends that process with its check
# and says so, and the report it wrote is the one that stays, written whole
# (no temporary file left beside it).
# HOST, PLUGIN, WORK.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${HOST} validate --only lifecycle.cycles --only render.random-scenes
                        --report ${WORK}/report.json ${PLUGIN}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 1)
  message(FATAL_ERROR "validate: exit ${rc}, expected 1\n${out}\n${err}")
endif()
if(NOT out MATCHES "FAILED +lifecycle.cycles [^\n]*the module left [0-9]+ process(es)? running after its check \\(")
  message(FATAL_ERROR "the process the module left is not named:\n${out}")
endif()
# The forger polls for the validator's exit every 20 ms; a second is ample.
execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 1)
file(READ ${WORK}/report.json report)
string(JSON failed GET "${report}" summary failed)
string(JSON count LENGTH "${report}" checks)
if(NOT failed EQUAL 2 OR NOT count EQUAL 2)
  message(FATAL_ERROR "report.json was rewritten after the validator exited:\n${report}")
endif()
file(GLOB left ${WORK}/*)
if(NOT left STREQUAL "${WORK}/report.json")
  message(FATAL_ERROR "beside the report: ${left}")
endif()
