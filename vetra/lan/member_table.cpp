/*
 * Keeps a fixed array of member slots and a count that moves only when a slot is taken or freed.
 * Slots stay in place, so a pointer to one holds until that slot is freed, and freed slots are
 * reused from the front. A receive thread started here runs the derived class's Run until the stop
 * flag is raised. Nothing here takes a lock, and ranks change only when ComputeRanks is called
 * after the membership has changed.
 */
#include "vetra/lan/member_table.h"

#include <cstring>
#include <utility>

#include "platform/module.h"

// ---- LAN_MEMBER helpers ----------------------------------------------------

void ClearLanMember(LAN_MEMBER& member) {
  std::memset(&member, 0, sizeof member);
  // Session and map choice have their own values for none, so they are set after the zero fill.
  member.session = kLanNoSession;
  member.map_choice = kLanNoMapChoice;
}

// Cuts a text that fills its whole field by one byte; a shorter one is unchanged.
void TerminateLanTexts(LAN_MEMBER& member) {
  member.name[sizeof member.name - 1] = '\0';
  member.battle_server_address[sizeof member.battle_server_address - 1] = '\0';
  member.history_date[sizeof member.history_date - 1] = '\0';
}

LAN_ADDRESS MakeLanAddress(const plat::Ipv4Endpoint& endpoint) {
  LAN_ADDRESS address;
  // Bytes not set below go out as zeros, since the whole record is broadcast as raw memory.
  std::memset(&address, 0, sizeof address);
  address.family = kLanAddressFamilyIpv4;
  // High byte first: port 50000 (0xC350) is stored as 195, 80.
  address.port[0] = static_cast<uint8_t>(endpoint.port >> 8);
  address.port[1] = static_cast<uint8_t>(endpoint.port & 0xFF);
  std::memcpy(address.ipv4, endpoint.addr.data(), sizeof address.ipv4);
  return address;
}

plat::Ipv4Endpoint LanEndpoint(const LAN_ADDRESS& address) {
  plat::Ipv4Endpoint endpoint;
  std::memcpy(endpoint.addr.data(), address.ipv4, sizeof address.ipv4);
  endpoint.port = static_cast<uint16_t>(address.port[0] << 8 | address.port[1]);
  return endpoint;
}

uint32_t LanOrderingKey(const LAN_MEMBER& member) {
  const uint8_t* a = member.address.ipv4;
  const uint32_t address = uint32_t{a[0]} | uint32_t{a[1]} << 8 | uint32_t{a[2]} << 16 | uint32_t{a[3]} << 24;
  return address + member.instance;  // unsigned: wraps mod 2^32
}

// ---- CMemberTable ------------------------------------------------------------

CMemberTable::CMemberTable(plat::Clock* clock, Ticking ticking) : clock_(std::make_unique<CTickCounter>(clock)) {
  for (LAN_MEMBER& slot : slots_) ClearLanMember(slot);
  if (ticking == Ticking::kRunning) clock_->Start(CTickCounter::kTickMs);
}

CMemberTable::~CMemberTable() {
  // Run belongs to the derived class, which is gone by now; a thread still
  // running here is the derived class's fault, and joining it is the least
  // harm.
  StopThread();
  clock_.reset();
}

void CMemberTable::StartThread(plat::ClockThread part) {
  // A thread whose Run has already returned is still joinable, so a restart needs StopThread
  // first.
  if (thread_.joinable()) return;
  // Both flags are set before the thread exists: a stop left from the last run would end Run at
  // once, and a later store of true could overwrite the false of a Run that returned quickly.
  stop_.store(false);
  thread_running_.store(true);
  thread_ = std::thread(&CMemberTable::ReceiveMain, this, std::move(part));
}

void CMemberTable::ReceiveMain(plat::ClockThread part) {
  part.attach();
  Run();
  thread_running_.store(false);
}

void CMemberTable::StopThread() {
  RequestStop();
  if (!thread_.joinable()) return;
  // At process exit the OS has ended the thread already: joining or
  // detaching it could wait for ever (platform/module.h).  Let it go.
  if (plat::process_is_exiting()) {
    plat::forget_thread_at_exit(thread_);
    return;
  }
  thread_.join();
}

LAN_MEMBER* CMemberTable::AddMember(const LAN_ADDRESS& address) {
  for (LAN_MEMBER& slot : slots_) {
    if (slot.in_use) continue;
    ClearLanMember(slot);
    slot.in_use = 1;
    slot.address = address;
    slot.last_heard = Now();
    ++count_;
    return &slot;
  }
  return nullptr;
}

LAN_MEMBER* CMemberTable::AddRecord(const LAN_MEMBER& record) {
  for (LAN_MEMBER& slot : slots_) {
    if (slot.in_use) continue;
    std::memcpy(&slot, &record, sizeof slot);
    // These fixes must follow the copy, which overwrites the whole slot, in_use included.
    TerminateLanTexts(slot);
    slot.session = kLanNoSession;
    slot.map_choice = kLanNoMapChoice;
    slot.server_active = 0;
    slot.mission_ready = 0;
    slot.in_use = 1;
    slot.last_heard = Now();
    ++count_;
    return &slot;
  }
  return nullptr;
}

// The port is not compared; programs sharing one address differ by instance.
LAN_MEMBER* CMemberTable::FindMember(const LAN_MEMBER& record, int* index) {
  for (int i = 0; i < kSlotCount; ++i) {
    LAN_MEMBER& slot = slots_[i];
    if (!slot.in_use || slot.instance != record.instance) continue;
    if (std::memcmp(slot.address.ipv4, record.address.ipv4, sizeof slot.address.ipv4) != 0) continue;
    if (index != nullptr) *index = i;
    return &slot;
  }
  return nullptr;
}

int CMemberTable::IndexOf(const LAN_MEMBER* slot) const {
  for (int i = 0; i < kSlotCount; ++i) {
    if (slot == &slots_[i]) return i;
  }
  return -1;
}

bool CMemberTable::RemoveMember(LAN_MEMBER* slot) {
  // A free slot is not counted: freeing it again would make the count drift.
  const int index = IndexOf(slot);
  // The index is tested first, so slots_ is never read at -1.
  if (index < 0 || !slots_[index].in_use) return false;
  ClearLanMember(slots_[index]);
  --count_;
  return true;
}

// Equal keys share a rank and leave a gap: keys 5, 5, 9 get ranks 0, 0, 2.
void CMemberTable::ComputeRanks() {
  for (LAN_MEMBER& slot : slots_) {
    if (!slot.in_use) continue;
    const uint32_t key = LanOrderingKey(slot);
    int32_t rank = 0;
    for (const LAN_MEMBER& other : slots_) {
      if (other.in_use && LanOrderingKey(other) < key) ++rank;
    }
    slot.rank = rank;
  }
}
