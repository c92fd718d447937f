// Datagrams from the store LAN into the mission LAN controller: any bytes,
// any length, from any of 40 addresses (the own one among them, more
// cabinets than the table holds), mixed with the game's mode changes, the
// draws and the card poll step, so that the session rules run on whatever
// was stored.
//
// The controller runs without threads (CMissionLan::Unthreaded): each
// datagram goes straight into HandleDatagram, the LAN clock moves by hand,
// and its broadcasts go to a network that takes them and delivers nothing.
// An input starts no thread and opens no socket.
//
// The input is a list of steps.  Each step begins with two bytes: the
// sender (0..39: cabinet 192.0.2.1 to .40; 192.0.2.1 is the controller's
// own address) and what to do:
//   0x00-0x6F  a datagram of exactly 200 bytes (a member record) follows;
//   0x70-0xEF  a datagram of (op - 0x70) * 17 bytes follows (0 to 2159,
//              beyond the receive buffer's 2048);
//   0xF0-0xFF  no datagram: a game operation, a draw or ticks of the clock.
// A datagram shorter than the input left is cut to what is left.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/datagram.h"
#include "tests/vetra/lan/lan_game.h"
#include "vetra/lan/lan_game_fields.h"
#include "vetra/lan/mission_lan.h"

namespace {

// The store LAN as far as this cabinet's sends go: every send is taken,
// nothing ever arrives.
class SinkSocket : public plat::DatagramSocket {
 public:
  bool bind(uint16_t) override { return true; }
  bool set_broadcast(bool) override { return true; }
  std::optional<plat::Ipv4Endpoint> local_endpoint() override { return std::nullopt; }
  int send_to(const plat::Ipv4Endpoint&, const void*, size_t len) override { return static_cast<int>(len); }
  int recv_from(void*, size_t, plat::Ipv4Endpoint*) override { return -1; }
  plat::WaitResult wait_readable(int) override { return plat::WaitResult::timed_out; }
  int last_error() const override { return 0; }
};

class SinkNetwork : public plat::DatagramNetwork {
 public:
  std::optional<plat::Ipv4Address> host_address() override { return plat::Ipv4Address{192, 0, 2, 1}; }

 protected:
  std::unique_ptr<plat::DatagramSocket> open_socket(int*) override { return std::make_unique<SinkSocket>(); }
  std::string subject() const override { return "fuzz"; }
};

// The game's side: LAN on, a mission played together by a player without a
// card, battles on the LAN, 30 s of recruiting.
struct Game : lantest::Game {
  Game() {
    lan_switch = 1;
    mission_multi = 1;
    lan_battle = 1;
    player_data_mode = 1;
    std::strcpy(player_name, "FUZZ");
    character_id = 1;
    recruiting_time_limit = 30;
  }
};

void Operate(CMissionLan& lan, uint8_t op) {
  switch (op & 0x0F) {
    case 0: lan.InMissionMode(); break;
    case 1: lan.OutMissionMode(); break;
    case 2: lan.InBattleMode(); break;
    case 3: lan.OutBattleMode(); break;
    case 4: lan.LockOwnSession(); break;
    case 5: lan.SetPlayerDataNoCard(); break;
    case 6: lan.SetMapAndDifficulty(op, op); break;
    case 7: {
      unsigned char address[4];
      char server[32];
      int port = 0;
      lan.GetLeaderAddress(address);
      lan.GetBattleServer(server, &port);
      lan.IsFullMember();
      lan.IsSkinSelectEnd();
      lan.IsMissionSelectEnd();
      lan.IsFinishMissionMovie();
      lan.GetBattleTeamPlayerNum(op);
      break;
    }
    case 8: lan.SetBattleServer("192.0.2.200", 27015); break;
    case 9: lan.PrintMember(); break;
    case 10:
      lan.LotMissionStage();
      lan.OpenMission();
      break;
    case 11:
      lan.SetBattleTeam(op >> 6);
      lan.RequestTeamDraw();
      lan.IsTeamDrawDone();
      lan.IsTeamDrawReceived();
      break;
    case 12: lan.SetBattleMemberData(); break;
    default:  // a few ticks, each with the card poll step
      for (int t = 0; t < (op & 0x0F) - 12; ++t) {
        lan.TickClock().Advance(7);
        lan.Update();
      }
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SinkNetwork network;
  Game game;
  CMissionLan lan(CMissionLan::Unthreaded{}, network, LanGameFields::Of(game));
  lan.Open(0);
  size_t at = 0;
  while (at + 2 <= size) {
    const uint8_t sender = static_cast<uint8_t>(data[at] % 40 + 1);
    const uint8_t op = data[at + 1];
    at += 2;
    if (op >= 0xF0) {
      Operate(lan, op);
      continue;
    }
    const size_t wanted = op < 0x70 ? kLanMemberSize : static_cast<size_t>(op - 0x70) * 17;
    const size_t length = std::min(wanted, size - at);
    // A copy of exactly the datagram's length, so that a read past it is
    // caught.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[length]);
    if (length > 0) std::memcpy(bytes.get(), data + at, length);
    at += length;
    lan.HandleDatagram(MakeLanAddress(plat::Ipv4Endpoint{{192, 0, 2, sender}, CUdpSocket::kLanPort}), bytes.get(),
                       static_cast<int>(length));
  }
  lan.Update();
  // The table's invariants, whatever was heard: the own record stays, the
  // count is the slots in use.
  const std::vector<LAN_MEMBER> members = lan.Members();
  if (members.empty() || static_cast<int>(members.size()) != lan.MemberCount()) __builtin_trap();
  return 0;
}
