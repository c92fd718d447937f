#!/usr/bin/env bash
# Installs the Debian 12 packages the project builds and tests with.
# Safe to run again: when everything is already installed it does nothing.
set -euo pipefail

packages=(
  build-essential
  cmake
  ninja-build
  pkg-config
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  libinih-dev
  libcurl4-openssl-dev # HTTP client backend
  libssl-dev           # MD5 (libcrypto)
  libpugixml-dev       # XML DOM backend
  libcpp-httplib-dev   # the simulated operator service
  libsqlite3-dev       # the simulated lobby's database
  clang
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
  iproute2
)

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
