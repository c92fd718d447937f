# Zydis for the MinGW builds: Debian has it for Linux only (libzydis-dev),
# so the cross builds compile its decoder from Debian's own source package,
# the same Zydis 4.0.0 as the Linux package, with the cross compiler.
#
# scripts/setup.sh fetches the source ("apt-get source zydis") into
# build/deps/debian-src.  Zydis needs Zycore's headers; Debian builds its
# package against the system Zycore (ZYAN_SYSTEM_ZYCORE), and so do we: the
# headers of libzycore-dev (Zycore 1.4.1), which are the same for every
# target, are copied into the build tree so that no other header of the
# Linux system is on the cross compiler's path.  The decoder uses no
# function of Zycore's library, only its types and macros, so the formatter
# and encoder are left out and nothing of Zycore is linked.
#
# Defines the static library target Zydis::Zydis, as find_package(zydis)
# does on Linux; ZEF_ZYDIS_FOUND says whether it could.

set(ZEF_ZYDIS_SOURCE "${PROJECT_SOURCE_DIR}/build/deps/debian-src/zydis-4.0.0"
    CACHE PATH "Zydis source tree (Debian source package zydis 4.0.0) for the cross builds")
set(ZEF_ZYCORE_HEADERS "/usr/include/Zycore" CACHE PATH "Zycore headers (Debian libzycore-dev)")

set(ZEF_ZYDIS_FOUND FALSE)
if(NOT EXISTS "${ZEF_ZYDIS_SOURCE}/src/Decoder.c" OR NOT EXISTS "${ZEF_ZYCORE_HEADERS}/Defines.h")
  message(WARNING "Zydis for ${CMAKE_SYSTEM_NAME}: no source in ${ZEF_ZYDIS_SOURCE} or no Zycore headers in "
                  "${ZEF_ZYCORE_HEADERS} (scripts/setup.sh test fetches them)")
  return()
endif()

set(_zycore_copy "${CMAKE_BINARY_DIR}/deps/zycore-include")
file(COPY "${ZEF_ZYCORE_HEADERS}/" DESTINATION "${_zycore_copy}/Zycore")

add_library(zydis_decoder STATIC
  "${ZEF_ZYDIS_SOURCE}/src/Decoder.c"
  "${ZEF_ZYDIS_SOURCE}/src/DecoderData.c"
  "${ZEF_ZYDIS_SOURCE}/src/MetaInfo.c"
  "${ZEF_ZYDIS_SOURCE}/src/Mnemonic.c"
  "${ZEF_ZYDIS_SOURCE}/src/Register.c"
  "${ZEF_ZYDIS_SOURCE}/src/Segment.c"
  "${ZEF_ZYDIS_SOURCE}/src/SharedData.c"
  "${ZEF_ZYDIS_SOURCE}/src/String.c"
  "${ZEF_ZYDIS_SOURCE}/src/Utils.c"
  "${ZEF_ZYDIS_SOURCE}/src/Zydis.c"
)
target_include_directories(zydis_decoder SYSTEM PUBLIC "${ZEF_ZYDIS_SOURCE}/include" "${_zycore_copy}")
target_include_directories(zydis_decoder PRIVATE "${ZEF_ZYDIS_SOURCE}/src")
target_compile_definitions(zydis_decoder
  PUBLIC ZYDIS_STATIC_BUILD ZYCORE_STATIC_BUILD ZYDIS_DISABLE_ENCODER ZYDIS_DISABLE_FORMATTER
  PRIVATE _CRT_SECURE_NO_WARNINGS)
# Third-party code: built as it is, without our warning set.
target_compile_options(zydis_decoder PRIVATE -w)
set_target_properties(zydis_decoder PROPERTIES C_STANDARD 99 POSITION_INDEPENDENT_CODE ON)
add_library(Zydis::Zydis ALIAS zydis_decoder)
set(ZEF_ZYDIS_FOUND TRUE)
