// Rankings and the current event for the attract display: the seven
// ranking fetches into the game's tables, the event check with its
// eligibility table and picture, and the battle map schedule.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "game/gamecab.h"
#include "platform/debug.h"
#include "platform/files.h"
#include "vetra/core/events.h"
#include "vetra/core/flow_util.h"
#include "vetra/core/vetra.h"
#include "vetra/http/http_client.h"
#include "vetra/lobby/lobby_event.h"
#include "vetra/lobby/lobby_ranking.h"

namespace {

// Names the rankings carry where the game keeps numbers; 1-based, 0 for a
// name not in the table.
constexpr const char* kJobNames[] = {"レンジャー", "スナイパー", "ソルジャー", "エンジニア", "メディック"};
constexpr const char* kClassNames[] = {"Class-E",   "Class-D",  "Class-C",   "Class-B",    "Class-A",
                                       "Class-AA",  "Class-AAA", "Master-S", "Master-SS", "Master-SSS"};

template <size_t N>
int lookup(const char* const (&table)[N], const char* name) {
  for (size_t i = 0; i < N; ++i) {
    if (std::strcmp(table[i], name) == 0) return static_cast<int>(i) + 1;
  }
  return 0;
}

constexpr int kRows = 30;
constexpr int kPrefectureChars = 42;

void debug_printf(const char* format, const char* text) {
  char line[256];
  std::snprintf(line, sizeof line, format, text);
  plat::debug_output(line);
}

// The common part of a row, from the row just selected.
template <typename Row>
void fill_common(Row& row, const CLobbyRankingDemo& src) {
  flow::put_text(row.player_name, src.Get_player_name());
  lobby_fields::CopyText(row.prefecture, kPrefectureChars, src.Get_prefecture_name());
  flow::put_text(row.store_name, src.Get_tenpo_name());
  row.character_id = src.GetInt_character_id();
  row.job_id = lookup(kJobNames, src.Get_job_name());
  row.skin_id = src.GetInt_skin_id();
  row.custom_skin_id = src.GetInt_custom_skin_id();
  row.class_id = lookup(kClassNames, src.Get_class_name());
  row.level = lobby_fields::ToInt(src.Get_level_name());
  const int emblem = src.GetInt_custom_emblem_id();
  row.emblem_id = emblem != 0 ? emblem : g_Global.GetDefaultEmblemID(row.class_id);
}

void fill_own(ZEF_RANKING_ROW_BATTLE& row, const CLobbyRankingDemoBattle& src) {
  fill_common(row.common, src);
  row.battle_point = src.GetInt_battle_point();
  row.win_num = src.GetInt_win_num();
  row.lose_num = src.GetInt_lose_num();
  row.monthly = src.GetInt_monthly();
}

template <typename Ranking>
void fill_own_timed(ZEF_RANKING_ROW_MISSION& row, const Ranking& src) {
  fill_common(row.common, src);
  row.clear_time = src.GetInt_clear_time();
  row.high_score = src.GetInt_high_score();
}
void fill_own(ZEF_RANKING_ROW_MISSION& row, const CLobbyRankingDemoMissionTotal& src) { fill_own_timed(row, src); }
void fill_own(ZEF_RANKING_ROW_MISSION& row, const CLobbyRankingDemoStoryTotal& src) { fill_own_timed(row, src); }

void fill_own(ZEF_RANKING_ROW_CAMP& row, const CLobbyRankingDemoCampMonthlyBP& src) {
  fill_common(row, src);
  flow::put_text(row.owner_name, src.Get_owner_name());
  row.battle_point = src.GetInt_battle_point();
}

void fill_own(ZEF_RANKING_ROW_SINGLE_BATTLE& row, const CLobbyRankingDemoBattleSingleTotal& src) {
  fill_common(row.common, src);
  row.high_score = src.GetInt_high_score();
}

void fill_own(ZEF_RANKING_ROW_EVENT& row, const CLobbyRankingDemoBattleEvent& src) {
  fill_common(row.common, src);
  row.battle_point = src.GetInt_battle_point();
  row.sg = src.GetInt_sg();
  row.defeat_num = src.GetInt_defeat_num();
  row.comeback_num = src.GetInt_comeback_num();
  row.mvp_num = src.GetInt_mvp_num();
  row.tag_num = src.GetInt_tag_num();
}

// One ranking: getAll, then rows 1 to 30 from the kept answer.  false when
// the request failed; the table keeps what it had.
template <typename Ranking, typename Row, typename Send>
bool fetch(ZEF_RANKING_TABLE<Row>& table, Send send) {
  auto ranking = flow::make<Ranking>();
  if (!ranking || send(*ranking) == 0) return false;
  flow::put_text(table.update_time, ranking->Get_end_date());
  debug_printf("ランキング更新時間[%s]\n", table.update_time);
  plat::debug_output("\n");
  for (int r = 1; r <= kRows; ++r) {
    ranking->Select(r);  // a row the answer lacks reads empty
    fill_own(table.rows[r - 1], *ranking);
  }
  return true;
}

// The event picture's download: the answer goes into the open file piece
// by piece.  The file replaces the cached picture only when it is whole:
// all of an announced length, or a body without a length read to its end
// (a picture is worth nothing cut, and a cut one stamped with the register
// time would never be fetched again).
class CEventImageDownload : public CHttpClient {
 public:
  // More than any picture of the attract display.
  static constexpr uint64_t kMaxBytes = 16u << 20;

  explicit CEventImageDownload(std::FILE* file) : file_(file) {
    // One byte beyond the cap: a longer body is seen to be too long.
    ReadUnknownLengthToEnd(kMaxBytes + 1);
  }

  // Any failure, also one in the middle of the body (the client then still
  // returns 0 when no length was announced), leaves the picture incomplete.
  int OnStatus(int /*phase*/, int /*reserved*/, uint32_t code) override {
    failed_ = true;
    return static_cast<int>(code);
  }

  int OnData(int /*phase*/, const uint8_t* data, uint32_t length, uint32_t /*offset*/, int kind) override {
    if (kind == kKindBodyStart) {
      announced_ = length;
      return 0;
    }
    if (data == nullptr || length == 0 || failed_) return 0;
    if (written_ + length > kMaxBytes || std::fwrite(data, 1, length, file_) != length) {
      failed_ = true;
      return 0;
    }
    written_ += length;
    char line[96];
    std::snprintf(line, sizeof line, "Write %7d bytes (%7d/%7d)\n", static_cast<int>(length), static_cast<int>(written_),
                  static_cast<int>(announced_));
    plat::debug_output(line);
    return 0;
  }

  bool failed() const { return failed_; }

 private:
  std::FILE* file_;
  uint64_t written_ = 0;
  uint32_t announced_ = 0;
  bool failed_ = false;
};

constexpr int kKindEventImage = 2;

}  // namespace

// ---- rankings ------------------------------------------------------------------

CVetra::Outcome CVetra::Ranking(const Arguments& args) {
  const Outcome failed{VETRA_STATE_FAILED, VETRA_ERROR_COMMUNICATION};
  bool ok = false;
  switch (args.command) {
    case kCmdRankingStory:
      ok = fetch<CLobbyRankingDemoStoryTotal>(g_Global.ranking_story, [](auto& r) { return r.GetAll(); });
      break;
    case kCmdRankingMission:
      ok = fetch<CLobbyRankingDemoMissionTotal>(g_Global.ranking_mission, [](auto& r) { return r.GetAll(); });
      break;
    case kCmdRankingBattle:
      ok = fetch<CLobbyRankingDemoBattle>(g_Global.ranking_battle, [](auto& r) { return r.GetAll(); });
      break;
    case kCmdRankingBattleMonthly:
      ok = fetch<CLobbyRankingDemoBattleMonthly>(g_Global.ranking_battle_monthly,
                                                 [](auto& r) { return r.GetAll(); });
      break;
    case kCmdRankingCamp:
      ok = fetch<CLobbyRankingDemoCampMonthlyBP>(g_Global.ranking_camp, [](auto& r) { return r.GetAll(); });
      break;
    case kCmdRankingSingleBattle:
      ok = fetch<CLobbyRankingDemoBattleSingleTotal>(g_Global.ranking_single_battle,
                                                     [](auto& r) { return r.GetAll(); });
      break;
    case kCmdRankingEvent: {
      if (!g_Global.event_active) {
        plat::debug_output("イベント中ではないのでランキング取得しない\n");
        return Outcome{VETRA_STATE_SUCCEEDED, kKeep};
      }
      const int event_id = g_Global.event_id;
      ok = fetch<CLobbyRankingDemoBattleEvent>(g_Global.ranking_event,
                                               [event_id](auto& r) { return r.GetAll(event_id); });
      if (ok) g_Global.ranking_event_id = event_id;
      break;
    }
    default: break;
  }
  return ok ? Outcome{VETRA_STATE_SUCCEEDED, kKeep} : failed;
}

// ---- the event --------------------------------------------------------------------

namespace events {

bool PlayerMayEnter(int character_id, int job_id, int skin_id) {
  if (!g_Global.event_active) return false;
  if (character_id < 1 || character_id > 2 || job_id < 1 || job_id > 5 || skin_id < 1 || skin_id > 2) return false;
  return g_Global.event_eligible[character_id][job_id][skin_id];
}

std::string TemporaryName(const std::string& target) {
  const size_t slash = target.find_last_of("/\\");
  const size_t dot = target.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return target + ".ZEF";
  std::string temp = target;
  for (size_t i = 0; i < 3; ++i) {
    const char c = "ZEF"[i];
    if (dot + 1 + i < temp.size()) {
      temp[dot + 1 + i] = c;
    } else {
      temp.push_back(c);
    }
  }
  return temp;
}

bool RefreshImage(const std::string& directory, const char* url, long long register_unixtime) {
  if (url == nullptr || url[0] == '\0') return false;
  const std::string target = directory + "/zef/news/event.jpeg";
  const int64_t wanted = plat::unix_to_file_time(register_unixtime);
  if (plat::file_write_time(target).value_or(0) == wanted) return true;  // current

  const std::string temp = TemporaryName(target);
  std::FILE* file = std::fopen(temp.c_str(), "wb");
  if (file == nullptr) {
    char line[64];
    std::snprintf(line, sizeof line, "CreateFile failed with error %d.\n", errno);
    plat::debug_output(line);
    return false;
  }
  CEventImageDownload download(file);
  bool ok = download.SetURL(url, 0) == 0;
  if (ok) ok = download.Perform(kKindEventImage) == CHttpClient::kOk && !download.failed();
  ok = (std::fclose(file) == 0) && ok;
  if (!ok) {
    // The picture that was there stays: it is the cache, and a broken
    // download must not take its place.
    std::remove(temp.c_str());
    return false;
  }
  std::error_code ec;
  std::filesystem::remove(target, ec);
  std::filesystem::rename(temp, target, ec);
  if (ec) {
    // Across volumes: copy, then drop the temporary file.
    std::filesystem::copy_file(temp, target, std::filesystem::copy_options::overwrite_existing, ec);
    std::remove(temp.c_str());
    if (ec) return false;
  }
  return plat::set_file_write_time(target, wanted);
}

bool CheckEvent() {
  g_Global.event_active = false;
  g_Global.event_id = 0;
  std::memset(g_Global.event_name, 0, sizeof g_Global.event_name);
  std::memset(g_Global.event_image_url, 0, sizeof g_Global.event_image_url);
  g_Global.event_image_ready = false;
  std::memset(g_Global.event_eligible, 0, sizeof g_Global.event_eligible);
  g_Global.event_score_type = 0;

  auto event = flow::make<CLobbyEvent>();
  if (!event || event->Get() == 0) return false;
  const char* flag = event->Get_event_flag();
  g_Global.event_active = flag[0] != '\0' && lobby_fields::ToInt(flag) > 0;
  if (!g_Global.event_active) return true;

  g_Global.event_id = event->GetInt_event_id();
  flow::put_text(g_Global.event_name, event->Get_event_name());
  flow::put_text(g_Global.event_image_url, event->Get_image_url());
  // The picture comes from the whole URL, even where the game's copy of it
  // had to be cut.
  std::error_code ec;
  const std::string cwd = std::filesystem::current_path(ec).string();
  g_Global.event_image_ready =
      !ec && RefreshImage(cwd, event->Get_image_url(), event->GetInt_register_unixtime());

  const char* charajob = event->Get_entry_charajob();
  const char* skins = event->Get_entry_skin();
  auto flag_at = [](const char* text, size_t index) {
    // Stops at the end of the text: a flag beyond it is not set.
    for (size_t i = 0; i < index; ++i) {
      if (text[i] == '\0') return false;
    }
    return text[index] != '\0' && text[index] != '0';
  };
  for (int c = 1; c <= 2; ++c) {
    for (int j = 1; j <= 5; ++j) {
      for (int s = 1; s <= 2; ++s) {
        g_Global.event_eligible[c][j][s] = flag_at(charajob, static_cast<size_t>((c - 1) * 5 + (j - 1))) &&
                                           flag_at(skins, static_cast<size_t>(s - 1));
      }
    }
  }
  g_Global.event_score_type = event->GetInt_score_type();
  return true;
}

int GetMapSchedule() {
  auto schedule = flow::make<CLobbyMapSchedule>();
  if (!schedule || schedule->Get() == 0) return -1;
  const int map = schedule->GetInt_map_id();
  return map == 0 ? -1 : map;
}

}  // namespace events

extern "C" {

VETRA_API bool Vetra_CheckEvent(void) { return events::CheckEvent(); }
VETRA_API int Vetra_GetMapSchedule(void) { return events::GetMapSchedule(); }

}  // extern "C"
