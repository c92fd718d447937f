#!/bin/sh
# The day's page renders: headless Chromium loads the one file (nothing
# from the network) and the DOM it built holds a timeline lane for the
# store and each cabinet and the ledger table with its rows.
#
#   report_renders.sh PAGE CABINETS
set -u
page=$1
cabinets=$2
browser=
for b in chromium chromium-browser; do
  command -v "$b" >/dev/null 2>&1 && browser=$b && break
done
if [ -z "$browser" ]; then
  echo "report_renders: no chromium installed (Debian's chromium package); skipped"
  exit 77
fi
[ -s "$page" ] || { echo "report_renders: no page at $page" >&2; exit 1; }
dom=$(mktemp)
trap 'rm -f "$dom"' EXIT
# --no-sandbox: CI runs as root; the page has no script, so nothing runs.
"$browser" --headless --no-sandbox --disable-gpu --dump-dom "file://$(realpath "$page")" >"$dom" 2>/dev/null ||
  { echo "report_renders: $browser failed to load the page" >&2; exit 1; }
lanes=$(grep -o 'class="lane"' "$dom" | wc -l)
[ "$lanes" -eq $((cabinets + 1)) ] || { echo "report_renders: $lanes timeline lanes, not $((cabinets + 1))" >&2; exit 1; }
grep -q '<table id="ledger">' "$dom" || { echo "report_renders: no ledger table" >&2; exit 1; }
rows=$(grep -o "<tr class=\"\(ok\|failed\)\">" "$dom" | wc -l)
[ "$rows" -ge 5 ] || { echo "report_renders: $rows ledger rows" >&2; exit 1; }
echo "report_renders: $lanes lanes, $rows ledger rows"
