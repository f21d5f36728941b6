# The validator on one plug-in at every seed of SEEDS, one run after another
# (each with --json and ARGS), as one test: a fault that shows at many seeds
# is reported once, by the check that failed, with the seeds it failed at
# and the first of them's report; a test per seed would repeat it at each.
# PASSED, when given, is how many checks pass at each seed. HOST (and
# EMULATOR) run the validator on PLUGIN.
set(failures)       # "check|status" of each distinct failure, first seen first
set(other)          # what went wrong outside the checks, per seed
list(LENGTH SEEDS seed_count)
foreach(seed IN LISTS SEEDS)
  execute_process(COMMAND ${EMULATOR} ${HOST} validate --json --seed ${seed} ${ARGS} ${PLUGIN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REPLACE "\r\n" "\n" out "${out}")
  string(REGEX MATCHALL "[^\n]+" lines "${out}")
  set(passed "")
  foreach(line IN LISTS lines)
    string(JSON event ERROR_VARIABLE no_event GET "${line}" event)
    if(event STREQUAL "validate-end")
      string(JSON passed GET "${line}" passed)
      continue()
    endif()
    string(JSON status ERROR_VARIABLE bad_line GET "${line}" status)
    if(bad_line OR status MATCHES "^(passed|skipped|warning)$")
      continue()
    endif()
    string(JSON check GET "${line}" check)
    string(JSON details GET "${line}" details)
    string(MAKE_C_IDENTIFIER "${check}|${status}" key)
    if(NOT DEFINED seeds_${key})
      list(APPEND failures "${check}|${status}")
      string(REPLACE "\n" "\n    " details "${details}")
      set(first_${key} "${details}")
    endif()
    list(APPEND seeds_${key} ${seed})
  endforeach()
  # A run with failures exits 1 and they are listed above; else it exits 0,
  # with PASSED checks passed when that is given.
  if(NOT rc MATCHES "^[01]$" OR (rc EQUAL 0 AND DEFINED PASSED AND NOT passed STREQUAL PASSED))
    list(APPEND other "seed ${seed}: exit ${rc}, ${passed} checks passed where ${PASSED} should\n${out}${err}")
  endif()
endforeach()
list(JOIN SEEDS " " seeds_text)
if(NOT failures AND NOT other)
  message(STATUS "seeds ${seeds_text}: no check failed at any")
  return()
endif()
set(report "")
foreach(failure IN LISTS failures)
  string(REPLACE "|" ";" parts "${failure}")
  list(GET parts 0 check)
  list(GET parts 1 status)
  string(MAKE_C_IDENTIFIER "${failure}" key)
  list(LENGTH seeds_${key} n)
  list(GET seeds_${key} 0 first)
  list(JOIN seeds_${key} " " at)
  string(TOUPPER "${status}" shown)
  string(APPEND report "${shown} ${check} at ${n} of ${seed_count} seeds (${at}); at seed ${first}:\n"
                       "    ${first_${key}}\n")
endforeach()
foreach(text IN LISTS other)
  string(APPEND report "${text}\n")
endforeach()
# As it is, not through message(FATAL_ERROR), which would reflow it.
message(NOTICE "${report}")
list(LENGTH failures distinct)
message(FATAL_ERROR "checks that did not pass at some of seeds ${seeds_text}: ${distinct}")
