#!/bin/sh
# Runs a Windows program under Wine the way the tests need it: quiet
# (WINEDEBUG=-all), without the Mono and Gecko installers (a fresh prefix
# would otherwise offer to download them), in the prefix named by WINEPREFIX.
# No X display is needed: the test programs are console programs.  CMake
# uses this script as the cross build's CMAKE_CROSSCOMPILING_EMULATOR, so
# ctest and gtest_discover_tests run every test program through it.
#
#   wine-run.sh [--arch=win32|win64] PROGRAM [ARGUMENTS...]
#
# The architecture (default: WINEARCH, else win64) picks the prefix when
# WINEPREFIX is not set: build/w32/wineprefix for win32, a pure 32-bit
# prefix as on the cabinet, and build/w64/wineprefix for win64.  The i686
# build names win32 in its emulator line (cmake/toolchain-mingw-i686.cmake).
here=$(cd "$(dirname "$0")/.." && pwd)
case ${1:-} in
  --arch=win32 | --arch=win64)
    WINEARCH=${1#--arch=}
    shift
    ;;
esac
: "${WINEARCH:=win64}"
case $WINEARCH in
  win32) : "${WINEPREFIX:=$here/build/w32/wineprefix}" ;;
  *) : "${WINEPREFIX:=$here/build/w64/wineprefix}" ;;
esac
: "${WINEDEBUG:=-all}"
: "${WINEDLLOVERRIDES:=mscoree,mshtml=}"
export WINEARCH WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
unset DISPLAY WAYLAND_DISPLAY
exec wine "$@"
