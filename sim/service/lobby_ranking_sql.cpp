// The SQL of the nine LobbyRankingDemo* rankings, in the order of their
// index in the route table (lobby_routes.cpp).  Each lists at most 30 rows,
// what the attract views show; lobby_rankings.cpp completes the rows.
#include "sim/service/lobby_store_internal.h"

namespace svcsim {

// Orders: battle points (total or of the month), event points, the sum of
// single-battle high scores; missions and stories by score, then the faster
// time; the totals by cleared missions or chapters first.  Ties go to the
// lower player id.  Only players with something to rank are listed.
const LobbyStore::Impl::Ranking LobbyStore::Impl::kRankings[] = {
    {"LobbyRankingDemoBattle", nullptr, "rank",
     "SELECT player_id, tenpo_id, play_date, win_num, lose_num, battle_point, "
     "CASE WHEN month = ?2 THEN monthly ELSE 0 END AS monthly, comeback_num, defeat_num, mvp_num, max_winwin_num "
     "FROM battle_records WHERE vs = 0 AND ?1 = ?1 AND (battle_point > 0 OR win_num + lose_num + draw_num > 0) "
     "ORDER BY battle_point DESC, win_num DESC, player_id LIMIT 30"},
    {"LobbyRankingDemoBattleMonthly", nullptr, "rank",
     "SELECT player_id, tenpo_id, play_date, win_num, lose_num, battle_point, monthly, comeback_num, defeat_num, "
     "mvp_num, max_winwin_num FROM battle_records WHERE vs = 0 AND ?1 = ?1 AND month = ?2 AND monthly > 0 "
     "ORDER BY monthly DESC, battle_point DESC, player_id LIMIT 30"},
    {"LobbyRankingDemoBattleEvent", "event_id", "rank",
     "SELECT player_id, tenpo_id, play_date, battle_point, defeat_num, tag_num, mvp_num, comeback_num, sg "
     "FROM battle_event WHERE event_id = ?1 AND ?2 = ?2 ORDER BY battle_point DESC, defeat_num DESC, player_id "
     "LIMIT 30"},
    {"LobbyRankingDemoBattleSingleTotal", nullptr, "rank_id",
     "SELECT player_id, tenpo_id, MAX(play_date) AS play_date, SUM(high_score) AS high_score FROM battle_single "
     "WHERE ?1 = ?1 AND ?2 = ?2 GROUP BY player_id HAVING SUM(high_score) > 0 "
     "ORDER BY SUM(high_score) DESC, player_id LIMIT 30"},
    {"LobbyRankingDemoCampMonthlyBP", nullptr, "rank",
     "SELECT r.player_id AS player_id, r.tenpo_id AS tenpo_id, r.play_date AS play_date, p.camp_id AS camp_id, "
     "(SELECT o.player_name FROM players o WHERE o.camp_id = p.camp_id ORDER BY o.player_id LIMIT 1) AS owner_name, "
     "r.win_num AS win_num, r.lose_num AS lose_num, r.monthly AS battle_point, r.comeback_num AS comeback_num, "
     "r.defeat_num AS defeat_num, r.mvp_num AS mvp_num, 0 AS sg "
     "FROM battle_records r JOIN players p ON p.player_id = r.player_id "
     "WHERE r.vs = 0 AND ?1 = ?1 AND p.camp_id <> 0 AND r.month = ?2 AND r.monthly > 0 "
     "ORDER BY r.monthly DESC, r.player_id LIMIT 30"},
    {"LobbyRankingDemoMission", "mission_id", "rank",
     "SELECT player_id, tenpo_id, play_date, high_score, clear_time FROM mission_records "
     "WHERE mission_id = ?1 AND ?2 = ?2 AND high_score > 0 "
     "ORDER BY high_score DESC, clear_time = 0, clear_time, player_id LIMIT 30"},
    {"LobbyRankingDemoMissionTotal", nullptr, "rank",
     "SELECT player_id, tenpo_id, MAX(play_date) AS play_date, SUM(high_score) AS high_score, "
     "SUM(clear_time) AS clear_time, SUM(clear_numS + clear_numM > 0) AS clear_mission FROM mission_records "
     "WHERE ?1 = ?1 AND ?2 = ?2 GROUP BY player_id HAVING SUM(high_score) > 0 OR SUM(clear_numS + clear_numM) > 0 "
     "ORDER BY SUM(clear_numS + clear_numM > 0) DESC, SUM(high_score) DESC, SUM(clear_time), player_id LIMIT 30"},
    {"LobbyRankingDemoStory", "story_id", "rank",
     "SELECT player_id, tenpo_id, play_date, high_score, clear_time FROM story_records "
     "WHERE story_id = ?1 AND ?2 = ?2 AND high_score > 0 "
     "ORDER BY high_score DESC, clear_time = 0, clear_time, player_id LIMIT 30"},
    {"LobbyRankingDemoStoryTotal", nullptr, "rank",
     "SELECT player_id, tenpo_id, MAX(play_date) AS play_date, SUM(high_score) AS high_score, "
     "SUM(clear_time) AS clear_time, SUM(high_score > 0) AS clear_chapter FROM story_records "
     "WHERE ?1 = ?1 AND ?2 = ?2 GROUP BY player_id HAVING SUM(high_score) > 0 "
     "ORDER BY SUM(high_score > 0) DESC, SUM(high_score) DESC, SUM(clear_time), player_id LIMIT 30"},
};

}  // namespace svcsim
