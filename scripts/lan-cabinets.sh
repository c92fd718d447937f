#!/bin/sh
# A store LAN of cabinets on one machine: each cabinet is `cabinet-sim --lan`
# in a network namespace of its own, all joined by a bridge, each
# broadcasting on UDP port 30001 from its own address.  Needs root (or
# `sudo`) and iproute2.
#
#   scripts/lan-cabinets.sh [N]    N cabinets (default 4): their session
#                                  views, refreshed every second, until
#                                  Ctrl-C; then everything is removed
#
# The steps one by one, for scripts and tests:
#
#   scripts/lan-cabinets.sh up N       the bridge and N cabinet namespaces
#   scripts/lan-cabinets.sh start K    starts cabinet K (1..N)
#   scripts/lan-cabinets.sh kill K     kills cabinet K at once (SIGKILL): it
#                                      vanishes from the LAN without a word
#   scripts/lan-cabinets.sh kill-term K  ends cabinet K with SIGTERM: it
#                                      leaves its session and exits
#   scripts/lan-cabinets.sh view       the last view line of every cabinet
#   scripts/lan-cabinets.sh down       stops the cabinets, removes it all
#
# Cabinet K has the address 192.0.2.(10+K)/24 (a documentation network; the
# namespaces have no way out, so no packet leaves them) and its host name
# resolves to that address inside its namespace (/etc/netns/NAME/hosts).
# Each cabinet's output goes to $ZEF_LAN_DIR/cabK.log.
#
# Environment: ZEF_CABINET_SIM the program (default: the release build's,
# else cabinet-sim on PATH), ZEF_LAN_NAME the prefix of the namespaces'
# names (default zefstore), ZEF_LAN_DIR the folder of the logs and process
# ids (default /tmp/$ZEF_LAN_NAME).
set -eu

name=${ZEF_LAN_NAME:-zefstore}
dir=${ZEF_LAN_DIR:-/tmp/$name}
here=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${ZEF_CABINET_SIM:-}" ]; then
  if [ -x "$here/build/release/apps/cabinet-sim/cabinet-sim" ]; then
    ZEF_CABINET_SIM=$here/build/release/apps/cabinet-sim/cabinet-sim
  else
    ZEF_CABINET_SIM=$(command -v cabinet-sim || true)
  fi
fi
bridge_ns=$name-br

cabinet_ns() { echo "$name-cab$1"; }
cabinet_ip() { echo "192.0.2.$((10 + $1))"; }

up() {
  count=$1
  mkdir -p "$dir"
  echo "$count" > "$dir/count"
  ip netns add "$bridge_ns"
  ip -n "$bridge_ns" link add br0 type bridge forward_delay 0
  ip -n "$bridge_ns" link set br0 up
  k=1
  while [ "$k" -le "$count" ]; do
    ns=$(cabinet_ns "$k")
    ip netns add "$ns"
    ip -n "$bridge_ns" link add "cab$k" type veth peer name lan0 netns "$ns"
    ip -n "$bridge_ns" link set "cab$k" master br0
    ip -n "$bridge_ns" link set "cab$k" up
    ip -n "$ns" addr add "$(cabinet_ip "$k")/24" dev lan0
    ip -n "$ns" link set lo up
    ip -n "$ns" link set lan0 up
    # A broadcast to 255.255.255.255 needs a route to leave by.
    ip -n "$ns" route add default dev lan0
    mkdir -p "/etc/netns/$ns"
    printf '127.0.0.1 localhost\n%s %s\n' "$(cabinet_ip "$k")" "$(hostname)" > "/etc/netns/$ns/hosts"
    k=$((k + 1))
  done
}

start() {
  k=$1
  [ -x "$ZEF_CABINET_SIM" ] || { echo "no cabinet-sim: build it or set ZEF_CABINET_SIM" >&2; exit 1; }
  # ip netns exec runs the program itself, so $! is the cabinet's process.
  ip netns exec "$(cabinet_ns "$k")" "$ZEF_CABINET_SIM" --lan > "$dir/cab$k.log" 2>&1 &
  echo $! > "$dir/cab$k.pid"
}

stop() {
  signal=$1 k=$2
  [ -f "$dir/cab$k.pid" ] || return 0
  pid=$(cat "$dir/cab$k.pid")
  kill "-$signal" "$pid" 2> /dev/null || true
  # Waits for the end (a process that is not our child: poll).
  n=0
  while kill -0 "$pid" 2> /dev/null && [ "$n" -lt 100 ]; do
    sleep 0.1
    n=$((n + 1))
  done
  rm -f "$dir/cab$k.pid"
}

view() {
  count=$(cat "$dir/count")
  k=1
  while [ "$k" -le "$count" ]; do
    line=$(grep '^lan t=' "$dir/cab$k.log" 2> /dev/null | tail -n 1 || true)
    [ -f "$dir/cab$k.pid" ] || line="(stopped) $line"
    echo "cabinet $k: $line"
    k=$((k + 1))
  done
}

down() {
  if [ -f "$dir/count" ]; then
    count=$(cat "$dir/count")
    k=1
    while [ "$k" -le "$count" ]; do
      stop TERM "$k"
      ip netns del "$(cabinet_ns "$k")" 2> /dev/null || true
      rm -rf "/etc/netns/$(cabinet_ns "$k")"
      k=$((k + 1))
    done
  fi
  ip netns del "$bridge_ns" 2> /dev/null || true
  rm -f "$dir/count"
}

case "${1:-4}" in
  up) up "$2" ;;
  start) start "$2" ;;
  kill) stop KILL "$2" ;;
  kill-term) stop TERM "$2" ;;
  view) view ;;
  down) down ;;
  *[!0-9]* | '')
    sed -n '2,/^set -eu/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//' >&2
    exit 2
    ;;
  *)
    count=$1
    trap 'down; exit 0' INT TERM
    up "$count"
    k=1
    while [ "$k" -le "$count" ]; do
      start "$k"
      k=$((k + 1))
    done
    while :; do
      clear 2> /dev/null || true
      echo "$count cabinets on a store LAN (Ctrl-C ends them); logs in $dir"
      view
      sleep 1
    done
    ;;
esac
