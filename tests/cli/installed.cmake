# Installs the build into PREFIX, checks each deliverable's folder, and runs
# the installed host, which must find the installed plug-in by itself.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
string(REPLACE "," ";" VARIANTS "${VARIANTS}")
foreach(variant IN LISTS VARIANTS)
  foreach(f ${variant}${SUFFIX} Kestrel.pdf res/c4d_symbols.h res/kestrel.tif res/dialogs/dlg_kestrel.res
            res/strings_en-US/c4d_strings.str res/strings_en-US/dialogs/dlg_kestrel.str)
    if(NOT EXISTS ${PREFIX}/plugins/${variant}/${f})
      message(FATAL_ERROR "installed folder lacks plugins/${variant}/${f}")
    endif()
  endforeach()
endforeach()
execute_process(COMMAND ${EMULATOR} ${PREFIX}/bin/kestrel-host${EXE} --json ${SESSION}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "successfully loaded" OR out MATCHES "\"event\":\"violation\"")
  message(FATAL_ERROR "the installed host did not load the installed plug-in (exit ${rc}):\n${out}\n${err}")
endif()
