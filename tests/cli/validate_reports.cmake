# The validator's report files and --only-failed: a run on a plug-in that
# does not restore writes its JSON and JUnit reports while the checks still
# print; a rerun from either the JSON report or the --json lines runs just
# the checks that failed, with the same seed.
# HOST, PLUGIN, WORK; EMULATOR when set runs HOST.
separate_arguments(emulator NATIVE_COMMAND "${EMULATOR}")
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(run rc_expected out_var)
  execute_process(COMMAND ${emulator} ${HOST} validate ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc STREQUAL rc_expected)
    message(FATAL_ERROR "validate ${ARGN}: exit ${rc}, expected ${rc_expected}\n${out}\n${err}")
  endif()
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

# Every check but the one left out below.
run(0 listed --list --json)
string(REGEX MATCHALL "\"check\":" listed "${listed}")
list(LENGTH listed expected)
math(EXPR expected "${expected} - 1")

run(1 lines --json --seed 7 --skip prefs.shared-folder --report ${WORK}/report.json --report ${WORK}/report.xml ${PLUGIN})
file(WRITE ${WORK}/lines.jsonl "${lines}")
if(NOT lines MATCHES "\"check\":\"render.random-scenes\".*\"rerun\":\"[^\"]* --only render.random-scenes --seed 7 --round [0-9]+\"")
  message(FATAL_ERROR "the --json lines carry no rerun command:\n${lines}")
endif()

# The JSON report: every check with its status, a rerun for each failure.
file(READ ${WORK}/report.json report)
string(JSON seed GET "${report}" seed)
string(JSON count LENGTH "${report}" checks)
string(JSON failed GET "${report}" summary failed)
if(NOT seed EQUAL 7 OR NOT count EQUAL expected OR failed LESS 1)
  message(FATAL_ERROR "report.json: seed ${seed}, ${count} checks, ${failed} failed\n${report}")
endif()
# Times in milliseconds at most, as written (CMake's reader prints its own).
if(report MATCHES "\"seconds\": [0-9]*\\.[0-9][0-9][0-9][0-9]")
  message(FATAL_ERROR "report.json: a time finer than milliseconds\n${report}")
endif()
set(failed_names)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON name GET "${report}" checks ${i} check)
  string(JSON status GET "${report}" checks ${i} status)
  if(status STREQUAL "failed")
    string(JSON rerun GET "${report}" checks ${i} rerun)
    if(NOT rerun MATCHES " --only ${name} --seed 7")
      message(FATAL_ERROR "report.json: ${name} failed with the rerun '${rerun}'")
    endif()
    list(APPEND failed_names ${name})
  endif()
endforeach()

# JUnit: a test case per check, a failure element for each failed one.
file(READ ${WORK}/report.xml xml)
string(REGEX MATCHALL "<testcase " cases "${xml}")
string(REGEX MATCHALL "<failure message=\"failed: " failures "${xml}")
list(LENGTH cases case_count)
list(LENGTH failures failure_count)
if(NOT xml MATCHES "^<\\?xml " OR NOT case_count EQUAL expected OR NOT failure_count EQUAL failed)
  message(FATAL_ERROR "report.xml: ${case_count} test cases, ${failure_count} failures\n${xml}")
endif()

# A passed check's reason is in the JUnit report whole, not cut as on the
# terminal.
if(NOT xml MATCHES "<system-out>Show Help File opens [^<]*Kestrel.pdf</system-out>")
  message(FATAL_ERROR "report.xml: no passed check's reason whole\n${xml}")
endif()

# Reruns of just what failed, from either report, with its seed and plug-in.
foreach(from report.json lines.jsonl)
  run(1 again --only-failed ${WORK}/${from})
  if(NOT again MATCHES "seed 7 .*${failed} checks? that did not pass in .*0 passed, ${failed} failed")
    message(FATAL_ERROR "--only-failed ${from}:\n${again}")
  endif()
  foreach(name IN LISTS failed_names)
    if(NOT again MATCHES "FAILED +${name} ")
      message(FATAL_ERROR "--only-failed ${from} did not rerun ${name}:\n${again}")
    endif()
  endforeach()
endforeach()
