#!/usr/bin/env bash
# Checks what a build installs, and that a program outside the tree builds
# and runs against it:
#
#   scripts/install-check.sh [--deb] BUILD      a Linux build (build/release)
#   scripts/install-check.sh --windows BUILD    a MinGW build (build/w32, build/w64)
#
# Linux: `cmake --install BUILD --strip` into a scratch prefix; the tree must
# hold the headers, the versioned libraries, the package and pkg-config
# files (the stand-ins of the game's libraries with their own), the
# programs and each package's documents, and nothing test-only (no test
# program, no static library, no stand-in outside its own folder) and,
# stripped, no path of the build machine.  The consumer programs
# (tests/consumer, in C and C++) are built against it once through
# find_package and once through pkg-config, the way the README gives, with
# nothing set by hand, and run.  Then CPack makes the .tar.gz and one .deb
# per package: together they must hold the install tree, each its
# documents, and each must depend on the sibling packages whose libraries
# its binaries import.  With --deb (root only) the packages are installed
# with apt-get, the libraries with the development and stand-in packages
# first (the consumers are built and run against /usr), then the tools
# (each finds its libraries; vetra_launcher runs) and the simulators (the
# packaged cabinet-sim runs its script), and all are removed again.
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

# The Debian packages, as cmake/install.cmake names its components.
runtime_packages=(libzef-vekman1 libzef-vetra1)
dev_packages=(libzef-dev libzef-game-standins)
program_packages=(zef-cabinet-tools zef-cabinet-sim)
packages=("${runtime_packages[@]}" "${dev_packages[@]}" "${program_packages[@]}")

libdir=$(dirname "$(grep -m 1 '/libvekman\.so$' "$work/files")")
standins=$libdir/zef-game-standins
must_have "$libdir/libvekman.so" "$libdir/libvekman.so.1" "$libdir/libvekman.so.1.*" "$libdir/libvetra.so.1" \
          "$libdir/libvekman_testmode.so.1" "$libdir/libvetra_testmode.so.1" "$libdir/libprowl.so" \
          bin/cabinet-sim bin/operator-service bin/jvs-board bin/ZEFJOYCFG bin/vetra_launcher bin/haltscreen \
          "$standins/libgamecab.so" "$standins/libplatstr.so" "$standins/libdedicated.so" \
          "$libdir/cmake/zef_game_standins/zef_game_standinsConfig.cmake" \
          "$libdir/cmake/zef_game_standins/zef_game_standinsTargets.cmake" \
          "$libdir/pkgconfig/zef-game-standins.pc"
for p in "${packages[@]}"; do
  must_have "share/doc/$p/copyright" "share/doc/$p/changelog.gz" "share/doc/$p/README.md.gz"
done
# The stand-ins only in their own folder (the engine's stand-ins for the
# console hook's tests nowhere); no static library.
must_not_have '*.a'
! grep -E '/lib(gamecab|platstr|dedicated)\.' "$work/files" | grep -v "^$standins/" ||
  fail "stand-ins installed outside their own folder"
! grep -E '(menushell|libengine)' "$work/files" || fail "the engine's stand-ins installed"
soname=$(LC_ALL=C readelf -d "$prefix/$libdir/libvekman.so" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[[ $soname == libvekman.so.1 ]] || fail "libvekman's SONAME is '$soname', not libvekman.so.1"

# consumers PREFIX LABEL: builds tests/consumer through find_package and
# through pkg-config against the libraries under PREFIX (empty: the
# system's own folders), as the README gives it (the stand-ins of the
# game's libraries by their package names, nothing else), and runs all four
# programs with nothing set.  Only a prefix outside the loader's folders
# is named: to CMake (CMAKE_PREFIX_PATH), to pkg-config (PKG_CONFIG_PATH),
# and to the loader for the libraries pkg-config linked from there
# (LD_LIBRARY_PATH: CMake records the folders in the programs it links).
consumers() {
  local pfx=$1 label=$2 out=$work/consumer-$2 pc_path="" exe
  local cmake_args=()
  if [[ -n $pfx ]]; then
    cmake_args+=(-DCMAKE_PREFIX_PATH="$pfx")
    pc_path=$pfx/$libdir/pkgconfig
  fi
  echo "install-check: consumers against ${pfx:-/usr} through find_package"
  env -u LD_LIBRARY_PATH -u LIBRARY_PATH cmake -S tests/consumer -B "$out/find_package" -G Ninja \
    "${cmake_args[@]}" >"$out.log" 2>&1 &&
    env -u LD_LIBRARY_PATH -u LIBRARY_PATH cmake --build "$out/find_package" >>"$out.log" 2>&1 ||
    { cat "$out.log"; fail "$label: the consumers do not build through find_package"; }
  echo "install-check: consumers against ${pfx:-/usr} through pkg-config"
  mkdir -p "$out/pkg-config"
  local flags
  flags=$(PKG_CONFIG_PATH=$pc_path pkg-config --cflags --libs vetra vekman zef-game-standins) ||
    fail "$label: pkg-config does not know vetra, vekman and zef-game-standins"
  echo "  pkg-config --cflags --libs vetra vekman zef-game-standins: $flags"
  # shellcheck disable=SC2086
  env -u LD_LIBRARY_PATH -u LIBRARY_PATH cc -o "$out/pkg-config/consumer_c" tests/consumer/consumer.c $flags &&
    env -u LD_LIBRARY_PATH -u LIBRARY_PATH c++ -o "$out/pkg-config/consumer_cxx" tests/consumer/consumer.cpp $flags ||
    fail "$label: the consumers do not build through pkg-config"
  for exe in "$out"/find_package/consumer_c "$out"/find_package/consumer_cxx \
             "$out"/pkg-config/consumer_c "$out"/pkg-config/consumer_cxx; do
    echo "install-check: ${exe#"$work"/}"
    local run=(env -u LD_LIBRARY_PATH -u ZEF_SERVICE_DIGEST_SECRET)
    if [[ -n $pfx && $exe == */pkg-config/* ]]; then run+=(LD_LIBRARY_PATH="$pfx/$libdir"); fi
    "${run[@]}" "$exe" | sed 's/^/  /' || fail "$label: $exe failed"
  done
}
consumers "$prefix" tree

echo "install-check: cpack (tar.gz, deb)"
cpack --config "$build/CPackConfig.cmake" -B "$work/packages" >"$work/cpack.log" 2>&1 ||
  { tail -n 30 "$work/cpack.log"; fail "cpack failed (see $work/cpack.log)"; }
tarball=$(ls "$work"/packages/*.tar.gz)
echo "install-check: $tarball"
# One .deb per package, no other (an install rule without a component
# would make one more).
diff <(for f in "$work"/packages/*.deb; do dpkg-deb -f "$f" Package; done | sort) \
     <(printf '%s\n' "${packages[@]}" | sort) || fail "the .deb packages are not the ones expected"
declare -A debfile
for f in "$work"/packages/*.deb; do debfile[$(dpkg-deb -f "$f" Package)]=$f; done
# Each package's files, under usr/ as the install tree has them under the
# prefix; the packages together hold the tree, and no file twice.
declare -A owner
for p in "${packages[@]}"; do
  f=${debfile[$p]}
  echo "install-check: $(basename "$f")"
  dpkg-deb -f "$f" Package Version Architecture Section Depends | sed 's/^/  /'
  mkdir -p "$work/deb-contents/$p"
  dpkg-deb -x "$f" "$work/deb-contents/$p"
  (cd "$work/deb-contents/$p/usr" && find . -type f -o -type l | sed 's|^\./||' | sort) >"$work/deb-files-$p"
  grep -qx "share/doc/$p/copyright" "$work/deb-files-$p" || fail "$p: no copyright file"
  while read -r file; do owner[$file]=$p; done <"$work/deb-files-$p"
done
for pm in zef-cabinet-tools:{ZEFJOYCFG,vetra_launcher,haltscreen,cabinet-check} zef-cabinet-sim:{cabinet-sim,operator-service,jvs-board}; do grep -qx "share/man/man1/${pm#*:}.1.gz" "$work/deb-files-${pm%%:*}" || fail "${pm%%:*}: no manual page of ${pm#*:}"; done
diff <(cat "$work"/deb-files-* | sort) "$work/files" || fail "the .deb packages together do not hold the install tree"
no_build_paths "$work/deb-contents"
# The join between the packages: a library a package's binary imports from
# a sibling package is one of its Depends (read from the binaries' needed
# libraries, not from the package rules).  The game's own libraries are the
# exception: libvetra imports them from the game, which ships its own, so
# the stand-ins are only suggested there.
declare -A provider
for file in "${!owner[@]}"; do
  [[ $file == *.so* ]] && provider[$(basename "$file")]=${owner[$file]}
done
for p in "${packages[@]}"; do
  depends=$(dpkg-deb -f "${debfile[$p]}" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//')
  suggests=$(dpkg-deb -f "${debfile[$p]}" Suggests | tr ',' '\n' | sed 's/^ *//; s/ .*//')
  while read -r file; do
    path=$work/deb-contents/$p/usr/$file
    [[ -f $path && ! -L $path ]] && LC_ALL=C readelf -h "$path" >/dev/null 2>&1 || continue
    for needed in $(LC_ALL=C readelf -d "$path" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
      q=${provider[$needed]:-}
      [[ -z $q || $q == "$p" ]] && continue
      grep -qx "$q" <<<"$depends" && continue
      [[ $q == libzef-game-standins ]] && grep -qx "$q" <<<"$suggests" && continue
      fail "$p: $file imports $needed from $q, which $p does not depend on"
    done
  done <"$work/deb-files-$p"
done

if [[ $deb -eq 0 ]]; then
  exit 0
fi
if [[ $(id -u) -ne 0 ]]; then
  echo "install-check: not root: the .deb packages are not installed"
  exit 0
fi
for p in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    fail "$p is installed on this machine already: not replacing it"
  fi
done
export DEBIAN_FRONTEND=noninteractive
# apt_install LABEL PACKAGE...: installs the packages' .deb files.
apt_install() {
  local label=$1 files=() p
  shift
  for p in "$@"; do files+=("${debfile[$p]}"); done
  echo "install-check: apt-get install $*"
  apt-get install -y -q --no-install-recommends "${files[@]}" >"$work/apt-$label.log" 2>&1 ||
    { tail -n 30 "$work/apt-$label.log"; fail "$label: the .deb packages do not install"; }
}
trap 'apt-get purge -y -q "${packages[@]}" >/dev/null 2>&1 || true' EXIT
# The libraries with what a program is built with, without the programs.
apt_install libraries "${runtime_packages[@]}" "${dev_packages[@]}"
pkg_libdir=$(dirname "$(dpkg -L libzef-vekman1 | grep '/libvekman\.so\.1$')")
[[ $pkg_libdir == /usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch) ]] ||
  fail "the libraries are in $pkg_libdir, not in the multiarch folder"
consumers "" deb
apt_install programs "${program_packages[@]}"
echo "install-check: the packaged tools"
for file in /usr/bin/ZEFJOYCFG /usr/bin/vetra_launcher /usr/bin/haltscreen "$pkg_libdir/libprowl.so"; do
  ! env -u LD_LIBRARY_PATH ldd "$file" | grep 'not found' || fail "$file does not find its libraries"
done
# The launcher starts its boot script with the script host and ends; here
# the host is true(1), so nothing is started.
env -u LD_LIBRARY_PATH ZEF_LAUNCHER_SCRIPT_HOST=true /usr/bin/vetra_launcher || fail "the packaged vetra_launcher failed"
echo "install-check: the packaged cabinet-sim"
(unset ZEF_SERVICE_DIGEST_SECRET LD_LIBRARY_PATH; cd "$work" && /usr/bin/cabinet-sim --state-dir "$work/sim-state") \
  >"$work/cabinet-sim.log" 2>&1 || { tail -n 30 "$work/cabinet-sim.log"; fail "the packaged cabinet-sim failed"; }
tail -n 1 "$work/cabinet-sim.log" | sed 's/^/  /'
[[ -f $work/sim-state/sim-lobby.db && -f $work/sim-state/zef/news/news.jpeg ]] ||
  fail "cabinet-sim left its working files elsewhere than its state folder"
apt-get purge -y -q "${packages[@]}" >"$work/apt-remove.log" 2>&1 || fail "the packages do not remove cleanly"
trap - EXIT
for p in "${packages[@]}"; do
  ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || fail "$p is still installed"
done
echo "install-check: ${packages[*]} installed, used and removed"
