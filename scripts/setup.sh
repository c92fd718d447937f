#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs, in two sets:
#
#   scripts/setup.sh run    what building and running the cabinet simulator
#                           needs (scripts/run.sh)
#   scripts/setup.sh test   that and the test tool chains: GoogleTest and
#                           Google Benchmark, clang's fuzzing and sanitizer
#                           runtimes, MinGW-w64 and Wine (64- and 32-bit,
#                           the latter from the i386 architecture) for the Windows
#                           DLLs (scripts/test.sh; the default)
#
# The test set also fetches Debian's source package of Zydis, which the
# Windows builds compile with the cross compiler for prowl (Debian packages
# Zydis for Linux only; cmake/zydis-mingw.cmake): a deb-src entry beside the
# system's Debian entry, "apt-get update", "apt-get source zydis" into
# build/deps/debian-src (ZEF_DEBIAN_SRC_DIR), which git ignores.
#
# Safe to run again: when everything is already installed it does nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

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
  libncurses-dev       # cabinet-sim's full-screen terminal cabinet
)

test_packages=(
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  clang
  clang-format         # the format check (scripts/check-format.sh)
  clang-tidy           # the naming check (scripts/check-tidy.sh)
  tmux                 # drives the terminal cabinet as a person would
  libclang-rt-14-dev   # libFuzzer and the clang sanitizer runtimes
  dpkg-dev             # dpkg-source, which unpacks "apt-get source"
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
  wine32:i386          # the i686 DLLs' tests: 32-bit Wine (Debian's i386 architecture)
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

sudo=()
need_root() {
  if [[ $(id -u) -ne 0 && ${#sudo[@]} -eq 0 ]]; then
    if command -v sudo >/dev/null 2>&1; then
      sudo=(sudo)
    else
      echo "setup: need root (or sudo) to $1" >&2
      exit 1
    fi
  fi
}
export DEBIAN_FRONTEND=noninteractive

# 32-bit Wine (wine32:i386) comes from Debian's i386 architecture, which a
# fresh amd64 system does not have: it is added once, and the package lists
# are read again so that apt-get knows the i386 packages.
if [[ $set_name == test ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "setup: adding the i386 architecture (32-bit Wine)"
  need_root "add the i386 architecture"
  "${sudo[@]}" dpkg --add-architecture i386
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  if [[ "$status" != "install ok installed" ]]; then
    missing+=("$p")
  fi
done

if [[ ${#missing[@]} -gt 0 ]]; then
  echo "setup: installing ${missing[*]}"
  need_root "install: ${missing[*]}"
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Zydis's Debian source for the Windows builds.  Debian 12 has no deb-src
# entry by default: one is added that mirrors the system's own Debian entry
# (debian.sources, deb822 form) with "Types: deb-src".  Zycore, which Zydis
# builds against, comes from libzycore-dev's headers (the decoder uses none
# of Zycore's library code), as Debian's own build of Zydis takes the
# system's Zycore.
fetch_zydis_source() {
  local dest=${ZEF_DEBIAN_SRC_DIR:-build/deps/debian-src}
  if [[ -f $dest/zydis-4.0.0/src/Decoder.c ]]; then
    return 0
  fi
  local list=/etc/apt/sources.list.d/zef-debian-src.sources
  if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src ' /etc/apt/sources.list; then
    echo "setup: adding $list (Debian source packages)"
    need_root "add $list"
    local entry
    if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
      entry=$(sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources)
    else
      entry=$'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm bookworm-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg'
    fi
    printf '%s\n' "$entry" | "${sudo[@]}" tee "$list" >/dev/null
    "${sudo[@]}" apt-get update -q
  elif ! apt-cache showsrc zydis 2>/dev/null | grep -q '^Package: zydis'; then
    need_root "update the package lists"
    "${sudo[@]}" apt-get update -q
  fi
  echo "setup: fetching the source of zydis into $dest"
  mkdir -p "$dest"
  (cd "$dest" && apt-get source -q zydis) || true
  if [[ ! -f $dest/zydis-4.0.0/src/Decoder.c ]]; then
    # Everything else builds without it: the Windows builds then leave
    # prowl out and say so when they are configured.
    echo "setup: WARNING: no zydis-4.0.0 source tree in $dest (the Debian 12 version is 4.0.0-1);" \
      "the Windows builds will not have prowl" >&2
  fi
}

if [[ $set_name == test ]]; then
  fetch_zydis_source
fi
