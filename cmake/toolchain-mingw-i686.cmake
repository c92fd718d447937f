# Cross build for 32-bit Windows with Debian's MinGW-w64 (posix threads):
# the DLLs the cabinet ships.  Its tests run under 32-bit Wine (Debian's
# wine32:i386) in a pure 32-bit prefix.
set(ZEF_MINGW_TRIPLE i686-w64-mingw32)
set(ZEF_WINE_ARCH win32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
