// CIncomeRecorder: what the cabinet earns, reported to the income server's
// "recorder.php" (directory "zefincome" on the lobby host), and the income
// log of the library's open and close.
//
// The game reports an event by number (VetraIncome): 19 power-on, 20 a
// ping, 21 a coin (counted, nothing sent), 22/23 a card sold or renewed,
// 24 to 39 the start and end of a play by mode.  Each report is one GET on
// the caller's thread, with the lobby request's common parameters and then
//     game_id=710&cmd=<word>[&param=<word>]&card_id=<card>&coin_num=<coins>
// The coins counted since the last report that reached the server go with
// every report, and are kept when a report fails; a report that arrived
// takes off the coins it carried, so coins counted while it was on its way
// go with the next one.  The lobby host and port, and the cabinet's
// identity, are read from the game state for each report: a cabinet that
// powers on before attestation reports once attestation has named the
// lobby.
//
// The income log holds 24-byte records (little-endian): code (0 at open,
// 0x1000000 at close), value (0), and the local time as Windows'
// SYSTEMTIME (eight 16-bit fields).  It is a file, opened and closed for
// each record, or a serial port ("COM..."), open from the log's open to its
// close.  Its name is the setting income.log ("d:\income.log" unless set).
//
// Threads: any thread may call the exports.  Reports go one at a time
// (the report lock guards the request's texts for the whole exchange); the
// coin count has a lock of its own, so a coin counted on another thread
// never waits for a report on its way; the income log has its own too.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "vetra/lobby/lobby_request.h"
#include "vetra/lobby/lobby_server.h"

// What the income reports read of the game state when they are sent: the
// lobby server and the card in play (the game module's fields, or a test's).
struct IncomeGameFields {
  LobbyServerFields lobby;
  const char (&card_id)[32];

  template <typename Game>
  static IncomeGameFields Of(Game& game) {
    return IncomeGameFields{LobbyServerFields::Of(game), game.card_id};
  }
};

namespace plat {
class SerialPort;
}

class CIncomeRecorder : public CLobbyRequest {
 public:
  static constexpr int kFirstEvent = 19;
  static constexpr int kLastEvent = 39;
  static constexpr int kEventPowerOn = 19;
  static constexpr int kEventCoin = 21;
  static constexpr uint32_t kLogOpenCode = 0;
  static constexpr uint32_t kLogCloseCode = 0x1000000;
  static constexpr size_t kLogRecordBytes = 24;
  static constexpr const char* kDefaultLogName = "d:\\income.log";

  explicit CIncomeRecorder(const IncomeGameFields& game);
  ~CIncomeRecorder() override;

  // 1 for the events 19 to 39 (sent or not), 0 for any other number, which
  // does nothing.
  int Report(int event);
  // Registers the game module's coin and service callbacks (which do
  // nothing) and opens the income log under its configured name.
  bool OpenLog();
  // Opens the income log name: false when one is open already, or it
  // cannot be opened.  A file log gets the open record at once.
  bool OpenLogNamed(const char* name);
  // Writes the close record and closes the log; false when none is open.
  bool CloseLog();

  // Between reports (the report lock is not taken).
  const char* GetGameId() const { return game_id_; }
  const char* GetCardId() const { return card_id_; }
  // The coin count as the next report sends it: empty after a reset, else
  // the decimal count.
  std::string GetCoinCount() const;

  // The most coins the count holds (its 11 characters); more stay there.
  static constexpr int64_t kMaxCoins = 99999999999LL;

  // The 24 bytes of a log record at the given local time.
  static void EncodeLogRecord(uint32_t code, uint32_t value, const plat::LocalTime& time,
                              uint8_t (&out)[kLogRecordBytes]);

 private:
  void Reset();
  void SendReport(const char* command, const char* param, bool with_card);
  bool WriteRecord(uint32_t code, uint32_t value);

  std::mutex report_mutex_;  // one report at a time; guards the fields below and the request
  char game_id_[5] = {};
  const IncomeGameFields game_;
  char card_id_[17] = {};

  mutable std::mutex coin_mutex_;  // guards the coin count
  int64_t coins_ = 0;
  bool coins_counted_ = false;  // false after a reset: the count is sent empty
  uint64_t resets_ = 0;         // a reset while a report is on its way voids what it carried

  std::mutex log_mutex_;  // guards the income log
  std::string log_name_;  // empty while no log is open
  std::unique_ptr<plat::SerialPort> log_port_;
};

extern CIncomeRecorder g_IncomeRecorder;
