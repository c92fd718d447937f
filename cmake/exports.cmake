# zef_export_only(target SYMBOL...): a shared library exports exactly the
# listed C symbols.
#
# ELF: hidden visibility keeps our own code in; the version script also
# keeps out the default-visibility template instances of the standard
# library.  Windows: a module-definition (.def) file generated from the same
# list names every export, undecorated; with a .def file present the MinGW
# linker exports nothing else (no auto-export of every global).  The
# __declspec(dllexport) on the API functions names the same symbols again,
# which is harmless.
function(zef_export_only target)
  if(WIN32)
    set(_def "${CMAKE_CURRENT_BINARY_DIR}/${target}.def")
    list(JOIN ARGN "\n  " _syms)
    file(WRITE "${_def}" "EXPORTS\n  ${_syms}\n")
    target_sources(${target} PRIVATE "${_def}")
    # The DLL carries the deliverable's own name (vekman.dll), not MinGW's
    # "lib" prefix; so does its import library (vekman.dll.a).
    set_target_properties(${target} PROPERTIES PREFIX "" IMPORT_PREFIX "")
  else()
    set(_script "${CMAKE_CURRENT_BINARY_DIR}/${target}.exports.map")
    list(JOIN ARGN ";\n    " _syms)
    file(WRITE "${_script}" "{\n  global:\n    ${_syms};\n  local:\n    *;\n};\n")
    target_link_options(${target} PRIVATE "LINKER:--version-script=${_script}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${_script}")
  endif()
endfunction()
