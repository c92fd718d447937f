#!/bin/sh
# Runs a Windows program under Wine the way the tests need it: quiet
# (WINEDEBUG=-all), without the Mono and Gecko installers (a fresh prefix
# would otherwise offer to download them), in the prefix named by WINEPREFIX
# (default: build/w64/wineprefix of this checkout).  No X display is needed:
# the test programs are console programs.  CMake uses this script as the
# cross build's CMAKE_CROSSCOMPILING_EMULATOR, so ctest and
# gtest_discover_tests run every test program through it.
here=$(cd "$(dirname "$0")/.." && pwd)
: "${WINEPREFIX:=$here/build/w64/wineprefix}"
: "${WINEDEBUG:=-all}"
: "${WINEDLLOVERRIDES:=mscoree,mshtml=}"
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
unset DISPLAY WAYLAND_DISPLAY
exec wine "$@"
