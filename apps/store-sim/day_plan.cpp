#include "day_plan.h"

#include <algorithm>
#include <cstdio>

namespace storesim {

namespace {

// splitmix64: the same numbers from the same seed on every machine and
// library (the standard distributions are not specified bit for bit).
struct Random {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
};

std::string card_text(const char* prefix, int a, long long b) {
  char id[32];
  std::snprintf(id, sizeof id, "%s%04d%08lld", prefix, a % 10000, b % 100000000LL);
  return id;
}

// The first visit comes after the attract loop has run a little; the last
// leaves time for its play before the day ends.
constexpr int64_t kFirstVisitMs = 4000;
constexpr int64_t kLastVisitBeforeEndMs = 25000;

}  // namespace

std::string known_card(int cabinet, int j) { return card_text("4410", cabinet, j + 1); }

const char* visit_kind_name(VisitKind kind) {
  switch (kind) {
    case VisitKind::KnownCard: return "known card";
    case VisitKind::NewCard: return "new card";
    case VisitKind::Guest: return "guest";
  }
  return "?";
}

std::vector<Visit> visits_of(const DaySize& size, int cabinet) {
  Random rng{size.seed * 1000003ULL + static_cast<uint64_t>(cabinet)};
  const int64_t day_ms = static_cast<int64_t>(size.minutes) * 60000;
  const int64_t span = std::max<int64_t>(1, day_ms - kLastVisitBeforeEndMs - kFirstVisitMs);
  std::vector<Visit> out;
  for (int i = 0; i < size.visits; ++i) {
    Visit v;
    v.cabinet = cabinet;
    v.at_ms = kFirstVisitMs + static_cast<int64_t>(rng.next() % static_cast<uint64_t>(span));
    const int roll = rng.below(8);
    v.kind = roll < 4 ? VisitKind::KnownCard : roll < 6 ? VisitKind::NewCard : VisitKind::Guest;
    v.coins = 1 + rng.below(3);
    out.push_back(v);
  }
  std::sort(out.begin(), out.end(), [](const Visit& a, const Visit& b) { return a.at_ms < b.at_ms; });
  for (int i = 0; i < static_cast<int>(out.size()); ++i) {
    Visit& v = out[i];
    v.index = i;
    if (v.kind == VisitKind::KnownCard) v.card_id = known_card(cabinet, rng.below(kKnownCardsPerCabinet));
    // Unique within the day: the cabinet and the visit, and the seed so
    // two days never share a new card.
    if (v.kind == VisitKind::NewCard) v.card_id = card_text("4420", cabinet, (size.seed % 100000) * 100 + i);
  }
  return out;
}

std::vector<Visit> plan_day(const DaySize& size) {
  std::vector<Visit> all;
  for (int c = 1; c <= size.cabinets; ++c) {
    const auto mine = visits_of(size, c);
    all.insert(all.end(), mine.begin(), mine.end());
  }
  return all;
}

}  // namespace storesim
