# Run by cpack after it made the packages (CPACK_POST_BUILD_SCRIPTS): each
# ZIP rewritten so that it depends on its files only, dated the build's
# SOURCE_DATE_EPOCH (cmake/reproducible_zip.py).
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND ${CPACK_KESTREL_PYTHON} ${CPACK_KESTREL_ZIP_SCRIPT} ${CPACK_KESTREL_SOURCE_DATE_EPOCH} ${package}
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot rewrite ${package} reproducibly (exit ${rc}):\n${err}")
  endif()
endforeach()
