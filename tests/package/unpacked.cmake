# Unpacks the package ZIP into an empty folder DIR and checks it: exactly the
# deliverable's folder NAME holding the library LIBRARY, res/ as in the
# sources (SOURCE_DIR), Kestrel.pdf, the licence, the third-party notices and
# a readme for VERSION and PLATFORM, each as the package of KIND (windows,
# macos, linux) should have it, with no path of SOURCE_DIR or BUILD_DIR in
# any file; the help file's title holds VERSION; the library is stripped.
# For ELF and PE (OBJDUMP), the debug information it links to is DEBUG_FILE.
# MACHO=ON: the macOS checks of the library instead
# (tests/package/macos_library.cmake, with the tools READOBJ and NM and the
# MODULE_ID). VERSION_RESOURCE=ON: the library's version resource names the
# product, its maker COMPANY and VERSION. HOST: the installed host, run
# (through EMULATOR, a list, paths prefixed by PATH_PREFIX) against the
# unpacked plug-in with SESSION: it must load, render, restore and end
# without a contract violation, and its --version must be VERSION. PYTHON
# runs the checks written in Python, and unpacks the ZIP (tests/package/unzip.py).
execute_process(COMMAND ${PYTHON} ${CMAKE_CURRENT_LIST_DIR}/unzip.py ${ZIP} ${DIR}
                RESULT_VARIABLE rc OUTPUT_VARIABLE listing ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${ZIP} (exit ${rc}):\n${err}")
endif()

# The modes a user's unzip gives: the library and the folders 0755, every
# other file 0644.
string(REGEX MATCHALL "[^\n]+" entries "${listing}")
set(wrong_modes)
foreach(entry IN LISTS entries)
  string(REGEX MATCH "^([0-7]+) (.*)$" _ "${entry}")
  set(got_mode "${CMAKE_MATCH_1}")
  set(mode 0644)
  if(CMAKE_MATCH_2 STREQUAL "${NAME}/${LIBRARY}" OR CMAKE_MATCH_2 MATCHES "/$")
    set(mode 0755)
  endif()
  if(NOT got_mode STREQUAL mode)
    list(APPEND wrong_modes "${entry} (not ${mode})")
  endif()
endforeach()
if(wrong_modes)
  string(REPLACE ";" "\n  " wrong_text "${wrong_modes}")
  message(FATAL_ERROR "${ZIP} has entries of the wrong mode:\n  ${wrong_text}")
endif()

file(GLOB_RECURSE got RELATIVE ${DIR} ${DIR}/*)
file(GLOB_RECURSE res RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/res/*)
set(want ${LIBRARY} Kestrel.pdf README.txt LICENSE.txt THIRD-PARTY-NOTICES.txt ${res})
list(TRANSFORM want PREPEND ${NAME}/)
list(SORT got)
list(SORT want)
if(NOT got STREQUAL want)
  string(REPLACE ";" "\n  " got_text "${got}")
  string(REPLACE ";" "\n  " want_text "${want}")
  message(FATAL_ERROR "${ZIP} holds\n  ${got_text}\nbut should hold\n  ${want_text}")
endif()

# Text files have Windows line ends in the Windows package, Unix ones
# elsewhere (checked by PYTHON: file(READ) drops carriage returns).
set(texts ${got})
list(FILTER texts INCLUDE REGEX "\\.(txt|h|res|str)$")
list(TRANSFORM texts PREPEND ${DIR}/)
set(style lf)
if(KIND STREQUAL "windows")
  set(style crlf)
endif()
execute_process(COMMAND ${PYTHON} ${CMAKE_CURRENT_LIST_DIR}/line_ends.py ${style} ${texts}
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${ZIP}: text files without ${style} line ends:\n${err}")
endif()

# No file holds the source folder or the build folder (BUILD_DIR).
execute_process(COMMAND ${PYTHON} ${CMAKE_CURRENT_LIST_DIR}/build_paths.py ${DIR} ${SOURCE_DIR} ${BUILD_DIR}
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${ZIP} holds paths of the build machine:\n${err}")
endif()

# What each text must say: the readme the product, version, platform and
# install folder (the one the help file names), and on macOS how to allow a
# blocked plug-in; the licence the product's terms; the notices what the
# library holds of other libraries, with their licences.
set(readme_needs "Kestrel ${VERSION} \\(${NAME}\\)" "Built for: +${PLATFORM}" "Installing" "Kestrel\\.pdf"
    "LICENSE\\.txt" "THIRD-PARTY-NOTICES\\.txt")
set(licence_needs "^Kestrel ${VERSION} " "All rights reserved\\.")
if(KIND STREQUAL "windows")
  list(APPEND readme_needs "Open Preferences\r?\nFolder\\.\\.\\.")
  set(notice_needs "libstdc\\+\\+" "libgcc" "winpthreads" "mingw-w64" "GCC RUNTIME LIBRARY EXCEPTION"
      "Permission is hereby granted" "Lockless Inc\\." "ZPL-2\\.1")
elseif(KIND STREQUAL "macos")
  list(APPEND readme_needs "Open Preferences\nFolder\\.\\.\\." "System Settings > Privacy & Security \\(macOS 13 "
       "System Preferences > Security & Privacy \\(macOS 11 and 12\\)"
       "xattr -dr com\\.apple\\.quarantine \"[^\n]*/${NAME}\"")
  set(notice_needs "libc\\+\\+abi" "compiler-rt" "Apache License" "LLVM Exceptions" "Zig contributors")
else()
  set(notice_needs "libstdc\\+\\+" "GCC RUNTIME LIBRARY EXCEPTION")
endif()
foreach(pair "README.txt:readme_needs" "LICENSE.txt:licence_needs" "THIRD-PARTY-NOTICES.txt:notice_needs")
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 file)
  list(GET pair 1 needs)
  file(READ ${DIR}/${NAME}/${file} text)
  foreach(needed IN LISTS ${needs})
    if(NOT text MATCHES "${needed}")
      message(FATAL_ERROR "${file} of ${ZIP} does not say '${needed}':\n${text}")
    endif()
  endforeach()
endforeach()

file(STRINGS ${DIR}/${NAME}/Kestrel.pdf title REGEX "/Title")
string(REPLACE "." "\\." version_pattern "${VERSION}")
if(NOT title MATCHES "/Title \\(Kestrel ${version_pattern} ")
  message(FATAL_ERROR "the help file of ${ZIP} is not titled for Kestrel ${VERSION}: ${title}")
endif()

set(library ${DIR}/${NAME}/${LIBRARY})
if(VERSION_RESOURCE)
  execute_process(COMMAND ${PYTHON} ${CMAKE_CURRENT_LIST_DIR}/pe_version.py ${library}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE resource ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot read the version resource of ${library}: ${err}")
  endif()
  # The binary versions have four numbers: 1.21 is 1.21.0.0.
  string(REGEX REPLACE "^([0-9]+\\.[0-9]+)$" "\\1.0" four "${VERSION}")
  string(REGEX REPLACE "^([0-9]+\\.[0-9]+\\.[0-9]+)$" "\\1.0" four "${four}")
  foreach(want "file=${four}" "product=${four}" "strings;FileVersion=${VERSION}"
               "strings;ProductVersion=${VERSION}" "strings;ProductName=Kestrel"
               "strings;OriginalFilename=${LIBRARY}" "strings;CompanyName=${COMPANY}")
    string(REGEX MATCH "^(.*)=(.*)$" _ "${want}")
    set(value "${CMAKE_MATCH_2}")
    string(JSON got ERROR_VARIABLE missing GET "${resource}" ${CMAKE_MATCH_1})
    if(NOT got STREQUAL value)
      message(FATAL_ERROR "${library}: its version resource gives ${CMAKE_MATCH_1} '${got}', not '${value}':\n${resource}")
    endif()
  endforeach()
  string(JSON copyright GET "${resource}" strings LegalCopyright)
  if(NOT copyright MATCHES "All rights reserved\\.")
    message(FATAL_ERROR "${library}: its version resource's copyright does not reserve the rights: ${copyright}")
  endif()
endif()
if(MACHO)
  execute_process(COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${OBJDUMP} -DREADOBJ=${READOBJ} -DNM=${NM} -DPYTHON=${PYTHON}
                          -DMODULE_ID=${MODULE_ID} -DSTRIPPED=ON -DFILE=${library}
                          -P ${CMAKE_CURRENT_LIST_DIR}/macos_library.cmake RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the library in ${ZIP} fails the macOS checks")
  endif()
else()
  foreach(file ${library} ${DEBUG_FILE})
    execute_process(COMMAND ${OBJDUMP} -h ${file} RESULT_VARIABLE rc OUTPUT_VARIABLE sections ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${OBJDUMP} -h ${file}: ${rc}\n${err}")
    endif()
    set(sections_${file} "${sections}")
  endforeach()
  if(sections_${library} MATCHES " \\.debug_" OR NOT sections_${library} MATCHES " \\.gnu_debuglink ")
    message(FATAL_ERROR "${library} is not stripped, or has no debug link:\n${sections_${library}}")
  endif()
  if(NOT sections_${DEBUG_FILE} MATCHES " \\.debug_info ")
    message(FATAL_ERROR "${DEBUG_FILE} holds no debug information:\n${sections_${DEBUG_FILE}}")
  endif()
endif()

if(HOST)
  execute_process(COMMAND ${EMULATOR} ${HOST} --json --plugin ${PATH_PREFIX}${library} ${PATH_PREFIX}${SESSION}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REPLACE "\r\n" "\n" out "${out}")
  if(NOT rc EQUAL 0 OR NOT out MATCHES "successfully loaded.*\"event\":\"render-report\"[^\n]*\"restored\":true.*\"complete\":true,\"event\":\"session-end\",\"violations\":0"
     OR out MATCHES "\"event\":\"violation\"")
    message(FATAL_ERROR "the installed host with the plug-in from ${ZIP} (exit ${rc}):\n${out}\n${err}")
  endif()
  execute_process(COMMAND ${EMULATOR} ${HOST} --version RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "^kestrel-host ${version_pattern} ")
    message(FATAL_ERROR "the installed host is not version ${VERSION} (exit ${rc}): ${out}${err}")
  endif()
endif()
message(STATUS "${ZIP}: ${NAME}/ as it should be")
