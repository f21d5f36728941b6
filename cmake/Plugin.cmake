# kestrel_add_plugin(NAME API_VERSION): one deliverable of the plug-in. The
# library lands in plugins/NAME/ with res/ and Kestrel.pdf beside it, the
# layout a user installs.
set(KESTREL_PLUGIN_ROOT ${CMAKE_BINARY_DIR}/plugins)
# What differs between platforms (the library's suffix and exports, its
# debug information, the text files' line ends, the readme's words) is the
# platform's record in cmake/Platforms.cmake.

# The generated unit `register`: the module identity.
set(KESTREL_REGISTER_UNIT ${CMAKE_BINARY_DIR}/generated/register.cpp)
configure_file(${CMAKE_SOURCE_DIR}/cmake/register.cpp.in ${KESTREL_REGISTER_UNIT} @ONLY)

file(GLOB_RECURSE KESTREL_RES_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/res/*)

# A platform's libraries may carry a version resource (cmake/version.rc.in;
# Windows'), whose binary version has four numbers.
if(KESTREL_VERSION_RESOURCE)
  enable_language(RC)
  set(KESTREL_VERSION_COMMAS)
  foreach(part MAJOR MINOR PATCH TWEAK)
    set(number ${PROJECT_VERSION_${part}})
    if(number STREQUAL "")
      set(number 0)
    endif()
    list(APPEND KESTREL_VERSION_COMMAS ${number})
  endforeach()
  list(JOIN KESTREL_VERSION_COMMAS "," KESTREL_VERSION_COMMAS)
endif()

# Options: KVIEW and MAIN files (another kview.cpp and main.cpp, for test
# fixtures), RES folder (another res/), ROOT folder (where the plug-in folder
# goes instead of plugins/).
function(kestrel_add_plugin name api_version)
  cmake_parse_arguments(P "" "KVIEW;MAIN;RES;ROOT" "" ${ARGN})
  if(NOT P_KVIEW)
    set(P_KVIEW ${CMAKE_SOURCE_DIR}/source/kview.cpp)
  endif()
  if(NOT P_MAIN)
    set(P_MAIN ${CMAKE_SOURCE_DIR}/source/main.cpp)
  endif()
  set(res_files ${KESTREL_RES_FILES})
  if(P_RES)
    file(GLOB_RECURSE res_files ${P_RES}/*)
  else()
    set(P_RES ${CMAKE_SOURCE_DIR}/res)
  endif()
  if(NOT P_ROOT)
    set(P_ROOT ${KESTREL_PLUGIN_ROOT})
  endif()
  set(dir ${P_ROOT}/${name})
  add_library(${name} MODULE
    ${P_MAIN}
    ${P_KVIEW}
    ${KESTREL_REGISTER_UNIT})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/source)
  target_compile_definitions(${name} PRIVATE KESTREL_VERSION="${PROJECT_VERSION}")
  if(KESTREL_VERSION_RESOURCE)
    set(KESTREL_DELIVERABLE ${name})
    set(KESTREL_LIBRARY ${name}${KESTREL_PLUGIN_SUFFIX})
    set(rc ${CMAKE_BINARY_DIR}/generated/${name}.rc)
    configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
    target_sources(${name} PRIVATE ${rc})
  endif()
  target_link_libraries(${name} PRIVATE kestrel_sdk_plugin_${api_version} kestrel_warnings)
  # The fixtures' copies of the sources compile once the first deliverable
  # is built, so a fault in the sources fails one compile, not one per copy.
  get_property(first GLOBAL PROPERTY KESTREL_FIRST_PLUGIN)
  if(NOT first)
    set_property(GLOBAL PROPERTY KESTREL_FIRST_PLUGIN ${dir}/${name}${KESTREL_PLUGIN_SUFFIX})
  elseif(NOT P_KVIEW STREQUAL "${CMAKE_SOURCE_DIR}/source/kview.cpp")
    set_property(SOURCE ${P_KVIEW} ${P_MAIN} APPEND PROPERTY OBJECT_DEPENDS ${first})
  endif()
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    SUFFIX ${KESTREL_PLUGIN_SUFFIX}
    LIBRARY_OUTPUT_DIRECTORY ${dir}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  # A symbol g++ marks unique (STB_GNU_UNIQUE) keeps a library loaded after
  # its unload; a host unloads its plug-ins and may check they are gone.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
    target_compile_options(${name} PRIVATE -fno-gnu-unique)
  endif()
  # Every symbol resolved at link time; except under clang's sanitizers,
  # whose runtime lives in the program that loads the library.
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT (CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_FLAGS MATCHES "-fsanitize="))
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  if(KESTREL_PLUGIN_EXPORTS)
    # Only the entry and the SDK's data symbols leave the library.
    target_link_options(${name} PRIVATE -exported_symbols_list ${KESTREL_PLUGIN_EXPORTS})
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${KESTREL_PLUGIN_EXPORTS})
  endif()

  # res/ beside the library, refreshed whenever a resource changes; its text
  # files with the platform's line ends.
  set(stamp ${CMAKE_BINARY_DIR}/stamps/${name}-res.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${P_RES} -DDEST=${dir}/res -DNEWLINE=${KESTREL_NEWLINE}
            -P ${CMAKE_SOURCE_DIR}/cmake/copy_resources.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${res_files} ${CMAKE_SOURCE_DIR}/cmake/copy_resources.cmake
    COMMENT "Copying resources for ${name}")
  add_custom_target(${name}_res DEPENDS ${stamp})
  add_dependencies(${name} ${name}_res)
  # The help file beside the library, a target of its own that the library
  # does not wait for: the help file's picture of the dialog is drawn by
  # loading a built plug-in.
  add_custom_command(OUTPUT ${dir}/Kestrel.pdf
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${KESTREL_HELP_PDF} ${dir}/Kestrel.pdf
    DEPENDS ${KESTREL_HELP_PDF}
    COMMENT "Placing Kestrel.pdf beside ${name}")
  add_custom_target(${name}_pdf ALL DEPENDS ${dir}/Kestrel.pdf)
  add_dependencies(${name}_pdf kestrel_help)
endfunction()

# The library's debug information stays in the build folder, in debug/: as
# the platform's record says, a file the installed library names by its GNU
# debug link (debuglink: ELF, PE), or a dSYM bundle with the library's UUID
# (dsym: Mach-O). Installed libraries are stripped.
set(KESTREL_DEBUG_DIR ${CMAKE_BINARY_DIR}/debug)
function(kestrel_split_debug name)
  set(lib $<TARGET_FILE:${name}>)
  if(KESTREL_DEBUG_FORMAT STREQUAL "dsym")
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${KESTREL_DSYMUTIL} ${lib} -o ${KESTREL_DEBUG_DIR}/$<TARGET_FILE_NAME:${name}>.dSYM
      VERBATIM)
  else()
    # The debug file's CRC goes into the library's debug link, so its PE time
    # stamp (objcopy writes one anew) is SOURCE_DATE_EPOCH's.
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E make_directory ${KESTREL_DEBUG_DIR}
      COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${KESTREL_SOURCE_DATE_EPOCH}
              ${CMAKE_OBJCOPY} --only-keep-debug ${lib} ${KESTREL_DEBUG_DIR}/$<TARGET_FILE_NAME:${name}>.debug
      VERBATIM)
  endif()
endfunction()

# kestrel_configure_text(TEMPLATE OUTPUT): TEMPLATE with its @VARIABLES@
# filled in, every line (those of the values too) ending as the platform's
# do; OUTPUT is rewritten only when it changes.
function(kestrel_configure_text template output)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${template})
  file(READ ${template} text)
  string(CONFIGURE "${text}" text @ONLY)
  if(KESTREL_NEWLINE STREQUAL "CRLF")
    string(REPLACE "\n" "\r\n" text "${text}")
  endif()
  file(WRITE ${output}.new "${text}")
  file(COPY_FILE ${output}.new ${output} ONLY_IF_DIFFERENT)
endfunction()

# The folder a user drops into the host's plug-ins folder, per deliverable:
# the library (stripped), res/, Kestrel.pdf, a readme, the licence and the
# third-party notices. `cmake --install`
# puts it in plugins/NAME/ (component NAME), beside the host's bin/; the
# package holds the folder NAME/ itself (component NAME_zip, which only cpack
# installs).
function(kestrel_install_plugin name)
  kestrel_split_debug(${name})
  set(KESTREL_DELIVERABLE ${name})
  set(KESTREL_API ${KESTREL_API_${name}})
  set(KESTREL_LIBRARY ${name}${KESTREL_PLUGIN_SUFFIX})
  string(REGEX MATCH "^[0-9]+" KESTREL_COMPILER_VERSION "${CMAKE_CXX_COMPILER_VERSION}")
  # The notices name what the library links statically on its platform.
  set(licences ${CMAKE_SOURCE_DIR}/licences)
  file(GLOB licence_files ${licences}/*)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${licence_files})
  foreach(part GCC:gcc-runtime-library-exception MINGW:mingw-w64-runtime LLVM:llvm-apache-2.0-with-llvm-exceptions
               GDTOA:mingw-w64-gdtoa-pformat ZIG:zig-mit DEJAVU:dejavu-fonts)
    string(REPLACE ":" ";" part ${part})
    list(GET part 0 key)
    list(GET part 1 file)
    file(READ ${licences}/${file}.txt KESTREL_NOTICE_${key})
  endforeach()
  # Every package holds the help file, and so the notice of its fonts.
  file(READ ${licences}/notices-help-fonts.txt.in help_fonts)
  string(CONFIGURE "${help_fonts}" KESTREL_NOTICE_HELP_FONTS @ONLY)
  set(notices ${licences}/${KESTREL_NOTICES})
  set(texts ${CMAKE_BINARY_DIR}/readme/${name})
  kestrel_configure_text(${CMAKE_SOURCE_DIR}/cmake/plugin-readme.txt.in ${texts}/README.txt)
  kestrel_configure_text(${licences}/LICENSE.txt.in ${texts}/LICENSE.txt)
  kestrel_configure_text(${notices} ${texts}/THIRD-PARTY-NOTICES.txt)
  set(files ${texts}/README.txt ${texts}/LICENSE.txt ${texts}/THIRD-PARTY-NOTICES.txt)
  kestrel_install_plugin_folder(${name} plugins/${name} ${name} "${files}")
  kestrel_install_plugin_folder(${name} ${name} ${name}_zip "${files}" EXCLUDE_FROM_ALL)
endfunction()

# One install of the deliverable NAME's folder as DIR, in COMPONENT, with
# the text files TEXTS (ARGN: further install options, such as
# EXCLUDE_FROM_ALL).
function(kestrel_install_plugin_folder name dir component texts)
  set(file ${name}${KESTREL_PLUGIN_SUFFIX})
  # Executable as every platform's libraries are (CMake on Debian installs
  # shared objects without the execute bits).
  install(TARGETS ${name} LIBRARY DESTINATION ${dir} COMPONENT ${component} ${ARGN}
          PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(installed "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${dir}/${file}")
  if(KESTREL_DEBUG_FORMAT STREQUAL "dsym")
    set(strip "\"${KESTREL_MACHO_STRIP}\" -S -x \"${installed}\"")
  else()
    # objcopy writes a PE file's time stamp anew: SOURCE_DATE_EPOCH's.
    set(strip "\"${CMAKE_COMMAND}\" -E env SOURCE_DATE_EPOCH=${KESTREL_SOURCE_DATE_EPOCH} \"${CMAKE_OBJCOPY}\" --strip-debug --strip-unneeded \"--add-gnu-debuglink=${KESTREL_DEBUG_DIR}/${file}.debug\" \"${installed}\"")
  endif()
  install(CODE "execute_process(COMMAND ${strip} COMMAND_ERROR_IS_FATAL ANY)" COMPONENT ${component} ${ARGN})
  install(DIRECTORY ${KESTREL_PLUGIN_ROOT}/${name}/res DESTINATION ${dir} COMPONENT ${component} ${ARGN})
  install(FILES ${KESTREL_HELP_PDF} ${texts} DESTINATION ${dir} COMPONENT ${component} ${ARGN})
endfunction()

# kestrel_fixture_patch(NAME FILE FIND REPLACE): one more patch for the
# fixture NAME that kestrel_broken_fixture makes next, to its copy of FILE
# (relative to the source folder: source/kview.h, source/main.cpp or a file
# under res/). A fixture that adds an option needs its field, gadget and
# strings as well as its row.
function(kestrel_fixture_patch name file find replace)
  get_property(count GLOBAL PROPERTY KESTREL_FIXTURE_${name}_PATCHES)
  if(NOT count)
    set(count 0)
  endif()
  set_property(GLOBAL PROPERTY KESTREL_FIXTURE_${name}_FILE_${count} "${file}")
  set_property(GLOBAL PROPERTY KESTREL_FIXTURE_${name}_FIND_${count} "${find}")
  set_property(GLOBAL PROPERTY KESTREL_FIXTURE_${name}_REPLACE_${count} "${replace}")
  math(EXPR count "${count} + 1")
  set_property(GLOBAL PROPERTY KESTREL_FIXTURE_${name}_PATCHES ${count})
endfunction()

# The fixture NAME's copy of the source file FILE at OUT, with the patches
# given for it; rewritten only when it changed, so a configure alone
# rebuilds nothing. A patch that no longer applies stops the configure.
function(kestrel_fixture_copy name file out)
  set(source ${CMAKE_SOURCE_DIR}/${file})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  # COPY_FILE makes no folders, and in a new build the fixture's has none yet.
  get_filename_component(out_dir ${out} DIRECTORY)
  file(MAKE_DIRECTORY ${out_dir})
  set(patches)
  get_property(count GLOBAL PROPERTY KESTREL_FIXTURE_${name}_PATCHES)
  if(count)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      get_property(target GLOBAL PROPERTY KESTREL_FIXTURE_${name}_FILE_${i})
      if(target STREQUAL file)
        list(APPEND patches ${i})
      endif()
    endforeach()
  endif()
  if(patches STREQUAL "")
    file(COPY_FILE ${source} ${out} ONLY_IF_DIFFERENT)
    return()
  endif()
  file(READ ${source} text)
  foreach(i IN LISTS patches)
    get_property(find GLOBAL PROPERTY KESTREL_FIXTURE_${name}_FIND_${i})
    get_property(replace GLOBAL PROPERTY KESTREL_FIXTURE_${name}_REPLACE_${i})
    string(FIND "${text}" "${find}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "fixture ${name}: a patch no longer applies to ${file}")
    endif()
    string(REPLACE "${find}" "${replace}" text "${text}")
  endforeach()
  # Written beside the fixtures' folders, not in them: a fixture's res/ is
  # copied whole.
  set(scratch ${CMAKE_BINARY_DIR}/fixtures/patched.new)
  file(WRITE ${scratch} "${text}")
  file(COPY_FILE ${scratch} ${out} ONLY_IF_DIFFERENT)
endfunction()

# kestrel_broken_fixture(NAME FIND REPLACE [API VERSION]): a copy of the
# plug-in with one deliberate fault, for the tests that prove the validator
# can fail, built for API VERSION (default kestrel's). The fault is patched
# into a copy of kview.cpp at configure time (with any further patches
# given by kestrel_fixture_patch), so the shipped sources carry no trace of
# it; a patch that no longer applies stops the configure.
function(kestrel_broken_fixture name find replace)
  cmake_parse_arguments(F "" "API" "" ${ARGN})
  if(NOT F_API)
    set(F_API ${KESTREL_API_kestrel})
  endif()
  kestrel_fixture_patch(${name} source/kview.cpp "${find}" "${replace}")
  set(dir ${CMAKE_BINARY_DIR}/fixtures/src/${name})
  foreach(file kview.cpp kview.h main.cpp)
    kestrel_fixture_copy(${name} source/${file} ${dir}/${file})
  endforeach()
  # Its own res/ only when a patch changes a resource.
  set(res_option)
  get_property(count GLOBAL PROPERTY KESTREL_FIXTURE_${name}_PATCHES)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    get_property(target GLOBAL PROPERTY KESTREL_FIXTURE_${name}_FILE_${i})
    if(target MATCHES "^res/")
      set(res_option RES ${dir}/res)
    endif()
  endforeach()
  if(res_option)
    file(GLOB_RECURSE res_files RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/res/*)
    foreach(file IN LISTS res_files)
      kestrel_fixture_copy(${name} ${file} ${dir}/${file})
    endforeach()
  endif()
  kestrel_add_plugin(${name} ${F_API} KVIEW ${dir}/kview.cpp MAIN ${dir}/main.cpp ${res_option}
    ROOT ${CMAKE_BINARY_DIR}/fixtures)
endfunction()
