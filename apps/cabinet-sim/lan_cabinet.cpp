/*
 * Runs a cabinet that takes part in the store LAN without a board or a card. lan_cabinet() stops
 * the poll thread, sets the game fields it reads, gives it its clock and only then enters mission
 * mode. From there a loop prints the session view each second until a signal or the time limit
 * ends it. The signal handler only sets g_stop, so mission mode is left by ordinary code after the
 * loop in both cases.
 */
#include "lan_cabinet.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "game/gamecab.h"
#include "platform/clock.h"
#include "vetra.h"
#include "vetra/core/card_poll.h"
#include "vetra/lan/mission_lan.h"

namespace cabsim {
namespace {

// A signal handler may write a volatile sig_atomic_t, and volatile makes the loop read it afresh
// on each pass.
volatile std::sig_atomic_t g_stop = 0;
extern "C" void on_stop_signal(int) { g_stop = 1; }

std::string dotted(const LAN_ADDRESS& address) {
  const uint8_t* a = address.ipv4;
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

const char* role_name(uint32_t role) {
  switch (role) {
    case kLanRoleLeader: return "leader";
    case kLanRoleMember: return "member";
    default: return "none";
  }
}

char role_letter(uint32_t role) {
  switch (role) {
    case kLanRoleLeader: return 'L';
    case kLanRoleMember: return 'm';
    default: return '-';
  }
}

// The values come from separate calls while the poll thread may be running the LAN's step, so one
// line can mix two moments of the session.
void print_view(CMissionLan& lan) {
  const LAN_MEMBER own = lan.OwnRecord();
  const std::vector<LAN_MEMBER> members = lan.Members();
  std::string table;
  for (const LAN_MEMBER& m : members) {
    if (!table.empty()) table += ' ';
    table += dotted(m.address) + '/' + std::to_string(m.session) + '/' + role_letter(m.role);
    if (m.locked != 0) table += "/locked";
  }
  std::printf("lan t=%u own=%s session=%d role=%s alive-leader=%s members=%d wait=%d table=%s\n", lan.Now(),
              dotted(own.address).c_str(), own.session, role_name(own.role),
              ZEFNET_MissionLan_IsAliveLeader() ? "yes" : "no", ZEFNET_MissionLan_GetTeamPlayerNum(),
              ZEFNET_MissionLan_GetWaitTime(), table.c_str());
  // Output to a pipe or file is buffered in blocks; without the flush a script reading the lines
  // would get them late and in bunches.
  std::fflush(stdout);
}

}  // namespace

int lan_cabinet(const LanOptions& options) {
  CMissionLan* lan = Vetra_GetMissionLanCtrl();
  // Checked before the signal handlers and the game fields are touched, so this exit has nothing
  // to undo.
  if (lan == nullptr || lan->OwnRecord().in_use == 0) {
    std::printf("lan: this host has no IPv4 address to take part with (neither its name nor an adapter gives one)\n");
    return 1;
  }
  std::signal(SIGINT, on_stop_signal);
  std::signal(SIGTERM, on_stop_signal);

  // The game's side: LAN on, a mission played together, no card player,
  // 30 s of recruiting.  The poll thread, which runs the LAN's periodic
  // step and reads these fields, is paused while they are set.
  g_CardPoll.Stop();
  g_Global.lan_switch = 1;
  g_Global.player_data_mode = 1;
  g_Global.mission_multi = 1;
  g_Global.player_id = 0;
  g_Global.recruiting_time_limit = 30;
  g_CardPoll.SetClock(plat::system_clock());

  ZEFNET_MissionLan_InMissionMode();
  std::printf("lan: in mission mode on %s, port 30001\n", dotted(lan->OwnRecord().address).c_str());

  using std::chrono::steady_clock;
  const auto start = steady_clock::now();
  auto next = start;
  while (g_stop == 0) {
    // Tested before printing, so a limit of 3 normally gives lines at about 0, 1 and 2 s. Zero or
    // a negative number means no limit.
    if (options.seconds > 0 && steady_clock::now() - start >= std::chrono::seconds(options.seconds)) break;
    if (steady_clock::now() >= next) {
      print_view(*lan);
      // Counts from the planned time and not from now, so the delay of up to about 50 ms in each
      // round does not add up.
      next += std::chrono::seconds(1);
    }
    // Also bounds how long a stop signal goes unnoticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ZEFNET_MissionLan_OutMissionMode();
  std::printf("lan: left mission mode\n");
  return 0;
}

}  // namespace cabsim
