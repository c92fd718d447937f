#!/bin/sh
# Checks the naming style written down in .clang-tidy (and vetra/.clang-tidy)
# over the libraries' sources: every translation unit of vekman/, vetra/,
# platform/ and prowl/ in a build's compile_commands.json, with the headers
# of those folders.  Exits non-zero when clang-tidy reports anything.
#
#   scripts/check-tidy.sh [BUILD]     BUILD: a configured build folder
#                                     (default build/release)
#
# The build should have been built (generated headers); its
# compile_commands.json is written by configuring it once more with
# CMAKE_EXPORT_COMPILE_COMMANDS=ON when it is missing.  ZEF_TIDY_JOBS sets
# the number of clang-tidy processes (default: the number of processors).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
case $build in /*) ;; *) build=$(pwd)/$build ;; esac

tidy=$(command -v clang-tidy-14 || command -v clang-tidy || true)
if [ -z "$tidy" ]; then
  echo "check-tidy: clang-tidy not found (scripts/setup.sh test installs it)" >&2
  exit 2
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "check-tidy: $build is not a configured build folder" >&2
  exit 2
fi
db=$build/compile_commands.json
if [ ! -f "$db" ]; then
  cmake -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "$build" >/dev/null
fi

list=$(mktemp)
out=$(mktemp)
dbdir=$(mktemp -d)
trap 'rm -rf "$list" "$out" "$dbdir"' EXIT
# The libraries are compiled by GCC with their literals in Shift_JIS
# (-fexec-charset=CP932), a code page clang does not take: the check reads
# the sources without it, which changes no name.
sed 's/ -fexec-charset=CP932//g' "$db" >"$dbdir/compile_commands.json"
# The translation units, one path a line (the database holds each once per
# target that compiles it).
sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$db" |
  grep -E "^$root/(vekman|vetra|platform|prowl)/" | sort -u >"$list"
count=$(wc -l <"$list")
if [ "$count" -eq 0 ]; then
  echo "check-tidy: no library sources in $db" >&2
  exit 2
fi

jobs=${ZEF_TIDY_JOBS:-$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)}
status=0
xargs -P "$jobs" -n 4 "$tidy" -p "$dbdir" --quiet <"$list" >"$out" 2>/dev/null || status=$?

# A header's findings come once per translation unit that includes it.
findings=$(grep -E '^[^ ].*: (warning|error): ' "$out" | sort -u || true)
if [ -n "$findings" ]; then
  printf '%s\n' "$findings"
  echo "check-tidy: $(printf '%s\n' "$findings" | wc -l) findings in $count sources" >&2
  exit 1
fi
if [ "$status" -ne 0 ]; then
  cat "$out" >&2
  echo "check-tidy: clang-tidy failed" >&2
  exit 1
fi
echo "check-tidy: $count sources, naming as .clang-tidy says"
