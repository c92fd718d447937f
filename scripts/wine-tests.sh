#!/usr/bin/env bash
# Runs the tests of a Windows build under Wine.  Two settings, from the
# environment:
#
#   ZEF_WINE_BUILD  the build folder (default build/w64, the mingw64 preset;
#                   build/w32 is the mingw32 one, the DLLs the cabinet ships)
#   WINEARCH        win64 or win32; by default the build's own (a build for
#                   32-bit Windows runs in a pure 32-bit prefix, as on the
#                   cabinet, where a 64-bit prefix would run it in WoW64)
#
# The run:
#
# - in a fresh Wine prefix (BUILD/wineprefix, made anew every run) of that
#   architecture, quiet and without the Mono/Gecko installers
#   (scripts/wine-run.sh);
# - as root (CI): inside a network namespace of its own that has loopback and
#   one adapter with a known address (a veth pair, 10.77.0.5, MAC
#   02:5a:45:46:00:01) behind one that has no IPv4 address, so the HTTP
#   tests reach only 127.0.0.1 and the adapter test knows what
#   GetAdaptersInfo must lead to;
# - with one wineserver kept running for the whole run, so each of the many
#   test processes starts quickly;
# - with the simulated operator service beside Wine: the Linux
#   operator-service of the release build (build/release) in control mode on
#   loopback, in the same network namespace, which the test programs that
#   talk to the service drive through ZEF_SVCSIM_CONTROL.  Without that
#   program those tests (label svcsim) are skipped with a message;
# - with a JVS board beside Wine: the release build's jvs-board, its
#   pseudo-terminal as COM7, for the I/O library's COM port test (skipped
#   without it).
#
# Arguments are passed to ctest (e.g. -R Codepage).  Build first:
#   cmake --preset mingw64 && cmake --build --preset mingw64
#   cmake --preset mingw32 && cmake --build --preset mingw32   (ZEF_WINE_BUILD=build/w32)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

build=${ZEF_WINE_BUILD:-build/w64}
build=$(cd "$build" 2>/dev/null && pwd) || {
  echo "wine-tests: no build folder ${ZEF_WINE_BUILD:-build/w64}" >&2
  exit 1
}
if [[ ! -f $build/CTestTestfile.cmake ]]; then
  echo "wine-tests: $build is not configured (cmake --preset mingw64, or mingw32)" >&2
  exit 1
fi
if [[ -z ${WINEARCH:-} ]]; then
  # The i686 build's toolchain file names its target.
  if grep -Eq '^CMAKE_TOOLCHAIN_FILE:[A-Z]*=.*i686' "$build/CMakeCache.txt"; then
    WINEARCH=win32
  else
    WINEARCH=win64
  fi
fi
export ZEF_WINE_BUILD=$build WINEARCH
export WINEPREFIX=$build/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

svc=$root/build/release/sim/service/operator-service
board=$root/build/release/sim/jvs/board/jvs-board
if [[ "${ZEF_WINE_NETNS:-}" != 1 && ( ! -x $svc || ! -x $board ) && -f build/release/build.ninja ]]; then
  echo "wine-tests: building operator-service and jvs-board in build/release"
  timeout 900 cmake --build build/release --target operator-service jvs-board --parallel 2 >/dev/null || true
fi

if [[ "${ZEF_WINE_NETNS:-}" != 1 && $(id -u) -eq 0 ]] && command -v unshare >/dev/null && command -v ip >/dev/null; then
  # Stop a wineserver of an earlier run on this prefix before it goes away.
  wineserver -k 2>/dev/null || true
  exec unshare --net env ZEF_WINE_NETNS=1 "$0" "$@"
fi

if [[ "${ZEF_WINE_NETNS:-}" == 1 ]]; then
  ip link set lo up
  # An adapter without an IPv4 address ahead of the one that has it (lower
  # interface numbers come first in the adapter list): the cabinet must
  # take the first adapter that has an address, not the first one.
  ip link add zefa type veth peer name zefb
  ip link set zefa address 02:5a:45:46:00:0a
  ip link set zefa up
  ip link set zefb up
  ip link add zef0 type veth peer name zef1
  ip link set zef0 address 02:5a:45:46:00:01
  ip addr add 10.77.0.5/24 dev zef0
  ip link set zef0 up
  ip link set zef1 up
  # Broadcasts to 255.255.255.255 leave by the default route; without one
  # the OS answers "network unreachable".
  ip route add default dev zef0
  export ZEF_TEST_ADAPTER_IPV4=10.77.0.5
  export ZEF_TEST_ADAPTER_MAC=02:5a:45:46:00:01
  echo "wine-tests: network namespace with lo and zef0 ($ZEF_TEST_ADAPTER_IPV4)"
else
  echo "wine-tests: not root: running in the machine's own network"
fi

wineserver -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"  # an empty folder: Wine fills it on first use
echo "wine-tests: new $WINEARCH prefix $WINEPREFIX"
wineserver -p >"$build/wineserver.log" 2>&1
trap 'wineserver -k 2>/dev/null || true' EXIT
scripts/wine-run.sh wineboot --init >/dev/null 2>&1

# The simulated service: its standard input is a pipe from this script, so
# it ends when the script does, whatever way.
svc_pid=
skip=()
stop_service() {
  if [[ -n $svc_pid ]]; then
    exec 3>&-
    for _ in $(seq 50); do kill -0 "$svc_pid" 2>/dev/null || break; sleep 0.1; done
    kill "$svc_pid" 2>/dev/null || true
    svc_pid=
  fi
}
trap 'stop_service; wineserver -k 2>/dev/null || true' EXIT
if [[ -x $svc ]]; then
  out=$build/operator-service.out
  : >"$out"
  exec 3> >(exec "$svc" --control 127.0.0.1:0 >"$out" 2>"$build/operator-service.log")
  svc_pid=$!
  for _ in $(seq 100); do grep -q '^control ' "$out" && break; sleep 0.1; done
  control=$(sed -n 's/^control //p' "$out" | head -n1)
  if [[ -z $control ]]; then
    echo "wine-tests: operator-service --control did not start (see $build/operator-service.log)" >&2
    exit 1
  fi
  export ZEF_SVCSIM_CONTROL=$control
  echo "wine-tests: simulated operator service under control on $control"
else
  echo "wine-tests: no $svc (cmake --preset release && cmake --build --preset release):" \
       "skipping the tests that need the simulated service"
  skip=(-LE svcsim)
fi

# A JVS board beside Wine: the Linux jvs-board of the release build, its
# pseudo-terminal mapped into the prefix as COM7 (Wine names serial devices
# by symlinks in dosdevices), its sense file reached through Z:.  Its
# standard input is a pipe from this script, so it ends with the script.
board_pid=
stop_board() {
  if [[ -n $board_pid ]]; then
    exec 4>&-
    for _ in $(seq 50); do kill -0 "$board_pid" 2>/dev/null || break; sleep 0.1; done
    kill "$board_pid" 2>/dev/null || true
    board_pid=
  fi
}
trap 'stop_board; stop_service; wineserver -k 2>/dev/null || true' EXIT
if [[ -x $board ]]; then
  board_out=$build/jvs-board.out
  : >"$board_out"
  exec 4> >(exec "$board" --link "$WINEPREFIX/dosdevices/com7" >"$board_out" 2>"$build/jvs-board.log")
  board_pid=$!
  for _ in $(seq 100); do grep -q '^ready' "$board_out" && break; sleep 0.1; done
  board_sense=$(sed -n 's/^sense //p' "$board_out" | head -n1)
  if [[ -n $board_sense ]]; then
    export ZEF_TEST_JVS_BOARD_PORT='\\.\COM7'
    export ZEF_TEST_JVS_BOARD_SENSE="Z:$board_sense"
    echo "wine-tests: jvs-board on COM7, sense line in $board_sense"
  else
    echo "wine-tests: jvs-board did not start (see $build/jvs-board.log): its test is skipped"
  fi
else
  echo "wine-tests: no $board: the COM port board test is skipped"
fi

# One Wine program kept running for the whole run (a console waiting on an
# input that never comes): while none runs, Wine winds its session down and
# every test program started after that pays for bringing it back up
# (about 20 s each), which the tests that run alone would otherwise do.
# It runs in a process group of its own, so that stopping it stops the
# feeding sleep too.
keeper_pid=
stop_keeper() {
  if [[ -n $keeper_pid ]]; then
    kill -- "-$keeper_pid" 2>/dev/null || true
    keeper_pid=
  fi
}
trap 'stop_keeper; stop_board; stop_service; wineserver -k 2>/dev/null || true' EXIT
setsid bash -c 'sleep infinity | exec scripts/wine-run.sh cmd.exe' >/dev/null 2>&1 &
keeper_pid=$!

ctest --test-dir "$build" --output-on-failure --parallel "${JOBS:-2}" "${skip[@]}" "$@"
