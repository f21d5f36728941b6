# Linking the macOS plug-in. Zig 0.11's own Mach-O linker puts hidden symbols
# into the export trie and refuses an exported-symbols list, so the plug-in's
# objects (from Zig's compiler) are linked by Debian's ld64.lld-14 instead:
# against Zig's libSystem stub for macOS 11 and the libc++, libc++abi and
# compiler-rt archives Zig builds for the target, exporting only the entry
# and the SDK's two data symbols. lld signs arm64 output ad hoc.
find_program(KESTREL_LD64 NAMES ld64.lld-14 ld64.lld REQUIRED)
find_program(KESTREL_MACHO_STRIP NAMES llvm-strip-14 llvm-strip REQUIRED)
find_program(KESTREL_DSYMUTIL NAMES dsymutil-14 dsymutil REQUIRED)
if(NOT EXISTS ${KESTREL_ZIG})
  message(FATAL_ERROR "Zig is not installed (${KESTREL_ZIG}); run tools/setup/install macos")
endif()
get_filename_component(zig_dir ${KESTREL_ZIG} DIRECTORY)
set(libsystem ${zig_dir}/lib/libc/darwin/libSystem.11.tbd)
if(NOT EXISTS ${libsystem})
  message(FATAL_ERROR "Zig's libSystem stub is missing: ${libsystem}")
endif()

# Zig builds its C++ runtime for the target once (about half a minute; then
# from its cache) when it links a library that needs it; that link's command
# line names the archives, which are copied into the build folder. The line
# is not quoted and the cache's path may hold blanks, so an archive is found
# as the cache's own path (from `zig env`) followed by its object folder.
set(runtime ${CMAKE_BINARY_DIR}/zig-runtime)
file(WRITE ${runtime}/probe.zig "export fn kestrel_probe() void {}\n")
message(STATUS "Zig's C++ runtime for aarch64-macos.${KESTREL_MACOS_MIN}")
execute_process(COMMAND ${KESTREL_ZIG} env RESULT_VARIABLE rc OUTPUT_VARIABLE zig_env ERROR_VARIABLE zig_env)
if(rc EQUAL 0)
  string(JSON zig_cache ERROR_VARIABLE json_error GET "${zig_env}" global_cache_dir)
endif()
if(NOT rc EQUAL 0 OR json_error)
  message(FATAL_ERROR "`zig env` did not name Zig's cache (exit ${rc}):\n${zig_env}")
endif()
execute_process(
  COMMAND ${KESTREL_ZIG} build-lib -target aarch64-macos.${KESTREL_MACOS_MIN} -lc++ -dynamic probe.zig --verbose-link
  WORKING_DIRECTORY ${runtime} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
string(REGEX MATCH "zig ld [^\n]*" link_line "${out}")
if(NOT rc EQUAL 0 OR link_line STREQUAL "")
  message(FATAL_ERROR "Zig did not build its C++ runtime for macOS (exit ${rc}):\n${out}")
endif()
set(KESTREL_MACOS_RUNTIME)
foreach(archive libc++.a libc++abi.a libcompiler_rt.a)
  string(REPLACE "+" "\\+" pattern "${archive}")
  string(REGEX MATCH "/o/[0-9a-f]+/${pattern}( |$)" tail "${link_line}")
  string(STRIP "${tail}" tail)
  set(path "${zig_cache}${tail}")
  string(FIND "${link_line}" " ${path}" at)
  if(tail STREQUAL "" OR at EQUAL -1 OR NOT EXISTS "${path}")
    message(FATAL_ERROR "Zig's link line names no ${archive} in its cache ${zig_cache}:\n${link_line}")
  endif()
  file(COPY_FILE "${path}" ${runtime}/${archive} ONLY_IF_DIFFERENT)
  list(APPEND KESTREL_MACOS_RUNTIME ${runtime}/${archive})
endforeach()

# The rule that links a MODULE library (a Mach-O bundle); warnings are errors
# here as in the compiles. lld derives the UUID from the whole output, debug
# map included, and that map names the Zig cache's objects and the checkout
# that filled the cache; so once linked, the UUID is made again from the
# stripped file a user gets (cmake/macho_uuid.py), and the file signed again.
# The debug map's object paths lose the build folder and its object times
# are zero (ZERO_AR_DATE). lld hashes in one chunk per ten threads, so it
# links on one thread: its output then does not follow the machine's count of
# processors either. The linker's options before the target's own, and the
# libraries after its own, are lists that tests/macos links the plug-in
# with a second time (with chained fix-ups).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(KESTREL_MACOS_LINK_OPTIONS --threads=1 -oso_prefix "${CMAKE_BINARY_DIR}/" -arch arm64
  -platform_version macos ${KESTREL_MACOS_MIN} ${KESTREL_MACOS_MIN} -bundle -fatal_warnings -dead_strip)
set(KESTREL_MACOS_LINK_LIBRARIES ${KESTREL_MACOS_RUNTIME} ${libsystem})
set(options_args "")
foreach(option IN LISTS KESTREL_MACOS_LINK_OPTIONS)
  string(APPEND options_args " \"${option}\"")
endforeach()
set(runtime_args "")
foreach(file IN LISTS KESTREL_MACOS_LINK_LIBRARIES)
  string(APPEND runtime_args " \"${file}\"")
endforeach()
set(CMAKE_CXX_CREATE_SHARED_MODULE
  "\"${CMAKE_COMMAND}\" -E env ZERO_AR_DATE=1 \"${KESTREL_LD64}\"${options_args} <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>${runtime_args}"
  "\"${Python3_EXECUTABLE}\" \"${CMAKE_SOURCE_DIR}/cmake/macho_uuid.py\" \"${KESTREL_MACHO_STRIP}\" <TARGET>")
