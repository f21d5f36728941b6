# The golden comparison's own failure, as a developer meets it: on a golden
# file made wrong on purpose, transcript.cmake fails and shows a unified diff
# of expected against actual with both paths, cut to its first lines with
# the count of the rest, not the whole transcript. HOST (and EMULATOR) run
# the readable demo; GOLDEN is the right golden file; WORK a folder of the
# build.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(READ ${GOLDEN} right)
set(last "session  ran to its end, no violations\n")
# Each case: a name, and the golden file made wrong that way.
string(REPLACE "${last}" "session  ran to its end, 1 violation\n" one_line "${right}")
string(REGEX REPLACE "([^\n]*\n)" "~\\1" every_line "${right}")
foreach(case one_line every_line)
  set(wrong ${WORK}/${case}.txt)
  set(actual ${WORK}/${case}.actual.txt)
  file(WRITE ${wrong} "${${case}}")
  execute_process(COMMAND ${CMAKE_COMMAND} "-DEMULATOR=${EMULATOR}" -DHOST=${HOST} -DREADABLE=ON
                          -DGOLDEN=${wrong} -DACTUAL=${actual} -P ${CMAKE_CURRENT_LIST_DIR}/transcript.cmake
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(shown "${out}${err}")
  set(head "--- expected ${wrong}\n\\+\\+\\+ actual   ${actual}\n@@ -[0-9,]+ \\+[0-9,]+ @@\n")
  string(REGEX MATCHALL "\n" breaks "${shown}")
  list(LENGTH breaks lines)
  set(fault)
  if(rc EQUAL 0)
    set(fault "passed on a wrong golden file")
  elseif(NOT EXISTS ${actual})
    set(fault "left no actual transcript at ${actual}")
  elseif(NOT shown MATCHES "${head}")
    set(fault "shows no unified diff headed by both paths")
  elseif(case STREQUAL "one_line" AND NOT shown MATCHES "\n-session  ran to its end, 1 violation\n\\+${last}")
    set(fault "does not show the one changed line as removed and added")
  elseif(case STREQUAL "one_line" AND shown MATCHES "more lines of the diff|\nload ")
    set(fault "shows more than the change and its context")
  elseif(case STREQUAL "every_line" AND NOT shown MATCHES "\n\\.\\.\\. [0-9]+ more lines of the diff: diff -u ")
    set(fault "does not say how much of a long diff it cut")
  elseif(lines GREATER 60)
    set(fault "prints ${lines} lines")
  elseif(NOT shown MATCHES "cmake -DUPDATE=ON [^\n]*-DGOLDEN=${wrong}")
    set(fault "does not give the command that rewrites the golden file")
  endif()
  if(fault)
    message(FATAL_ERROR "golden file wrong by ${case}: the comparison ${fault}:\n${shown}")
  endif()
endforeach()
