# One version for the whole package: project(... VERSION) above.  The public
# headers spell it out (VEKMAN_VERSION_*, VETRA_VERSION_*) so that they stand
# alone in an SDK; the configure step stops when they and the project
# disagree, so no build can ship headers, libraries and package files of
# different versions.  The .pc files, the CMake package version files, the
# SONAMEs and the CPack archives take PROJECT_VERSION directly.
function(zef_check_header_version header prefix)
  set(_file ${PROJECT_SOURCE_DIR}/include/${header})
  set(_found "")
  foreach(_part MAJOR MINOR PATCH)
    file(STRINGS ${_file} _line REGEX "^#define ${prefix}_VERSION_${_part} [0-9]+$")
    string(REGEX REPLACE "^#define ${prefix}_VERSION_${_part} " "" _value "${_line}")
    list(APPEND _found "${_value}")
  endforeach()
  file(STRINGS ${_file} _line REGEX "^#define ${prefix}_VERSION_STRING \"[^\"]*\"$")
  string(REGEX REPLACE "^#define ${prefix}_VERSION_STRING \"([^\"]*)\"$" "\\1" _string "${_line}")
  list(JOIN _found "." _numbers)
  if(NOT _numbers STREQUAL PROJECT_VERSION OR NOT _string STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "include/${header} says version ${_numbers} (\"${_string}\"), the project ${PROJECT_VERSION}: "
                        "change ${prefix}_VERSION_MAJOR/MINOR/PATCH/STRING and project(VERSION) together")
  endif()
endfunction()
zef_check_header_version(vekman.h VEKMAN)
zef_check_header_version(vetra.h VETRA)
