// A lobby with state for the simulated operator service: the card accounts,
// characters, play records, rankings, events, map schedules and battle
// matchings of the lobby CGI programs, kept in an embedded SQLite database.
//
// attach() installs the store as the service's lobby hook.  Each request to
// a lobby program is then answered from the database:
//
//   program                       commands
//   LobbyCard                     check get entry put renew verup
//   LobbyPlayer                   get put
//   LobbyChara                    get put
//   LobbyChapter, LobbyMission    getAll get             (catalogues)
//   LobbyRecordBattle(Vs)         get put
//   LobbyRecordBattleEvent        get put
//   LobbyRecordBattleHistory      getAll get getSum put
//   LobbyRecordBattleSingle       getAll get put
//   LobbyRecordMission            getAll get put
//   LobbyRecordStory              getAll get put
//   LobbyRankingDemo*  (9)        getAll get             (computed from the records)
//   LobbyEvent, LobbyMapSchedule  get
//   LobbyGameserver,
//   LobbyWorldserver              ver
//   LobbyEntry(Vs)                entry matching release
//   LobbyMatching                 get del
//
// Other programs and commands fall through to the service's registered
// answers (and so to its status-0 answer).
//
// Answers: <?xml version="1.0" encoding="EUC-JP"?><lobby><status>N</status>
// <record id="...">one element per value</record>...</lobby>.  Status 1
// means done; status 0 means refused (a missing or malformed argument, an
// unknown player or card where one is needed, a rule of the lobby broken),
// and a refused request changes nothing: every request runs in one
// transaction that is rolled back unless the request succeeds.
//
// Text: the cabinet sends its texts (names, store name and address) as
// EUC-JP bytes, URL-encoded.  They are decoded to those bytes, checked to be
// printable ASCII or well-formed two-byte EUC-JP (or single-shift
// half-width katakana), stored as they are and sent back unchanged.  The
// store's own texts (job names, catalogue names) are written in UTF-8 and
// converted to EUC-JP with utf8_to_eucjp.  Dates are "YYYY-MM-DD HH:MM:SS"
// in Japan time (UTC+9), from the clock set_clock gives (default: the
// system clock).
//
// Outside input never becomes SQL text: every statement is fixed and every
// value is bound.
//
// Threads: every method may be called from any thread; one mutex guards the
// database connection, and the service's connection threads take it per
// request.  The hook holds the store's state alive, so the service may go
// on answering from it after the LobbyStore object is gone; call
// service.set_lobby_handler(nullptr) to detach.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/service/operator_service.h"

namespace svcsim {

// The card statuses the card check answers (the cabinet maps them to its
// login outcomes).
enum CardStatus : int {
  kCardUnregistered = 0,  // no account on this card: the cabinet offers registration
  kCardActive = 1,        // playable
  kCardSuspended = 2,     // stopped by the operator
  kCardExpired = 3,       // past its validity: to be renewed
  kCardVersionUp = 4,     // an old kind of card: playable, a version-up is offered
  kCardLost = 5,          // reported lost
  kCardRetired = 6,       // the account moved to another card (renew, verup)
};

inline constexpr int kDefaultCardUses = 50;

// A player to seed.  Texts are EUC-JP bytes, as the cabinet would send them.
struct PlayerSeed {
  std::string name;
  int character_id = 1;
  int job_id = 1;
  int skin_id = 1;
  int class_id = 1;
  int level_id = 1;
  int camp_id = 0;
  int custom_skin_id = 0;
  int custom_emblem_id = 0;
  // Non-empty: an active card for the player with that many uses.
  std::string card_id;
  int card_uses = kDefaultCardUses;
};

// Totals of a player's battle record (LobbyRecordBattle, or the versus one).
struct BattleTotals {
  int battle_point = 0;
  int damage_point = 0;
  int win_num = 0;
  int lose_num = 0;
  int draw_num = 0;
  int winwin_num = 0;
  int max_winwin_num = 0;
  int defeat_num = 0;
  int tag_num = 0;
  int mvp_num = 0;
  int restart_num = 0;
  int comeback_num = 0;
  int monthly = 0;        // battle points of the current month
  std::string play_date;  // "" : now
};

struct EventSeed {
  int event_id = 1;
  std::string name;                           // EUC-JP bytes
  std::string entry_charajob = "1111111111";  // character 1 jobs 1..5, character 2 jobs 1..5
  std::string entry_skin = "11";
  int score_type = 0;
  std::string image_url;
  std::int64_t register_unixtime = 0;
  bool active = true;
};

struct MapScheduleSeed {
  int map_schedule_id = 1;
  std::string map_date;  // from when it holds; the newest one not in the future is current
  int map_id = 1;
  std::string map_name;  // EUC-JP bytes
};

// A character's weapon slots and messages, which no lobby command writes:
// the slot count (flag_slot, 0..8), weapon and colour ids of slots 1 to 8,
// and messages 1 to 24 (EUC-JP bytes; missing ones are empty).
struct CharacterLoadout {
  int flag_slot = 0;
  int weapon_id[8] = {};
  int color_id[8] = {};
  std::vector<std::string> messages;
};

// A card as stored.
struct CardRow {
  std::string card_id;
  std::string old_card_id;
  int status = 0;
  int limit_count = 0;
  int player_id = 0;
};

class LobbyStore {
 public:
  // path: ":memory:" or a database file, created when missing and kept
  // between runs.  Check ok() afterwards.
  explicit LobbyStore(const std::string& path = ":memory:");
  ~LobbyStore();
  LobbyStore(const LobbyStore&) = delete;
  LobbyStore& operator=(const LobbyStore&) = delete;

  // The database is open and its tables exist; error() tells why not.
  bool ok() const;
  std::string error() const;

  // Installs the store as the lobby hook of service (replacing any hook).
  void attach(OperatorService& service);

  // The answer to one lobby request, as the hook gives it: EUC-JP bytes, or
  // nullopt for a program or command the store does not serve.
  std::optional<std::string> answer(const RecordedRequest& request);

  // ---- test controls (false: refused, e.g. out of range or unknown)
  // Sets a card's status, creating the card (without a player) if needed.
  bool force_card_status(const std::string& card_id, int status);
  bool set_card_uses(const std::string& card_id, int uses);
  std::optional<CardRow> card(const std::string& card_id) const;
  // An unregistered card: status 0, no player.
  bool add_card(const std::string& card_id, int status = kCardUnregistered, int uses = kDefaultCardUses);
  // A player with a character (and a card when seed.card_id is set); the
  // new player id, or 0 when refused.
  int add_player(const PlayerSeed& seed);
  bool set_battle_totals(int player_id, const BattleTotals& totals, bool versus = false);
  // Replaces the character's slots and messages.
  bool set_character_loadout(int player_id, const CharacterLoadout& loadout);
  // Adds or replaces an event; an active one with the highest id is current.
  bool set_event(const EventSeed& event);
  bool end_event(int event_id);
  // Adds or replaces a map schedule entry (a fresh store has map 1 from
  // 2000-01-01 on).
  bool set_map_schedule(const MapScheduleSeed& schedule);
  // The version range LobbyGameserver and LobbyWorldserver answer
  // (default "0014", "0014").
  bool set_game_server_version(const std::string& max, const std::string& min);
  // The battle server a matching points to (default world 1, 127.0.0.1,
  // port 27015), and the matching pace: the polling interval and time-out
  // (seconds) told to the cabinet, and how many players must wait before a
  // matching forms (default 1, 30, 1).
  bool set_battle_server(int world_id, const std::string& ip, int port);
  bool set_matching_rules(int check_time, int wait_timeout, int min_players);
  // Unix seconds "now" for dates, entries and the month of monthly points.
  void set_clock(std::function<std::int64_t()> now);

  // Every row of every table as text, one line each, in a fixed order: for
  // tests that something did or did not change.
  std::string snapshot() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace svcsim
