// The mission LAN controller's handling of what the LAN brings: datagrams of
// any length and content from any address, its own broadcasts heard back,
// a full table, the first and the next datagram of a cabinet, and the
// receive thread's end at Close.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lan_cabinets.h"
#include "platform/manual_clock.h"
#include "sim/lan/sim_lan.h"
#include "vetra/lan/mission_lan.h"

namespace {

using lantest::CabinetAddress;

constexpr int kRecordLength = static_cast<int>(kLanMemberSize);

LAN_ADDRESS From(int n) { return MakeLanAddress(plat::Ipv4Endpoint{CabinetAddress(n), CUdpSocket::kLanPort}); }

// A record as a cabinet that is in a mission session sends it.
LAN_MEMBER SessionRecord(int n, int32_t session, uint32_t role) {
  LAN_MEMBER record;
  ClearLanMember(record);
  record.in_use = 1;
  record.address = From(n);
  record.player_id = 100 + n;
  std::snprintf(record.name, sizeof record.name, "CAB%d", n);
  record.character_id = 1;
  record.session = session;
  record.session_kind = kLanKindMission;
  record.role = role;
  return record;
}

const uint8_t* Bytes(const LAN_MEMBER& record) { return reinterpret_cast<const uint8_t*>(&record); }

bool TextsEndInTheirFields(const LAN_MEMBER& m) {
  return std::memchr(m.name, 0, sizeof m.name) != nullptr &&
         std::memchr(m.battle_server_address, 0, sizeof m.battle_server_address) != nullptr &&
         std::memchr(m.history_date, 0, sizeof m.history_date) != nullptr;
}

// One controller, cabinet 1, open on the simulated LAN; the test hands it
// datagrams directly, as its receive thread would.
class HandleDatagramTest : public lantest::LanCabinets {
 protected:
  void SetUp() override { AddCabinets(1); }
  CMissionLan& Lan() { return Cab(1).lan; }
  void Hear(int n, const LAN_MEMBER& record) { Lan().HandleDatagram(From(n), Bytes(record), kRecordLength); }
  void Hear(int n, const std::vector<uint8_t>& bytes) {
    Lan().HandleDatagram(From(n), bytes.data(), static_cast<int>(bytes.size()));
  }
};

// Only a datagram of exactly 200 bytes is a member record.
TEST_F(HandleDatagramTest, OnlyWholeRecordsCount) {
  const LAN_MEMBER record = SessionRecord(2, kLanNoSession, kLanRoleNone);
  for (const int length : {0, 1, 199, 201, 400, 2048}) {
    SCOPED_TRACE(length);
    std::vector<uint8_t> bytes(static_cast<size_t>(length), 0);
    if (!bytes.empty()) std::memcpy(bytes.data(), &record, std::min<size_t>(bytes.size(), sizeof record));
    Hear(2, bytes);
    EXPECT_EQ(Lan().MemberCount(), 1);
  }
  Lan().HandleDatagram(From(2), nullptr, kRecordLength);
  EXPECT_EQ(Lan().MemberCount(), 1);
  Hear(2, record);
  EXPECT_EQ(Lan().MemberCount(), 2);
}

// The cabinet's own broadcast, heard back, refreshes only its last-heard
// time: a datagram never rewrites the own record.
TEST_F(HandleDatagramTest, TheOwnBroadcastOnlyRefreshesTheOwnRecord) {
  Lan().InMissionMode();
  const LAN_MEMBER before = Lan().OwnRecord();
  LAN_MEMBER forged = SessionRecord(1, 7, kLanRoleMember);
  forged.locked = 1;
  Tick(5);
  Hear(1, forged);
  LAN_MEMBER after = Lan().OwnRecord();
  EXPECT_EQ(after.last_heard, Now());
  after.last_heard = before.last_heard;
  after.wait_ticks = before.wait_ticks;  // Update's, not the datagram's
  EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0);
  EXPECT_EQ(Lan().MemberCount(), 1);
}

// A cabinet heard for the first time shows no session until its next
// datagram; its rank is this table's, not the one it sent.
TEST_F(HandleDatagramTest, FirstHeardWithoutSessionThenAsSent) {
  LAN_MEMBER record = SessionRecord(2, 3, kLanRoleLeader);
  record.map_choice = 1;
  record.rank = 77;
  Hear(2, record);
  LAN_MEMBER stored = Lan().Members().at(1);
  EXPECT_EQ(stored.session, kLanNoSession);
  EXPECT_EQ(stored.map_choice, kLanNoMapChoice);
  EXPECT_EQ(stored.rank, 1);  // 192.0.2.2 above 192.0.2.1
  EXPECT_EQ(Lan().OwnRecord().rank, 0);
  Hear(2, record);
  stored = Lan().Members().at(1);
  EXPECT_EQ(stored.session, 3);
  EXPECT_EQ(stored.map_choice, 1);
  EXPECT_EQ(stored.rank, 1);
}

// A datagram's in-use byte cannot free a stored member, and the address
// inside a record cannot speak for another cabinet: the record is stored
// under the datagram's source.
TEST_F(HandleDatagramTest, ADatagramNeitherFreesNorImpersonates) {
  Hear(2, SessionRecord(2, kLanNoSession, kLanRoleNone));
  Hear(3, SessionRecord(3, kLanNoSession, kLanRoleNone));
  LAN_MEMBER hostile = SessionRecord(2, 5, kLanRoleLeader);
  hostile.in_use = 0;
  std::strcpy(hostile.name, "IMPOSTOR");
  Hear(3, hostile);  // sent by cabinet 3, claiming cabinet 2's address
  const std::vector<LAN_MEMBER> members = Lan().Members();
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(Lan().MemberCount(), 3);
  EXPECT_STREQ(members[1].name, "CAB2");
  EXPECT_EQ(members[1].session, kLanNoSession);
  EXPECT_STREQ(members[2].name, "IMPOSTOR");
  EXPECT_EQ(members[2].in_use, 1);
  EXPECT_EQ(members[2].address.ipv4[3], 3);
  // The count stays true: the members go by time-out, one by one.
  TickTo(Now() + 36);
  EXPECT_EQ(Lan().MemberCount(), 1);
  EXPECT_EQ(Lan().Members().size(), 1u);
}

// Text fields without terminators end within their fields in the table
// and in the game's copy of a session member.
TEST_F(HandleDatagramTest, UnterminatedTextsStayInTheirFields) {
  Lan().InMissionMode();  // leader of session 0
  LAN_MEMBER record = SessionRecord(2, 0, kLanRoleMember);
  std::memset(record.name, 'N', sizeof record.name);
  std::memset(record.battle_server_address, 'B', sizeof record.battle_server_address);
  std::memset(record.history_date, 'D', sizeof record.history_date);
  Hear(2, record);
  Hear(2, record);
  const LAN_MEMBER stored = Lan().Members().at(1);
  EXPECT_TRUE(TextsEndInTheirFields(stored));
  EXPECT_EQ(std::string(stored.name), std::string(12, 'N'));
  const MEMBER_RECORD_MISSION& copy = Cab(1).game->mission_members[1];
  EXPECT_EQ(copy.player_id, 102);
  EXPECT_EQ(std::string(copy.player_name), std::string(12, 'N'));
  // A Shift_JIS lead byte at the end of the name is not cut in half.
  std::memset(record.name, 'N', sizeof record.name);
  record.name[11] = '\x82';
  Hear(2, record);
  EXPECT_EQ(std::string(Cab(1).game->mission_members[1].player_name), std::string(11, 'N'));
}

// A table of 32 refuses the 33rd cabinet; it is heard once a slot frees up.
TEST_F(HandleDatagramTest, AFullTableRefusesThe33rdUntilASlotFrees) {
  for (int n = 2; n <= 32; ++n) Hear(n, SessionRecord(n, kLanNoSession, kLanRoleNone));
  EXPECT_EQ(Lan().MemberCount(), 32);
  Hear(33, SessionRecord(33, kLanNoSession, kLanRoleNone));
  EXPECT_EQ(Lan().MemberCount(), 32);
  const uint32_t start = Now();
  TickTo(start + 20);
  for (int n = 2; n <= 31; ++n) Hear(n, SessionRecord(n, kLanNoSession, kLanRoleNone));  // not 32
  TickTo(start + 36);
  EXPECT_EQ(Lan().MemberCount(), 31);
  Hear(33, SessionRecord(33, kLanNoSession, kLanRoleNone));
  EXPECT_EQ(Lan().MemberCount(), 32);
  EXPECT_EQ(Lan().Members().back().address.ipv4[3], 33);
}

// Any bytes, any length, from any of 40 addresses (more than the table
// holds), while the cabinet is in a session, its steps run and it draws:
// no crash, no overflow (the sanitizer builds watch), and the table stays
// consistent.
TEST_F(HandleDatagramTest, GarbageKeepsTheTableConsistent) {
  Lan().InMissionMode();
  std::mt19937 random(12345);
  const LAN_MEMBER own_before = Lan().OwnRecord();
  for (int i = 0; i < 4000; ++i) {
    const int length = random() % 4 == 0 ? static_cast<int>(random() % 400) : kRecordLength;
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    if (length == kRecordLength && random() % 2 == 0) {
      // Plausible values in the fields the rules read, so that they run.
      LAN_MEMBER record;
      std::memcpy(&record, bytes.data(), sizeof record);
      record.session = static_cast<int32_t>(random() % 6) - 1;
      record.role = random() % 3;
      record.session_kind = 1 + random() % 2;
      record.locked = random() % 4 == 0;
      std::memcpy(bytes.data(), &record, sizeof record);
    }
    Hear(2 + static_cast<int>(random() % 40), bytes);
    if (i % 200 == 0) Tick();
    if (i % 50 == 0) {
      // The draws over whatever the table holds.
      Lan().LotMissionStage();
      Lan().RequestTeamDraw();
      Lan().IsTeamDrawDone();
      Lan().IsTeamDrawReceived();
      Lan().SetBattleMemberData();
      Lan().OpenMission();
    }
  }
  const std::vector<LAN_MEMBER> members = Lan().Members();
  EXPECT_EQ(static_cast<int>(members.size()), Lan().MemberCount());
  EXPECT_LE(members.size(), 32u);
  for (const LAN_MEMBER& m : members) EXPECT_TRUE(TextsEndInTheirFields(m));
  const LAN_MEMBER own = Lan().OwnRecord();
  EXPECT_EQ(std::memcmp(&own.address, &own_before.address, sizeof own.address), 0);
  EXPECT_EQ(own.in_use, 1);
  EXPECT_TRUE(own.session >= kLanNoSession && own.session < CMissionLan::kSessionCount);
}

// Datagrams handled on one thread while the card poll's step and the
// game's calls run on others, truly at once: the lockstep of the virtual
// ticks never lets them overlap, so only this shows a step or a datagram
// that forgets the lock (the TSan build reports the race).  Members come
// and go (time-outs), claim the own session, lock it and overflow it.
TEST(MissionLanThreads, DatagramsUpdateAndTheGameAtOnce) {
  lantest::Store store;
  store.AddCabinets(1);
  CMissionLan& lan = store.Cab(1).lan;
  lan.InMissionMode();
  std::atomic<bool> stop{false};
  std::atomic<int> handled{0};
  std::thread receiver([&] {
    std::mt19937 random(7);
    for (int i = 0; !stop.load() && i < 200000; ++i) {
      // A different crowd every 500 datagrams, so the others time out.
      const int n = 2 + (i / 500 % 4) * 8 + static_cast<int>(random() % 8);
      LAN_MEMBER record = SessionRecord(n, static_cast<int32_t>(random() % 3) - 1, 1 + random() % 2);
      record.locked = random() % 8 == 0;
      record.drawn_team = static_cast<int16_t>(random() % 2);
      lan.HandleDatagram(From(n), Bytes(record), kRecordLength);
      handled.fetch_add(1);
    }
  });
  std::thread game([&] {
    while (!stop.load()) {
      lan.IsFullMember();
      lan.GetTeamPlayerNum();
      lan.SetBattleMemberData();
      lan.LotMissionStage();
    }
  });
  for (int t = 0; t < 400 || handled.load() < 2000; ++t) store.Tick();
  stop.store(true);
  receiver.join();
  game.join();
  const std::vector<LAN_MEMBER> members = lan.Members();
  EXPECT_EQ(static_cast<int>(members.size()), lan.MemberCount());
  EXPECT_EQ(lan.OwnRecord().address.ipv4[3], 1);
}

// A network on which the host has no IPv4 address: no own record.  The
// cabinet still lists whom it hears; the game's operations do nothing.
class NoAddressNetwork : public plat::DatagramNetwork {
 public:
  explicit NoAddressNetwork(plat::DatagramNetwork& inner) : inner_(inner) {}
  plat::ClockThread enrol_receiver() override { return inner_.enrol_receiver(); }
  std::optional<plat::Ipv4Address> host_address() override { return std::nullopt; }

 protected:
  std::unique_ptr<plat::DatagramSocket> open_socket(int* os_error) override { return inner_.open_udp(os_error); }
  std::string subject() const override { return "no address"; }

 private:
  plat::DatagramNetwork& inner_;
};

TEST(MissionLanWithoutAddress, HearsOthersAndDoesNothingElse) {
  plat::ManualClock clock;
  lansim::SimLan lan(clock);
  NoAddressNetwork network(lan.AddHost(CabinetAddress(9)));
  auto game = std::make_unique<lantest::Game>();
  {
    CMissionLan controller(network, &clock, LanGameFields::Of(*game));
    controller.Open(0);
    EXPECT_EQ(controller.MemberCount(), 0);
    LAN_MEMBER record;
    ClearLanMember(record);
    controller.HandleDatagram(From(2), Bytes(record), kRecordLength);
    EXPECT_EQ(controller.MemberCount(), 1);
    controller.InMissionMode();
    EXPECT_FALSE(controller.IsLeader());
    EXPECT_EQ(controller.GetTeamPlayerNum(), 0);
    EXPECT_TRUE(controller.LockOwnSession());
    EXPECT_FALSE(controller.IsSkinSelectEnd());
    controller.Update();
    EXPECT_EQ(game->lan_member_count, 1);
    clock.release();
  }
}

// Close ends the receive thread within its slice, without a datagram to
// wake it (real time, the OS's way of waiting on the simulated LAN).
TEST(MissionLanClose, TheReceiveThreadEndsWithoutADatagram) {
  lansim::SimLan lan;
  auto game = std::make_unique<lantest::Game>();
  CMissionLan controller(lan.AddHost(CabinetAddress(1)), nullptr, LanGameFields::Of(*game));
  controller.Open(0);
  EXPECT_TRUE(controller.IsOpen());
  EXPECT_TRUE(controller.ThreadRunning());
  controller.Close();
  EXPECT_FALSE(controller.ThreadRunning());
  EXPECT_FALSE(controller.IsOpen());
  // Opened again, it keeps its one own record.
  controller.Open(0);
  EXPECT_EQ(controller.MemberCount(), 1);
  controller.Close();
}

}  // namespace
