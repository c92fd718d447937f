# Checks a Windows DLL with objdump -p: its export table holds exactly the
# expected names, and it imports nothing but DLLs that are part of Windows
# and those of the project's own DLLs named in OWN_IMPORTS (none by default;
# no libstdc++, libgcc or winpthread DLL: those are linked statically).  The
# ones named in REQUIRED_IMPORTS it must import: without them it was linked
# against something else (a static copy, say).
#   -DLIB=path.dll -DOBJDUMP=x86_64-w64-mingw32-objdump -DEXPECTED="a;b;c"
#   [-DOWN_IMPORTS="vekman.dll;gamecab.dll"] [-DREQUIRED_IMPORTS="vekman.dll"]
# With DATA (the exported data objects), IMPLIB (the DLL's import library)
# and NM, it also checks that the import library offers those objects only
# through their __imp_ pointers, with no code stub under the plain name.
cmake_policy(SET CMP0057 NEW)  # if(... IN_LIST ...)
execute_process(COMMAND ${OBJDUMP} -p ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${LIB}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${out}")

# Exported names follow the "[Ordinal/Name Pointer] Table" heading (named
# "[Name Pointer/Ordinal] Table" by older binutils) as "\t[   0] Name".
set(actual "")
set(imports "")
set(in_names FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^\\[(Ordinal/Name Pointer|Name Pointer/Ordinal)\\] Table")
    set(in_names TRUE)
  elseif(in_names AND line MATCHES "^[ \t]+\\[ *[0-9]+\\] ([^ \t]+)$")
    list(APPEND actual ${CMAKE_MATCH_1})
  elseif(in_names)
    set(in_names FALSE)
  endif()
  if(line MATCHES "^[ \t]*DLL Name: (.+)$")
    list(APPEND imports ${CMAKE_MATCH_1})
  endif()
endforeach()

list(SORT actual)
set(expected ${EXPECTED})
list(SORT expected)
if(NOT "${actual}" STREQUAL "${expected}")
  message(FATAL_ERROR "exports of ${LIB} differ.\n actual: ${actual}\n expected: ${expected}")
endif()

# What a cabinet PC has without installing anything: the Windows API sets and
# the system DLLs the backends use.
set(allowed "^(kernel32|user32|advapi32|ws2_32|winhttp|winmm|iphlpapi|ole32|oleaut32|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+)\\.dll$")
if(NOT imports)
  message(FATAL_ERROR "${LIB}: no import table found")
endif()
string(TOLOWER "${OWN_IMPORTS}" own)
string(TOLOWER "${REQUIRED_IMPORTS}" required)
set(lower_imports "")
foreach(dll IN LISTS imports)
  string(TOLOWER "${dll}" lower)
  list(APPEND lower_imports "${lower}")
  if(NOT lower MATCHES "${allowed}" AND NOT lower IN_LIST own)
    message(FATAL_ERROR "${LIB} imports ${dll}, which is neither part of Windows nor one of: ${OWN_IMPORTS}")
  endif()
endforeach()
foreach(dll IN LISTS required)
  if(NOT dll IN_LIST lower_imports)
    message(FATAL_ERROR "${LIB} does not import ${dll}")
  endif()
endforeach()
if(DATA)
  execute_process(COMMAND ${NM} ${IMPLIB} OUTPUT_VARIABLE nm_out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${IMPLIB}")
  endif()
  foreach(sym IN LISTS DATA)
    if(NOT sym IN_LIST expected)
      message(FATAL_ERROR "data object ${sym} is not among the exports")
    endif()
    # i686 symbols carry a leading underscore.
    if(nm_out MATCHES "(^|\n)[0-9a-fA-F]+ T _?${sym}(\n|$)")
      message(FATAL_ERROR "${IMPLIB} has a code stub for the data object ${sym} (not marked DATA)")
    endif()
    if(NOT nm_out MATCHES "(^|\n)[0-9a-fA-F]+ I _?_imp__?${sym}(\n|$)")
      message(FATAL_ERROR "${IMPLIB} has no import pointer for ${sym}")
    endif()
  endforeach()
endif()

list(LENGTH actual n)
message(STATUS "${LIB}: exactly the ${n} expected exports; imports ${imports}")
