# Compares the dynamic symbols a shared library defines with the list it
# must export.  -DLIB=path -DNM=nm, and the list either as -DEXPECTED="a;b;c"
# or read from the public header the game compiles against:
# -DHEADER=path -DMACRO=VETRA_API (every function declared with the export
# macro) with -DEXTRA="g_x;g_y" for the exported objects it does not
# declare.  The header is the independent statement: the build's own list,
# which writes the export script, would agree with the library whatever it
# left out.
execute_process(COMMAND ${NM} -D --defined-only ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${out}")
set(actual "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* " "" sym "${line}")
  list(APPEND actual ${sym})
endforeach()
list(SORT actual)
if(DEFINED HEADER)
  file(STRINGS ${HEADER} declarations REGEX "^${MACRO} ")
  set(expected ${EXTRA})
  foreach(declaration IN LISTS declarations)
    # The name is the identifier right before the parameter list.
    string(REGEX MATCH "([A-Za-z_][A-Za-z0-9_]*)[ ]*\\(" name "${declaration}")
    if(NOT CMAKE_MATCH_1)
      message(FATAL_ERROR "no function name in ${HEADER}: ${declaration}")
    endif()
    list(APPEND expected ${CMAKE_MATCH_1})
  endforeach()
  list(REMOVE_DUPLICATES expected)
else()
  set(expected ${EXPECTED})
endif()
list(SORT expected)
if(NOT actual STREQUAL expected)
  message(FATAL_ERROR "exports of ${LIB} differ.\n actual: ${actual}\n expected: ${expected}")
endif()
list(LENGTH actual n)
message(STATUS "${LIB}: exactly the ${n} expected exports")
