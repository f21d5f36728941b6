# What makes a build reproducible: the same commit gives the same bytes in
# every output a user gets, whatever the build folder, the clock or the user.
#
# One time for everything that holds a date (the help file, the ZIP
# entries): SOURCE_DATE_EPOCH from the environment when set, else the time
# of the source's last commit, else a fixed time (sources without git,
# which the configure warns of). A build that is handed
# KESTREL_SOURCE_DATE_EPOCH (the package preset's builds, from their
# parent) takes that.
set(KESTREL_FALLBACK_EPOCH 1735689600)  # 2025-01-01 00:00:00 UTC
if(DEFINED KESTREL_SOURCE_DATE_EPOCH)
  # given by the parent build
elseif(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(KESTREL_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  set(KESTREL_SOURCE_DATE_EPOCH ${KESTREL_FALLBACK_EPOCH})
  find_package(Git QUIET)
  if(Git_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_SOURCE_DIR} log -1 --format=%ct
                    RESULT_VARIABLE rc OUTPUT_VARIABLE time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_SOURCE_DIR} rev-parse --absolute-git-dir
                    OUTPUT_VARIABLE git_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(rc EQUAL 0 AND time MATCHES "^[0-9]+$")
      set(KESTREL_SOURCE_DATE_EPOCH ${time})
      # A new commit or checkout configures again, so the time follows it.
      foreach(moved logs/HEAD HEAD)
        if(EXISTS ${git_dir}/${moved})
          set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${git_dir}/${moved})
          break()
        endif()
      endforeach()
    endif()
  endif()
  if(KESTREL_SOURCE_DATE_EPOCH STREQUAL KESTREL_FALLBACK_EPOCH)
    message(WARNING "These sources have no git history and SOURCE_DATE_EPOCH is not set, so everything that "
                    "holds a date (the ZIPs, the help file, the Windows library) is dated 2025-01-01 and differs "
                    "from a build of the same commit. Set SOURCE_DATE_EPOCH to that commit's time in seconds "
                    "(git log -1 --format=%ct COMMIT, in a clone) and configure again (docs/building.md).")
  endif()
endif()
if(NOT KESTREL_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH '${KESTREL_SOURCE_DATE_EPOCH}' is not a count of seconds")
endif()

# No build paths in what the compilers write: __FILE__ is relative to the
# source tree and debug information names the source tree as "" and the
# build folder as "." (the later map wins where both apply, as the build
# folder may lie inside the source tree).
add_compile_options(
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=>"
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_BINARY_DIR}=.>")

# Link outputs from their content only: PE files through their platform's
# link options (cmake/Platforms.cmake); Mach-O: cmake/ZigMacOS.cmake; ELF's
# build id is a hash of the content.
