# Shared part of the MinGW-w64 toolchain files; ZEF_MINGW_TRIPLE names the
# target.
#
# The "-posix" compilers are the ones whose libstdc++ has std::thread,
# std::mutex and std::condition_variable (on top of winpthreads); the default
# "-win32" ones have none of them.
#
# The DLLs must load on a cabinet PC that has nothing but Windows itself, so
# libgcc, libstdc++ and winpthreads are linked statically: a DLL then
# imports only system DLLs (tests/win32/check_pe.cmake checks that).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 6.1)  # Windows 7, the oldest cabinet OS we build for

set(CMAKE_C_COMPILER ${ZEF_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZEF_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZEF_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${ZEF_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${ZEF_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${ZEF_MINGW_TRIPLE}-objdump CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${ZEF_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -static picks the static libwinpthread (there is also an import library
# for its DLL, which the linker would prefer); with -static-libgcc and
# -static-libstdc++ nothing of the compiler's runtime stays a DLL.  System
# DLLs are still imported through their import libraries.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under Wine; ctest and gtest_discover_tests prefix every
# test command with this.  The wrapper keeps Wine quiet and in its own
# prefix of the target's architecture, ZEF_WINE_ARCH (see scripts/wine-run.sh).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh --arch=${ZEF_WINE_ARCH})
