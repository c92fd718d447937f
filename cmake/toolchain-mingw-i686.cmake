# Cross build for 32-bit Windows with Debian's MinGW-w64 (posix threads).
# This machine cannot run 32-bit Windows code, so the i686 build is built and
# its export tables checked, but its test programs are not run.
set(ZEF_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
