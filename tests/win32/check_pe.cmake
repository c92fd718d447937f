# Checks a Windows DLL with objdump -p: its export table holds exactly the
# expected names, and it imports only DLLs that are part of Windows (no
# libstdc++, libgcc or winpthread DLL: those are linked statically).
#   -DLIB=path.dll -DOBJDUMP=x86_64-w64-mingw32-objdump -DEXPECTED="a;b;c"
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
if(NOT actual STREQUAL expected)
  message(FATAL_ERROR "exports of ${LIB} differ.\n actual: ${actual}\n expected: ${expected}")
endif()

# What a cabinet PC has without installing anything: the Windows API sets and
# the system DLLs the backends use.
set(allowed "^(kernel32|user32|advapi32|ws2_32|winhttp|iphlpapi|ole32|oleaut32|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+)\\.dll$")
if(NOT imports)
  message(FATAL_ERROR "${LIB}: no import table found")
endif()
foreach(dll IN LISTS imports)
  string(TOLOWER "${dll}" lower)
  if(NOT lower MATCHES "${allowed}")
    message(FATAL_ERROR "${LIB} imports ${dll}, which is not part of Windows")
  endif()
endforeach()
list(LENGTH actual n)
message(STATUS "${LIB}: exactly the ${n} expected exports; imports ${imports}")
