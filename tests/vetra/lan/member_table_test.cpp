// The member record's bytes, the member table's slots, the ordering rank and
// its walks, and the table's clock in virtual time.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>
#include <atomic>

#include "platform/manual_clock.h"
#include "vetra/lan/member_table.h"

namespace {

constexpr uint16_t kLanPort = 30001;
constexpr int kTickMs = 100;

LAN_MEMBER Heard(const plat::Ipv4Address& addr, uint32_t instance = 0) {
  LAN_MEMBER record;
  ClearLanMember(record);
  record.in_use = 1;
  record.address = MakeLanAddress(plat::Ipv4Endpoint{addr, kLanPort});
  record.instance = instance;
  return record;
}

plat::Ipv4Address Host(uint8_t last) { return {192, 168, 0, last}; }

const uint8_t* Bytes(const LAN_MEMBER& m) { return reinterpret_cast<const uint8_t*>(&m); }

// A table on a manual clock: time moves only when the test steps it.
class MemberTableTest : public ::testing::Test {
 protected:
  void Tick(int ticks) { ASSERT_TRUE(clock_.advance(ticks * kTickMs)); }

  plat::ManualClock clock_;
  CMemberTable table_{&clock_};
};

// ---- the record ------------------------------------------------------------

// The fields a peer reads, at their wire offsets and in their byte order.
TEST(LanMemberBytes, NumbersAreLittleEndianAndTheAddressIsASockaddr) {
  LAN_MEMBER m;
  ClearLanMember(m);
  m.address = MakeLanAddress(plat::Ipv4Endpoint{{192, 168, 0, 10}, kLanPort});
  m.last_heard = 0x01020304;
  m.emblem_id = 0x0A0B;
  m.battle_team = kLanNoTeam;
  m.drawn_team = kLanTeamDrawRequested;
  m.role = kLanRoleLeader;
  m.session_kind = kLanKindMission;
  const uint8_t* b = Bytes(m);

  struct Field {
    const char* what;
    size_t offset;
    std::vector<uint8_t> bytes;
  };
  const Field fields[] = {
      {"family", 4, {0x02, 0x00}},
      {"port 30001, network order", 6, {0x75, 0x31}},
      {"IPv4 address", 8, {192, 168, 0, 10}},
      {"address zero tail", 12, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"last heard", 20, {0x04, 0x03, 0x02, 0x01}},
      {"emblem id", 56, {0x0B, 0x0A}},
      {"battle team -1", 94, {0xFF, 0xFF}},
      {"drawn team 999", 132, {0xE7, 0x03}},
      {"role leader", 160, {1, 0, 0, 0}},
      {"session none", 164, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"kind mission", 168, {2, 0, 0, 0}},
      {"map choice none", 172, {0xFF}},
  };
  for (const Field& f : fields) {
    SCOPED_TRACE(f.what);
    EXPECT_EQ(std::vector<uint8_t>(b + f.offset, b + f.offset + f.bytes.size()), f.bytes);
  }
  const plat::Ipv4Endpoint back = LanEndpoint(m.address);
  EXPECT_EQ(back.addr, (plat::Ipv4Address{192, 168, 0, 10}));
  EXPECT_EQ(back.port, kLanPort);
}

TEST(LanMemberBytes, ClearedIsZeroButSessionAndMapChoice) {
  LAN_MEMBER m;
  std::memset(&m, 0xA5, sizeof m);
  ClearLanMember(m);
  for (size_t i = 0; i < sizeof m; ++i) {
    SCOPED_TRACE(i);
    const bool none_field = (i >= 164 && i < 168) || i == 172;
    EXPECT_EQ(Bytes(m)[i], none_field ? 0xFF : 0x00);
  }
}

TEST(LanMemberBytes, TextsAreCutToTheirFields) {
  LAN_MEMBER m;
  std::memset(&m, 'A', sizeof m);
  TerminateLanTexts(m);
  EXPECT_EQ(std::strlen(m.name), sizeof m.name - 1);
  EXPECT_EQ(std::strlen(m.battle_server_address), sizeof m.battle_server_address - 1);
  EXPECT_EQ(std::strlen(m.history_date), sizeof m.history_date - 1);
  // Nothing else is touched.
  EXPECT_EQ(m.character_id, 'A');
  EXPECT_EQ(m.versus_mvp_count, 'A');

  LAN_MEMBER written;
  ClearLanMember(written);
  std::strcpy(written.name, "ABC");
  std::strcpy(written.history_date, "2024-01-02 03:04:05");
  LAN_MEMBER terminated = written;
  TerminateLanTexts(terminated);
  EXPECT_EQ(std::memcmp(&terminated, &written, sizeof written), 0);
}

// ---- ordering key and rank -------------------------------------------------

// Ranks by table: the last octet weighs most, the instance number adds to
// the key, equal keys share a rank, and the sum wraps.
TEST_F(MemberTableTest, RanksCountTheSmallerKeys) {
  struct Member {
    plat::Ipv4Address addr;
    uint32_t instance;
    int32_t rank;
  };
  struct Case {
    const char* what;
    std::vector<Member> members;
  };
  const Case cases[] = {
      {"the greater last octet ranks higher", {{Host(10), 0, 1}, {Host(9), 0, 0}}},
      {"the last octet outweighs the first", {{{10, 0, 0, 2}, 0, 1}, {{192, 168, 0, 1}, 0, 0}}},
      {"the first octet weighs least", {{{10, 0, 0, 1}, 0, 0}, {{11, 0, 0, 1}, 0, 1}}},
      {"the instance number adds to the key", {{Host(9), 2, 1}, {{193, 168, 0, 9}, 0, 0}}},
      {"equal keys share a rank", {{Host(10), 0, 0}, {Host(9), 0x01000000, 0}, {Host(11), 0, 2}}},
      {"the key wraps", {{{255, 255, 255, 255}, 1, 0}, {{1, 0, 0, 0}, 0, 1}}},
      {"one member", {{Host(5), 0, 0}}},
      {"several", {{Host(7), 0, 2}, {Host(3), 0, 0}, {Host(200), 0, 3}, {Host(4), 0, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int i = 0; i < CMemberTable::kSlotCount; ++i) table_.RemoveMember(&table_.SlotAt(i));
    std::vector<LAN_MEMBER*> slots;
    for (const Member& m : c.members) {
      LAN_MEMBER* slot = table_.AddRecord(Heard(m.addr, m.instance));
      ASSERT_NE(slot, nullptr);
      slot->rank = 99;  // whatever the datagram claimed
      slots.push_back(slot);
    }
    table_.ComputeRanks();
    for (size_t i = 0; i < slots.size(); ++i) EXPECT_EQ(slots[i]->rank, c.members[i].rank) << "member " << i;
  }
}

// The walks list a session in descending rank, ties by the lowest slot.
TEST_F(MemberTableTest, WalksListASessionByDescendingRank) {
  struct Member {
    uint8_t last_octet;
    uint32_t instance;
    int32_t session;
  };
  // Slot order is the order added.  Session 1 holds octets 9, 30, 4 and 12;
  // in session 2, .7 with instance 2^24 has the key of .8: a tie.
  const Member members[] = {{9, 0, 1}, {30, 0, 1}, {50, 0, 0},          {8, 0, 2},
                            {4, 0, 1}, {12, 0, 1}, {7, 0x01000000u, 2}, {40, 0, kLanNoSession}};
  for (const Member& m : members) {
    LAN_MEMBER* slot = table_.AddRecord(Heard(Host(m.last_octet), m.instance));
    ASSERT_NE(slot, nullptr);
    slot->session = m.session;  // as a later datagram would set it
  }
  table_.ComputeRanks();

  struct Case {
    int32_t session;
    std::vector<uint8_t> order;  // last octets, highest first
  };
  // A tie goes to the lower slot, and the walk does not step to an equal
  // rank.
  const Case cases[] = {{1, {30, 12, 9, 4}}, {0, {50}}, {2, {8}}, {kLanNoSession, {40}}, {5, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.session);
    std::vector<uint8_t> order;
    for (LAN_MEMBER* m = table_.HighestOf(c.session); m != nullptr; m = table_.NextLowerOf(*m)) {
      order.push_back(m->address.ipv4[3]);
      ASSERT_LE(order.size(), std::size(members)) << "the walk does not end";
    }
    EXPECT_EQ(order, c.order);
  }
}

// ---- slots -------------------------------------------------------------------

// 32 cabinets fill the table; the 33rd is refused until a slot frees up,
// and then takes the lowest free slot.
TEST_F(MemberTableTest, ThirtyTwoSlotsRefuseTheThirtyThird) {
  for (int i = 0; i < CMemberTable::kSlotCount; ++i) {
    ASSERT_EQ(table_.AddRecord(Heard(Host(static_cast<uint8_t>(i + 1)))), &table_.SlotAt(i));
  }
  EXPECT_EQ(table_.Count(), CMemberTable::kSlotCount);
  const LAN_MEMBER late = Heard(Host(100));
  EXPECT_EQ(table_.AddRecord(late), nullptr);
  EXPECT_EQ(table_.AddMember(late.address), nullptr);
  EXPECT_EQ(table_.FindMember(late), nullptr);
  EXPECT_EQ(table_.Count(), CMemberTable::kSlotCount);

  ASSERT_TRUE(table_.RemoveMember(&table_.SlotAt(20)));
  ASSERT_TRUE(table_.RemoveMember(&table_.SlotAt(5)));
  EXPECT_EQ(table_.Count(), CMemberTable::kSlotCount - 2);
  int index = -1;
  EXPECT_EQ(table_.AddRecord(late), &table_.SlotAt(5));
  EXPECT_EQ(table_.FindMember(late, &index), &table_.SlotAt(5));
  EXPECT_EQ(index, 5);
  EXPECT_EQ(table_.Count(), CMemberTable::kSlotCount - 1);
}

// A cabinet heard for the first time shows no session and no leader's marks
// until its next datagram, whatever this one claimed, and is in use even
// when the datagram says it is not.
TEST_F(MemberTableTest, FirstHeardRecordShowsNoSessionYet) {
  Tick(7);
  LAN_MEMBER claim = Heard(Host(9));
  claim.in_use = 0;
  claim.session = 3;
  claim.session_kind = kLanKindMission;
  claim.role = kLanRoleLeader;
  claim.map_choice = 2;
  claim.server_active = 1;
  claim.mission_ready = 1;
  claim.last_heard = 123456;
  claim.player_id = 4410;
  std::memset(claim.name, 'N', sizeof claim.name);  // no NUL
  std::strcpy(claim.battle_server_address, "192.0.2.7");

  LAN_MEMBER* slot = table_.AddRecord(claim);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->in_use, 1);
  EXPECT_EQ(slot->session, kLanNoSession);
  EXPECT_EQ(slot->map_choice, kLanNoMapChoice);
  EXPECT_EQ(slot->server_active, 0);
  EXPECT_EQ(slot->mission_ready, 0);
  EXPECT_EQ(slot->last_heard, 7u);
  // The rest is the datagram's, the name cut to its field.
  EXPECT_EQ(slot->role, kLanRoleLeader);
  EXPECT_EQ(slot->session_kind, kLanKindMission);
  EXPECT_EQ(slot->player_id, 4410u);
  EXPECT_EQ(std::string(slot->name), std::string(12, 'N'));
  EXPECT_STREQ(slot->battle_server_address, "192.0.2.7");
  EXPECT_EQ(table_.Count(), 1);
}

TEST_F(MemberTableTest, OwnEntryIsClearedAndHeardNow) {
  Tick(3);
  // A slot freed earlier holds nothing of its former member.
  LAN_MEMBER* former = table_.AddRecord(Heard(Host(1)));
  former->player_id = 77;
  ASSERT_TRUE(table_.RemoveMember(former));

  const LAN_ADDRESS own = MakeLanAddress(plat::Ipv4Endpoint{Host(20), kLanPort});
  LAN_MEMBER* slot = table_.AddMember(own);
  ASSERT_EQ(slot, &table_.SlotAt(0));
  LAN_MEMBER expected;
  ClearLanMember(expected);
  expected.in_use = 1;
  expected.address = own;
  expected.last_heard = 3;
  EXPECT_EQ(std::memcmp(slot, &expected, sizeof expected), 0);
  EXPECT_EQ(table_.Count(), 1);
}

// A member is known by its IPv4 address and instance number alone.
TEST_F(MemberTableTest, FindMemberMatchesAddressAndInstance) {
  table_.AddRecord(Heard(Host(9)));
  table_.AddRecord(Heard(Host(9), 1));
  struct Case {
    const char* what;
    LAN_MEMBER probe;
    int index;  // -1: none
  };
  LAN_MEMBER other_port = Heard(Host(9));
  other_port.address.port[0] = 0x12;
  other_port.session = 5;
  other_port.player_id = 8;
  const Case cases[] = {
      {"same address and instance", Heard(Host(9)), 0},  {"another instance", Heard(Host(9), 1), 1},
      {"port and contents do not count", other_port, 0}, {"another address", Heard(Host(10)), -1},
      {"an instance nobody has", Heard(Host(9), 2), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int index = -1;
    LAN_MEMBER* found = table_.FindMember(c.probe, &index);
    EXPECT_EQ(found, c.index < 0 ? nullptr : &table_.SlotAt(c.index));
    if (c.index >= 0) {
      EXPECT_EQ(index, c.index);
    }
  }
}

// Removing frees and counts once: a free slot or a foreign record is not
// removed again, so the count cannot drift.
TEST_F(MemberTableTest, RemovingFreesTheSlotOnce) {
  LAN_MEMBER* slot = table_.AddRecord(Heard(Host(9)));
  slot->session = 2;
  slot->rank = 4;
  EXPECT_TRUE(table_.RemoveMember(slot));
  LAN_MEMBER cleared;
  ClearLanMember(cleared);
  EXPECT_EQ(std::memcmp(slot, &cleared, sizeof cleared), 0);
  EXPECT_EQ(table_.Count(), 0);

  EXPECT_FALSE(table_.RemoveMember(slot));
  LAN_MEMBER outside = Heard(Host(9));
  EXPECT_FALSE(table_.RemoveMember(&outside));
  EXPECT_FALSE(table_.RemoveMember(nullptr));
  EXPECT_EQ(table_.Count(), 0);
}

// ---- the clock ---------------------------------------------------------------

TEST_F(MemberTableTest, ClockTicksEveryHundredMilliseconds) {
  EXPECT_EQ(table_.Now(), 0u);
  ASSERT_TRUE(clock_.advance(99));
  EXPECT_EQ(table_.Now(), 0u);
  ASSERT_TRUE(clock_.advance(1));
  EXPECT_EQ(table_.Now(), 1u);
  ASSERT_TRUE(clock_.advance(3550));
  EXPECT_EQ(table_.Now(), 36u);
  LAN_MEMBER* slot = table_.AddRecord(Heard(Host(9)));
  EXPECT_EQ(slot->last_heard, 36u);
}

// ---- the receive thread ----------------------------------------------------

class CountingTable : public CMemberTable {
 public:
  using CMemberTable::CMemberTable;
  ~CountingTable() override { StopThread(); }
  int Run() override {
    runs.fetch_add(1);
    while (!StopRequested()) std::this_thread::yield();
    return 0;
  }
  std::atomic<int> runs{0};
};

TEST(MemberTableThread, RunsTheOverrideUntilAskedToStop) {
  plat::ManualClock clock;
  CountingTable table(&clock);
  EXPECT_FALSE(table.ThreadRunning());
  table.StartThread();
  table.StartThread();  // one thread at a time
  table.StopThread();
  EXPECT_FALSE(table.ThreadRunning());
  EXPECT_EQ(table.runs.load(), 1);
  // Started again after the join.
  table.StartThread();
  table.StopThread();
  EXPECT_EQ(table.runs.load(), 2);
}

}  // namespace
