#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs, in two sets:
#
#   scripts/setup.sh run    what building and running the cabinet simulator
#                           needs (scripts/run.sh)
#   scripts/setup.sh test   that and the test tool chains: GoogleTest and
#                           Google Benchmark, clang's fuzzing and sanitizer
#                           runtimes, MinGW-w64 and Wine for the Windows
#                           DLLs (scripts/test.sh; the default)
#
# Safe to run again: when everything is already installed it does nothing.
set -euo pipefail

set_name=${1:-test}

run_packages=(
  build-essential
  cmake
  ninja-build
  pkg-config
  libinih-dev
  libcurl4-openssl-dev # HTTP client backend
  libssl-dev           # MD5 (libcrypto)
  libpugixml-dev       # XML DOM backend
  libcpp-httplib-dev   # the simulated operator service
  libsqlite3-dev       # the simulated lobby's database
  iproute2             # loopback in the simulator's own network namespace
  libgtk-3-dev         # the cabinet tools' windows (haltscreen)
  fonts-ipafont-gothic # their Japanese monospace gothic font
  libzydis-dev         # prowl: the x86 instruction decoder of its hooks
)

test_packages=(
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  clang
  clang-format         # the format check (scripts/check-format.sh)
  libclang-rt-14-dev   # libFuzzer and the clang sanitizer runtimes
  # The Windows DLLs: MinGW-w64 cross compilers with std::thread (-posix),
  # GoogleTest's sources to build it for Windows, Wine to run the tests,
  # socat for the COM port pair, iproute2 for the tests' network namespace.
  g++-mingw-w64-x86-64-posix
  g++-mingw-w64-i686-posix
  binutils-mingw-w64-x86-64
  binutils-mingw-w64-i686
  googletest
  wine
  wine64
  socat
  # The tools' screens under test: a virtual X display and its screenshots.
  xvfb
  xauth
  libx11-dev
  libxtst-dev
)

case $set_name in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *)
    echo "usage: $0 [run|test]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  if [[ "$status" != "install ok installed" ]]; then
    missing+=("$p")
  fi
done

if [[ ${#missing[@]} -eq 0 ]]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
sudo=()
if [[ $(id -u) -ne 0 ]]; then
  if command -v sudo >/dev/null 2>&1; then
    sudo=(sudo)
  else
    echo "setup: need root (or sudo) to install: ${missing[*]}" >&2
    exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
