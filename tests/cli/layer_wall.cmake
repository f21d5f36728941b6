# The layers below the Kestrel wing cannot include it: a unit compiled with
# the include path of the highest of them (LAYER) finds its own headers and
# those of the layers it uses (the control: INCLUDE must compile), and does
# not find the wing's (WING must fail, for want of the header).
#   cmake -DCXX=... -DFLAGS=-I...;-I... -DINCLUDE=validate/check.h -DWING=kestrel/kestrel_facts.h -DWORK=DIR -P layer_wall.cmake
cmake_minimum_required(VERSION 3.25)
file(MAKE_DIRECTORY ${WORK})
foreach(kind control wing)
  if(kind STREQUAL "control")
    set(header ${INCLUDE})
  else()
    set(header ${WING})
  endif()
  file(WRITE ${WORK}/${kind}.cpp "#include \"${header}\"\n")
  execute_process(COMMAND ${CXX} -std=c++20 -fsyntax-only ${FLAGS} ${WORK}/${kind}.cpp
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${kind}_rc ${rc})
  set(${kind}_err "${err}")
endforeach()
if(NOT control_rc EQUAL 0)
  message(FATAL_ERROR "the layer's own header ${INCLUDE} does not compile with its include path, so the wall cannot be seen:\n${control_err}")
endif()
if(wing_rc EQUAL 0)
  message(FATAL_ERROR "a unit of the layers below the wing can include ${WING}: the build does not keep them apart")
endif()
if(NOT wing_err MATCHES "${WING}")
  message(FATAL_ERROR "including ${WING} failed, but not for want of the header:\n${wing_err}")
endif()
message(STATUS "${WING} is not found from below the wing; ${INCLUDE} is")
