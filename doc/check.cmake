# Checks the help file as a reader meets it, from groff's intermediate output
# of SOURCE (with the picture in PICTURES, as the build has it):
# - no page ends in a line that is bold throughout (a heading, an option's
#   name or a table's header row left at the foot of a page);
# - no page but the last, and the one before the appendix, is mostly empty;
# - it names the install folder and says how to allow a blocked plug-in on
#   macOS;
# - every message the plug-in shows, in the console or in a message box, is
#   quoted exactly: HOST runs PLUGIN through a session that makes each one
#   (SESSION_DIR gets the session and its transcript);
# - every gadget of the dialog is named by its label, and its id is given
#   (the appendix's table of gadgets), as the host shows the dialog.
cmake_minimum_required(VERSION 3.25)
set(OUTPUT ${SESSION_DIR}/help.intermediate)
set(FORMAT intermediate)
include(${CMAKE_CURRENT_LIST_DIR}/help.cmake)

# ';' and brackets mean something to CMake lists: keep them out of the way.
file(READ ${OUTPUT} z)
string(REPLACE ";" "<semicolon>" z "${z}")
string(REPLACE "[" "<open>" z "${z}")
string(REPLACE "]" "<close>" z "${z}")
string(REPLACE "\n" ";" z "${z}")

set(bold_fonts)
set(font 0)
set(text "")        # all text, words separated by one space
set(line "")        # the current output line
set(line_regular OFF)
set(page 0)
set(page_lines)     # "V|bold|text" of each line on the current page
set(widows)
set(page_fills)     # "page|percent of the page the body fills|its first line under the header"
macro(end_page)
  if(page GREATER 0 AND page_lines)
    # The footer is the lowest line, and the body's last line comes just
    # before it; how much of the page from its top line to its footer the
    # body fills, and the line below the top one (a page's first under its
    # header).
    set(lowest 0)
    set(top "")
    foreach(entry IN LISTS page_lines)
      string(REGEX MATCH "^[0-9]+" v "${entry}")
      if(v GREATER lowest)
        set(lowest ${v})
      endif()
      if(top STREQUAL "" OR v LESS top)
        set(top ${v})
      endif()
    endforeach()
    set(last "")
    set(second ${lowest})
    set(second_text "")
    foreach(entry IN LISTS page_lines)
      string(REGEX MATCH "^[0-9]+" v "${entry}")
      if(v LESS lowest)
        set(last "${entry}")
      endif()
      if(v GREATER top AND v LESS second)
        set(second ${v})
        string(REGEX REPLACE "^[0-9]+\\|[a-z]+\\|" "" second_text "${entry}")
      endif()
    endforeach()
    if(last MATCHES "^[0-9]+\\|bold\\|(.*)$")
      list(APPEND widows "page ${page}: ${CMAKE_MATCH_1}")
    endif()
    string(REGEX MATCH "^[0-9]+" last_v "${last}")
    set(fill 100)
    if(lowest GREATER top AND last_v)
      math(EXPR fill "100 * (${last_v} - ${top}) / (${lowest} - ${top})")
    endif()
    list(APPEND page_fills "${page}|${fill}|${second_text}")
  endif()
  set(page_lines)
endmacro()
set(v 0)
foreach(cmd IN LISTS z)
  if(cmd MATCHES "^x font ([0-9]+) [A-Z]*BI?$")
    list(APPEND bold_fonts ${CMAKE_MATCH_1})
  elseif(cmd MATCHES "^p[0-9]+$")
    end_page()
    math(EXPR page "${page} + 1")
  elseif(cmd MATCHES "^f([0-9]+)$")
    set(font ${CMAKE_MATCH_1})
  elseif(cmd MATCHES "^V([0-9]+)$")
    set(v ${CMAKE_MATCH_1})
  elseif(cmd MATCHES "^[tC]")
    string(SUBSTRING "${cmd}" 1 -1 piece)
    if(cmd MATCHES "^C")  # a named character: the quote, ligatures, the rest as '?'
      if(piece STREQUAL "dq")
        set(piece "\"")
      elseif(NOT piece MATCHES "^(fi|fl|ff|ffi|ffl)$")
        set(piece "?")
      endif()
    endif()
    string(APPEND line "${piece}")
    string(APPEND text "${piece}")
    if(NOT font IN_LIST bold_fonts)
      set(line_regular ON)
    endif()
  elseif(cmd MATCHES "^w")
    string(APPEND line " ")
    string(APPEND text " ")
  elseif(cmd MATCHES "^n")
    if(NOT line STREQUAL "")
      if(line_regular)
        list(APPEND page_lines "${v}|regular|${line}")
      else()
        list(APPEND page_lines "${v}|bold|${line}")
      endif()
      if(NOT line MATCHES "-$")  # a line broken after a hyphen joins up again
        string(APPEND text " ")
      endif()
    endif()
    set(line "")
    set(line_regular OFF)
  endif()
endforeach()
end_page()
string(REGEX REPLACE " +" " " text "${text}")

set(problems)
foreach(widow IN LISTS widows)
  list(APPEND problems "a page ends in a heading, a name or a header row: ${widow}")
endforeach()

# No page is mostly empty but the last and one that ends the main part
# before the appendix, which starts a page of its own.
list(LENGTH page_fills pages)
math(EXPR before_last "${pages} - 2")
if(before_last GREATER_EQUAL 0)
  foreach(i RANGE ${before_last})
    list(GET page_fills ${i} this)
    math(EXPR n "${i} + 1")
    list(GET page_fills ${n} next)
    string(REGEX MATCH "^([0-9]+)\\|([0-9]+)\\|" ignored "${this}")
    set(number ${CMAKE_MATCH_1})
    set(fill ${CMAKE_MATCH_2})
    if(fill LESS 50 AND NOT next MATCHES "^[0-9]+\\|[0-9]+\\|Appendix")
      list(APPEND problems "page ${number} is mostly empty (its text fills ${fill} % of it), and the appendix does not start after it")
    endif()
  endforeach()
endif()

# The install folder the readmes name too, and what to do when macOS blocks
# the plug-in.
foreach(needed "plugins folder inside Cinema 4D's preferences folder" "Open Preferences Folder\\.\\.\\."
               "System Settings > Privacy & Security" "System Preferences > Security & Privacy"
               "com\\.apple\\.quarantine")
  if(NOT text MATCHES "${needed}")
    list(APPEND problems "the help file does not say '${needed}'")
  endif()
endforeach()

# Every message, made by the plug-in itself.
set(session ${SESSION_DIR}/messages.session)
file(WRITE ${session} [[
# Each message the plug-in can show: a resource folder that cannot be read,
# a refused registration, no saved settings, a dialog resource that cannot
# be loaded, a refused save, the About box, renders the host fails (a copy,
# the overrides and the restore, the restore alone), another render engine.
fail resource
start
end
fail register
start
end
start
fail dialog-resource
invoke
invoke
fail store
press 5055
press 5100
fail copy
press 10032
fail set-data
fail set-data
fail set-data
press 10032
fail set-data at 2
fail set-data at 3
press 10032
render-key 5300 1
press 10032
]])
execute_process(COMMAND ${HOST} --json --plugin ${PLUGIN} ${session}
  RESULT_VARIABLE rc OUTPUT_VARIABLE transcript ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the session of messages failed (exit ${rc}):\n${transcript}${err}")
endif()
get_filename_component(plugin_folder ${PLUGIN} DIRECTORY)
# Line by line, not as a CMake list (which a ';' or a '[' in an event would
# cut or join); a line that is not an event is a problem, not a line to skip.
string(REPLACE "\r\n" "\n" transcript "${transcript}")
set(messages)
set(number 0)
while(NOT transcript STREQUAL "")
  string(FIND "${transcript}" "\n" end)
  if(end EQUAL -1)
    string(LENGTH "${transcript}" end)
  endif()
  string(SUBSTRING "${transcript}" 0 ${end} event)
  math(EXPR end "${end} + 1")
  string(SUBSTRING "${transcript}" ${end} -1 transcript)
  math(EXPR number "${number} + 1")
  string(JSON kind ERROR_VARIABLE bad GET "${event}" event)
  if(bad)
    string(REPLACE ";" "<semicolon>" bad "${bad}")
    list(APPEND problems "line ${number} of the session's transcript is not an event: ${bad}")
    continue()
  endif()
  if(kind STREQUAL "console" OR kind STREQUAL "message-box")
    string(JSON said GET "${event}" text)
    if(said STREQUAL " " OR said STREQUAL plugin_folder)
      continue()  # the blank line after the start-up line; the folder the dialog comes from
    endif()
    # As the help file's text has them (above).
    string(REPLACE ";" "<semicolon>" said "${said}")
    string(REPLACE "[" "<open>" said "${said}")
    string(REPLACE "]" "<close>" said "${said}")
    string(REPLACE "\n" ";" said "${said}")
    list(APPEND messages ${said})
  endif()
endwhile()
list(REMOVE_DUPLICATES messages)
list(LENGTH messages count)
if(count LESS 16)
  list(APPEND problems "the session showed only ${count} of the plug-in's message lines: ${messages}")
endif()
foreach(said IN LISTS messages)
  string(FIND "${text}" "\"${said}\"" at)
  if(at EQUAL -1)
    list(APPEND problems "the help file does not quote \"${said}\"")
  endif()
endforeach()

# Every gadget by its label and its id, as the plug-in's dialog shows them.
set(session ${SESSION_DIR}/dialog.session)
file(WRITE ${session} "start\ninvoke\nshow dialog\nend\n")
execute_process(COMMAND ${HOST} --json --plugin ${PLUGIN} ${session}
  RESULT_VARIABLE rc OUTPUT_VARIABLE transcript ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the session that shows the dialog failed (exit ${rc}):\n${transcript}${err}")
endif()
string(REGEX MATCH "{\"event\":\"dialog\"[^\n]*" shown "${transcript}")
string(JSON gadgets ERROR_VARIABLE no_gadgets LENGTH "${shown}" gadgets)
if(no_gadgets OR gadgets LESS 1)
  message(FATAL_ERROR "the session showed no dialog with gadgets:\n${transcript}${err}")
endif()
math(EXPR last "${gadgets} - 1")
foreach(i RANGE ${last})
  string(JSON label GET "${shown}" gadgets ${i} label)
  string(JSON id GET "${shown}" gadgets ${i} id)
  string(FIND "${text}" "${label}" label_at)
  string(FIND "${text}" "${id}" id_at)
  if(label_at EQUAL -1 OR id_at EQUAL -1)
    list(APPEND problems "the help file does not name the option \"${label}\" (gadget ${id}): describe it in doc/kestrel.ms beside the options of its group, and give it a row in the appendix's table of gadgets")
  endif()
endforeach()

if(problems)
  list(JOIN problems "\n  " report)
  string(REPLACE "<semicolon>" ";" report "${report}")
  string(REPLACE "<open>" "[" report "${report}")
  string(REPLACE "<close>" "]" report "${report}")
  message(FATAL_ERROR "Kestrel.pdf:\n  ${report}")
endif()
message(STATUS "Kestrel.pdf: no page ends in a heading or is mostly empty; all ${count} message lines are quoted, and all ${gadgets} gadgets named")
