// The inside of LobbyStore, shared by the files that make it up:
//
//   lobby_db.{h,cpp}          the SQLite wrapper: Db, bound values, rows as Fields
//   lobby_args.{h,cpp}        request argument checks (Args), the program a path names
//   lobby_xml_writer.{h,cpp}  the XML answers
//   lobby_schema.cpp          the tables, and what a fresh database is seeded with
//   lobby_routes.cpp          the route table (program + cmd -> handler) and the
//                             answer to one request
//   lobby_card.cpp            LobbyCard
//   lobby_character.cpp       LobbyPlayer, LobbyChara
//   lobby_catalogues.cpp      LobbyChapter, LobbyMission, LobbyGameserver/Worldserver ver
//   lobby_records.cpp         LobbyRecord* (battle, event battle, history, single
//                             battle, mission, story)
//   lobby_rankings.cpp        LobbyRankingDemo*: rows of the nine rankings
//   lobby_ranking_sql.cpp     the nine rankings' SQL
//   lobby_events.cpp          LobbyEvent, LobbyMapSchedule
//   lobby_matching.cpp        LobbyEntry(Vs), LobbyMatching
//   lobby_store.cpp           the helpers every handler uses, and the public API
//
// Everything here runs with Impl::mu held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/service/lobby_args.h"
#include "sim/service/lobby_db.h"
#include "sim/service/lobby_store.h"
#include "sim/service/lobby_xml_writer.h"

namespace svcsim {

namespace lobby {

constexpr int kHistoryRows = 20;    // the battle history window
constexpr int kMissionRecords = 9;  // missions with records
constexpr int kMissionFlags = 12;   // missions with character flags
constexpr int kStoryRecords = 10;   // story chapters
constexpr int kMessages = 24;
constexpr int kSlots = 8;

// Tables in snapshot order (lobby_schema.cpp).
extern const char* const kTables[];
extern const std::size_t kTableCount;

}  // namespace lobby

struct LobbyStore::Impl {
  mutable std::mutex mu;
  mutable lobby::Db db;
  std::string error;
  std::function<std::int64_t()> clock;

  // Per request (under mu).
  struct Ctx {
    Ctx(const RecordedRequest& r, int a) : rec(r), args(r), arg(a) {}
    const RecordedRequest& rec;
    lobby::Args args;
    int arg;              // the route's own value: versus flag, ranking index
    std::string records;  // the answer's records so far
    std::optional<std::int64_t> tenpo;
  };
  // A handler appends its records to Ctx::records; false refuses the
  // request (and so rolls back what it wrote).
  using Handler = bool (Impl::*)(Ctx&);
  struct Route {
    const char* program;
    const char* cmd;
    Handler fn;
    int arg;
  };
  static const Route kRoutes[];  // lobby_routes.cpp

  // ---- helpers (lobby_store.cpp)
  std::int64_t now() const;
  // Unix seconds as Japan time (UTC+9) in a strftime format.
  static std::string format_time(std::int64_t unix_seconds, const char* fmt);
  std::string date() const;   // "YYYY-MM-DD HH:MM:SS"
  std::string month() const;  // "YYYY-MM"
  std::string meta(const char* key);
  std::int64_t meta_num(const char* key);
  void set_meta(const char* key, const std::string& value);
  bool player_exists(std::int64_t id);
  std::int64_t tenpo(Ctx& c);
  bool transaction(const std::function<bool()>& body);

  // ---- open: the schema and the seed (lobby_schema.cpp)
  bool open(const std::string& path);

  // ---- one request (lobby_routes.cpp)
  std::optional<std::string> answer(const RecordedRequest& rec);

  // ---- card (lobby_card.cpp)
  static lobby::Fields card_fields(const std::string& id);
  bool card_get(Ctx& c);
  bool card_entry(Ctx& c);
  bool card_put(Ctx& c);
  bool card_move(Ctx& c);

  // ---- player and character (lobby_character.cpp)
  std::optional<lobby::Fields> player_fields(std::int64_t id, bool with_wallet);
  std::optional<lobby::Fields> chara_fields(std::int64_t id);
  bool player_get(Ctx& c);
  bool player_put(Ctx& c);
  bool chara_put(Ctx& c);

  // ---- catalogues and the server version (lobby_catalogues.cpp)
  bool catalogue_all(Ctx& c);
  bool catalogue_get(Ctx& c);
  bool version_get(Ctx& c);

  // ---- play records (lobby_records.cpp)
  std::optional<lobby::Fields> battle_fields(std::int64_t id, int vs);
  bool battle_get(Ctx& c);
  bool battle_put(Ctx& c);
  bool event_record_get(Ctx& c);
  bool event_record_put(Ctx& c);
  std::vector<lobby::Fields> history(std::int64_t id);
  bool history_put(Ctx& c);
  bool history_all(Ctx& c);
  bool history_get(Ctx& c);
  bool history_sum(Ctx& c);
  bool single_put(Ctx& c);
  bool single_all(Ctx& c);
  bool single_get(Ctx& c);
  std::optional<lobby::Fields> stage_fields(bool story, std::int64_t id, std::int64_t n);
  bool stage_all(Ctx& c);
  bool stage_get(Ctx& c);
  bool mission_put(Ctx& c);
  bool story_put(Ctx& c);

  // ---- rankings (lobby_rankings.cpp; their SQL in lobby_ranking_sql.cpp)
  struct Ranking {
    const char* program;
    const char* filter;   // the id argument of getAll and get, or nullptr
    const char* get_arg;  // the rank argument of get
    // Columns: player_id, tenpo_id, play_date, then the ranking's own
    // columns as named elements.  ?1 the filter id, ?2 the month.
    const char* sql;
  };
  static const Ranking kRankings[];
  lobby::Fields ranking_row(std::int64_t rank, const lobby::Fields& r);
  bool ranking(Ctx& c, bool one_rank);
  bool ranking_all(Ctx& c);
  bool ranking_get(Ctx& c);

  // ---- event and map schedule (lobby_events.cpp)
  bool event_get(Ctx& c);
  bool map_get(Ctx& c);

  // ---- battle entries and matchings (lobby_matching.cpp)
  lobby::Fields entry_fields(const lobby::Fields& e);
  std::optional<lobby::Fields> entry_row(std::int64_t id, int vs);
  bool entry(Ctx& c);
  bool matching_poll(Ctx& c);
  bool entry_release(Ctx& c);
  bool matching_answer(Ctx& c, std::int64_t matching);
  bool matching_get(Ctx& c);
  bool matching_del(Ctx& c);
};

}  // namespace svcsim
