#!/usr/bin/env bash
# Checks that every C and C++ source of the tree is formatted as
# .clang-format says (clang-format 14, as Debian 12 has it): prints what
# would change and exits non-zero when anything would.  To format a file:
# clang-format -i FILE.  Tables that read better aligned by hand are fenced
# with "// clang-format off" and "// clang-format on".
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 "${CLANG_FORMAT:-clang-format}" --dry-run --Werror
