#!/bin/sh
# The ledger finds faults: a day whose own programs are made wrong (a coin
# taken and not reported, a play stored without using up the card, a news
# picture kept cut) must end with exit 1 and exactly those three lines
# FAILED, each named; every other line holds.
#
#   ledger_finds_faults.sh STORE_SIM
set -u
store_sim=$1
out=$("$store_sim" --seed 3 --cabinets 2 --visits 3 --minutes 1 --faults none \
  --inject lost-coin,free-play,cut-file --report "" 2>&1)
rc=$?
printf '%s\n' "$out"
[ "$rc" -eq 77 ] && exit 77
fail() {
  echo "ledger_finds_faults: $*" >&2
  exit 1
}
[ "$rc" -eq 1 ] || fail "the day ended with $rc, not 1"
for line in '^coins, cabinet 1: ' '^card uses consumed = plays stored' '^every downloaded file and picture whole'; do
  printf '%s\n' "$out" | grep -E "$line.* FAILED\$" >/dev/null || fail "no FAILED line for: $line"
done
failed=$(printf '%s\n' "$out" | grep -c ' FAILED$')
[ "$failed" -eq 3 ] || fail "$failed lines FAILED, not the 3 injected"
printf '%s\n' "$out" | grep -q 'replay it with --seed 3' || fail "the failed day's seed is not printed"
exit 0
