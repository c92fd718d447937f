// cabinet-sim --lan: a cabinet on the store LAN and nothing else.
//
// The service library opens the mission LAN when it loads (on the host's
// own address, port 30001); this mode turns the game's LAN switch on, puts
// the cabinet into mission mode without a card and prints what the cabinet
// sees of its session once a second, until it is stopped (SIGINT, SIGTERM)
// or its time is up.  Several of them, each in a network namespace of its
// own on one bridge, make a store (scripts/lan-cabinets.sh).
//
// One line per second, fields separated by single spaces so that scripts
// can read them:
//
//   lan t=123 own=192.0.2.11 session=0 role=leader alive-leader=yes
//       members=4 wait=12 table=192.0.2.11/0/L 192.0.2.12/0/m/locked ...
//
// t: the LAN clock's ticks (100 ms); session: -1 for none; role: leader,
// member or none; members: the own session's member count; wait: the
// leader's seconds in its mode; table: every cabinet the table lists, as
// address/session/role (L leader, m member, - none), "/locked" when its
// record says its session is locked.
#pragma once

namespace cabsim {

struct LanOptions {
  int seconds = 0;  // 0: until stopped
};

// Runs the LAN cabinet; the exit code (0 after a stop or the time, 1 when
// the host has no IPv4 address to take part with).
int lan_cabinet(const LanOptions& options);

}  // namespace cabsim
