#!/bin/sh
# The terminal cabinet as a person uses it: cabinet-sim --interactive in a
# detached tmux session of a fixed size, keys sent with send-keys, the screen
# read with capture-pane.  Every wait polls the screen up to a deadline; the
# session (and its tmux server, on a socket of its own) is killed at the end
# whatever happens.  Exit 77 (skipped) without tmux or port 80.
#
#   terminal_cabinet_test.sh CABINET_SIM [--jvs-board]
set -u
sim=$1
shift
extra="$*"  # --jvs-board: the board in a process of its own
command -v tmux >/dev/null 2>&1 || { echo "tmux is not installed"; exit 77; }

# The simulated service listens on port 80 of 127.0.0.8: root, users allowed
# to bind it, or a user and network namespace of its own.
run=""
if [ "$(id -u)" -ne 0 ] && [ "$(cat /proc/sys/net/ipv4/ip_unprivileged_port_start 2>/dev/null || echo 1024)" -gt 80 ]; then
  if unshare --user --map-root-user --net true 2>/dev/null; then
    run="unshare --user --map-root-user --net sh -c '/usr/sbin/ip link set lo up && exec \"\$0\" \"\$@\"'"
  else
    echo "port 80 needs root or a user namespace"
    exit 77
  fi
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/terminal-cabinet-test.XXXXXX") || exit 1
sock="zef-terminal-cabinet-$$"
t() { tmux -L "$sock" -f /dev/null "$@"; }
cleanup() {
  t kill-server >/dev/null 2>&1
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# Long deadlines, for loaded machines; no check passes because one ran out.
patience=60

screen() { t capture-pane -p -t cab 2>/dev/null; }

# Waits until the screen shows text (a fixed string); fails with the screen.
see() {
  end=$(($(date +%s) + patience))
  while :; do
    if screen | grep -qF -- "$1"; then return 0; fi
    if [ "$(date +%s)" -ge "$end" ]; then
      echo "FAILED: the screen never showed \"$1\"; it shows:"
      screen
      echo "--- the simulation's other output:"
      cat "$dir/state/terminal-cabinet.log" 2>/dev/null
      exit 1
    fi
    sleep 0.2
  done
}

key() { t send-keys -t cab "$@"; }

LANG=C.UTF-8 t -u new-session -d -s cab -x 132 -y 50 \
  "env LANG=C.UTF-8 $run '$sim' $extra --state-dir '$dir/state' --interactive; echo \"cabinet-sim ended: \$?\"; sleep 600" ||
  { echo "FAILED: tmux did not start"; exit 1; }

# The screen comes up with the help line, the I/O running and the service
# attested; the attract display reads the event and the rankings.
see "K known card"
see "q quit"
see "link 1 IDLE"
see "attested: store"
see "card flow 1 NO_CARD: no card"
see "event 1 "
see "game: rankings read"

# A coin is counted; the start button, held, lights the start lamp.
see "slot 1: 0 "
key c
see "slot 1: 1 "
key Enter
see "start [X]"
see "start lamp ON"
key Enter
see "start lamp off"

# The sticks move as bars, on both boards' keys.
key Right Right Right Right
see "stick 1  x [----------|-----#----] +0.57"
key Tab 2
see "board 2: button 2 pressed"

# A key that does nothing says so.
key z
see "key z does nothing"

# The known card: drawn in, read, logged in, the player's data on screen.
key K
see "card state 5 READY"
see "card id  4410000012345678"
see "card flow 10 PLAYER_READY: player ready"
see "player ゼフ太郎"

# Ejected to the mouth, then taken.
key E
see "sensor 2 (mouth) [X]"
key X
see "card taken out of the slot"
see "card flow 1 NO_CARD: no card"

# A foreign card is refused by the library; the game does not log it in.
key F
see "card flow -5 CARD_ERROR"
see "is not one of ours"
key E
see "sensor 2 (mouth) [X]"
key X
see "card flow 1 NO_CARD: no card"

# A new card: unknown to the lobby, registered with a new player.
key N
see "card flow 11 REGISTERED: registered"
see "player NEW"

key q
see "cabinet-sim ended: 0"
echo "terminal cabinet: ok"
