# Checks a macOS arm64 plug-in library (FILE) with the llvm tools (OBJDUMP,
# READOBJ, NM) and the signature check (PYTHON): Mach-O 64-bit arm64, a
# bundle or dynamic library, for macOS with minimum 11.0; exports exactly the
# entry and the SDK's two data symbols; needs nothing but libSystem; carries
# a valid ad-hoc signature; holds the module identity (MODULE_ID); res/ and
# Kestrel.pdf lie beside it. STRIPPED=ON: it also carries no debug map and no
# local symbols. INSTALL_FROM (a build folder): FILE is first installed from
# there into PREFIX, component COMPONENT.
function(run out)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN}: exit ${rc}\n${text}${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
function(expect text pattern what)
  if(NOT text MATCHES "${pattern}")
    message(FATAL_ERROR "${FILE}: ${what}:\n${text}")
  endif()
endfunction()

if(INSTALL_FROM)
  file(REMOVE_RECURSE ${PREFIX})
  run(log ${CMAKE_COMMAND} --install ${INSTALL_FROM} --prefix ${PREFIX} --component ${COMPONENT})
endif()

run(header ${READOBJ} --file-headers ${FILE})
expect("${header}" "Magic: Magic64 " "not a 64-bit Mach-O file")
expect("${header}" "CpuType: Arm64 " "not for arm64")
expect("${header}" "FileType: (Bundle|DynamicLibrary) " "neither a bundle nor a dynamic library")

run(version ${READOBJ} --macho-version-min ${FILE})
expect("${version}" "Cmd: LC_BUILD_VERSION\n[^}]*Platform: macos\n *Version: 11\\.0\n" "not built for macOS with minimum 11.0")

run(exports ${OBJDUMP} --macho --exports-trie ${FILE})
string(REGEX MATCHALL "0x[0-9A-F]+  [^\n]+" entries "${exports}")
list(TRANSFORM entries REPLACE "^0x[0-9A-F]+  " "")
list(SORT entries)
if(NOT entries STREQUAL "_c4d_main;_g_CpuYieldDelegate;_g_maxon")
  message(FATAL_ERROR "${FILE}: exports '${entries}', not exactly _c4d_main, _g_CpuYieldDelegate, _g_maxon")
endif()

run(dylibs ${OBJDUMP} --macho --dylibs-used ${FILE})
string(REGEX MATCHALL "\n\t[^ ]+" needed "${dylibs}")
list(TRANSFORM needed STRIP)
if(NOT needed STREQUAL "/usr/lib/libSystem.B.dylib")
  message(FATAL_ERROR "${FILE}: needs '${needed}', not only libSystem")
endif()

run(commands ${OBJDUMP} --macho --private-headers ${FILE})
expect("${commands}" "cmd LC_CODE_SIGNATURE" "no code signature")
run(signature ${PYTHON} ${CMAKE_CURRENT_LIST_DIR}/macho_signature.py ${FILE})

string(REPLACE "." "\\." id_pattern "${MODULE_ID}")
file(STRINGS ${FILE} identity REGEX "^${id_pattern}$")
if(identity STREQUAL "")
  message(FATAL_ERROR "${FILE}: the module identity ${MODULE_ID} is not inside")
endif()

get_filename_component(dir ${FILE} DIRECTORY)
foreach(beside Kestrel.pdf res/c4d_symbols.h res/kestrel.tif res/dialogs/dlg_kestrel.res
               res/strings_en-US/c4d_strings.str res/strings_en-US/dialogs/dlg_kestrel.str)
  if(NOT EXISTS ${dir}/${beside})
    message(FATAL_ERROR "${FILE}: no ${beside} beside it")
  endif()
endforeach()

if(STRIPPED)
  run(symbols ${NM} -a ${FILE})
  string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
  list(FILTER lines EXCLUDE REGEX "^ +U |^[0-9a-f]+ [TD] _(c4d_main|g_maxon|g_CpuYieldDelegate)$")
  if(lines)
    message(FATAL_ERROR "${FILE}: not stripped; it still has these symbols:\n${symbols}")
  endif()
endif()
message(STATUS "${FILE}: ${signature}")
