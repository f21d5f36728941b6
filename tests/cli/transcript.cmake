# Runs a session in kestrel-host (through EMULATOR when set) and compares its
# JSON transcript with GOLDEN, paths aside: every string that is an absolute
# path becomes "<path>". With UPDATE=ON it writes GOLDEN instead.
separate_arguments(emulator NATIVE_COMMAND "${EMULATOR}")
execute_process(COMMAND ${emulator} ${HOST} --json ${SESSION}
                WORKING_DIRECTORY ${WORKDIR} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "kestrel-host ${SESSION}: exit ${rc}\n${out}\n${err}")
endif()
string(REPLACE "\r\n" "\n" out "${out}")
# "/a/b" and "Z:\\a\\b" alike; source lines of console statements too, so
# editing the plug-in's sources does not churn the golden files.
string(REGEX REPLACE "\"([A-Za-z]:)?(/|\\\\\\\\)[^\"]*\"" "\"<path>\"" out "${out}")
string(REGEX REPLACE "\"line\":[0-9]+" "\"line\":0" out "${out}")
if(UPDATE)
  file(WRITE ${GOLDEN} "${out}")
  return()
endif()
file(READ ${GOLDEN} golden)
if(NOT out STREQUAL golden)
  file(WRITE ${GOLDEN}.actual "${out}")
  message(FATAL_ERROR "transcript of ${SESSION} differs from ${GOLDEN}; this run's is in ${GOLDEN}.actual:\n${out}")
endif()
