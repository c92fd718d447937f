#include "vetra/income/income_recorder.h"

#include <cstdio>
#include <cstring>

#include "game/gamecab.h"
#include "platform/serial.h"
#include "platform/settings.h"
#include "vetra/sjis_text.h"

namespace {

constexpr const char* kDirectory = "zefincome";
constexpr const char* kProgram = "recorder.php";
constexpr const char* kGameId = "710";

// The report of each event: the command word, the parameter word (none
// where null) and whether the game's card goes with it.  Event 21 only
// counts a coin.
struct EventReport {
  const char* command;
  const char* param;
  bool card;
};
// Indexed by event number minus kFirstEvent, so the order of the entries matters: event 24 takes
// entry 5. The assertion below checks only the count, not the order.
constexpr EventReport kReports[] = {
    /* 19 */ {"POWER_ON", nullptr, false},
    /* 20 */ {"PING", nullptr, false},
    /* 21 */ {nullptr, nullptr, false},
    /* 22 */ {"PING", "ENTRY_CARD", true},
    /* 23 */ {"PING", "RENEW_CARD", true},
    /* 24 */ {"GAME_START", "STORY_MODE", true},
    /* 25 */ {"GAME_END", "STORY_MODE", true},
    /* 26 */ {"GAME_START", "STORY_MODE_CONTINUE", true},
    /* 27 */ {"GAME_START", "MISSION_MODE_SINGLE", true},
    /* 28 */ {"GAME_END", "MISSION_MODE_SINGLE", true},
    /* 29 */ {"GAME_START", "MISSION_MODE_SINGLE_CONTINUE", true},
    /* 30 */ {"GAME_START", "MISSION_MODE_MULTI", true},
    /* 31 */ {"GAME_END", "MISSION_MODE_MULTI", true},
    /* 32 */ {"GAME_START", "BATTLE_MODE", true},
    /* 33 */ {"GAME_END", "BATTLE_MODE", true},
    /* 34 */ {"GAME_START", "BATTLE_MODE_CONTINUE", true},
    /* 35 */ {"GAME_START", "BATTLE_MODE_VS", true},
    /* 36 */ {"GAME_END", "BATTLE_MODE_VS", true},
    /* 37 */ {"GAME_START", "BATTLE_MODE_SINGLE", true},
    /* 38 */ {"GAME_END", "BATTLE_MODE_SINGLE", true},
    /* 39 */ {"GAME_START", "BATTLE_MODE_SINGLE_CONTINUE", true},
};
static_assert(sizeof kReports / sizeof kReports[0] == CIncomeRecorder::kLastEvent - CIncomeRecorder::kFirstEvent + 1,
              "one entry per event");

// The game module's coin and service callbacks: the income server learns
// of coins through the game's event 21 instead.
void on_coin() {}
void on_service() {}

// Low byte first whatever the machine's own order: 2024 (0x07E8) is stored as E8 07.
void put_u16(uint8_t* at, unsigned value) {
  at[0] = static_cast<uint8_t>(value & 0xFF);
  at[1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

void put_u32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>((value >> (8 * i)) & 0xFF);
}

}  // namespace

CIncomeRecorder::CIncomeRecorder(const IncomeGameFields& game) : game_(game) { Reset(); }

CIncomeRecorder::~CIncomeRecorder() = default;

void CIncomeRecorder::Reset() {
  sjis::copy(game_id_, kGameId);
  card_id_[0] = '\0';
  {
    std::lock_guard<std::mutex> lock(coin_mutex_);
    coins_ = 0;
    coins_counted_ = false;
    ++resets_;
  }
  SetServer(game_.lobby.host, game_.lobby.port, kDirectory);
}

std::string CIncomeRecorder::GetCoinCount() const {
  std::lock_guard<std::mutex> lock(coin_mutex_);
  return coins_counted_ ? std::to_string(coins_) : std::string();
}

int CIncomeRecorder::Report(int event) {
  if (event < kFirstEvent || event > kLastEvent) return 0;
  if (event == kEventCoin) {
    // Counted only: the next report carries it.  A count at the end of its
    // range stays there.
    std::lock_guard<std::mutex> lock(coin_mutex_);
    if (coins_ < kMaxCoins) ++coins_;
    coins_counted_ = true;
    return 1;
  }
  std::lock_guard<std::mutex> lock(report_mutex_);
  if (event == kEventPowerOn) Reset();
  const EventReport& r = kReports[event - kFirstEvent];
  SendReport(r.command, r.param, r.card);
  return 1;
}

void CIncomeRecorder::SendReport(const char* command, const char* param, bool with_card) {
  // Where to, and who the cabinet is, as the game state has them now:
  // attestation may have named the lobby since the last report.
  SetServer(game_.lobby.host, game_.lobby.port, kDirectory);
  const std::shared_ptr<const CLobbyEndpoint> kept = CLobbyEndpoint::Current();
  TakeEndpoint(kept ? *kept : CLobbyEndpoint::ReadNow());

  // The coins this report carries.
  int64_t carried = 0;
  uint64_t resets = 0;
  std::string coin_text;
  {
    std::lock_guard<std::mutex> lock(coin_mutex_);
    carried = coins_;
    resets = resets_;
    if (coins_counted_) coin_text = std::to_string(coins_);
  }

  if (with_card) sjis::copy(card_id_, sizeof card_id_, game_.card_id, sizeof game_.card_id);
  BeginQuery();
  AddParam("game_id", game_id_);
  AddParam("cmd", command);
  if (param != nullptr) AddParam("param", param);
  AddParam("card_id", card_id_);
  AddParam("coin_num", coin_text.c_str());
  ClearStatus();
  if (CLobbyRequest::Send(GetHost(), GetDirectory(), kProgram, GetQuery(), static_cast<uint16_t>(GetPort())) == 0) {
    // The server has the coins this report carried; those counted while it
    // was on its way go with the next.  Its answer's status is read, not
    // acted on.  A failed report keeps them all.
    SetStatus(ParsedAnswer().GetStatus());
    std::lock_guard<std::mutex> lock(coin_mutex_);
    if (resets_ == resets) {
      coins_ = coins_ > carried ? coins_ - carried : 0;
      coins_counted_ = true;
    }
  }
  card_id_[0] = '\0';
}

bool CIncomeRecorder::OpenLog() {
  SetCallback_InCoin(on_coin);
  SetCallback_InService(on_service);
  return OpenLogNamed(plat::setting_or("income.log", kDefaultLogName).c_str());
}

bool CIncomeRecorder::OpenLogNamed(const char* name) {
  std::lock_guard<std::mutex> lock(log_mutex_);
  if (!log_name_.empty() || name == nullptr || name[0] == '\0') return false;
  if (std::strncmp(name, "COM", 3) == 0) {
    auto port = plat::open_serial_port(name);
    if (!port) return false;
    plat::SerialSettings settings;
    settings.baud = 115200;
    settings.data_bits = 8;
    settings.tx_buffer_bytes = 240;
    settings.cts_output_flow = true;
    settings.xon_xoff = true;
    if (!port->configure(settings)) return false;
    // RTS stays off (a pseudo-terminal has no RTS to switch).
    port->set_rts(false);
    log_port_ = std::move(port);
    log_name_ = name;
    return true;
  }
  log_name_ = name;
  if (!WriteRecord(kLogOpenCode, 0)) {
    log_name_.clear();
    return false;
  }
  return true;
}

bool CIncomeRecorder::CloseLog() {
  std::lock_guard<std::mutex> lock(log_mutex_);
  if (log_name_.empty()) return false;
  WriteRecord(kLogCloseCode, 0);
  log_name_.clear();
  log_port_.reset();
  return true;
}

void CIncomeRecorder::EncodeLogRecord(uint32_t code, uint32_t value, const plat::LocalTime& t,
                                      uint8_t (&out)[kLogRecordBytes]) {
  put_u32(out, code);
  put_u32(out + 4, value);
  // The field order of Windows' SYSTEMTIME, weekday before day. With code at 0 and value at 4, the
  // fields fill bytes 8 to 23.
  const int fields[] = {t.year, t.month, t.day_of_week, t.day, t.hour, t.minute, t.second, t.millisecond};
  for (size_t i = 0; i < 8; ++i) put_u16(out + 8 + 2 * i, static_cast<unsigned>(fields[i]));
}

bool CIncomeRecorder::WriteRecord(uint32_t code, uint32_t value) {
  if (log_name_.empty()) return false;
  uint8_t record[kLogRecordBytes];
  EncodeLogRecord(code, value, plat::local_time(), record);
  if (log_port_) return log_port_->write(record, sizeof record) == static_cast<int>(sizeof record);
  // A file log: opened at its end for each record, created when missing.
  std::FILE* file = std::fopen(log_name_.c_str(), "ab");
  if (file == nullptr) return false;
  const bool written = std::fwrite(record, 1, sizeof record, file) == sizeof record;
  // fclose comes first so the file is closed even after a short write; it can also fail itself
  // while flushing.
  return (std::fclose(file) == 0) && written;
}
