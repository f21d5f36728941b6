# A module that starts a process to rewrite the --report file once the
# validator has exited: the validator (or, under Wine, wine-run's PID
# namespace) ends that process, and the report it wrote is the one that
# stays, written whole (no temporary file left beside it). The run ends by
# its limits: a process that keeps the check's descriptors does not keep the
# validator waiting.
# HOST, PLUGIN, WORK; EMULATOR runs HOST, PREFIX is put before the paths it
# is given (Z: under Wine). NAMED=ON: the validator names the process left
# (natively; under Wine a Linux fork is outside what Windows shows it).
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
string(TIMESTAMP started "%s")
execute_process(COMMAND ${EMULATOR} ${HOST} validate --only lifecycle.cycles --only render.random-scenes
                        --report ${PREFIX}${WORK}/report.json ${PREFIX}${PLUGIN}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
string(TIMESTAMP ended "%s")
math(EXPR took "${ended} - ${started}")
if(NOT rc EQUAL 1)
  message(FATAL_ERROR "validate: exit ${rc}, expected 1, after ${took} s\n${out}\n${err}")
endif()
# Two checks, each well within its limit: not held up by what the module left.
if(took GREATER 30)
  message(FATAL_ERROR "validate took ${took} s over two checks:\n${out}")
endif()
if(NAMED AND NOT out MATCHES "FAILED +lifecycle.cycles [^\n]*the module left [0-9]+ process(es)? running after its check \\(")
  message(FATAL_ERROR "the process the module left is not named:\n${out}")
endif()
# The forger polls for the validator's exit every 20 ms; a second is ample.
execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 1)
file(READ ${WORK}/report.json report)
string(JSON failed GET "${report}" summary failed)
string(JSON count LENGTH "${report}" checks)
# Natively both checks fail (the process left, the scene not put back);
# under Wine the second at least.
set(expected_failed 1)
if(NAMED)
  set(expected_failed 2)
endif()
if(failed LESS expected_failed OR (NAMED AND NOT failed EQUAL 2) OR NOT count EQUAL 2)
  message(FATAL_ERROR "report.json was rewritten after the validator exited:\n${report}")
endif()
file(GLOB left ${WORK}/*)
if(NOT left STREQUAL "${WORK}/report.json")
  message(FATAL_ERROR "beside the report: ${left}")
endif()
