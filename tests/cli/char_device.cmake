# The transcript reaches a character device in whole lines, as it reaches a
# file: kestrel-host (HOST, run by EMULATOR when set, with the plug-in
# PLUGIN; PREFIX goes before the paths it is given) plays 200 renders with
# --json under strace (STRACE), once to /dev/null and once to a file in
# WORK. Its writes to /dev/null (a character device to Windows too, as NUL
# and a console are; a C runtime that leaves one unbuffered writes it byte
# by byte) are no more than those to the file, nor than the transcript's
# lines: one write per event, each event as it happens.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(session "start\ninvoke\n")
foreach(i RANGE 1 200)
  string(APPEND session "press 10032\n")
endforeach()
string(APPEND session "end\n")
file(WRITE "${WORK}/renders.session" "${session}")
# Anything the emulator does once (Wine making its prefix) done before.
execute_process(COMMAND ${EMULATOR} ${HOST} --version OUTPUT_QUIET ERROR_QUIET)

set(file "${WORK}/transcript.jsonl")
file(TOUCH "${file}")
file(REAL_PATH "${file}" file)
# strace counts the writes that reach the file of each name (-P: whatever
# descriptor the emulator writes through).
foreach(case "device|/dev/null" "file|${file}")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 name)
  list(GET case 1 output)
  execute_process(COMMAND ${STRACE} -f -c -P ${output} -e trace=write -o "${WORK}/${name}.strace"
                          ${EMULATOR} ${HOST} --json --plugin "${PREFIX}${PLUGIN}" "${PREFIX}${WORK}/renders.session"
                  OUTPUT_FILE ${output} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "kestrel-host to ${output} under strace: exit ${rc}\n${err}")
  endif()
  file(READ "${WORK}/${name}.strace" summary)
  set(writes_${name} 0)
  # % time, seconds, usecs/call, calls, errors (when any), the call.
  if(summary MATCHES "\n *[0-9.]+ +[0-9.]+ +[0-9]+ +([0-9]+) +([0-9]+ +)?write\n")
    set(writes_${name} ${CMAKE_MATCH_1})
  endif()
endforeach()
# Counted without lists: a line of JSON may hold brackets, which a CMake
# list does not split at.
file(READ "${file}" transcript)
string(REGEX REPLACE "[^\n]" "" ends "${transcript}")
string(LENGTH "${ends}" line_count)
string(REGEX MATCHALL "\"event\":\"render-report\"" renders "${transcript}")
list(LENGTH renders render_count)
if(NOT render_count EQUAL 200)
  message(FATAL_ERROR "the transcript holds ${render_count} render reports, not 200")
endif()
if(writes_device EQUAL 0 OR writes_file EQUAL 0)
  message(FATAL_ERROR "strace saw ${writes_device} writes to /dev/null and ${writes_file} to the file: it cannot see "
                      "the transcript's writes")
endif()
if(writes_device GREATER writes_file OR writes_device GREATER line_count)
  message(FATAL_ERROR "the transcript took ${writes_device} writes to /dev/null, ${writes_file} to a file, for "
                      "${line_count} lines: a character device gets it in pieces")
endif()
message(STATUS "${writes_device} writes to /dev/null, ${writes_file} to a file, for ${line_count} lines")
