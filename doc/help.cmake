# Builds the help file from SOURCE into OUTPUT with groff: Kestrel.pdf, or
# with FORMAT=intermediate groff's intermediate output (for the checks), for
# the product's VERSION, dated SOURCE_DATE_EPOCH when given. The
# picture of the dialog is PICTURES/dialog-default.pdf; with DRAW=ON the
# stand-in host HOST draws it first, loading PLUGIN, through a copy of
# SESSION in examples/ beside PICTURES (it writes ../docs/ from its folder;
# LEAK_SUPPRESSIONS is the leak sanitizer's suppression file). The
# picture's page size goes to groff as the registers DW and DH (points), so
# the page keeps the right room for it. Anything groff says is an error: a
# warning is a flaw in the help file.
cmake_minimum_required(VERSION 3.25)
if(DRAW)
  # In a sanitizer build the host reports fontconfig's process-wide cache as
  # a leak unless told, as the tests tell it, to leave that alone.
  if(LEAK_SUPPRESSIONS)
    # Quoted, as the sanitizers split their options at blanks.
    set(ENV{LSAN_OPTIONS} "suppressions='${LEAK_SUPPRESSIONS}'")
  endif()
  get_filename_component(workdir ${PICTURES} DIRECTORY)
  file(MAKE_DIRECTORY ${PICTURES})
  file(COPY ${SESSION} DESTINATION ${workdir}/examples)
  get_filename_component(session_name ${SESSION} NAME)
  execute_process(COMMAND ${HOST} --plugin ${PLUGIN} ${workdir}/examples/${session_name}
    WORKING_DIRECTORY ${workdir} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "drawing the dialog for the help file failed (exit ${rc}):\n${out}${err}")
  endif()
endif()

set(picture ${PICTURES}/dialog-default.pdf)
if(NOT EXISTS ${picture})
  message(FATAL_ERROR "the help file's picture ${picture} is missing")
endif()
file(STRINGS ${picture} box REGEX "/MediaBox" LIMIT_COUNT 1)
if(NOT box MATCHES "/MediaBox *\\[ *0 +0 +([0-9]+) +([0-9]+) *\\]")
  message(FATAL_ERROR "${picture} has no page size that can be read")
endif()
if(NOT VERSION)
  message(FATAL_ERROR "help.cmake: no VERSION given")
endif()
set(groff_args -t -ms -Tpdf -Kutf8 -ww -rDW=${CMAKE_MATCH_1} -rDH=${CMAKE_MATCH_2} -dversion=${VERSION})
if(FORMAT STREQUAL "intermediate")
  list(APPEND groff_args -Z)
endif()

# gropdf dates the PDF by SOURCE_DATE_EPOCH, and finds the picture by its
# name in the working folder.
if(SOURCE_DATE_EPOCH)
  set(ENV{SOURCE_DATE_EPOCH} ${SOURCE_DATE_EPOCH})
endif()
execute_process(COMMAND ${GROFF} ${groff_args} ${SOURCE}
  WORKING_DIRECTORY ${PICTURES} OUTPUT_FILE ${OUTPUT}.part RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
  file(REMOVE ${OUTPUT}.part)
  message(FATAL_ERROR "groff could not build ${OUTPUT} cleanly (exit ${rc}):\n${err}")
endif()
file(RENAME ${OUTPUT}.part ${OUTPUT})
