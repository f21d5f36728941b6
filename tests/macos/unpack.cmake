# Makes the build's package with cpack (CPACK, in the build folder BUILD) and
# unpacks it into DIR, emptied first, with PYTHON (tests/package/unzip.py,
# which fails on a ZIP it finds nothing in): the library the macOS tests run
# is the one a user unzips, stripped and signed again by the install.
execute_process(COMMAND ${CPACK} -G ZIP WORKING_DIRECTORY ${BUILD} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack -G ZIP: exit ${rc}\n${out}${err}")
endif()
string(REGEX MATCHALL "package: [^\n]*\\.zip generated" made "${out}")
list(LENGTH made count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "cpack made ${count} ZIPs, not the one of KestrelR2025:\n${out}")
endif()
string(REGEX REPLACE "package: (.*) generated" "\\1" zip "${made}")
execute_process(COMMAND ${PYTHON} ${CMAKE_CURRENT_LIST_DIR}/../package/unzip.py ${zip} ${DIR}
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${zip} (exit ${rc}):\n${err}")
endif()
message(STATUS "${zip} unpacked into ${DIR}")
