#!/bin/sh
# ctest fixture for the COM port tests under Wine: two pseudo-terminals
# joined back to back by socat (what one side writes, the other reads), and
# Wine's COM5 and COM6 mapped to them through symlinks in the prefix's
# dosdevices folder, which is how Wine names serial devices.
#
#   com_pair.sh start DIR   starts socat (its pid and log in DIR), maps the ports
#   com_pair.sh stop DIR    stops that socat and removes the mapping
#
# WINEPREFIX names the prefix (the test preset sets it).  COM1 is never
# used: under Wine it is this machine's console.
set -eu
cmd=$1
dir=$2
here=$(cd "$(dirname "$0")/../../.." && pwd)
: "${WINEPREFIX:=$here/build/w64/wineprefix}"
dosdevices=$WINEPREFIX/dosdevices

stop() {
  if [ -f "$dir/socat.pid" ]; then
    kill "$(cat "$dir/socat.pid")" 2>/dev/null || true
    rm -f "$dir/socat.pid"
  fi
  rm -f "$dosdevices/com5" "$dosdevices/com6" "$dir/a" "$dir/b"
}

case $cmd in
  start)
    stop
    mkdir -p "$dir"
    if [ ! -d "$dosdevices" ]; then
      # A fresh prefix: let Wine create it first.
      "$here/scripts/wine-run.sh" wineboot --init >/dev/null 2>&1 || true
    fi
    # Detached from ctest's pipes, or ctest would wait for socat to end.
    socat pty,raw,echo=0,link="$dir/a" pty,raw,echo=0,link="$dir/b" \
      </dev/null >"$dir/socat.log" 2>&1 &
    echo $! >"$dir/socat.pid"
    i=0
    while [ ! -e "$dir/a" ] || [ ! -e "$dir/b" ]; do
      i=$((i + 1))
      if [ $i -gt 100 ]; then
        echo "com_pair: socat did not create the pseudo-terminals" >&2
        cat "$dir/socat.log" >&2
        exit 1
      fi
      sleep 0.05
    done
    ln -sfn "$dir/a" "$dosdevices/com5"
    ln -sfn "$dir/b" "$dosdevices/com6"
    echo "com_pair: COM5 -> $(readlink -f "$dir/a"), COM6 -> $(readlink -f "$dir/b")"
    ;;
  stop)
    stop
    ;;
  *)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac
