// The service controller's end while the mission LAN still hears the store.
//
// The LAN's receive thread starts commands of its own: a repair move (a
// kind clash, an overflowing session) enters mission mode again, and a card
// player's mission record is then read through Vetra_RequestUser_Mission.
// The controller's end must stop that thread before it joins its workers,
// and refuse any start from then on: a worker started behind the join would
// run on an object on its way out.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "sim/lan/sim_lan.h"
#include "tests/vetra/lan/lan_game.h"
#include "vetra/core/vetra.h"
#include "vetra/lan/lan_member.h"
#include "game/gamecab.h"
#include "vetra/lan/mission_lan.h"
#include "vetra/lan/udp_socket.h"

namespace {

constexpr plat::Ipv4Address kOwnHost{192, 0, 2, 1};
constexpr plat::Ipv4Address kPeerHost{192, 0, 2, 2};
constexpr int kCardPlayer = 4242;

// A repair move the test lets happen once, while it watches: the mission
// record request the LAN makes under its lock, held until the controller's
// end has begun, then handed to the controller.
class RepairDuringTheEnd {
 public:
  void Arm(CVetra* controller) {
    std::lock_guard<std::mutex> lock(mutex_);
    controller_ = controller;
  }
  // The LAN's request (on its receive thread, under its lock).
  void Request(int player_id, MEMBER_RECORD_MISSION* record) {
    CVetra* controller;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      controller = controller_;
      if (controller == nullptr) return;  // not armed: the test's own mode entry
      controller_ = nullptr;
      entered_ = true;
      changed_.notify_all();
    }
    // The end sets its mark first thing; it cannot get past closing the LAN
    // while this thread holds the LAN's lock.
    while (!controller->IsStopping()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    controller->RequestUserMission(player_id, record);
    std::lock_guard<std::mutex> lock(mutex_);
    started_worker_ = controller->IsBusy();
    state_ = controller->GetState();
    error_ = controller->GetError();
    done_ = true;
    changed_.notify_all();
  }
  void WaitUntilEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return entered_; });
  }
  bool done() {
    std::lock_guard<std::mutex> lock(mutex_);
    return done_;
  }
  bool started_worker() {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_worker_;
  }
  int32_t state() {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
  }
  int32_t error() {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  CVetra* controller_ = nullptr;
  bool entered_ = false;
  bool done_ = false;
  bool started_worker_ = false;
  int32_t state_ = 0;
  int32_t error_ = 0;
};

TEST(ControllerEnd, ARepairMoveOfTheLanDuringTheEndStartsNoWorker) {
  lansim::SimLan store;  // real time: the receive thread sees its stop within a slice
  lantest::Game game;
  game.lan_switch = 1;
  game.player_data_mode = 1;  // mission
  game.player_id = kCardPlayer;
  CMissionLan mission(store.AddHost(kOwnHost), nullptr, LanGameFields::Of(game));
  RepairDuringTheEnd repair;
  mission.SetMissionRecordRequest(
      [&repair](int player_id, MEMBER_RECORD_MISSION* record) { repair.Request(player_id, record); });
  auto controller = std::make_unique<CVetra>(mission, VetraGameFields::Of(g_Global));  // opens the LAN
  ASSERT_TRUE(mission.IsOpen());
  mission.InMissionMode();
  const LAN_MEMBER own = mission.OwnRecord();
  ASSERT_EQ(own.session_kind, kLanKindMission);

  // Another cabinet's battle member in the own mission session's number:
  // heard again once listed, it makes the own record give way and enter
  // mission mode again, which asks for the card player's record.
  LAN_MEMBER peer;
  ClearLanMember(peer);
  peer.in_use = 1;
  peer.player_id = CMissionLan::kNoCardPlayerId;
  peer.role = kLanRoleMember;
  peer.session = own.session;
  peer.session_kind = kLanKindBattle;
  peer.in_battle_mode = 1;
  auto socket = store.AddHost(kPeerHost).open_udp();
  ASSERT_NE(socket, nullptr);
  ASSERT_TRUE(socket->bind(0));
  const plat::Ipv4Endpoint own_port{kOwnHost, CUdpSocket::kLanPort};
  // Until the receive thread, started by the opening, holds its port and
  // has listed the peer.
  while (mission.MemberCount() < 2) {
    ASSERT_EQ(socket->send_to(own_port, &peer, sizeof peer), static_cast<int>(sizeof peer));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  repair.Arm(controller.get());
  ASSERT_EQ(socket->send_to(own_port, &peer, sizeof peer), static_cast<int>(sizeof peer));
  repair.WaitUntilEntered();

  controller.reset();  // the end, while the repair move holds the LAN
  ASSERT_TRUE(repair.done());
  EXPECT_FALSE(repair.started_worker());
  // Refused where the game looks for an outcome.
  EXPECT_EQ(repair.state(), VETRA_STATE_FAILED);
  EXPECT_EQ(repair.error(), VETRA_ERROR_COMMUNICATION);
  EXPECT_FALSE(mission.IsOpen());
}

}  // namespace
