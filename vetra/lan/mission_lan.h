// CMissionLan: play between the cabinets of one store over the LAN, without
// a server.
//
// Every cabinet broadcasts its own member record (LAN_MEMBER) about once a
// second and stores what it hears in its member table (CMemberTable).  There
// is no request and no answer: each cabinet decides its own role and session
// from its table, writes the decision into its own record, and the next
// broadcast spreads it.  Conflicting decisions are repaired by rules that
// every cabinet applies to its own table, each changing only its own record
// (join, fix leaders, fix overflow, kind clash, lock spread: functions of
// the table alone, in session_rules.h; this class runs them under its lock
// and carries out the mode changes they ask for).
//
// Sessions: numbers 0..31, kind 1 (battle, up to 8 members) or 2 (mission,
// up to 4).  The leader of s is the first slot (lowest index) of s with role
// 1; a session without one takes nobody.
//
// Time is the LAN clock's tick (100 ms).  Update, on the card poll thread
// every 16 ms, broadcasts the own record every 11 ticks (while the game's
// LAN switch is on), drops members not heard for 36 ticks and writes the
// recruiting countdowns into the game module.  The receive thread stores
// each datagram and runs the repair rules.
//
// The collaborators come from the constructor: the network (the OS's, or a
// simulated store LAN), the clock (the platform's periodic timer, or a test's
// manual clock) and the game module's fields (LanGameFields).  The library's one controller,
// g_MissionLan, uses the OS's network, the periodic timer and g_Global.
//
// Threads: the member table, the own record, the controller's fields and
// the game module fields it writes are one state under one lock (mutex_).
// Every public method takes it (the game's operations through WithOwn,
// WithLeader and Locked); the methods named ...Locked MUST be called with
// it held.  The blocking receive happens outside it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/datagram.h"
#include "vetra.h"
#include "vetra/lan/lan_game_fields.h"
#include "vetra/lan/member_table.h"
#include "vetra/lan/session_rules.h"
#include "vetra/lan/udp_socket.h"

class CMissionLan : public CMemberTable, public CLanDatagramHandler {
 public:
  // Broadcast interval: a broadcast goes out when more than this many ticks
  // have passed since the last one, so every 11 ticks.
  static constexpr uint32_t kBroadcastIntervalTicks = 10;
  // A member not heard for more than this many ticks is dropped (after 36).
  static constexpr uint32_t kMemberTimeoutTicks = 35;
  static constexpr int kSessionCount = lanrules::kSessionCount;  // session numbers 0..31
  static constexpr int kMissionCapacity = lanrules::kMissionCapacity;
  static constexpr int kBattleCapacity = lanrules::kBattleCapacity;
  static constexpr int kGameMissionMembers = 4;  // the game's mission member records
  // The receive thread's slice: how long one receive waits (ms) before it
  // looks at the stop request again, and how long it pauses after a
  // receive that failed at once.
  static constexpr int kReceiveSliceMs = 100;
  // The game's seconds-left fields before any recruiting (construction,
  // InMissionMode).
  static constexpr float kNoCountdownSeconds = 99.0f;
  static constexpr uint32_t kNoCardPlayerId = 1;

  // Fetches a card player's mission record from the lobby server into the
  // record (the service controller's Vetra_RequestUser_Mission).  Called
  // under the lock: it MUST only start the work, not wait for it, and MUST
  // NOT call back into this controller.
  using MissionRecordRequest = std::function<void(int player_id, MEMBER_RECORD_MISSION* record)>;

  // The library's controller: the OS's network, the periodic timer, the
  // game module's g_Global.
  CMissionLan();
  // clock: null for the platform's periodic timer (and real time), else the
  // clock the ticks follow and the receive thread waits on.  game: the
  // fields of the game module's object (or a test's stand-in).
  CMissionLan(plat::DatagramNetwork& network, plat::Clock* clock, const LanGameFields& game);
  // A controller without any thread, for a harness that drives
  // HandleDatagram and Update itself (the LAN datagram fuzz target): the
  // LAN clock moves only by TickClock().Advance, and Open starts no receive
  // thread.
  struct Unthreaded {};
  CMissionLan(Unthreaded, plat::DatagramNetwork& network, const LanGameFields& game);
  // Closes (the receive thread is joined).
  ~CMissionLan() override;

  // Makes the cabinet visible: the send socket, the own record (the host's
  // address, port 30001) and the receive thread.  The argument is not used.
  // Opening an open controller does nothing.
  void Open(int unused);
  // Stops broadcasting at once and ends the receive thread (within one
  // receive slice; joined here).  The own record stays in the table.
  void Close();
  bool IsOpen() const { return open_.load(); }
  // The periodic step: own record refreshed, mission counts copied, the
  // broadcast when due, time-outs, wait times and recruiting.
  void Update();

  // The receive thread's body: binds port 30001 and hands every datagram to
  // HandleDatagram until the stop request.
  int Run() override;
  // One datagram from the LAN (outside input: any length, any bytes, any
  // sender).  Only records of exactly 200 bytes count.
  void HandleDatagram(const LAN_ADDRESS& from, const uint8_t* bytes, int length) override;

  void SetMissionRecordRequest(MissionRecordRequest request);
  // Runs write with the lock held: for the reader of a mission record on
  // another thread (the service controller's worker that fills the record
  // the request above named), whose writes the LAN would otherwise copy
  // half done.  write MUST NOT call into this controller.
  void WriteUnderLock(const std::function<void()>& write);

  // ---- The game's operations (the ZEFNET_MissionLan_* exports) ----------
  // Without an own record (before Open, or when the host has no address)
  // they do nothing and answer false or 0.
  void InMissionMode();
  void OutMissionMode();
  void InBattleMode();   // nothing while the game's LAN battle field is 0
  void OutBattleMode();  // likewise
  void SetPlayerDataNoCard();
  // Locks the own session (leader and own record); an idle cabinet has
  // none and stays unlocked.  Always true.
  bool LockOwnSession();

  bool IsLeader();
  bool IsAliveLeader();
  bool IsFullMember();
  int GetTeamPlayerNum();
  int GetWaitTime();  // the leader's seconds in its mode
  // The leader's IPv4 address, network order; false (nothing written)
  // without a leader or a buffer.
  bool GetLeaderAddress(unsigned char* address);
  bool IsSessionError();
  void ResetSessionError();

  bool IsSkinSelectEnd();
  void SetMapAndDifficulty(int map, int difficulty);
  bool IsMissionSelectEnd();
  bool SetMissionReady();
  bool IsMissionReady();
  void FinishMissionMovie();
  bool IsFinishMissionMovie();
  void ClearClientList();
  void PrintMember();
  // The stage vote: the mission group and index the session's map and
  // difficulty choices elect.
  void LotMissionStage();
  // Unlocks the missions any session member has cleared, or whose
  // predecessor in its group it has; the first of each group always.
  void OpenMission();

  void SetBattleTeam(int team);
  int GetBattleTeamPlayerNum(int team);
  // At most 31 characters of address into the leader's record.
  void SetBattleServer(const char* address, int port);
  // The leader's address text (32 bytes with the terminator) and port.
  void GetBattleServer(char* address, int* port);
  bool SetServerActivate();
  bool IsServerActive();
  // The team draw: the own record asks for it; once every member asks,
  // each cabinet draws the same teams from the session's wishes; once every
  // member has published its drawn team, the teams hold.
  void RequestTeamDraw();
  bool IsTeamDrawDone();
  bool IsTeamDrawReceived();
  // The game's battle line-up: the session's members in their teams'
  // places, computer players in the others.
  void SetBattleMemberData();

  // ---- For tests and the cabinet simulator: copies under the lock -------
  // The own record; a cleared record when there is none.
  LAN_MEMBER OwnRecord();
  // The slots in use, in slot order.
  std::vector<LAN_MEMBER> Members();
  int MemberCount();

 protected:
  // The lock every operation runs under.
  std::mutex& Mutex() { return mutex_; }

 private:
  // ---- The game's operations, written once: each takes the lock and runs
  // its body on the record it works on, or answers `none` without one -------
  // The own record.
  template <typename Result, typename Body>
  Result WithOwn(Result none, Body body) {
    std::lock_guard<std::mutex> lock(mutex_);
    return own_ != nullptr ? body(*own_) : none;
  }
  template <typename Body>
  void WithOwn(Body body) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (own_ != nullptr) body(*own_);
  }
  // The leader of the own session.
  template <typename Result, typename Body>
  Result WithLeader(Result none, Body body) {
    std::lock_guard<std::mutex> lock(mutex_);
    LAN_MEMBER* leader = OwnLeaderLocked();
    return leader != nullptr ? body(*leader) : none;
  }
  template <typename Body>
  void WithLeader(Body body) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (LAN_MEMBER* leader = OwnLeaderLocked()) body(*leader);
  }
  // Neither: the controller's own fields.
  template <typename Body>
  auto Locked(Body body) {
    std::lock_guard<std::mutex> lock(mutex_);
    return body();
  }
  // No slot of the own session answers pred (the caller holds the lock and
  // has an own record).
  template <typename Pred>
  bool NoOwnSessionMemberLocked(Pred pred) const {
    for (const LAN_MEMBER& slot : Slots()) {
      if (IsOwnSessionMemberLocked(slot) && pred(slot)) return false;
    }
    return true;
  }

  // ---- The repair rules carried out; the caller holds the lock -----------
  void FixOverflowLocked();
  void ApplyMemberUpdateRulesLocked(const LAN_MEMBER& member);
  // What a rule asks of this cabinet when its record must go: leave the
  // session of the kind, enter the mode again, without the card's identity.
  void MoveOutLocked(uint32_t kind);
  void CopyMemberToGameLocked(const LAN_MEMBER& member);
  int SlotOfLocked(const LAN_MEMBER& member);
  // The slots the game's session queries look at: those in the own
  // session, or without a session when the own record has none.
  bool IsOwnSessionMemberLocked(const LAN_MEMBER& slot) const;
  // The leader of the own session; null without an own session or leader.
  LAN_MEMBER* OwnLeaderLocked();

  void InMissionModeLocked();
  void OutMissionModeLocked();
  void InBattleModeLocked();
  void OutBattleModeLocked();
  void ClearPhaseFieldsLocked();
  void SetPlayerDataLocked(int player_id);
  void SetPlayerDataNoCardLocked();
  void ClearClientListLocked();

  // The draws' seed: from the leader's record of the own session.
  uint32_t LeaderSeedLocked();
  void TeamDrawLocked();

  // Update's steps after the broadcast.
  void CopyMissionCountsLocked();
  void UpdateRecruitingLocked(uint32_t kind);

  plat::DatagramNetwork& network_;
  plat::Clock& clock_;                // what the receive thread pauses on
  const bool receive_thread_ = true;  // Open starts one (all but Unthreaded)
  LanGameFields game_;
  MissionRecordRequest request_mission_record_;

  std::mutex mutex_;
  // Guarded by mutex_:
  std::unique_ptr<CUdpSocket> send_socket_;  // none before Open and after Close
  LAN_MEMBER* own_ = nullptr;                // a slot of the table; none before Open
  LAN_ADDRESS own_address_{};
  uint32_t instance_ = 0;  // the receive port is 30001 + instance
  uint32_t last_broadcast_ = 0;
  bool in_mission_mode_ = false;
  bool session_error_ = false;

  std::atomic<bool> open_{false};
};

// The library's mission LAN controller.
extern CMissionLan g_MissionLan;
