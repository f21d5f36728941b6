# Runs kestrel-host with ARGS and checks its exit status (EXPECT_RC) and,
# when given, that its output matches EXPECT_OUT and does not match
# REJECT_OUT. ARGS is a list, so an argument may hold blanks; an element
# <empty> stands for an empty argument, which a list cannot hold. OUTPUT,
# when set, is the file standard output goes to (then only standard error
# is matched). EMULATOR, when set, runs HOST (Wine or qemu for a cross
# build; a list).
set(code "execute_process(COMMAND")
foreach(word IN LISTS EMULATOR HOST ARGS)
  if(word STREQUAL "<empty>")
    string(APPEND code " \"\"")
  else()
    string(APPEND code " [==[${word}]==]")
  endif()
endforeach()
if(OUTPUT)
  string(APPEND code " OUTPUT_FILE [==[${OUTPUT}]==]")
else()
  string(APPEND code " OUTPUT_VARIABLE out")
endif()
string(APPEND code " RESULT_VARIABLE rc ERROR_VARIABLE err)")
cmake_language(EVAL CODE "${code}")
list(JOIN ARGS " " ARGS)
string(REPLACE "\r\n" "\n" out "${out}")
if(NOT rc STREQUAL EXPECT_RC)
  message(FATAL_ERROR "kestrel-host ${ARGS}: exit ${rc}, expected ${EXPECT_RC}\n${out}\n${err}")
endif()
if(NOT EXPECT_OUT STREQUAL "" AND NOT "${out}${err}" MATCHES "${EXPECT_OUT}")
  message(FATAL_ERROR "kestrel-host ${ARGS}: output does not match '${EXPECT_OUT}'\n${out}\n${err}")
endif()
if(NOT REJECT_OUT STREQUAL "" AND "${out}${err}" MATCHES "${REJECT_OUT}")
  message(FATAL_ERROR "kestrel-host ${ARGS}: output matches '${REJECT_OUT}'\n${out}\n${err}")
endif()
