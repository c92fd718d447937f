#!/usr/bin/env bash
# Checks what a build installs, and that a program outside the tree builds
# and runs against it:
#
#   scripts/install-check.sh [--deb] BUILD      a Linux build (build/release)
#   scripts/install-check.sh --windows BUILD    a MinGW build (build/w32, build/w64)
#
# Linux: `cmake --install BUILD --strip` into a scratch prefix; the tree must
# hold the headers, the versioned libraries, the package and pkg-config
# files and the programs, and nothing test-only (no test program, no static
# library, no stand-in outside the simulator's own folder) and, stripped,
# no path of the build machine.  The consumer programs (tests/consumer, in C
# and C++) are built against it once through find_package and once through
# pkg-config, and run.  Then CPack makes the .tar.gz and the .deb.  With
# --deb (root only) the .deb is installed with apt-get, the consumers are
# built and run against /usr, the packaged cabinet-sim runs its script, and
# the package is removed again.
#
# Windows: the install tree is the SDK folder (bin/ DLLs, lib/ import
# libraries, .def files and the note for Visual C++, include/) without the
# stand-ins; the C consumer links against it with the MinGW compiler; CPack
# makes the zip.
#
# Scratch files go to BUILD/install-check (made anew each run).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

mode=linux
deb=0
while [[ $# -gt 1 ]]; do
  case $1 in
    --deb) deb=1 ;;
    --windows) mode=windows ;;
    *) break ;;
  esac
  shift
done
if [[ $# -ne 1 ]]; then
  echo "usage: $0 [--deb | --windows] BUILD" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
work=$build/install-check
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix

fail() {
  echo "install-check: $*" >&2
  exit 1
}

echo "install-check: cmake --install $build --prefix $prefix --strip"
cmake --install "$build" --prefix "$prefix" --strip >"$work/install.log" || fail "install failed (see $work/install.log)"
(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort) >"$work/files"
sed 's/^/  /' "$work/files"

# must_have PATTERN...: each (a shell pattern) matches an installed file.
must_have() {
  local p f found
  for p in "$@"; do
    found=0
    while read -r f; do
      # shellcheck disable=SC2053
      if [[ $f == $p ]]; then found=1; break; fi
    done <"$work/files"
    [[ $found -eq 1 ]] || fail "not installed: $p"
  done
}
# must_not_have PATTERN...: no installed file matches.
must_not_have() {
  local p f
  for p in "$@"; do
    while read -r f; do
      # shellcheck disable=SC2053
      if [[ $f == $p ]]; then fail "installed but must not be: $f"; fi
    done <"$work/files"
  done
}
# No file of the tree names the source or the build folder.
no_build_paths() {
  local hits
  hits=$(grep -rlF -e "$root" -e "$build" "$1" || true)
  [[ -z $hits ]] || fail "paths of the build machine in: $hits"
}

must_have include/vekman.h include/vetra.h \
          'lib*/cmake/vekman/vekmanConfig.cmake' 'lib*/cmake/vekman/vekmanConfigVersion.cmake' \
          'lib*/cmake/vekman/vekmanTargets.cmake' 'lib*/cmake/vetra/vetraConfig.cmake' \
          'lib*/pkgconfig/vekman.pc' 'lib*/pkgconfig/vetra.pc' \
          'lib*/pkgconfig/vekman_testmode.pc' 'lib*/pkgconfig/vetra_testmode.pc'
must_not_have '*test*.exe' '*_tests' '*_test' '*bench*' '*fuzz*' '*zefplat*' '*svcsim*' '*jvssim*'
no_build_paths "$prefix"

if [[ $mode == windows ]]; then
  must_have bin/vekman.dll bin/vekman_testmode.dll bin/vetra.dll bin/vetra_testmode.dll \
            bin/ZEFJOYCFG.exe bin/vetra_launcher.exe bin/haltscreen.exe \
            lib/vekman.dll.a lib/vetra.dll.a lib/vekman_testmode.dll.a lib/vetra_testmode.dll.a \
            lib/vekman.def lib/vetra.def lib/vekman_testmode.def lib/vetra_testmode.def lib/VISUAL-CPP.txt
  must_not_have '*gamecab*' '*platstr*' '*dedicated*' '*prowl.dll.a'
  # The console hook, where the build had Zydis's source to build it with
  # (scripts/setup.sh test fetches it).
  if [[ -f $build/prowl/prowl.dll ]]; then must_have bin/prowl.dll; fi
  ! grep '\.a$' "$work/files" | grep -v '\.dll\.a$' || fail "static libraries installed"
  cc=$(sed -n 's/^set(CMAKE_C_COMPILER "\(.*\)")$/\1/p' "$build"/CMakeFiles/*/CMakeCCompiler.cmake | head -n 1)
  echo "install-check: linking tests/consumer/consumer.c with $cc against $prefix"
  "$cc" -o "$work/consumer_c.exe" tests/consumer/consumer.c -I"$prefix/include" -L"$prefix/lib" \
    -lvetra -lvekman || fail "the C consumer does not link against the SDK folder"
  echo "install-check: cpack (zip)"
  cpack --config "$build/CPackConfig.cmake" -B "$work/packages" >"$work/cpack.log" 2>&1 ||
    fail "cpack failed (see $work/cpack.log)"
  zip=$(ls "$work"/packages/*.zip)
  # The zip holds the same tree under one folder of its own.
  diff <(python3 -c 'import sys, zipfile; print("\n".join(sorted(n.split("/", 1)[1] for n in zipfile.ZipFile(sys.argv[1]).namelist() if not n.endswith("/"))))' "$zip") \
       "$work/files" || fail "the zip does not hold the install tree"
  echo "install-check: $zip"
  exit 0
fi

must_have 'lib*/libvekman.so' 'lib*/libvekman.so.1' 'lib*/libvekman.so.1.*' 'lib*/libvetra.so.1' \
          'lib*/libvekman_testmode.so.1' 'lib*/libvetra_testmode.so.1' \
          bin/cabinet-sim bin/operator-service bin/jvs-board bin/ZEFJOYCFG bin/vetra_launcher bin/haltscreen \
          'lib*/zef-cabinet-sim/libgamecab.so' 'lib*/zef-cabinet-sim/libplatstr.so' \
          'lib*/zef-cabinet-sim/libdedicated.so' 'lib*/libprowl.so'
# The stand-ins only in the simulator's own folder (the engine's stand-ins
# for the console hook's tests nowhere); no static library.
must_not_have '*.a'
! grep -E '(gamecab|platstr|dedicated)' "$work/files" | grep -v '^lib[^/]*/zef-cabinet-sim/' ||
  fail "stand-ins installed outside the simulator's own folder"
! grep -E '(menushell|libengine)' "$work/files" || fail "the engine's stand-ins installed"
libdir=$(cd "$prefix" && dirname "$(ls lib*/libvekman.so)")
soname=$(LC_ALL=C readelf -d "$prefix/$libdir/libvekman.so" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[[ $soname == libvekman.so.1 ]] || fail "libvekman's SONAME is '$soname', not libvekman.so.1"

# consumers PREFIX GAME_LIBDIR LABEL: builds tests/consumer through
# find_package and through pkg-config against the libraries under PREFIX
# (empty: the system's own folders), and runs all four programs with the
# game's modules from GAME_LIBDIR.
consumers() {
  local pfx=$1 game=$2 label=$3 out=$work/consumer-$3 pc_path="" exe
  local cmake_args=(-DZEF_GAME_LIBDIR="$game")
  if [[ -n $pfx ]]; then
    cmake_args+=(-DCMAKE_PREFIX_PATH="$pfx")
    pc_path=$pfx/$libdir/pkgconfig
  fi
  echo "install-check: consumers against ${pfx:-/usr} through find_package"
  cmake -S tests/consumer -B "$out/find_package" -G Ninja "${cmake_args[@]}" >"$out.log" 2>&1 &&
    cmake --build "$out/find_package" >>"$out.log" 2>&1 ||
    { cat "$out.log"; fail "$label: the consumers do not build through find_package"; }
  echo "install-check: consumers against ${pfx:-/usr} through pkg-config"
  mkdir -p "$out/pkg-config"
  local flags
  flags=$(PKG_CONFIG_PATH=$pc_path pkg-config --cflags --libs vetra vekman) ||
    fail "$label: pkg-config does not know vetra and vekman"
  echo "  pkg-config --cflags --libs vetra vekman: $flags"
  # shellcheck disable=SC2086
  cc -o "$out/pkg-config/consumer_c" tests/consumer/consumer.c $flags -Wl,-rpath-link,"$game" &&
    c++ -o "$out/pkg-config/consumer_cxx" tests/consumer/consumer.cpp $flags -Wl,-rpath-link,"$game" ||
    fail "$label: the consumers do not build through pkg-config"
  for exe in "$out"/find_package/consumer_c "$out"/find_package/consumer_cxx \
             "$out"/pkg-config/consumer_c "$out"/pkg-config/consumer_cxx; do
    echo "install-check: ${exe#"$work"/}"
    # Found as a game finds its libraries: the loader's path (the tree's
    # lib/ when it is not a system folder) and the game's modules.
    env -u ZEF_SERVICE_DIGEST_SECRET LD_LIBRARY_PATH="$game${pfx:+:$pfx/$libdir}" "$exe" |
      sed 's/^/  /' || fail "$label: $exe failed"
  done
}
consumers "$prefix" "$prefix/$libdir/zef-cabinet-sim" tree

echo "install-check: cpack (tar.gz, deb)"
cpack --config "$build/CPackConfig.cmake" -B "$work/packages" >"$work/cpack.log" 2>&1 ||
  { tail -n 30 "$work/cpack.log"; fail "cpack failed (see $work/cpack.log)"; }
debfile=$(ls "$work"/packages/*.deb)
tarball=$(ls "$work"/packages/*.tar.gz)
echo "install-check: $tarball"
echo "install-check: $debfile"
dpkg-deb -f "$debfile" Package Version Architecture Depends | sed 's/^/  /'
mkdir -p "$work/deb-contents"
dpkg-deb -x "$debfile" "$work/deb-contents"
no_build_paths "$work/deb-contents"

if [[ $deb -eq 0 ]]; then
  exit 0
fi
if [[ $(id -u) -ne 0 ]]; then
  echo "install-check: not root: the .deb is not installed"
  exit 0
fi
package=$(dpkg-deb -f "$debfile" Package)
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
  fail "$package is installed on this machine already: not replacing it"
fi
echo "install-check: apt-get install $debfile"
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -q --no-install-recommends "$debfile" >"$work/apt.log" 2>&1 ||
  { tail -n 30 "$work/apt.log"; fail "the .deb does not install"; }
trap 'apt-get purge -y -q "$package" >/dev/null 2>&1 || true' EXIT
pkg_libdir=$(dirname "$(dpkg -L "$package" | grep '/libvekman\.so$')")
consumers "" "$pkg_libdir/zef-cabinet-sim" deb
echo "install-check: the packaged cabinet-sim"
(unset ZEF_SERVICE_DIGEST_SECRET; cd "$work" && /usr/bin/cabinet-sim --state-dir "$work/sim-state") \
  >"$work/cabinet-sim.log" 2>&1 || { tail -n 30 "$work/cabinet-sim.log"; fail "the packaged cabinet-sim failed"; }
tail -n 1 "$work/cabinet-sim.log" | sed 's/^/  /'
[[ -f $work/sim-state/sim-lobby.db && -f $work/sim-state/zef/news/news.jpeg ]] ||
  fail "cabinet-sim left its working files elsewhere than its state folder"
apt-get purge -y -q "$package" >"$work/apt-remove.log" 2>&1 || fail "the package does not remove cleanly"
trap - EXIT
echo "install-check: $package installed, used and removed"
