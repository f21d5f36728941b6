# Runs a session in kestrel-host (through EMULATOR when set) and compares its
# transcript with GOLDEN, paths aside: every absolute path becomes "<path>",
# and the source lines of console statements become 0, so editing the
# plug-in's sources does not churn the golden files. The JSON transcript of
# SESSION, or with READABLE=ON the readable one (of the built-in demo when
# there is no SESSION). With UPDATE=ON it writes GOLDEN instead. A run that
# differs leaves its transcript in ACTUAL, in the build folder, and prints
# the start of a unified diff of the two (diffutils' diff -u) with both
# paths, and the command that would rewrite GOLDEN.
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
if(out STREQUAL golden)
  return()
endif()
file(WRITE ${ACTUAL} "${out}")
# The golden file as this run was held to: with API, its version read as
# this module's, written beside ACTUAL so the diff shows only the change.
set(expected ${GOLDEN})
if(API)
  set(expected ${ACTUAL}.expected)
  file(WRITE ${expected} "${golden}")
endif()
set(shown 40)
find_program(KESTREL_DIFF diff)
if(KESTREL_DIFF)
  execute_process(COMMAND ${KESTREL_DIFF} -u --label "expected ${expected}" --label "actual   ${ACTUAL}"
                          ${expected} ${ACTUAL} OUTPUT_VARIABLE diff)
  # Cut after its first lines as text, not as a CMake list, which would
  # drop a ';' of a transcript line (and join lines at a '[').
  string(REGEX MATCHALL "\n" breaks "${diff}")
  list(LENGTH breaks count)
  if(count GREATER shown)
    set(end 0)
    foreach(i RANGE 1 ${shown})
      string(SUBSTRING "${diff}" ${end} -1 rest)
      string(FIND "${rest}" "\n" at)
      math(EXPR end "${end} + ${at} + 1")
    endforeach()
    string(SUBSTRING "${diff}" 0 ${end} diff)
    math(EXPR more "${count} - ${shown}")
    string(APPEND diff "... ${more} more lines of the diff: diff -u '${expected}' '${ACTUAL}'\n")
  endif()
else()
  set(diff "(no diff program here to show how; compare the two files)\n")
endif()
# As it is, not through message(FATAL_ERROR), which would reflow it.
string(STRIP "kestrel-host ${args}" run)
set(update)
if(NOT API)
  # The same run with UPDATE=ON; the golden files are the kestrel variant's,
  # so a run with another module's API version is not one to write them from.
  set(update "If the change is meant, rewrite the golden file:\n  cmake -DUPDATE=ON")
  foreach(var EMULATOR HOST READABLE PLUGIN SESSION WORKDIR GOLDEN)
    if(DEFINED ${var} AND NOT "${${var}}" STREQUAL "")
      string(APPEND update " '-D${var}=${${var}}'")
    endif()
  endforeach()
  string(APPEND update " -P '${CMAKE_CURRENT_LIST_FILE}'\n")
endif()
message(NOTICE "the transcript of ${run} differs from the golden file:\n"
  "  expected ${expected}\n  actual   ${ACTUAL}\n${diff}${update}")
message(FATAL_ERROR "the transcript differs from ${GOLDEN}")
