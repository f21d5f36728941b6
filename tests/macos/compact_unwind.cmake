# Checks that no function compiled for the macOS plug-in needs DWARF unwind
# information: the Mach-O objects OBJECTS (joined by "|"), read with
# OBJDUMP, must give every function a compact unwind encoding of its own.
# lld-14 writes a bundle's __eh_frame with every function's start wrong, so
# an exception could not pass a function described in DWARF
# (cmake/toolchains/zig-aarch64-macos.cmake keeps the code to compact unwind).
string(REPLACE "|" ";" objects "${OBJECTS}")
set(dwarf)
set(total 0)
foreach(object IN LISTS objects)
  execute_process(COMMAND ${OBJDUMP} --macho --unwind-info ${object} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} --unwind-info ${object}: exit ${rc}\n${out}${err}")
  endif()
  # An entry: "start: ADDRESS NAME", "length: ...", "compact encoding: 0x03..." (the DWARF mode).
  # A section of entries none of which reads as one (another objdump's
  # format) is no proof that nothing needs DWARF; an object of data alone
  # has no section.
  string(REGEX MATCHALL "start: +0x[0-9a-f]+ [^\n]*\n +length: +[^\n]*\n +compact encoding: +0x[0-9a-f]+" all "${out}")
  string(REGEX MATCHALL "Entry at offset" listed "${out}")
  list(LENGTH all read)
  list(LENGTH listed count)
  if(NOT read EQUAL count OR (count EQUAL 0 AND out MATCHES "__compact_unwind"))
    message(FATAL_ERROR "${OBJDUMP} --unwind-info ${object}: ${read} of its ${count} unwind entries could be read:\n${out}${err}")
  endif()
  math(EXPR total "${total} + ${read}")
  string(REGEX MATCHALL "start: +0x[0-9a-f]+ [^\n]*\n +length: +[^\n]*\n +compact encoding: +0x03[0-9a-f]+" entries "${out}")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "start: +0x[0-9a-f]+ ([^\n]*)\n.*" "\\1" name "${entry}")
    get_filename_component(file ${object} NAME)
    list(APPEND dwarf "${name} (${file})")
  endforeach()
endforeach()
list(LENGTH objects count)
if(total EQUAL 0)
  message(FATAL_ERROR "no unwind entry could be read from any of the ${count} objects")
endif()
if(dwarf)
  list(JOIN dwarf "\n  " dwarf)
  message(FATAL_ERROR "these functions need DWARF unwind information, which lld-14 writes wrong:\n  ${dwarf}")
endif()
message(STATUS "${count} objects, all ${total} functions with a compact unwind encoding")
