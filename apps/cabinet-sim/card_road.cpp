#include "card_road.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

#include "flow_names.h"
#include "game/gamecab.h"
#include "platform/codepage.h"
#include "cabinet_board.h"
#include "sim/service/lobby_store.h"
#include "sim/service/operator_service.h"
#include "vekman.h"
#include "vetra.h"
#include "vetra/core/vetra.h"

namespace cabsim {

namespace {

// The player who owns the simulator's own card, on the first run.
constexpr const char* kKnownCard = "4410000012345678";

const char* flow_status_name(int status) { return flow_name(status).words; }

std::string utf8(const char* sjis) { return plat::cp932_to_utf8(sjis); }

// Waits for a card flow status, printing every status on the way.
bool wait_status(int wanted, int ms) {
  // Kept between calls, so a status that an earlier wait has printed is not printed again at the
  // start of the next one. The start value is the largest int, chosen to differ from a real status
  // so that the first one is shown.
  static int last = 0x7fffffff;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const int s = ZEFNET_GetState();
    if (s != last) {
      std::printf("    card flow %3d  %s\n", s, flow_status_name(s));
      last = s;
    }
    // Only the wanted status ends the wait early. Any other, an error included, is printed and the
    // polling goes on until the deadline.
    if (s == wanted) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Waits for the end of a login: the player ready, or the status that says
// why not (0 when neither came in time).
int wait_login_outcome(int ms) {
  // (A card of an old kind shows its status for one cycle; its read follows.)
  const int ends[] = {VETRA_CARD_FLOW_PLAYER_READY, VETRA_CARD_FLOW_CARD_UNKNOWN,  VETRA_CARD_FLOW_CARD_REFUSED,
                      VETRA_CARD_FLOW_NO_USES_LEFT, VETRA_CARD_FLOW_CARD_STATUS_3, VETRA_CARD_FLOW_CARD_ERROR,
                      VETRA_CARD_FLOW_COMMUNICATION};
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    const int s = ZEFNET_GetState();
    wait_status(s, 0);  // prints it when it changed
    for (int e : ends) {
      if (s == e) return s;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return 0;
}

bool wait_for(const std::function<bool()>& pred, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // One more look after the deadline: a condition that came true during the last sleep still
  // counts, and a wait of 0 ms still tests once.
  return pred();
}

// Waits up to 20 s for the current command to leave the reading state, then asks how it ended; a
// timeout and any end but success give false. It relies on the start call having set the reading
// state before returning, as otherwise the state left by the previous command would be taken for
// the answer.
bool wait_command() {
  return wait_for([] { return Vetra_GetState() != VETRA_STATE_READING; }, 20000) &&
         (Vetra_GetState() == VETRA_STATE_SUCCEEDED);
}

// The ranking tables have row types of their own, each with a ZEF_RANKING_COMMON inside. The
// caller passes the address of that part in the first row and the size of a whole row as stride,
// so the same part of row r lies r * stride bytes further on. own(r) supplies the text for the
// column that differs between rankings.
void print_ranking_rows(const char* title, const ZEF_RANKING_COMMON* first, size_t stride,
                        const std::function<std::string(int)>& own) {
  std::printf("  %s\n", title);
  int shown = 0;
  for (int r = 0; r < 3; ++r) {
    const auto* row = reinterpret_cast<const ZEF_RANKING_COMMON*>(reinterpret_cast<const char*>(first) + r * stride);
    // An empty name marks the end of the filled rows; at most three are shown.
    if (row->player_name[0] == '\0') break;
    std::printf("    %d. %-14s %-10s lv %-3d %s\n", r + 1, utf8(row->player_name).c_str(),
                utf8(row->store_name).c_str(), row->level, own(r).c_str());
    ++shown;
  }
  if (shown == 0) std::printf("    (no entries yet)\n");
}

bool attract_display() {
  bool ok = true;
  std::printf("attract display:\n");
  // &= evaluates step() even when ok is already false, so each step runs and prints its line; &&
  // would skip the rest after one failure.
  ok &= step(Vetra_CheckEvent(), "event checked");
  if (g_Global.event_active) {
    std::printf("  event %d \"%s\", picture %s\n", g_Global.event_id, utf8(g_Global.event_name).c_str(),
                g_Global.event_image_ready ? "ready (zef/news/event.jpeg)" : "not available");
  } else {
    std::printf("  no event running\n");
  }
  struct Ranking {
    const char* title;
    bool (*start)();
  };
  const Ranking rankings[] = {
      {"battle", Vetra_GetRankingBattle},   {"battle, this month", Vetra_GetRankingBattleMonthly},
      {"mission", Vetra_GetRankingMission}, {"story", Vetra_GetRankingStory},
      {"camp", Vetra_GetRankingCamp},       {"single battle", Vetra_GetRankingSingleBattle},
      {"event", Vetra_GetRankingEvent},
  };
  for (const Ranking& r : rankings) {
    r.start();
    // There is one command state for all the rankings, so each has to end before the next is
    // started.
    ok &= step(wait_command(), (std::string("ranking: ") + r.title).c_str());
  }
  auto& g = g_Global;
  print_ranking_rows("battle ranking", &g.ranking_battle.rows[0].common, sizeof g.ranking_battle.rows[0],
                     [&](int r) { return std::to_string(g.ranking_battle.rows[r].battle_point) + " BP"; });
  print_ranking_rows("story ranking", &g.ranking_story.rows[0].common, sizeof g.ranking_story.rows[0],
                     [&](int r) { return "score " + std::to_string(g.ranking_story.rows[r].high_score); });
  print_ranking_rows("mission ranking", &g.ranking_mission.rows[0].common, sizeof g.ranking_mission.rows[0],
                     [&](int r) { return "score " + std::to_string(g.ranking_mission.rows[r].high_score); });
  return ok;
}

// The game's side of a card going in: it waits for the reader, takes the
// id into its state and logs the player in.
bool insert_and_login(CabinetBoard& board, const std::string& id) {
  // True means only that the login was started. The caller waits for its outcome, since a known
  // and a new card are expected to end in different statuses.
  board.insert_card(id);
  if (!wait_for([] { return VetraCard_GetState() == VETRA_CARD_STATE_READY; }, 10000)) return false;
  char buffer[32] = {};
  if (!VetraCard_GetID(buffer)) return false;
  // Copies all 32 bytes, with the zeros after the id, so nothing of an earlier card's id stays
  // behind. card_id must have room for them.
  std::memcpy(g_Global.card_id, buffer, sizeof buffer);
  std::printf("  card %s in the reader\n", g_Global.card_id);
  Vetra_LoginUser(g_Global.card_id);
  return true;
}

bool eject(CabinetBoard& board) {
  ZEFNET_EjectCard();
  const bool out = wait_for([&] { return board.card_at_mouth(); }, 5000);
  // The card is taken even when it did not reach the mouth within 5 s. The result is then false
  // without a wait for the no-card status.
  board.take_card();
  return out && wait_status(VETRA_CARD_FLOW_NO_CARD, 5000);
}

void print_player() {
  const auto& g = g_Global;
  std::printf("  player %d \"%s\": character %d, job %d, skin %d, class %d, level %d, %d card uses left\n", g.player_id,
              utf8(g.player_name).c_str(), g.character_id, g.job_id, g.skin_id, g.class_id, g.level_id, g.limit_count);
  const ZEF_STORY_RECORD& story = g.story_records[0];
  if (story.play_date[0] != '\0') {
    // clear_time counts hundredths of a second: 6005 prints as 60.05, where %02d keeps the zero.
    std::printf("  story chapter 1: best %d in %d.%02d s, last played %s\n", story.high_score, story.clear_time / 100,
                story.clear_time % 100, story.play_date);
  } else {
    std::printf("  story chapter 1: not played yet\n");
  }
  std::printf("  missions open:");
  for (int m = 0; m < 9; ++m) {
    if (g.mission_unlock[m]) std::printf(" %d", m + 1);
  }
  std::printf("\n");
}

// A story play of chapter 1 with results a little better than the best so
// far, so that each run changes what is stored.
void play_story() {
  auto& g = g_Global;
  // Read from the record that the login loaded, so play_story() has to run after the player-ready
  // status.
  const int best = g.story_records[0].high_score;
  g.play_mode = CZEFGlobal::kPlayStory;
  g.story_chapter_index = 0;
  g.stage_clear = true;
  g.record_void = 0;
  const float times[5] = {41.25f, 38.5f, 52.75f, 47.0f, 60.125f};
  for (int s = 0; s < 5; ++s) {
    // For a best of 1000 the stages get 300 to 304, the added s making them differ. The total is
    // set on its own below, as 1500, and is not their sum.
    g.story_stage_score[s] = (best + 500) / 5 + s;
    g.story_stage_time[s] = times[s];
  }
  g.story_high_score = best + 500;
  g.story_continue_count = 0;
  g.story_money = 120;
  std::printf("  story chapter 1 played: score %d\n", g.story_high_score);
}

}  // namespace

bool step(bool ok, const char* what) {
  std::printf("%-44s %s\n", what, ok ? "ok" : "FAILED");
  return ok;
}

int card_road(CabinetBoard& board, svcsim::OperatorService& service, svcsim::LobbyStore& store) {
  bool ok = true;
  Vek_EnableCardIn();
  // The simulator's own card: made on the first run, and renewed once its
  // uses have run out, as the operator renews a worn-out card, so a state
  // folder keeps working however many runs it has seen.
  const auto known = store.card(kKnownCard);
  if (known && known->status == svcsim::kCardActive && known->limit_count <= 0) {
    store.set_card_uses(kKnownCard, svcsim::kDefaultCardUses);
    std::printf("lobby: card %s had no uses left, renewed with %d\n", kKnownCard, svcsim::kDefaultCardUses);
  }
  if (!known) {
    svcsim::PlayerSeed seed;
    seed.name = svcsim::utf8_to_eucjp("ゼフ太郎").value_or("ZEF");
    seed.character_id = 1;
    seed.job_id = 2;
    seed.skin_id = 1;
    seed.class_id = 3;
    seed.level_id = 12;
    seed.card_id = kKnownCard;
    store.add_player(seed);
    std::printf("lobby: a new store, with a player for card %s\n", kKnownCard);
  }
  svcsim::EventSeed event;
  event.event_id = 1;
  event.name = svcsim::utf8_to_eucjp("冬のバトル祭り").value_or("EVENT");
  event.image_url = service.base_url() + "/news/event.jpeg";
  event.register_unixtime = 1765584000;
  store.set_event(event);
  // The event picture: the service's own (event.jpeg), a real JPEG.

  ok &= attract_display();

  std::printf("a known card:\n");
  ok &= step(insert_and_login(board, kKnownCard), "card in, login started");
  const int login = wait_login_outcome(20000);
  if (step(login == VETRA_CARD_FLOW_PLAYER_READY, "login, player data in the game state")) {
    print_player();
    play_story();
    ZEFNET_UpdateUser();
    ok &= step(wait_status(VETRA_CARD_FLOW_UPDATED, 20000), "results stored");
  } else {
    // A card the lobby refused has no player in the game: nothing is played
    // and nothing is stored for it.
    ok = false;
    std::printf("  the card was not let in (%s): no play, nothing stored\n", flow_status_name(login));
  }
  ok &= step(eject(board), "card ejected and taken");

  std::printf("a new card:\n");
  char new_card[32];
  std::snprintf(new_card, sizeof new_card, "4420%012lld",
                static_cast<long long>(std::chrono::system_clock::now().time_since_epoch().count() % 1000000000000LL));
  store.add_card(new_card);
  ok &= step(insert_and_login(board, new_card), "card in, login started");
  ok &= step(wait_status(VETRA_CARD_FLOW_CARD_UNKNOWN, 20000), "the lobby does not know the card");
  std::snprintf(g_Global.player_name, sizeof g_Global.player_name, "NEW%.4s", new_card + 12);
  g_Global.character_id = 2;
  g_Global.job_id = 1;
  g_Global.skin_id = 2;
  g_Global.class_id = 1;
  g_Global.level_id = 1;
  ZEFNET_RegistUser();
  ok &= step(wait_status(VETRA_CARD_FLOW_REGISTERED, 20000), "registered");
  // The registration goes on reading the new player's records after the
  // game has seen it done; the simulator waits for the command's end.
  g_Vetra.WaitUntilIdle();
  ok &= step(Vetra_GetState() == VETRA_STATE_REGIST_SEEN, "new player's records read");
  print_player();
  ok &= step(eject(board), "card ejected and taken");

  std::printf("after the plays:\n");
  Vetra_GetRankingStory();
  ok &= step(wait_command(), "ranking: story");
  print_ranking_rows("story ranking", &g_Global.ranking_story.rows[0].common, sizeof g_Global.ranking_story.rows[0],
                     [](int r) { return "score " + std::to_string(g_Global.ranking_story.rows[r].high_score); });
  return ok ? 0 : 1;
}

}  // namespace cabsim
