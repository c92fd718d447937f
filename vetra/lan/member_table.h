// CMemberTable: the 32 slots of the mission LAN member table, the mission LAN
// clock, and the receive thread's start and stop.  Base of CMissionLan.
//
// Every cabinet keeps one such table of the cabinets it hears (its own entry
// included) and decides sessions from it alone; cabinets that hold the same
// table reach the same decisions.  The ordering key and the rank computed
// from it decide leadership and draw order:
//
//   key(m)  = the 4 address bytes read as a little-endian number, plus the
//             instance number, mod 2^32 (192.168.0.10 > 192.168.0.9)
//   rank(m) = the number of members in use whose key is smaller
//
// Threads: the slots, the count and the ranks are shared by the receive
// thread, the card poll thread and the game's threads; the owner (CMissionLan)
// guards them with its one lock, and every call below that reads or writes
// them MUST be made under it.  The clock and the stop flag are atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "platform/clock.h"
#include "vetra/lan/lan_member.h"
#include "vetra/lan/session_rules.h"
#include "vetra/lan/tick_counter.h"

class CMemberTable {
 public:
  static constexpr int kSlotCount = kLanSlotCount;

  // Clears the slots and starts the clock at one tick per 100 ms.  clock:
  // null for the platform's periodic timer, else the clock the ticks follow
  // (see CTickTimer).  Should the timer not start, the clock stands still.
  // ticking kStepped: the clock is not started, and only TickClock().Advance
  // moves it (no thread at all).
  enum class Ticking { kRunning, kStepped };
  explicit CMemberTable(plat::Clock* clock = nullptr, Ticking ticking = Ticking::kRunning);
  // Stops the clock.  The receive thread MUST have been stopped and joined
  // by the derived class (StopThread): Run is the derived class's.
  virtual ~CMemberTable();
  CMemberTable(const CMemberTable&) = delete;
  CMemberTable& operator=(const CMemberTable&) = delete;

  // Body of the receive thread; returns when StopRequested() holds.  The
  // base has nothing to receive and returns at once.
  virtual int Run() { return 0; }
  // Debug hook after the membership changes; nothing in this system.
  virtual void Print() {}

  // Clears the stop request and starts the receive thread (running Run).
  // Does nothing while a thread started before has not been joined.  part:
  // the thread's part in the steps of a clock, when its socket waits on one
  // (plat::DatagramNetwork::enrol_receiver); it ends with the thread.
  void StartThread(plat::ClockThread part = plat::ClockThread());
  // Asks Run to end.
  void RequestStop() { stop_.store(true); }
  bool StopRequested() const { return stop_.load(); }
  // RequestStop, then waits until the receive thread has ended.  Not from
  // the receive thread.  Nothing when no thread was started.  At process
  // exit, where the OS has ended the thread, lets it go without waiting.
  void StopThread();
  // The receive thread runs: started and Run not yet returned.
  bool ThreadRunning() const { return thread_running_.load(); }

  // The own entry: the first free slot, cleared, in use, with the address
  // and now as last heard.  null when all 32 slots are in use.
  LAN_MEMBER* AddMember(const LAN_ADDRESS& address);
  // A cabinet heard for the first time: the first free slot gets the whole
  // record, with its texts terminated, then no session, no map choice, no
  // server active, no mission ready, in use, last heard now (the session
  // shows with the member's next datagram).  null when the table is full.
  LAN_MEMBER* AddRecord(const LAN_MEMBER& record);
  // The first slot in use with the record's IPv4 address and instance
  // number, and its index when index is given; null when there is none.
  LAN_MEMBER* FindMember(const LAN_MEMBER& record, int* index = nullptr);
  // Frees a slot of this table that is in use: cleared, count - 1.  false
  // for a free slot or a pointer that is not one of the slots.
  bool RemoveMember(LAN_MEMBER* slot);

  // The slots as one table value, for the session rules (session_rules.h).
  LanSlots& Slots() { return slots_; }
  const LanSlots& Slots() const { return slots_; }
  LAN_MEMBER& SlotAt(int index) { return slots_[index]; }
  const LAN_MEMBER& SlotAt(int index) const { return slots_[index]; }
  int IndexOf(const LAN_MEMBER* slot) const;
  int Count() const { return count_; }

  // The tick count of the mission LAN clock.
  uint32_t Now() const { return clock_->Now(); }
  CTickCounter& TickClock() { return *clock_; }

  // Every slot in use gets rank = the number of slots in use with a smaller
  // ordering key.
  void ComputeRanks();
  // The first slot in use of the session with the greatest rank; null when
  // the session has no member.
  LAN_MEMBER* HighestOf(int32_t session) { return lanrules::HighestOf(slots_, session); }
  // Of the slots in use in the member's session, the first with the
  // greatest rank below the member's rank; null when none ranks lower.
  LAN_MEMBER* NextLowerOf(const LAN_MEMBER& member) { return lanrules::NextLowerOf(slots_, member); }

 private:
  void ReceiveMain(plat::ClockThread part);

  std::atomic<bool> stop_{false};
  std::atomic<bool> thread_running_{false};
  std::thread thread_;
  std::unique_ptr<CTickCounter> clock_;
  int count_ = 0;
  LanSlots slots_;
};
