#!/bin/sh
# Runs a Windows test program under Wine on an X display of its own, for the
# tests that look at the screen (tools_screen_tests of the mingw64 build):
#
#   wine_screen.sh PREFIX DLL_DIR PROGRAM [ARGUMENTS...]
#
# - a fresh Xvfb of the cabinet's size (1360 x 768) with the patterned root
#   window (-retro), through xvfb-run: Wine's X11 driver draws every window
#   there, and without a virtual desktop (a fresh prefix has none) the
#   Windows screen is that display, edge to edge;
# - a Wine prefix of its own (PREFIX, made anew every run) and so a
#   wineserver of its own, started on this display and stopped at the end:
#   the run of scripts/wine-tests.sh shares one wineserver that has no
#   display, and this one leaves it alone.  The prefix has the architecture
#   of the run (WINEARCH, which scripts/wine-tests.sh sets), else that of
#   PROGRAM: win32 (a pure 32-bit prefix) for an i686 program;
# - DLL_DIR on Wine's search path (WINEPATH), for the I/O library that
#   ZEFJOYCFG imports;
# - a JVS board beside Wine: the Linux jvs-board of the release build
#   (build/release, or ZEF_SCREEN_JVS_BOARD), its pseudo-terminal as COM7 of
#   the prefix, started afresh by socat for every connection to a loopback
#   port the test program finds in ZEF_TEST_JVS_BOARD_CONTROL (the board's
#   standard streams are that connection).  Without the board or socat the
#   variable is unset and the tests that need a board skip.
#
# Exit status: the program's; 77 (the test's SKIP_RETURN_CODE) when this
# machine has no xvfb-run or no Wine.
set -u
if [ $# -lt 3 ]; then
  echo "usage: $0 PREFIX DLL_DIR PROGRAM [ARGUMENTS...]" >&2
  exit 2
fi
prefix=$1
dll_dir=$2
shift 2
for tool in xvfb-run wine wineserver; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "wine_screen: no $tool on this machine: the screens under Wine are not tested" >&2
    exit 77
  fi
done
root=$(cd "$(dirname "$0")/../.." && pwd)

# The machine field of the program's PE header (at the offset that the
# DOS header's e_lfanew, at 0x3C, points to, plus 4): 014C is i386.
pe_machine() {
  lfanew=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ')
  [ -n "$lfanew" ] && od -An -tx2 -j$((lfanew + 4)) -N2 "$1" 2>/dev/null | tr -d ' '
}
if [ -z "${WINEARCH:-}" ]; then
  if [ "$(pe_machine "$1")" = 014c ]; then WINEARCH=win32; else WINEARCH=win64; fi
fi
export WINEARCH
export WINEPREFIX="$prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPATH="$dll_dir"
# A cabinet's Windows is Japanese: Shift_JIS is its ANSI code page, which
# the tools' texts and the font names they ask for are written in.  Wine
# takes the code page from the locale's name (the Unix locale itself need
# not be installed).
export LC_ALL=ja_JP.UTF-8
unset WAYLAND_DISPLAY

WINEPREFIX="$prefix" wineserver -k 2>/dev/null
rm -rf "$prefix"
mkdir -p "$prefix"  # an empty folder: Wine fills it on first use
work=$prefix.run
rm -rf "$work"
mkdir -p "$work"

socat_pid=
stop() {
  if [ -n "$socat_pid" ]; then
    kill "$socat_pid" 2>/dev/null
    wait "$socat_pid" 2>/dev/null
    socat_pid=
  fi
}
trap stop EXIT
trap 'exit 1' INT TERM

board=${ZEF_SCREEN_JVS_BOARD:-$root/build/release/sim/jvs/board/jvs-board}
unset ZEF_TEST_JVS_BOARD_CONTROL
if [ -x "$board" ] && command -v socat >/dev/null 2>&1; then
  # Port 0: the system picks a free one, which socat reports at -d -d.
  socat -d -d TCP-LISTEN:0,bind=127.0.0.1,reuseaddr,fork \
    EXEC:"$board --link $prefix/dosdevices/com7" 2>"$work/socat.log" &
  socat_pid=$!
  port=
  for _ in $(seq 100); do
    port=$(sed -n 's/.*listening on .*:\([0-9][0-9]*\)$/\1/p' "$work/socat.log" | head -n1)
    [ -n "$port" ] && break
    sleep 0.1
  done
  if [ -n "$port" ]; then
    export ZEF_TEST_JVS_BOARD_CONTROL="127.0.0.1:$port"
    export ZEF_TEST_JVS_BOARD_PORT='\\.\COM7'
  else
    echo "wine_screen: socat did not listen (see $work/socat.log): no board" >&2
  fi
else
  echo "wine_screen: no $board or no socat: the tests that need a board skip" >&2
fi

# The cabinet's fixed-pitch gothic ("ＭＳ ゴシック", MS Gothic) is not part of
# Wine: IPAGothic (fonts-ipafont-gothic, the gothic the Linux backend uses)
# stands in for it under those names (Wine's font replacements), so the
# font is the same on every machine rather than whatever Wine's search by
# character set finds.  Its half-width characters are half as wide as its
# full-width ones, as in the cabinet's font; GDI fits it into the cell by an
# ascent and descent that reach beyond its em, so its characters come out a
# few percent narrower (tests/tools/haltscreen_screen_test.cpp allows for
# that).  A registry file in UTF-16 with its byte order mark, as regedit
# reads one with names outside ASCII.
fonts_reg=$work/fonts.reg
{
  printf '\377\376'
  printf 'Windows Registry Editor Version 5.00\r\n\r\n%s\r\n%s\r\n%s\r\n' \
    '[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]' \
    '"ＭＳ ゴシック"="IPAGothic"' '"MS Gothic"="IPAGothic"' | iconv -f UTF-8 -t UTF-16LE
} >"$fonts_reg"

# The display's number: the first free one from a start of this run's own.
# xvfb-run's search from its usual start (99) races with other runs that
# start a display at the same moment (another build's tests, say), which
# then share one server or find it gone.
first_display=$((100 + $$ % 800))

# Inside the display: the prefix made (its desktop process then runs on
# this display), the program, and the prefix's wineserver stopped with
# every Wine process of the run before the display goes.
FONTS_REG=$fonts_reg xvfb-run --auto-servernum --server-num="$first_display" --server-args="-screen 0 1360x768x24 -retro -noreset" sh -c '
  wineboot --init >/dev/null 2>&1
  wine regedit /S "Z:$FONTS_REG" >/dev/null 2>&1
  wine "$@"
  status=$?
  wineserver -k 2>/dev/null
  exit $status' wine_screen "$@"
