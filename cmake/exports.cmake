# zef_export_only(target SYMBOL...): a shared library exports exactly the
# listed C symbols.  Hidden visibility keeps our own code in; the version
# script also keeps out the default-visibility template instances of the
# standard library.
function(zef_export_only target)
  set(_script "${CMAKE_CURRENT_BINARY_DIR}/${target}.exports.map")
  list(JOIN ARGN ";\n    " _syms)
  file(WRITE "${_script}" "{\n  global:\n    ${_syms};\n  local:\n    *;\n};\n")
  if(NOT WIN32)
    target_link_options(${target} PRIVATE "LINKER:--version-script=${_script}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${_script}")
  endif()
endfunction()
