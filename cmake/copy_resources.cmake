# Copies the resource folder SOURCE to DEST, which it replaces. With
# NEWLINE=CRLF the text files (.h, .res, .str, .txt) get Windows line ends,
# as a Windows user's editors expect; every other file is copied as it is.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${DEST})
file(GLOB_RECURSE files RELATIVE ${SOURCE} ${SOURCE}/*)
foreach(file IN LISTS files)
  get_filename_component(folder ${DEST}/${file} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  if(NEWLINE STREQUAL "CRLF" AND file MATCHES "\\.(h|res|str|txt)$")
    file(READ ${SOURCE}/${file} text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${DEST}/${file} "${text}")
  else()
    file(COPY_FILE ${SOURCE}/${file} ${DEST}/${file})
  endif()
endforeach()
