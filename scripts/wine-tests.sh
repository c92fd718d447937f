#!/usr/bin/env bash
# Runs the tests of the mingw64 build (build/w64) under Wine:
#
# - in a fresh Wine prefix (build/w64/wineprefix, made anew every run), quiet
#   and without the Mono/Gecko installers (scripts/wine-run.sh);
# - as root (CI): inside a network namespace of its own that has loopback and
#   one adapter with a known address (a veth pair, 10.77.0.5, MAC
#   02:5a:45:46:00:01), so the HTTP tests reach only 127.0.0.1 and the
#   adapter test knows what GetAdaptersInfo must report;
# - with one wineserver kept running for the whole run, so each of the many
#   test processes starts quickly.
#
# Arguments are passed to ctest (e.g. -R Codepage).  Build first:
#   cmake --preset mingw64 && cmake --build --preset mingw64
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

export WINEPREFIX=$root/build/w64/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

if [[ ! -f build/w64/CTestTestfile.cmake ]]; then
  echo "wine-tests: build/w64 is not configured (cmake --preset mingw64)" >&2
  exit 1
fi

if [[ "${ZEF_WINE_NETNS:-}" != 1 && $(id -u) -eq 0 ]] && command -v unshare >/dev/null && command -v ip >/dev/null; then
  # Stop a wineserver of an earlier run on this prefix before it goes away.
  wineserver -k 2>/dev/null || true
  exec unshare --net env ZEF_WINE_NETNS=1 "$0" "$@"
fi

if [[ "${ZEF_WINE_NETNS:-}" == 1 ]]; then
  ip link set lo up
  ip link add zef0 type veth peer name zef1
  ip link set zef0 address 02:5a:45:46:00:01
  ip addr add 10.77.0.5/24 dev zef0
  ip link set zef0 up
  ip link set zef1 up
  export ZEF_TEST_ADAPTER_IPV4=10.77.0.5
  export ZEF_TEST_ADAPTER_MAC=02:5a:45:46:00:01
  echo "wine-tests: network namespace with lo and zef0 ($ZEF_TEST_ADAPTER_IPV4)"
else
  echo "wine-tests: not root: running in the machine's own network"
fi

wineserver -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"  # an empty folder: Wine fills it on first use
echo "wine-tests: new prefix $WINEPREFIX"
wineserver -p >"$root/build/w64/wineserver.log" 2>&1
trap 'wineserver -k 2>/dev/null || true' EXIT
scripts/wine-run.sh wineboot --init >/dev/null 2>&1

ctest --test-dir build/w64 --output-on-failure --parallel "${JOBS:-2}" "$@"
