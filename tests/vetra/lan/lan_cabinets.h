// Cabinets on a simulated store LAN in virtual time, for the mission LAN
// controller's tests.
//
// Each cabinet is a CMissionLan on its own host of one lansim::SimLan (at
// 192.0.2.n) with a game state of its own; every controller's clock is one
// plat::ManualClock.  Tick() is one tick of the LAN clock: every tick
// counter counts one, each running cabinet's card poll step (Update) runs
// once, and half a tick later every datagram those steps sent has arrived
// and been handled.  So the steps of one tick never race the receive
// threads, every step sees the broadcasts of the ticks before its own, and
// a test that looks after TickTo(t) sees the broadcasts of tick t too.
// Broadcasts go out at ticks 11, 22, 33, ... on every cabinet alike.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "game/gamecab.h"
#include "platform/manual_clock.h"
#include "sim/lan/sim_lan.h"
#include "tests/vetra/lan/lan_game.h"
#include "vetra/lan/mission_lan.h"

namespace lantest {

inline plat::Ipv4Address CabinetAddress(int n) { return {192, 0, 2, static_cast<uint8_t>(n)}; }

struct Cabinet {
  Cabinet(lansim::SimLan& lan, plat::ManualClock& clock, int n)
      : number(n),
        game(std::make_unique<Game>()),
        lan(lan.AddHost(CabinetAddress(n)), &clock, LanGameFields::Of(*game)) {
    game->lan_switch = 1;
    game->lan_battle = 1;
    game->player_data_mode = 1;
    game->recruiting_time_limit = 30;
    // The lobby is not part of these tests: record who was asked for.
    this->lan.SetMissionRecordRequest([this](int player_id, MEMBER_RECORD_MISSION*) {
      requests.fetch_add(1);
      last_request.store(player_id);
    });
  }

  int number;
  std::unique_ptr<Game> game;  // before lan: the controller writes into it from its constructor
  CMissionLan lan;
  bool running = true;  // false: its card poll step no longer runs (a cabinet switched off)
  std::atomic<int> requests{0};
  std::atomic<int> last_request{0};
};

// A store: its LAN, its clock and its cabinets.
class Store {
 public:
  Store() = default;
  virtual ~Store() {
    // The receive threads wait their slices on the clock, which nobody
    // steps any more.
    clock_.release();
    cabinets_.clear();
  }

  // How long a datagram travels: half a tick (ms).
  static constexpr int kTravelMs = static_cast<int>(CTickCounter::kTickMs) / 2;

  // Cabinets 1..count, opened at the start; their receive threads wait on
  // their ports.  Half a tick later the first Tick() begins.
  void AddCabinets(int count) {
    ASSERT_EQ(clock_.now_ms(), 0);
    lan_.SetDelay(kTravelMs);
    for (int i = 0; i < count; ++i) {
      const int n = static_cast<int>(cabinets_.size()) + 1;
      cabinets_.push_back(std::make_unique<Cabinet>(lan_, clock_, n));
      cabinets_.back()->lan.Open(0);
    }
    ASSERT_TRUE(clock_.advance(kTravelMs));
  }

  Cabinet& Cab(int n) { return *cabinets_.at(static_cast<size_t>(n - 1)); }

  void Tick(int ticks = 1) {
    for (int t = 0; t < ticks; ++t) {
      ASSERT_TRUE(clock_.advance(static_cast<int>(CTickCounter::kTickMs) - kTravelMs));
      for (auto& cabinet : cabinets_) {
        if (cabinet->running) cabinet->lan.Update();
      }
      ASSERT_TRUE(clock_.advance(kTravelMs));
    }
  }
  // Ticks until the LAN clock reads tick.
  void TickTo(uint32_t tick) {
    const uint32_t now = Now();
    ASSERT_LE(now, tick);
    Tick(static_cast<int>(tick - now));
  }
  uint32_t Now() { return cabinets_.at(0)->lan.Now(); }

  plat::ManualClock clock_;
  lansim::SimLan lan_{clock_};
  std::vector<std::unique_ptr<Cabinet>> cabinets_;
};

class LanCabinets : public ::testing::Test, public Store {};

}  // namespace lantest
