# Copies a plug-in folder to a folder whose name is outside ASCII (and
# outside any ANSI code page) and runs kestrel-host on it, naming the
# library on the command line: the host must read its command line as
# Unicode. EMULATOR, when set, runs HOST.
get_filename_component(source ${PLUGIN} DIRECTORY)
get_filename_component(name ${PLUGIN} NAME)
set(folder "${WORK}/テスト snow ☃/kestrel")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${folder}")
file(COPY ${PLUGIN} ${source}/res DESTINATION "${folder}")
execute_process(COMMAND ${EMULATOR} ${HOST} --json --plugin "${PREFIX}${folder}/${name}" ${SESSION}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REMOVE_RECURSE "${WORK}")
if(NOT rc EQUAL 0 OR NOT out MATCHES "successfully loaded" OR NOT out MATCHES "テスト snow ☃")
  message(FATAL_ERROR "kestrel-host did not load the plug-in from a folder named in Unicode (exit ${rc}):\n${out}\n${err}")
endif()
