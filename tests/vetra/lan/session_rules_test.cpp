// The session rules on table values: each case is the member table as rows
// {session, kind, role, rank, locked}, the rule applied, and the rows it
// must leave.  Only the rows a case names are in use; the rest are free.
#include "vetra/lan/session_rules.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// Short names keep a table row on one line. The tests share one path: rows become a slot table
// through TableOf, a rule from lanrules edits or queries that table in place, and RowsOf reads the
// leading slots back for comparison with the expected rows. Row i sits in slot i throughout, so
// the order in which a case writes its rows decides which record plays the own cabinet. No state
// passes from one case to the next, because each builds its own table.
constexpr uint32_t B = kLanKindBattle;
constexpr uint32_t M = kLanKindMission;
constexpr uint32_t kNone = kLanRoleNone;
constexpr uint32_t kLead = kLanRoleLeader;
constexpr uint32_t kMemb = kLanRoleMember;
constexpr int32_t kNo = kLanNoSession;

// Holds just the fields the cases compare. Rows are written as brace lists, so the field order
// here is the order of the numbers in each table. A new field also has to be added to the
// equality, the printer, TableOf and RowsOf, or a difference in it goes unnoticed.
struct Row {
  int32_t session;
  uint32_t kind;
  uint32_t role;
  int32_t rank;
  uint32_t locked;
  bool operator==(const Row& o) const {
    return session == o.session && kind == o.kind && role == o.role && rank == o.rank && locked == o.locked;
  }
};

// gtest finds this operator through Row's namespace and uses it to print the rows of a failed
// comparison in readable form.
std::ostream& operator<<(std::ostream& out, const Row& r) {
  return out << "{" << r.session << ", kind " << r.kind << ", role " << r.role << ", rank " << r.rank << ", locked "
             << r.locked << "}";
}

// The rows must fit in the table. Slots past the last row stay as ClearLanMember leaves them.
LanSlots TableOf(const std::vector<Row>& rows) {
  LanSlots slots;
  // Clearing comes first, so that the fields a Row doesn't carry start out the same in each case.
  for (LAN_MEMBER& slot : slots) ClearLanMember(slot);
  for (size_t i = 0; i < rows.size(); ++i) {
    LAN_MEMBER& slot = slots[i];
    slot.in_use = 1;
    // Gives each row its own address: row 0 ends in 1, row 1 in 2.
    slot.address.ipv4[3] = static_cast<uint8_t>(i + 1);
    slot.session = rows[i].session;
    slot.session_kind = rows[i].kind;
    slot.role = rows[i].role;
    slot.rank = rows[i].rank;
    slot.locked = rows[i].locked;
  }
  return slots;
}

// Reads slots by position and doesn't look at in_use. Callers pass the length of the expected
// list, so changes in slots beyond it are not compared.
std::vector<Row> RowsOf(const LanSlots& slots, size_t count) {
  std::vector<Row> rows;
  for (size_t i = 0; i < count; ++i) {
    const LAN_MEMBER& s = slots[i];
    rows.push_back({s.session, s.session_kind, s.role, s.rank, s.locked});
  }
  return rows;
}

// n rows of one session: a leader of rank 0, members of ranks 1..n-1.
std::vector<Row> Session(int32_t session, uint32_t kind, int n, int first_rank = 0) {
  std::vector<Row> rows;
  for (int i = 0; i < n; ++i) rows.push_back({session, kind, i == 0 ? kLead : kMemb, first_rank + i, 0});
  return rows;
}

// Takes the left side by value, so a shared list such as `five` could be extended without changing
// it. The right side's rows land in the later slots, which is how a case puts the joining cabinet
// last.
std::vector<Row> operator+(std::vector<Row> a, const std::vector<Row>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A cabinet in no session: no role, kind 0 and no lock. Only its rank matters to the cases.
std::vector<Row> Idle(int32_t rank) { return {{kNo, 0, kNone, rank, 0}}; }

// ---- join and leave ----------------------------------------------------------

// The last row is the cabinet that joins.
struct JoinCase {
  const char* name;
  std::vector<Row> before;
  uint32_t kind;
  int32_t joined;  // the session returned
  // Has as many rows as `before`, since joining rewrites the cabinet's own slot and moves no
  // record.
  std::vector<Row> after;
};

// The cases expect a fixed order of choices: a cabinet with a role stays put, otherwise it takes
// the lowest-numbered joinable session of the kind, otherwise it founds one under the lowest
// unused number. With 0, 1 and 3 in use and none joinable, it founds 2. The join that reaches
// capacity locks two records only: a rank 7 cabinet joining three mission members makes four, so
// the leader and rank 7 become locked while ranks 1 and 2 stay at 0.
TEST(SessionRules, JoinSession) {
  const JoinCase cases[] = {
      {"alone it founds session 0", Idle(0), M, 0, {{0, M, kLead, 0, 0}}},
      {"a mission session with room takes it", Session(0, M, 2) + Idle(5), M, 0,
       Session(0, M, 2) + std::vector<Row>{{0, M, kMemb, 5, 0}}},
      {"the fourth mission member locks leader and itself", Session(0, M, 3) + Idle(7), M, 0,
       std::vector<Row>{{0, M, kLead, 0, 1}, {0, M, kMemb, 1, 0}, {0, M, kMemb, 2, 0}, {0, M, kMemb, 7, 1}}},
      {"the eighth battle member locks", Session(0, B, 7) + Idle(9), B, 0,
       std::vector<Row>{{0, B, kLead, 0, 1},
                        {0, B, kMemb, 1, 0},
                        {0, B, kMemb, 2, 0},
                        {0, B, kMemb, 3, 0},
                        {0, B, kMemb, 4, 0},
                        {0, B, kMemb, 5, 0},
                        {0, B, kMemb, 6, 0},
                        {0, B, kMemb, 9, 1}}},
      {"a locked session takes nobody: found the next free number",
       std::vector<Row>{{0, M, kLead, 0, 1}, {0, M, kMemb, 1, 1}} + Idle(2), M, 1,
       std::vector<Row>{{0, M, kLead, 0, 1}, {0, M, kMemb, 1, 1}, {1, M, kLead, 2, 0}}},
      {"a session of the other kind takes nobody", Session(0, B, 2) + Idle(3), M, 1,
       Session(0, B, 2) + std::vector<Row>{{1, M, kLead, 3, 0}}},
      {"a full session takes nobody", Session(0, M, 4) + Idle(4), M, 1,
       Session(0, M, 4) + std::vector<Row>{{1, M, kLead, 4, 0}}},
      {"a session without a leader takes nobody and keeps its number", std::vector<Row>{{0, M, kMemb, 0, 0}} + Idle(1),
       M, 1, std::vector<Row>{{0, M, kMemb, 0, 0}, {1, M, kLead, 1, 0}}},
      {"the leader's kind decides, not a member's",
       std::vector<Row>{{0, B, kLead, 0, 0}, {0, M, kMemb, 1, 0}} + Idle(2), M, 1,
       std::vector<Row>{{0, B, kLead, 0, 0}, {0, M, kMemb, 1, 0}, {1, M, kLead, 2, 0}}},
      {"a leader of an unknown kind has no room", std::vector<Row>{{0, 7, kLead, 0, 0}} + Idle(1), M, 1,
       std::vector<Row>{{0, 7, kLead, 0, 0}, {1, M, kLead, 1, 0}}},
      {"the lowest joinable number first", Session(2, M, 1) + Session(1, M, 1, 1) + Idle(5), M, 1,
       Session(2, M, 1) + Session(1, M, 1, 1) + std::vector<Row>{{1, M, kMemb, 5, 0}}},
      {"founding skips numbers in use, even by a lone member",
       std::vector<Row>{{0, B, kLead, 0, 1}, {1, M, kMemb, 1, 0}, {3, M, kLead, 2, 1}} + Idle(3), M, 2,
       std::vector<Row>{{0, B, kLead, 0, 1}, {1, M, kMemb, 1, 0}, {3, M, kLead, 2, 1}, {2, M, kLead, 3, 0}}},
      {"a member with a role stays where it is", Session(0, M, 1) + std::vector<Row>{{4, B, kMemb, 3, 0}}, M, 4,
       Session(0, M, 1) + std::vector<Row>{{4, B, kMemb, 3, 0}}},
  };
  for (const JoinCase& c : cases) {
    // The checks sit on the same lines for all cases, so the trace is what tells which case
    // failed.
    SCOPED_TRACE(c.name);
    LanSlots slots = TableOf(c.before);
    // A reference into the table, not a copy, so the rule's changes show when the rows are read
    // back. `before` must not be empty, or the index would wrap around.
    LAN_MEMBER& own = slots[c.before.size() - 1];
    EXPECT_EQ(lanrules::JoinSession(slots, own, c.kind), c.joined);
    EXPECT_EQ(RowsOf(slots, c.after.size()), c.after);
  }
}

// The last row is the cabinet that leaves.
struct LeaveCase {
  const char* name;
  std::vector<Row> before;
  // False when the cabinet had no role. The rows must then be unchanged, its lock included.
  bool left;
  std::vector<Row> after;
};

// Leaving clears the session, role and lock of the record but keeps its kind and rank: {0, M,
// kMemb, 2, 1} becomes {kNo, M, kNone, 2, 0}. Only the leader is unlocked along with it; the other
// member keeps its lock of 1. When the leader itself goes, no member is promoted.
TEST(SessionRules, LeaveSession) {
  const LeaveCase cases[] = {
      {"a member unlocks the leader in this table",
       std::vector<Row>{{0, M, kLead, 0, 1}, {0, M, kMemb, 1, 1}, {0, M, kMemb, 2, 1}}, true,
       std::vector<Row>{{0, M, kLead, 0, 0}, {0, M, kMemb, 1, 1}, {kNo, M, kNone, 2, 0}}},
      {"a leader leaves its session leaderless", std::vector<Row>{{0, M, kMemb, 1, 0}, {0, M, kLead, 0, 1}}, true,
       std::vector<Row>{{0, M, kMemb, 1, 0}, {kNo, M, kNone, 0, 0}}},
      {"a record without a role has nothing to leave", std::vector<Row>{{0, M, kLead, 0, 1}, {kNo, 0, kNone, 1, 1}},
       false, std::vector<Row>{{0, M, kLead, 0, 1}, {kNo, 0, kNone, 1, 1}}},
  };
  for (const LeaveCase& c : cases) {
    SCOPED_TRACE(c.name);
    LanSlots slots = TableOf(c.before);
    EXPECT_EQ(lanrules::LeaveSession(slots, slots[c.before.size() - 1]), c.left);
    EXPECT_EQ(RowsOf(slots, c.after.size()), c.after);
  }
}

// The last row locks; the first leader of its session locks with it.
TEST(SessionRules, LockClosesTheSessionsFirstLeader) {
  // Slot 0 leads another session and slot 1 is no leader, so the search has to pass both and stop
  // at slot 2. The second leader of session 0, in slot 3, must stay unlocked.
  LanSlots slots = TableOf(
      {{1, M, kLead, 3, 0}, {0, M, kMemb, 0, 0}, {0, M, kLead, 1, 0}, {0, M, kLead, 4, 0}, {0, M, kMemb, 2, 0}});
  lanrules::Lock(slots, slots[4]);
  EXPECT_EQ(
      RowsOf(slots, 5),
      (std::vector<Row>{
          {1, M, kLead, 3, 0}, {0, M, kMemb, 0, 0}, {0, M, kLead, 1, 1}, {0, M, kLead, 4, 0}, {0, M, kMemb, 2, 1}}));
}

// ---- session queries ------------------------------------------------------------

TEST(SessionRules, CapacityFullnessAndJoinability) {
  struct Case {
    const char* name;
    std::vector<Row> rows;
    int32_t session;
    // Comes from the leader's kind: 4 for a mission, 8 for a battle, and 0 without a leader of a
    // known kind.
    int capacity;
    // Not the opposite of joinable. A session of capacity 0 is not full, and neither is a locked
    // one with room, yet nobody can join either.
    bool full;
    // The session number found, or -1 for none. Session 0 is a valid answer, so a result must not
    // be tested as true or false.
    int joinable_mission;
    int joinable_battle;
  };
  const Case cases[] = {
      {"mission with room", Session(0, M, 3), 0, 4, false, 0, -1},
      {"mission full", Session(0, M, 4), 0, 4, true, -1, -1},
      {"battle with room", Session(0, B, 7), 0, 8, false, -1, 0},
      {"battle over capacity", Session(0, B, 9), 0, 8, true, -1, -1},
      {"locked with room", std::vector<Row>{{0, M, kLead, 0, 1}}, 0, 4, false, -1, -1},
      {"no leader", std::vector<Row>{{0, M, kMemb, 0, 0}}, 0, 0, false, -1, -1},
      {"an unknown kind", std::vector<Row>{{0, 3, kLead, 0, 0}}, 0, 0, false, -1, -1},
      {"nobody", Idle(0), 0, 0, false, -1, -1},
      {"no session is never one", std::vector<Row>{{kNo, M, kLead, 0, 0}}, kNo, 0, false, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LanSlots slots = TableOf(c.rows);
    EXPECT_EQ(lanrules::Capacity(slots, c.session), c.capacity);
    EXPECT_EQ(lanrules::IsFull(slots, c.session), c.full);
    // Both kinds are asked of each table, which also shows that a session with room is not offered
    // to the other kind.
    EXPECT_EQ(lanrules::FindJoinable(slots, M), c.joinable_mission);
    EXPECT_EQ(lanrules::FindJoinable(slots, B), c.joinable_battle);
  }
}

// A free slot that still says session 0 (a datagram's bytes) is no member.
TEST(SessionRules, FreeSlotsNeverCount) {
  LanSlots slots = TableOf(Session(0, M, 1));
  // Written straight into the slot, without setting in_use as TableOf does. The slot looks like a
  // second mission leader of session 0 in all but that flag, so a query that skipped the flag
  // would count 2 members.
  slots[5].session = 0;
  slots[5].role = kLanRoleLeader;
  slots[5].session_kind = kLanKindMission;
  EXPECT_EQ(lanrules::MembersOf(slots, 0), 1);
  // Compares pointers, so the answer has to be the record in slot 0 itself and not merely one with
  // equal fields.
  EXPECT_EQ(lanrules::LeaderOf(slots, 0), &slots[0]);
  EXPECT_EQ(lanrules::HighestOf(slots, 0), &slots[0]);
}

// ---- the repair rules --------------------------------------------------------------

struct RepairCase {
  const char* name;
  std::vector<Row> before;
  std::vector<Row> after;
};

// A leader steps down only for an unlocked leader of the same number and kind with a smaller rank.
// With ranks 2, 5 and 1, both 2 and 5 become members and 1 stays. The comparison is strict, so
// leaders of equal rank both remain.
TEST(SessionRules, FixLeaders) {
  const RepairCase cases[] = {
      {"two leaders of one session: the greater rank steps down",
       std::vector<Row>{{0, M, kLead, 1, 0}, {0, M, kLead, 0, 0}},
       std::vector<Row>{{0, M, kMemb, 1, 0}, {0, M, kLead, 0, 0}}},
      {"three leaders: only the smallest rank stays",
       std::vector<Row>{{0, B, kLead, 2, 0}, {0, B, kLead, 5, 0}, {0, B, kLead, 1, 0}},
       std::vector<Row>{{0, B, kMemb, 2, 0}, {0, B, kMemb, 5, 0}, {0, B, kLead, 1, 0}}},
      {"a locked leader is never demoted and demotes nobody",
       std::vector<Row>{{0, M, kLead, 3, 1}, {0, M, kLead, 0, 0}, {0, M, kLead, 1, 1}},
       std::vector<Row>{{0, M, kLead, 3, 1}, {0, M, kLead, 0, 0}, {0, M, kLead, 1, 1}}},
      {"other kinds and other numbers keep their leaders",
       std::vector<Row>{{0, M, kLead, 1, 0}, {0, B, kLead, 0, 0}, {1, M, kLead, 2, 0}},
       std::vector<Row>{{0, M, kLead, 1, 0}, {0, B, kLead, 0, 0}, {1, M, kLead, 2, 0}}},
      {"members are left alone", std::vector<Row>{{0, M, kMemb, 0, 0}, {0, M, kLead, 1, 0}},
       std::vector<Row>{{0, M, kMemb, 0, 0}, {0, M, kLead, 1, 0}}},
      {"equal ranks both stay", std::vector<Row>{{0, M, kLead, 1, 0}, {0, M, kLead, 1, 0}},
       std::vector<Row>{{0, M, kLead, 1, 0}, {0, M, kLead, 1, 0}}},
  };
  for (const RepairCase& c : cases) {
    SCOPED_TRACE(c.name);
    LanSlots slots = TableOf(c.before);
    // Takes no own record: one call repairs the whole table, so all the rows of a case are checked
    // after it.
    lanrules::FixLeaders(slots);
    EXPECT_EQ(RowsOf(slots, c.after.size()), c.after);
  }
}

// FixOverflow on the cabinet of row `own`: the kind it must move out of,
// and the rows once it has (left, then joined the mode again).
struct OverflowCase {
  const char* name;
  std::vector<Row> before;
  // Index into `before`. Unlike in the join and leave cases, the own cabinet need not be the last
  // row.
  size_t own;
  // The kind doubles as the yes-or-no answer, which works because neither session kind is 0.
  uint32_t move;  // 0: stays
  std::vector<Row> after;
};

TEST(SessionRules, FixOverflow) {
  // Five in one mission session, ranks 0 (leader) .. 4.
  const std::vector<Row> five = Session(0, M, 5);
  // Of the members that are not leader, only the one of highest rank moves, so cabinets applying
  // the rule to the same table pick the same one. In the first case five exceed four and rank 4
  // goes; the four left still fill session 0, so it founds session 1. The last case ends the same
  // way: the leader is unlocked, but session 0 remains full.
  const OverflowCase cases[] = {
      {"the highest-ranked member moves", five, 4, M, Session(0, M, 4) + std::vector<Row>{{1, M, kLead, 4, 0}}},
      {"nobody else moves", five, 3, 0, five},
      {"nor the leader", five, 0, 0, five},
      {"a leader of higher rank is passed over",
       std::vector<Row>{
           {0, M, kMemb, 0, 0}, {0, M, kMemb, 1, 0}, {0, M, kMemb, 2, 0}, {0, M, kMemb, 3, 0}, {0, M, kLead, 4, 0}},
       3, M,
       std::vector<Row>{
           {0, M, kMemb, 0, 0}, {0, M, kMemb, 1, 0}, {0, M, kMemb, 2, 0}, {1, M, kLead, 3, 0}, {0, M, kLead, 4, 0}}},
      {"four is no overflow", Session(0, M, 4), 3, 0, Session(0, M, 4)},
      {"nine in a battle session: the highest moves", Session(0, B, 9), 8, B,
       Session(0, B, 8) + std::vector<Row>{{1, B, kLead, 8, 0}}},
      {"eight battle members are no overflow", Session(0, B, 8), 7, 0, Session(0, B, 8)},
      {"a session without a leader is never resolved",
       std::vector<Row>{
           {0, M, kMemb, 0, 0}, {0, M, kMemb, 1, 0}, {0, M, kMemb, 2, 0}, {0, M, kMemb, 3, 0}, {0, M, kMemb, 4, 0}},
       4, 0,
       std::vector<Row>{
           {0, M, kMemb, 0, 0}, {0, M, kMemb, 1, 0}, {0, M, kMemb, 2, 0}, {0, M, kMemb, 3, 0}, {0, M, kMemb, 4, 0}}},
      {"the mover joins a session with room rather than found one", Session(0, M, 5) + Session(1, M, 2, 5), 4, M,
       Session(0, M, 4) + std::vector<Row>{{1, M, kMemb, 4, 0}} + Session(1, M, 2, 5)},
      {"a locked overflowing session unlocks its leader as the mover leaves",
       std::vector<Row>{
           {0, M, kLead, 0, 1}, {0, M, kMemb, 1, 1}, {0, M, kMemb, 2, 1}, {0, M, kMemb, 3, 1}, {0, M, kMemb, 4, 1}},
       4, M,
       std::vector<Row>{
           {0, M, kLead, 0, 0}, {0, M, kMemb, 1, 1}, {0, M, kMemb, 2, 1}, {0, M, kMemb, 3, 1}, {1, M, kLead, 4, 0}}},
  };
  for (const OverflowCase& c : cases) {
    SCOPED_TRACE(c.name);
    LanSlots slots = TableOf(c.before);
    LAN_MEMBER& own = slots[c.own];
    const uint32_t move = lanrules::OverflowMove(slots, own);
    EXPECT_EQ(move, c.move);
    // When the answer is 0 neither step runs, so the comparison below also shows that asking
    // changed nothing.
    if (move != 0) {
      // Must come before the join, because JoinSession leaves a cabinet that still has a role
      // where it is.
      lanrules::LeaveSession(slots, own);
      lanrules::JoinSession(slots, own, move);
    }
    // The mover keeps its slot when its session changes. That is why the case that joins session 1
    // expects the rank 4 row ahead of that session's older members.
    EXPECT_EQ(RowsOf(slots, c.after.size()), c.after);
  }
}

// The member-update rules: the own record (first row) hears a stored
// member (second row).
struct HeardCase {
  const char* name;
  Row own;
  Row heard;
  bool clash;       // the own record must move out of its mission session
  uint32_t locked;  // the own record's lock after the lock spread
};

// The clash is one-sided: a mission record gives way to a battle member with the same number,
// never the reverse. If two such cabinets hear each other, just one of them moves. Two records
// without a session share kNo but count as strangers, so there is neither a clash nor a spread of
// the lock.
TEST(SessionRules, KindClashAndLockSpread) {
  const HeardCase cases[] = {
      {"a battle member in the own mission number", {0, M, kMemb, 0, 0}, {0, B, kLead, 1, 0}, true, 0},
      {"a mission member in the own battle number: battle stays", {0, B, kLead, 0, 0}, {0, M, kLead, 1, 0}, false, 0},
      {"another number", {0, M, kLead, 0, 0}, {1, B, kLead, 1, 1}, false, 0},
      {"the same kind", {0, M, kLead, 0, 0}, {0, M, kMemb, 1, 0}, false, 0},
      {"no own session", {kNo, M, kNone, 0, 0}, {kNo, B, kNone, 1, 1}, false, 0},
      {"a locked member of the own session", {0, M, kLead, 0, 0}, {0, M, kMemb, 1, 1}, false, 1},
      {"a locked member of another session", {0, M, kLead, 0, 0}, {2, M, kLead, 1, 1}, false, 0},
      {"a lock is never taken back", {0, M, kLead, 0, 1}, {0, M, kMemb, 1, 0}, false, 1},
  };
  for (const HeardCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Slot 0 is the own record and slot 1 the heard one, and both calls below take them in that
    // order.
    LanSlots slots = TableOf({c.own, c.heard});
    EXPECT_EQ(lanrules::KindClash(slots[0], slots[1]), c.clash);
    lanrules::SpreadLock(slots[0], slots[1]);
    EXPECT_EQ(slots[0].locked, c.locked);
    // The lock spreads one way, from the heard record to the own one, so the stored member must
    // come out as it went in.
    EXPECT_EQ(slots[1].locked, c.heard.locked);
  }
}

}  // namespace
