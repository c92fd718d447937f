// CMissionLan's transport: opening and closing, the periodic Update, the
// receive thread and the storing of a datagram.  The session rules that run
// on the stored records are in mission_session.cpp.
#include "vetra/lan/mission_lan.h"

#include <cstring>
#include <utility>

#include "game/gamecab.h"
#include "platform/lifetime.h"
#include "platform/module.h"

CMissionLan::CMissionLan() : CMissionLan(plat::os_datagram_network(), nullptr, LanGameFields::Of(g_Global)) {}

namespace {

// The table's clock starts a thread, and the receive thread reaches the
// platform's state (sockets, clocks): that state is made before the first
// thread, so it is complete before this object and outlives it.
plat::Clock* WithSharedState(plat::Clock* clock) {
  plat::construct_shared_state();
  return clock;
}

}  // namespace

CMissionLan::CMissionLan(plat::DatagramNetwork& network, plat::Clock* clock, const LanGameFields& game)
    : CMemberTable(WithSharedState(clock)),
      network_(network),
      clock_(clock != nullptr ? *clock : plat::system_clock()),
      game_(game),
      request_mission_record_(
          [](int player_id, MEMBER_RECORD_MISSION* record) { Vetra_RequestUser_Mission(player_id, record); }) {
  game_.mission_seconds_left = kNoCountdownSeconds;
}

CMissionLan::CMissionLan(Unthreaded, plat::DatagramNetwork& network, const LanGameFields& game)
    : CMemberTable(WithSharedState(nullptr), Ticking::kStepped),
      network_(network),
      clock_(plat::system_clock()),
      receive_thread_(false),
      game_(game) {
  game_.mission_seconds_left = kNoCountdownSeconds;
}

CMissionLan::~CMissionLan() { Close(); }

void CMissionLan::SetMissionRecordRequest(MissionRecordRequest request) {
  std::lock_guard<std::mutex> lock(mutex_);
  request_mission_record_ = std::move(request);
}

void CMissionLan::WriteUnderLock(const std::function<void()>& write) {
  std::lock_guard<std::mutex> lock(mutex_);
  write();
}

void CMissionLan::Open(int /*unused*/) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (open_.load()) return;
  send_socket_ = std::make_unique<CUdpSocket>(network_);
  // Without a socket the cabinet still hears the others; Update sends
  // nothing.
  if (!send_socket_->Create()) send_socket_.reset();
  instance_ = 0;
  // The own record, once: a controller opened again keeps it.  A host
  // without an IPv4 address has none; the game's operations then do
  // nothing, while the table still lists the cabinets heard.
  if (own_ == nullptr) {
    if (const auto address = network_.host_address()) {
      own_address_ = MakeLanAddress(plat::Ipv4Endpoint{*address, CUdpSocket::kLanPort});
      own_ = AddMember(own_address_);
      if (own_ != nullptr) {
        own_->instance = instance_;
        own_->last_heard = Now();
      }
    }
  }
  open_.store(true);
  if (receive_thread_) StartThread(network_.enrol_receiver());
  Print();
}

void CMissionLan::Close() {
  if (plat::process_is_exiting()) {
    // The OS has ended the receive thread wherever it was, perhaps holding
    // the lock: let it go without the lock or a join (platform/module.h).
    StopThread();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    send_socket_.reset();
    open_.store(false);
  }
  // The receive thread sees the request within one receive slice; it takes
  // the lock for a datagram, so the join waits outside it.
  StopThread();
}

int CMissionLan::Run() {
  uint16_t port;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    port = static_cast<uint16_t>(CUdpSocket::kLanPort + instance_);
  }
  CMissionLanSocket socket(*this, network_);
  // Port in use (another cabinet program on this host) or no socket: this
  // cabinet hears nobody, not even itself, and still broadcasts.
  if (!socket.Create() || !socket.Bind(port)) return 0;
  std::vector<uint8_t> buffer(CUdpSocket::kReceiveBufferSize);
  while (!StopRequested()) {
    const int64_t start = clock_.now_ms();
    if (socket.Receive(buffer.data(), buffer.size(), kReceiveSliceMs)) continue;
    // A receive that failed before its slice was up (a network error)
    // would fail again at once: pause the rest of the slice, not spin.
    if (clock_.now_ms() - start < kReceiveSliceMs) clock_.sleep_ms(kReceiveSliceMs);
  }
  return 0;
}

void CMissionLan::HandleDatagram(const LAN_ADDRESS& from, const uint8_t* bytes, int length) {
  // Only a whole member record counts; anything shorter or longer is not one.
  if (bytes == nullptr || length != static_cast<int>(kLanMemberSize)) return;
  LAN_MEMBER record;
  std::memcpy(&record, bytes, sizeof record);
  // Whoever sent it, the record is stored under its source address: no
  // datagram speaks for another cabinet's entry.
  record.address = from;

  std::lock_guard<std::mutex> lock(mutex_);
  const uint32_t now = Now();
  record.last_heard = now;
  bool from_self = false;
  LAN_MEMBER* stored = FindMember(record);
  if (stored != nullptr) {
    stored->last_heard = now;
    from_self = own_ != nullptr && own_->instance == record.instance &&
                std::memcmp(own_->address.ipv4, record.address.ipv4, sizeof record.address.ipv4) == 0;
    if (!from_self) {
      std::memcpy(stored, &record, sizeof *stored);
      // A stored member stays in use whatever its datagram says: a slot
      // freed behind the table's back would make the count drift.  Its
      // texts end within their fields whatever the datagram held.
      stored->in_use = 1;
      TerminateLanTexts(*stored);
      ApplyMemberUpdateRulesLocked(*stored);
    }
  } else {
    // First heard: a free slot, or, with all 32 in use, nothing at all.
    stored = AddRecord(record);
    if (stored == nullptr) return;
  }
  ComputeRanks();
  lanrules::FixLeaders(Slots());
  FixOverflowLocked();
  if (!from_self) CopyMemberToGameLocked(*stored);
}

void CMissionLan::Update() {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint32_t now = Now();
  if (own_ != nullptr) own_->last_heard = now;
  if (in_mission_mode_) CopyMissionCountsLocked();

  // Tick arithmetic is modulo 2^32, so the interval and the time-out hold
  // across the counter's wrap.
  if (now - last_broadcast_ > kBroadcastIntervalTicks) {
    // The interval restarts whether or not the switch is on.
    last_broadcast_ = now;
    if (game_.lan_switch != 0 && send_socket_ != nullptr && own_ != nullptr) {
      send_socket_->Broadcast(CUdpSocket::kLanPort, own_, sizeof *own_);
    }
  }

  bool removed = false;
  for (int i = 0; i < kSlotCount; ++i) {
    LAN_MEMBER& slot = SlotAt(i);
    if (!slot.in_use || &slot == own_) continue;
    if (now - slot.last_heard > kMemberTimeoutTicks) {
      RemoveMember(&slot);
      removed = true;
    }
  }
  if (removed) Print();

  if (own_ != nullptr) {
    if (own_->in_mission_mode != 0 || own_->in_battle_mode != 0) own_->wait_ticks = now - own_->mode_entry;
    UpdateRecruitingLocked(kLanKindMission);
    UpdateRecruitingLocked(kLanKindBattle);
  }
  game_.lan_member_count = Count();
}

LAN_MEMBER CMissionLan::OwnRecord() {
  std::lock_guard<std::mutex> lock(mutex_);
  LAN_MEMBER record;
  ClearLanMember(record);
  if (own_ != nullptr) record = *own_;
  return record;
}

std::vector<LAN_MEMBER> CMissionLan::Members() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<LAN_MEMBER> members;
  for (int i = 0; i < kSlotCount; ++i) {
    if (SlotAt(i).in_use) members.push_back(SlotAt(i));
  }
  return members;
}

int CMissionLan::MemberCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return Count();
}
