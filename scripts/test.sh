#!/usr/bin/env bash
# Builds and tests the project in the release, ASan+UBSan and TSan
# configurations, checks what the release build installs and packages,
# builds the Windows DLLs and runs their tests under Wine, then fuzzes every
# libFuzzer target briefly.
#
# Every step runs even when an earlier one failed, so one run shows all that
# is broken; the exit status is non-zero when any step failed.  The last line
# counts the steps: one per ctest run (the Windows builds count one each),
# one per install check, one per fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."

FUZZ_SECONDS=${FUZZ_SECONDS:-30}
JOBS=${JOBS:-2}

scripts/setup.sh test

passed=0
failed=0
failures=()

step_ok() { passed=$((passed + 1)); echo "=== PASS: $1"; }
step_failed() { failed=$((failed + 1)); failures+=("$1"); echo "=== FAIL: $1"; }

# Configure, build and run the tests of one preset.  A build that fails
# counts as a failed step for that preset.
test_preset() {
  local p=$1
  echo "=== $p: configure"
  cmake --preset "$p" || return 1
  echo "=== $p: build"
  cmake --build --preset "$p" --parallel "$JOBS" || return 1
  echo "=== $p: test"
  ctest --preset "$p" --parallel "$JOBS" || return 1
}

# The sources as .clang-format has them (a few seconds).
echo "=== format"
if scripts/check-format.sh; then step_ok "format"; else step_failed "format"; fi

for p in release asan tsan; do
  if test_preset "$p"; then step_ok "ctest $p"; else step_failed "ctest $p"; fi
  if [[ $p == release ]]; then
    # The release build as users get it: its install tree, the consumer
    # programs (C and C++) built against it through find_package and
    # pkg-config, the .tar.gz and .deb, and as root the .deb installed here,
    # used the same way and removed (scripts/install-check.sh).
    echo "=== release: install, consumers, packages"
    if scripts/install-check.sh --deb build/release; then
      step_ok "install and packages"
    else
      step_failed "install and packages"
    fi
    # One naming style in the libraries (.clang-tidy), from the release
    # build's compile commands (a few seconds).
    echo "=== release: naming check"
    if ZEF_TIDY_JOBS=$JOBS scripts/check-tidy.sh build/release; then step_ok "naming check"; else step_failed "naming check"; fi
    # A store's day: eight cabinets, the operator's service, faults on, in
    # network namespaces (as root; 77 where none can be made), every ledger
    # line checked.  The seed of a failed day is printed for its replay.
    echo "=== release: a store's day"
    rc=0
    build/release/apps/store-sim/store-sim --cabinets 8 --visits 3 --minutes 2 --faults some \
      --report build/release/store-day.html || rc=$?
    if [[ $rc -eq 0 || $rc -eq 77 ]]; then step_ok "store day"; else step_failed "store day"; fi
  fi
done

# Windows: both builds' tests under Wine (scripts/wine-tests.sh: a fresh
# prefix of the build's architecture, and as root a network namespace of its
# own).  The i686 DLLs are the ones the cabinet ships: their suite runs under
# 32-bit Wine in a pure 32-bit prefix; the x86_64 suite beside it.
windows_i686() {
  echo "=== mingw32: configure, build, test under 32-bit Wine"
  cmake --preset mingw32 || return 1
  cmake --build --preset mingw32 --parallel "$JOBS" || return 1
  ZEF_WINE_BUILD=build/w32 WINEARCH=win32 JOBS=$JOBS scripts/wine-tests.sh || return 1
}
windows_x86_64() {
  echo "=== mingw64: configure, build, test under Wine"
  cmake --preset mingw64 || return 1
  cmake --build --preset mingw64 --parallel "$JOBS" || return 1
  ZEF_WINE_BUILD=build/w64 WINEARCH=win64 JOBS=$JOBS scripts/wine-tests.sh || return 1
}
# Each Windows build's install tree is the SDK folder of its architecture,
# packed as a zip.
windows_sdk() {
  echo "=== $1: SDK folder and zip"
  scripts/install-check.sh --windows "$2"
}
if windows_i686; then step_ok "windows i686 under wine"; else step_failed "windows i686 under wine"; fi
if windows_sdk mingw32 build/w32; then step_ok "windows i686 sdk zip"; else step_failed "windows i686 sdk zip"; fi
if windows_x86_64; then step_ok "windows x86_64 under wine"; else step_failed "windows x86_64 under wine"; fi
if windows_sdk mingw64 build/w64; then step_ok "windows x86_64 sdk zip"; else step_failed "windows x86_64 sdk zip"; fi

# Fuzzing: each target runs on a scratch copy of its seed corpus so the run
# never writes into the repository; crash inputs land in build/fuzz/artifacts.
fuzz_one() {
  local exe=$1 name scratch log rc
  name=$(basename "$exe")
  scratch=$(mktemp -d)
  if [[ -d "fuzz/corpus/$name" ]]; then
    cp -R "fuzz/corpus/$name/." "$scratch/"
  fi
  mkdir -p build/fuzz/artifacts build/fuzz/logs
  log="build/fuzz/logs/$name.log"
  echo "=== fuzz: $name for ${FUZZ_SECONDS}s ($(find "$scratch" -type f | wc -l) seeds)"
  rc=0
  "$exe" -max_total_time="$FUZZ_SECONDS" -timeout=25 -print_final_stats=1 \
    -artifact_prefix="build/fuzz/artifacts/$name-" "$scratch" >"$log" 2>&1 || rc=$?
  rm -rf "$scratch"
  if [[ $rc -ne 0 ]]; then
    echo "--- last lines of $log:"
    tail -n 40 "$log"
    return 1
  fi
  grep -E '^(stat::number_of_executed_units|#[0-9]+ +DONE)' "$log" || true
}

echo "=== fuzz: configure and build"
if cmake --preset fuzz && cmake --build --preset fuzz --parallel "$JOBS"; then
  shopt -s nullglob
  targets=()
  for f in build/fuzz/fuzz/fuzz_*; do
    if [[ -f "$f" && -x "$f" ]]; then targets+=("$f"); fi
  done
  shopt -u nullglob
  if [[ ${#targets[@]} -eq 0 ]]; then
    echo "=== fuzz: no fuzz_* targets built"
  fi
  for exe in "${targets[@]}"; do
    if fuzz_one "$exe"; then step_ok "$(basename "$exe")"; else step_failed "$(basename "$exe")"; fi
  done
else
  step_failed "fuzz build"
fi

echo
if [[ $failed -gt 0 ]]; then
  echo "failed steps: ${failures[*]}"
fi
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
