# zef_export_only(target SYMBOL... [DATA SYMBOL...]): a shared library exports
# exactly the listed C symbols.  The names after DATA (which must be among
# the listed ones) are data objects, not functions.
#
# ELF: hidden visibility keeps our own code in; the version script also
# keeps out the default-visibility template instances of the standard
# library.  Windows: a module-definition (.def) file generated from the same
# list names every export, undecorated; with a .def file present the MinGW
# linker exports nothing else (no auto-export of every global).  The
# __declspec(dllexport) on the API functions names the same symbols again,
# which is harmless.  A data object is marked DATA there, so its import
# library offers only the __imp_ pointer: without it, the import library
# would also carry a code stub under the object's own name, and a user that
# declared the object without dllimport would silently read that stub's
# bytes instead of the object.
function(zef_export_only target)
  cmake_parse_arguments(PARSE_ARGV 1 _arg "" "" "DATA")
  set(_all ${_arg_UNPARSED_ARGUMENTS})
  foreach(_sym IN LISTS _arg_DATA)
    if(NOT _sym IN_LIST _all)
      message(FATAL_ERROR "zef_export_only(${target}): data object ${_sym} is not among the exports")
    endif()
  endforeach()
  if(WIN32)
    set(_def "${CMAKE_CURRENT_BINARY_DIR}/${target}.def")
    set(_lines "")
    foreach(_sym IN LISTS _all)
      if(_sym IN_LIST _arg_DATA)
        list(APPEND _lines "${_sym} DATA")
      else()
        list(APPEND _lines "${_sym}")
      endif()
    endforeach()
    list(JOIN _lines "\n  " _syms)
    file(WRITE "${_def}" "EXPORTS\n  ${_syms}\n")
    target_sources(${target} PRIVATE "${_def}")
    # The DLL carries the deliverable's own name (vekman.dll), not MinGW's
    # "lib" prefix; so does its import library (vekman.dll.a).
    set_target_properties(${target} PROPERTIES PREFIX "" IMPORT_PREFIX "")
  else()
    set(_script "${CMAKE_CURRENT_BINARY_DIR}/${target}.exports.map")
    list(JOIN _all ";\n    " _syms)
    file(WRITE "${_script}" "{\n  global:\n    ${_syms};\n  local:\n    *;\n};\n")
    target_link_options(${target} PRIVATE "LINKER:--version-script=${_script}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${_script}")
  endif()
endfunction()
