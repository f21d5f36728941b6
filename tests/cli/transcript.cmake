# Runs a session in kestrel-host (through EMULATOR when set) and compares its
# transcript with GOLDEN, paths aside: every absolute path becomes "<path>",
# and the source lines of console statements become 0, so editing the
# plug-in's sources does not churn the golden files. The JSON transcript of
# SESSION, or with READABLE=ON the readable one (of the built-in demo when
# there is no SESSION). With UPDATE=ON it writes GOLDEN instead. A run that
# differs leaves its transcript in ACTUAL, in the build folder.
# PLUGIN: the module to load instead of the one the host finds; the golden
# files are the kestrel variant's, so with API (the module's API version)
# their GOLDEN_API (kestrel's) is read as that version.
set(args)
if(NOT READABLE)
  list(APPEND args --json)
endif()
if(PLUGIN)
  list(APPEND args --plugin ${PLUGIN})
endif()
if(SESSION)
  list(APPEND args ${SESSION})
endif()
if(NOT WORKDIR)
  set(WORKDIR .)
endif()
execute_process(COMMAND ${EMULATOR} ${HOST} ${args}
                WORKING_DIRECTORY ${WORKDIR} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "kestrel-host ${args}: exit ${rc}\n${out}\n${err}")
endif()
string(REPLACE "\r\n" "\n" out "${out}")
# "/a/b" and "Z:\\a\\b" alike.
if(READABLE)
  string(REGEX REPLACE "\"([A-Za-z]:)?(/|\\\\)[^\"\n]*\"" "\"<path>\"" out "${out}")
  string(REGEX REPLACE "from ([A-Za-z]:)?(/|\\\\)[^\n]*" "from <path>" out "${out}")
  string(REGEX REPLACE "\\[([A-Za-z_]+\\.cpp):[0-9]+\\]" "[\\1:0]" out "${out}")
else()
  string(REGEX REPLACE "\"([A-Za-z]:)?(/|\\\\\\\\)[^\"]*\"" "\"<path>\"" out "${out}")
  string(REGEX REPLACE "\"line\":[0-9]+" "\"line\":0" out "${out}")
endif()
if(UPDATE)
  file(WRITE ${GOLDEN} "${out}")
  return()
endif()
file(READ ${GOLDEN} golden)
if(API)
  string(REGEX REPLACE "(API +|\"api\":)${GOLDEN_API}" "\\1${API}" golden "${golden}")
endif()
if(NOT out STREQUAL golden)
  file(WRITE ${ACTUAL} "${out}")
  message(FATAL_ERROR "the transcript of kestrel-host ${args} differs from ${GOLDEN}; this run's is in ${ACTUAL}:\n${out}")
endif()
