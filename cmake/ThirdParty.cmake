# Libraries of the stand-in host and the tests. Native and arm64 builds use
# Debian's packages as installed (arm64 through multiarch). The Windows build
# uses the header-only ones from a copy of just their headers (adding
# /usr/include to a mingw build would mix in glibc's headers), builds
# GoogleTest from Debian's sources, and leaves out libtiff (WIC decodes the
# icon there) and Google Benchmark.
if(WIN32 AND CMAKE_CROSSCOMPILING)
  set(third_party ${CMAKE_BINARY_DIR}/third_party/include)
  file(COPY /usr/include/nlohmann /usr/include/CLI DESTINATION ${third_party})
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${third_party})
  add_library(CLI11::CLI11 INTERFACE IMPORTED GLOBAL)
  set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${third_party})
  set(KESTREL_GTEST_SOURCE /usr/src/googletest)
  set(KESTREL_HAVE_TIFF OFF)
else()
  find_package(nlohmann_json 3 REQUIRED)
  find_package(CLI11 REQUIRED)
  find_package(TIFF REQUIRED)
  set(KESTREL_HAVE_TIFF ON)
endif()

# cairo draws the dialog picture in native builds; cross builds go without it
# (show dialog --png then says so).
set(KESTREL_HAVE_CAIRO OFF)
if(NOT CMAKE_CROSSCOMPILING)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
  set(KESTREL_HAVE_CAIRO ON)
endif()

# tinyxml2 writes the validator's JUnit XML report in native builds; cross
# builds go without it (--report FILE.xml then says so).
set(KESTREL_HAVE_JUNIT OFF)
if(NOT CMAKE_CROSSCOMPILING)
  find_package(tinyxml2 CONFIG REQUIRED)
  set(KESTREL_HAVE_JUNIT ON)
endif()
