# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix threads).
set(ZEF_MINGW_TRIPLE x86_64-w64-mingw32)
set(ZEF_WINE_ARCH win64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
