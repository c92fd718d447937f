#!/bin/sh
# Four cabinet simulators on a store LAN of network namespaces joined by a
# bridge (scripts/lan-cabinets.sh), over the OS's real UDP broadcasts:
#
#   1. they agree on one session with one leader and all four as members;
#   2. a member killed without a word is dropped from the others' tables
#      (after its time-out of 36 ticks of 100 ms);
#   3. the leader killed likewise: the remaining cabinets report no alive
#      leader any more.
#
#   lan_store_test.sh CABINET_SIM LAN_CABINETS_SCRIPT
#
# Exits 77 (skipped) where it is not root or namespaces cannot be made.
set -u
sim=$1
lan=$2
if [ "$(id -u)" != 0 ]; then
  echo "skipped: network namespaces need root"
  exit 77
fi
export ZEF_CABINET_SIM="$sim"
export ZEF_LAN_NAME="zeflst$$"
ZEF_LAN_DIR=$(mktemp -d)
export ZEF_LAN_DIR
trap 'sh "$lan" down; rm -rf "$ZEF_LAN_DIR"' EXIT
if ! ip netns add "$ZEF_LAN_NAME-probe" 2> /dev/null; then
  echo "skipped: ip netns add is not possible here"
  exit 77
fi
ip netns del "$ZEF_LAN_NAME-probe"

fail() {
  echo "FAILED: $*"
  sh "$lan" view
  for log in "$ZEF_LAN_DIR"/cab*.log; do
    echo "---- $log"
    tail -n 5 "$log"
  done
  exit 1
}

sh "$lan" up 4 || fail "the namespaces and the bridge"
for k in 1 2 3 4; do sh "$lan" start "$k"; done

# The last view line of cabinet K, and one field of it.
last() { grep '^lan t=' "$ZEF_LAN_DIR/cab$1.log" 2> /dev/null | tail -n 1; }
field() { last "$1" | tr ' ' '\n' | sed -n "s/^$2=//p"; }
table_size() { last "$1" | sed 's/.*table=//' | wc -w; }

# Polls a condition (a shell command) for up to 30 s.
eventually() {
  n=0
  while [ "$n" -lt 300 ]; do
    if eval "$1"; then return 0; fi
    sleep 0.1
    n=$((n + 1))
  done
  return 1
}

# 1. One session, one leader, four members, every table holding four.
agreed() {
  leaders=0
  for k in $cabinets; do
    [ "$(field "$k" session)" = 0 ] || return 1
    [ "$(field "$k" members)" = "$1" ] || return 1
    [ "$(table_size "$k")" = "$1" ] || return 1
    [ "$(field "$k" alive-leader)" = yes ] || return 1
    [ "$(field "$k" role)" = leader ] && leaders=$((leaders + 1))
  done
  [ "$leaders" = 1 ]
}
cabinets="1 2 3 4"
eventually "agreed 4" || fail "four cabinets did not agree on one session with one leader"
leader=
for k in $cabinets; do
  [ "$(field "$k" role)" = leader ] && leader=$k
done
echo "agreed: cabinet $leader leads session 0"
sh "$lan" view

# 2. A member vanishes.
gone=
for k in $cabinets; do
  [ "$k" != "$leader" ] && gone=$k && break
done
gone_ip="192.0.2.$((10 + gone))"
sh "$lan" kill "$gone"
cabinets=$(echo "1 2 3 4" | tr ' ' '\n' | grep -vx "$gone" | tr '\n' ' ')
dropped() {
  for k in $cabinets; do
    last "$k" | grep -q "$gone_ip/" && return 1
  done
  return 0
}
eventually dropped || fail "cabinet $gone ($gone_ip) was not dropped from the other tables"
eventually "agreed 3" || fail "the three left did not keep their session"
echo "cabinet $gone dropped:"
sh "$lan" view

# 3. The leader vanishes.
sh "$lan" kill "$leader"
cabinets=$(echo "$cabinets" | tr ' ' '\n' | grep -vx "$leader" | grep . | tr '\n' ' ')
leaderless() {
  for k in $cabinets; do
    [ "$(field "$k" alive-leader)" = no ] || return 1
  done
  return 0
}
eventually leaderless || fail "the cabinets left still report an alive leader"
echo "leader gone:"
sh "$lan" view

# The cabinets left end on SIGTERM; a sanitizer build says here what it saw.
for k in $cabinets; do sh "$lan" kill-term "$k"; done
if grep -l 'Sanitizer' "$ZEF_LAN_DIR"/cab*.log; then fail "a sanitizer reported (above)"; fi
echo "passed"
