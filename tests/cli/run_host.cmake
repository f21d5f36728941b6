# Runs kestrel-host with ARGS and checks its exit status (EXPECT_RC) and,
# when given, that its output matches EXPECT_OUT and does not match
# REJECT_OUT.
# EMULATOR, when set, runs HOST (Wine or qemu for a cross build).
separate_arguments(args NATIVE_COMMAND "${ARGS}")
separate_arguments(emulator NATIVE_COMMAND "${EMULATOR}")
execute_process(COMMAND ${emulator} ${HOST} ${args} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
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
