# The package preset's build: each platform's own build of the deliverable
# (plug-in and host, no tests) in a folder below this one, its ZIP made there
# by cpack and put here, and its host installed for the package tests
# (tests/package) unless another build's host runs them; then SHA256SUMS of
# the ZIPs. The builds are incremental; every build of this one brings them
# and their packages up to date. All of them take this build's
# SOURCE_DATE_EPOCH.
include(ExternalProject)
set(toolchains ${CMAKE_SOURCE_DIR}/cmake/toolchains)

# The Windows and Linux packages' tests run their library in a host of the
# same platform: that of a build of this checkout when one is named (the
# windows preset's and the native one's, which tools/test-all has just built
# and tested), else one the package's own build makes and installs. What goes
# into a ZIP is the same either way: a build without a host puts the
# committed picture of the dialog into the help file, and the native build's
# docs.current tests hold that picture to what the host draws.
set(KESTREL_WINDOWS_HOST_BUILD "" CACHE PATH
  "A Windows build of this checkout whose host runs the Windows package's test (default: the package's own)")
set(KESTREL_LINUX_HOST_BUILD "" CACHE PATH
  "A native build of this checkout whose host runs the Linux package's test (default: the package's own)")

# kestrel_package_build(PLATFORM [HOST PROGRAM [HOST_BUILD DIR]] ARGS...):
# the build of one platform with the CMake arguments ARGS. HOST: its
# package's test runs the host PROGRAM, from the build DIR when one is named,
# else built and installed here; the test finds it as
# KESTREL_PACKAGE_HOST_<PLATFORM>, beside the build folder that holds its
# emulator as KESTREL_PACKAGE_HOST_BUILD_<PLATFORM>.
function(kestrel_package_build platform)
  cmake_parse_arguments(P "" "HOST;HOST_BUILD" "ARGS" ${ARGN})
  set(dir ${CMAKE_BINARY_DIR}/${platform})
  set(install_host)
  if(P_HOST AND P_HOST_BUILD)
    set(host ${P_HOST_BUILD}/bin/${P_HOST})
    if(NOT EXISTS ${host})
      message(FATAL_ERROR "The ${platform} package's host: ${P_HOST_BUILD} holds no bin/${P_HOST}")
    endif()
    list(APPEND P_ARGS -DKESTREL_BUILD_HOST=OFF)
    set(KESTREL_PACKAGE_HOST_${platform} ${host} PARENT_SCOPE)
    set(KESTREL_PACKAGE_HOST_BUILD_${platform} ${P_HOST_BUILD} PARENT_SCOPE)
  elseif(P_HOST)
    list(APPEND P_ARGS -DKESTREL_BUILD_HOST=ON)
    set(install_host COMMAND ${CMAKE_COMMAND} --install <BINARY_DIR> --component host --prefix ${dir}/installed)
    set(KESTREL_PACKAGE_HOST_${platform} ${dir}/installed/bin/${P_HOST} PARENT_SCOPE)
    set(KESTREL_PACKAGE_HOST_BUILD_${platform} ${dir} PARENT_SCOPE)
  else()
    list(APPEND P_ARGS -DKESTREL_BUILD_HOST=OFF)
  endif()
  ExternalProject_Add(${platform}
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${dir}
    PREFIX ${CMAKE_BINARY_DIR}/steps/${platform}
    CMAKE_GENERATOR Ninja
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_BUILD_TESTS=OFF -DKESTREL_MODULE_ID=${KESTREL_MODULE_ID}
               -DKESTREL_SOURCE_DATE_EPOCH=${KESTREL_SOURCE_DATE_EPOCH} ${P_ARGS}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ${CMAKE_CPACK_COMMAND} --config <BINARY_DIR>/CPackConfig.cmake -B ${CMAKE_BINARY_DIR}
    ${install_host}
    LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON)
endfunction()

kestrel_package_build(windows HOST kestrel-host.exe HOST_BUILD "${KESTREL_WINDOWS_HOST_BUILD}" ARGS
  -DCMAKE_TOOLCHAIN_FILE=${toolchains}/mingw-w64-x86_64.cmake -DKESTREL_VARIANTS=kestrel)
kestrel_package_build(macos ARGS
  -DCMAKE_TOOLCHAIN_FILE=${toolchains}/zig-aarch64-macos.cmake -DKESTREL_VARIANTS=KestrelR2025)
kestrel_package_build(linux HOST kestrel-host HOST_BUILD "${KESTREL_LINUX_HOST_BUILD}" ARGS -DKESTREL_VARIANTS=kestrel)

# SHA256SUMS beside the ZIPs, in the format sha256sum -c reads.
set(KESTREL_PACKAGE_ZIPS kestrel-${PROJECT_VERSION}-windows-x86_64.zip KestrelR2025-${PROJECT_VERSION}-macos-arm64.zip
    kestrel-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}.zip)
add_custom_target(sha256sums ALL
  COMMAND ${CMAKE_COMMAND} -DDIR=${CMAKE_BINARY_DIR} "-DFILES=${KESTREL_PACKAGE_ZIPS}"
          -P ${CMAKE_SOURCE_DIR}/cmake/sha256sums.cmake
  COMMENT "Writing SHA256SUMS"
  VERBATIM)
add_dependencies(sha256sums windows macos linux)

enable_testing()
add_subdirectory(tests/package)
