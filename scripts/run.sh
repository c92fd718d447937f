#!/usr/bin/env bash
# Builds the cabinet simulator (preset "sim": no tests, no benchmarks) and
# starts it.  Arguments are passed on to cabinet-sim.
#
# Installs only what building and running the simulator needs
# (scripts/setup.sh run); the test tool chains come with scripts/test.sh.
#
# The simulated operator service listens on port 80 (attestation always
# uses port 80).  As root, or where the system lets users bind port 80
# (net.ipv4.ip_unprivileged_port_start), the simulator runs as it is;
# otherwise it runs in a user and network namespace of its own, as root
# there, with nothing but loopback, where port 80 is free.  Its working
# files go to its state folder either way (cabinet-sim --help).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh run
cmake --preset sim
cmake --build --preset sim --parallel 2
sim=$PWD/build/sim/apps/cabinet-sim/cabinet-sim

port_start=$(cat /proc/sys/net/ipv4/ip_unprivileged_port_start 2>/dev/null || echo 1024)
if [[ $(id -u) -eq 0 || $port_start -le 80 ]]; then
  exec "$sim" "$@"
fi

ip_cmd=$(PATH=$PATH:/usr/sbin:/sbin command -v ip || true)
if [[ -z $ip_cmd ]]; then
  echo "run.sh: port 80 takes root here, and 'ip' (iproute2) is missing to bring up loopback" \
       "in a namespace of the simulator's own: install iproute2, or run as root" >&2
  exit 1
fi
if ! why=$(unshare --user --map-root-user --net true 2>&1); then
  cat >&2 <<MSG
run.sh: the simulated operator service needs port 80, which takes root here,
and this system gives no user and network namespace to run it in instead:
  unshare --user --map-root-user --net: ${why:-refused}
Any one of these lets the simulator run:
  - run it as root:                 sudo scripts/run.sh
  - allow user namespaces:          sudo sysctl -w kernel.unprivileged_userns_clone=1
                                    (and user.max_user_namespaces above 0; in a
                                    container, its runtime must allow them too)
  - let users bind port 80:         sudo sysctl -w net.ipv4.ip_unprivileged_port_start=80
MSG
  exit 1
fi
echo "run.sh: running the simulator in a user and network namespace of its own (loopback only)"
exec unshare --user --map-root-user --net sh -c '"$0" link set lo up && exec "$@"' "$ip_cmd" "$sim" "$@"
