// The plan of a store's day: which player comes to which cabinet when, with
// which card and how many coins.  A pure function of the seed and the sizes,
// so the conductor, the operator service (which seeds the lobby with the
// day's cards) and every cabinet process derive the same plan from the
// same four numbers, and a failed day is replayed from its seed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace storesim {

enum class VisitKind {
  KnownCard,  // a player whose card the lobby knows: login, story play, results stored
  NewCard,    // a card the lobby has but nobody owns yet: registration
  Guest,      // no card: coins, a play, nothing stored
};

struct Visit {
  int cabinet = 0;    // 1..cabinets
  int index = 0;      // 0.. within the cabinet's day
  int64_t at_ms = 0;  // from the start of the day; the player waits for the cabinet to be free
  VisitKind kind = VisitKind::Guest;
  std::string card_id;  // 16 characters; empty for a guest
  int coins = 1;        // inserted before the play
};

struct DaySize {
  uint64_t seed = 1;
  int cabinets = 8;
  int visits = 3;  // per cabinet
  int minutes = 2;
};

// The day's visits of every cabinet, each cabinet's in time order.
std::vector<Visit> plan_day(const DaySize& size);
std::vector<Visit> visits_of(const DaySize& size, int cabinet);

// The cards of the players the lobby knows before the day starts: two per
// cabinet, so no card is wanted at two cabinets at once.
constexpr int kKnownCardsPerCabinet = 2;
std::string known_card(int cabinet, int j);
const char* visit_kind_name(VisitKind kind);

}  // namespace storesim
