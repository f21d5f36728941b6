# kestrel_add_plugin(NAME API_VERSION): one deliverable of the plug-in. The
# library lands in plugins/NAME/ with res/ and Kestrel.pdf beside it, the
# layout a user installs.
set(KESTREL_PLUGIN_ROOT ${CMAKE_BINARY_DIR}/plugins)
# The file name the host expects of a plug-in library on each platform.
if(WIN32)
  set(KESTREL_PLUGIN_SUFFIX ".xdl64")
elseif(APPLE)
  set(KESTREL_PLUGIN_SUFFIX ".xlib")
else()
  set(KESTREL_PLUGIN_SUFFIX ${CMAKE_SHARED_MODULE_SUFFIX})
endif()

# The generated unit `register`: the module identity.
set(KESTREL_REGISTER_UNIT ${CMAKE_BINARY_DIR}/generated/register.cpp)
configure_file(${CMAKE_SOURCE_DIR}/cmake/register.cpp.in ${KESTREL_REGISTER_UNIT} @ONLY)

file(GLOB_RECURSE KESTREL_RES_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/res/*)

# Options: KVIEW file (another kview.cpp, for test fixtures), ROOT folder
# (where the plug-in folder goes instead of plugins/).
function(kestrel_add_plugin name api_version)
  cmake_parse_arguments(P "" "KVIEW;ROOT" "" ${ARGN})
  if(NOT P_KVIEW)
    set(P_KVIEW ${CMAKE_SOURCE_DIR}/source/kview.cpp)
  endif()
  if(NOT P_ROOT)
    set(P_ROOT ${KESTREL_PLUGIN_ROOT})
  endif()
  set(dir ${P_ROOT}/${name})
  add_library(${name} MODULE
    ${CMAKE_SOURCE_DIR}/source/main.cpp
    ${P_KVIEW}
    ${KESTREL_REGISTER_UNIT})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/source)
  target_link_libraries(${name} PRIVATE kestrel_sdk_plugin_${api_version} kestrel_warnings)
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    SUFFIX ${KESTREL_PLUGIN_SUFFIX}
    LIBRARY_OUTPUT_DIRECTORY ${dir}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()

  # res/ beside the library, refreshed whenever a resource changes.
  set(stamp ${CMAKE_BINARY_DIR}/stamps/${name}-res.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${dir}/res
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/res ${dir}/res
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${KESTREL_RES_FILES}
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

# The folder a user drops into the host's plug-ins folder, per deliverable:
# the library, res/ and Kestrel.pdf.
function(kestrel_install_plugin name)
  install(TARGETS ${name} LIBRARY DESTINATION plugins/${name} RUNTIME DESTINATION plugins/${name} COMPONENT ${name})
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/res DESTINATION plugins/${name} COMPONENT ${name})
  install(FILES ${KESTREL_HELP_PDF} DESTINATION plugins/${name} COMPONENT ${name})
endfunction()

# kestrel_broken_fixture(NAME FIND REPLACE): a copy of the plug-in with one
# deliberate fault, for the tests that prove the validator can fail. The
# fault is patched into a copy of kview.cpp at configure time, so the
# shipped sources carry no trace of it; a patch that no longer applies stops
# the configure.
function(kestrel_broken_fixture name find replace)
  set(kview ${CMAKE_SOURCE_DIR}/source/kview.cpp)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${kview})
  file(READ ${kview} text)
  string(FIND "${text}" "${find}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "fixture ${name}: its patch no longer applies to source/kview.cpp")
  endif()
  string(REPLACE "${find}" "${replace}" text "${text}")
  set(patched ${CMAKE_BINARY_DIR}/fixtures/src/${name}/kview.cpp)
  file(WRITE ${patched} "${text}")
  kestrel_add_plugin(${name} 2024900 KVIEW ${patched} ROOT ${CMAKE_BINARY_DIR}/fixtures)
endfunction()
