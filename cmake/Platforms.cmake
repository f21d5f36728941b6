# What differs between the platforms a deliverable is built for, one record
# each: the plug-in library's file suffix, what it exports, what its link
# adds, how its debug information is kept apart, its version resource, the
# line ends of the text files a user reads, its package's platform name and
# third-party notices, and what its readme says it is for and how to install
# it. A build takes the record of the system its toolchain file names
# (CMAKE_SYSTEM_NAME; the native build's own), so another platform costs a
# record here and a toolchain file in cmake/toolchains/.
#
# kestrel_platform(SYSTEM SUFFIX s DEBUG debuglink|dsym NEWLINE UNIX|CRLF
#                  PACKAGE name NOTICES file TITLE text INSTALL text
#                  [VERSION_RESOURCE] [EXPORTS file] [LINK_OPTIONS ...])
function(kestrel_platform system)
  cmake_parse_arguments(PARSE_ARGV 1 R "VERSION_RESOURCE" "SUFFIX;DEBUG;NEWLINE;PACKAGE;NOTICES;TITLE;INSTALL;EXPORTS"
                        "LINK_OPTIONS")
  foreach(key SUFFIX DEBUG NEWLINE PACKAGE NOTICES TITLE INSTALL EXPORTS VERSION_RESOURCE LINK_OPTIONS)
    set(KESTREL_PLATFORM_${system}_${key} "${R_${key}}" PARENT_SCOPE)
  endforeach()
  set(KESTREL_PLATFORM_${system} ON PARENT_SCOPE)
endfunction()

# What a readme says of where the plug-in goes: the folder the help file
# names, in Cinema 4D's preferences folder.
set(install_cinema "Quit Cinema 4D. Its Preferences window has a button \"Open Preferences
Folder...\"; unzip this archive into the folder plugins inside the folder
that button opens (make the folder plugins there if it is missing). Then
start Cinema 4D again.")

# ld writes no time stamp into a PE file (the strip that installs it writes
# SOURCE_DATE_EPOCH's, cmake/Plugin.cmake).
kestrel_platform(Windows
  SUFFIX .xdl64
  VERSION_RESOURCE
  LINK_OPTIONS -Wl,--no-insert-timestamp
  DEBUG debuglink
  NEWLINE CRLF
  PACKAGE windows-x86_64
  NOTICES notices-windows.txt.in
  TITLE "Windows x86-64"
  INSTALL "${install_cinema}")

# Linked by cmake/ZigMacOS.cmake; only the entry and the SDK's data symbols
# leave the library.
kestrel_platform(Darwin
  SUFFIX .xlib
  EXPORTS ${CMAKE_SOURCE_DIR}/cmake/macos-exports.txt
  DEBUG dsym
  NEWLINE UNIX
  PACKAGE macos-arm64
  NOTICES notices-macos.txt.in
  TITLE "macOS arm64 (Apple silicon), macOS 11 or later"
  INSTALL "${install_cinema}

The library carries an ad-hoc signature; it is not notarised. If macOS
blocks it when Cinema 4D starts, allow it in one of two ways, then start
Cinema 4D again:
- Where macOS names the blocked KestrelR2025.xlib, choose Allow Anyway: in
  System Settings > Privacy & Security (macOS 13 and later), or in
  System Preferences > Security & Privacy (macOS 11 and 12).
- Or, before Cinema 4D starts, remove the quarantine attribute that the
  download left on the unpacked folder, in Terminal (with the path of your
  plugins folder):
    xattr -dr com.apple.quarantine \"PLUGINS-FOLDER/KestrelR2025\"")

# The build the stand-in host loads, native or arm64.
kestrel_platform(Linux
  SUFFIX ${CMAKE_SHARED_MODULE_SUFFIX}
  DEBUG debuglink
  NEWLINE UNIX
  PACKAGE linux-${CMAKE_SYSTEM_PROCESSOR}
  NOTICES notices-linux.txt.in
  TITLE "Linux ${CMAKE_SYSTEM_PROCESSOR}, for the stand-in host kestrel-host (not for Cinema 4D)"
  INSTALL "Unzip this archive into the plugins folder beside the bin folder of an
installed kestrel-host, which then finds it by itself, or give the host
--plugin with the library's path.")

# This build's record, as the variables the build reads.
if(NOT KESTREL_PLATFORM_${CMAKE_SYSTEM_NAME})
  message(FATAL_ERROR "no platform record for ${CMAKE_SYSTEM_NAME} in cmake/Platforms.cmake")
endif()
set(record KESTREL_PLATFORM_${CMAKE_SYSTEM_NAME})
set(KESTREL_PLUGIN_SUFFIX "${${record}_SUFFIX}")      # the file name the host expects of a plug-in library
set(KESTREL_PLUGIN_EXPORTS "${${record}_EXPORTS}")    # a list of the symbols the library exports, or none
set(KESTREL_VERSION_RESOURCE "${${record}_VERSION_RESOURCE}")
set(KESTREL_DEBUG_FORMAT "${${record}_DEBUG}")
set(KESTREL_NEWLINE "${${record}_NEWLINE}")
set(KESTREL_PACKAGE_PLATFORM "${${record}_PACKAGE}")
set(KESTREL_NOTICES "${${record}_NOTICES}")
set(KESTREL_PLATFORM "${${record}_TITLE}")
set(KESTREL_INSTALL_TEXT "${${record}_INSTALL}")
add_link_options(${${record}_LINK_OPTIONS})
unset(record)
