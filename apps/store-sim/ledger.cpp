/*
 * Reconciles three records of one day: the cabinets' journals, the service's request log and the
 * lobby's SQLite database. make_ledger loads them all into memory first, then runs one block per
 * check; most blocks count the same thing from two sides and append both counts with a verdict.
 * Journals are keyed by a cabinet's ip, which also ties a logged request to its cabinet, so the
 * ips must be distinct. A file that cannot be opened gives empty records rather than an error.
 * print_ledger prints the finished lines and folds their verdicts into one.
 */
#include "ledger.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace storesim {

namespace {

// The card check takes this as every card's limit_count at the start of the day: a row now at 47
// means 50 - 47 = 3 uses consumed. Seeding cards with another count makes that check fail.
constexpr int kCardUsesAtStart = 50;

// A line such as "81200 2 coins-left 3" becomes ms 81200, boot 2, verb "coins-left" and words
// {"3"}. The times are compared directly with those of Request, so both logs must use one clock.
struct JournalLine {
  long long ms = 0;
  int boot = 0;
  std::string verb;
  std::vector<std::string> words;  // after the verb
};

// Keeps the lines in file order, which the checks rely on when the last line of a kind wins or a
// later line closes an earlier one.
std::vector<JournalLine> read_journal(const std::string& path) {
  std::vector<JournalLine> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    JournalLine j;
    // A blank line, or one without a number, a boot and a verb at its head, is skipped and does
    // not stop the reading.
    if (!(s >> j.ms >> j.boot >> j.verb)) continue;
    std::string w;
    while (s >> w) j.words.push_back(w);
    out.push_back(std::move(j));
  }
  return out;
}

// One "req" line of the service log. Card and player hold "-" when the line gave none; the checks
// test for that, not for an empty string.
struct Request {
  long long ms = 0;
  std::string ip, program, cmd, card, player;
  int status = -1;
  int coins = 0;
};

// The key must stand at the very start of the word: "coins=3" with key "coins" gives "3", while
// any other word gives "-". A bare "coins=" gives an empty string, not "-".
std::string value_of(const std::string& word, const char* key) {
  const std::string k = std::string(key) + "=";
  return word.rfind(k, 0) == 0 ? word.substr(k.size()) : std::string("-");
}

std::vector<Request> read_requests(const std::string& path) {
  std::vector<Request> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string kind, card, player, coins;
    Request r;
    if (!(s >> kind) || kind != "req") continue;
    // The fields are positional, so all eight after "req" must be there; a line cut short is
    // dropped whole rather than counted with defaults.
    if (!(s >> r.ms >> r.ip >> r.program >> r.cmd >> r.status >> card >> player >> coins)) continue;
    r.card = value_of(card, "card");
    r.player = value_of(player, "player");
    const std::string c = value_of(coins, "coins");
    r.coins = c == "-" ? 0 : std::atoi(c.c_str());
    out.push_back(std::move(r));
  }
  return out;
}

struct CardRow {
  int limit_count = 0;
  int player_id = 0;
  int status = 0;
};

// Returns the cards by id and fills players with the ids of the players table on the way. If the
// database won't open, both stay as they were: an empty map and an untouched set.
std::map<std::string, CardRow> read_cards(const std::string& db_path, std::set<int>* players) {
  std::map<std::string, CardRow> cards;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, and it has to be closed; closing
    // a null one does nothing.
    sqlite3_close(db);
    return cards;
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT card_id, limit_count, player_id, status FROM cards", -1, &st, nullptr) ==
      SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      const auto* id = sqlite3_column_text(st, 0);
      // A NULL card_id is filed under the empty string, since a std::string can't be built from a
      // null pointer.
      cards[id ? reinterpret_cast<const char*>(id) : ""] =
          CardRow{sqlite3_column_int(st, 1), sqlite3_column_int(st, 2), sqlite3_column_int(st, 3)};
    }
  }
  // A failed prepare leaves the statement null, and finalizing null does nothing, so this needs no
  // branch. It must come before st is reused for the next query.
  sqlite3_finalize(st);
  if (sqlite3_prepare_v2(db, "SELECT player_id FROM players", -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) players->insert(sqlite3_column_int(st, 0));
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return cards;
}

// Reports the first needle in the order of the list, not the one that comes first in the file. A
// missing file reads as empty and gives false, with which left alone.
bool text_in_file(const std::string& path, const std::vector<std::string>& needles, std::string* which) {
  std::ifstream in(path, std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), {});
  for (const auto& n : needles) {
    if (all.find(n) != std::string::npos) {
      *which = n;
      return true;
    }
  }
  return false;
}

std::string num(long long n) { return std::to_string(n); }

}  // namespace

// The result has one coin line per cabinet, then the lines for the whole store, then one line per
// power cut.
std::vector<LedgerLine> make_ledger(const DayRecords& day) {
  std::vector<LedgerLine> out;
  const auto requests = read_requests(day.service_log);
  std::set<int> players;
  const auto cards = read_cards(day.lobby_db, &players);
  std::map<std::string, std::vector<JournalLine>> journals;
  for (const CabinetRun& c : day.cabinets) journals[c.ip] = read_journal(c.journal);

  // ---- coins: on each cabinet's board, every coin inserted was reported
  // to the income server, is still on the board, or was lost with a power cut.
  for (const CabinetRun& c : day.cabinets) {
    const auto& j = journals[c.ip];
    // A left of -1 means that no coins-left line was seen; the balance can't be judged then, so
    // the line shows "?" and fails.
    long long inserted = 0, left = -1, reported = 0, lost = 0;
    std::map<int, long long> boot_start, inserted_in_boot;
    for (const auto& l : j) {
      // A boot starts at its first journal line, whatever its verb.
      if (!boot_start.count(l.boot)) boot_start[l.boot] = l.ms;
      if (l.verb == "coin-in") ++inserted, ++inserted_in_boot[l.boot];
      // Each later line overwrites the earlier ones, so the count that stands is the last the
      // journal gives.
      if (l.verb == "coins-left" && !l.words.empty()) left = std::atoll(l.words[0].c_str());
    }
    std::map<int, long long> reported_in_boot;
    for (const Request& r : requests) {
      if (r.ip != c.ip || r.program != "recorder" || r.status != 1) continue;
      reported += r.coins;
      int boot = 0;
      // The map runs in boot order, so the last boot begun by the time of the request wins. With
      // boots starting at 1000 and 61000, a report at 60500 goes to the first and one at 61000 to
      // the second.
      for (const auto& [b, start] : boot_start) {
        if (r.ms >= start) boot = b;
      }
      reported_in_boot[boot] += r.coins;
    }
    // A cut boot that took 5 coins and reported 3 lost 2. With 12 inserted over the day, 9
    // reported and 1 left, the balance is 12 = 9 + 1 + 2. A boot that reported more than it took
    // counts as 0, so it can't hide another boot's loss.
    for (int b : c.power_cut_boots) lost += std::max(0LL, inserted_in_boot[b] - reported_in_boot[b]);
    LedgerLine line;
    line.check = "coins, cabinet " + num(c.cabinet) + ": inserted = reported + on the board + lost in a cut";
    line.expected = num(inserted);
    line.found = num(reported) + " + " + (left < 0 ? "?" : num(left)) + " + " + num(lost);
    line.ok = left >= 0 && inserted == reported + left + lost;
    out.push_back(line);
  }

  // ---- card uses: each card's uses consumed are its plays stored.
  {
    std::map<std::string, int> stored;  // card -> plays the lobby stored
    for (const Request& r : requests) {
      if (r.program == "LobbyCard" && r.cmd == "put" && r.status == 1) ++stored[r.card];
    }
    long long cards_checked = 0, wrong = 0;
    std::string first_wrong;
    for (const auto& [id, row] : cards) {
      const int consumed = kCardUsesAtStart - row.limit_count;
      ++cards_checked;
      // Looking up a card that was never stored creates a 0, so an untouched card agrees as long
      // as its limit_count is still at the start value.
      if (consumed != stored[id]) {
        ++wrong;
        if (first_wrong.empty())
          first_wrong = " (" + id + ": " + num(consumed) + " used, " + num(stored[id]) + " stored)";
      }
    }
    out.push_back({"card uses consumed = plays stored, per card", num(cards_checked) + " cards agree",
                   num(cards_checked - wrong) + " agree" + first_wrong, wrong == 0});
  }

  // ---- players: no request carries a card and another player's id, and
  // every record goes to the player of the card in that cabinet's reader.
  {
    long long checked = 0, wrong = 0;
    std::string first_wrong;
    std::map<std::string, std::string> card_in_reader;  // ip -> card of its last card check
    for (const Request& r : requests) {
      // This comes before the filter below, so a check updates the reader even when it failed or
      // named no player. The log's order matters: a request without a card is judged by the latest
      // check from the same ip.
      if (r.program == "LobbyCard" && r.cmd == "check" && r.card != "-") card_in_reader[r.ip] = r.card;
      if (r.player == "-" || r.player == "0" || r.status != 1) continue;
      const std::string card = r.card != "-" ? r.card : card_in_reader[r.ip];
      const auto it = cards.find(card);
      // A card the database doesn't know has no player to compare with, so the request is left out
      // of both counts.
      if (it == cards.end()) continue;
      ++checked;
      if (num(it->second.player_id) != r.player) {
        ++wrong;
        if (first_wrong.empty())
          first_wrong = " (" + r.ip + " " + r.program + " " + r.cmd + ": player " + r.player + ", card " + card +
                        " is player " + num(it->second.player_id) + ")";
      }
    }
    out.push_back({"requests carry their own card's player", num(checked) + " right",
                   num(checked - wrong) + " right" + first_wrong, wrong == 0});
  }

  // ---- registrations: each one the game saw done is a card with a player.
  {
    long long seen = 0, rows = 0;
    for (const CabinetRun& c : day.cabinets) {
      for (const auto& l : journals[c.ip]) {
        if (l.verb != "regist" || l.words.size() < 2 || l.words[1] != "ok") continue;
        ++seen;
        const auto it = cards.find(l.words[0]);
        // The card must name a player and that player must have a row of its own; a card pointing
        // at an id absent from players doesn't count.
        if (it != cards.end() && it->second.player_id > 0 && players.count(it->second.player_id)) ++rows;
      }
    }
    out.push_back({"every registration is a player row", num(seen), num(rows), seen == rows});
  }

  // ---- commands: every one ended (6, 7, 11-14) within its bound.
  {
    // A hung command still counts here under its kind, with its wait, and is taken off only in the
    // "ended" total: 40 commands with 1 hang read "39 ended".
    std::map<std::string, std::pair<long long, long long>> worst;  // kind -> (count, worst ms)
    long long hangs = 0, total = 0;
    for (const CabinetRun& c : day.cabinets) {
      for (const auto& l : journals[c.ip]) {
        if (l.verb != "cmd" || l.words.size() < 3) continue;
        ++total;
        if (l.words[1] == "hang") ++hangs;
        auto& w = worst[l.words[0]];
        ++w.first;
        w.second = std::max(w.second, std::atoll(l.words[2].c_str()));
      }
    }
    std::string found = num(total - hangs) + " ended;";
    for (const auto& [kind, w] : worst) found += " " + kind + " " + num(w.first) + "x worst " + num(w.second) + "ms";
    // A day without a single command fails too, so empty or unreadable journals can't pass this
    // check.
    out.push_back({"every command ended within its bound", num(total) + " ended", found, hangs == 0 && total > 0});
  }

  // ---- card visits: every card pushed in was read and came out again.
  {
    // Served counts the cards read, less those whose eject went wrong: 5 reads and one failed
    // eject leave 4.
    long long cards_in = 0, served = 0;
    std::string first_bad;
    for (const CabinetRun& c : day.cabinets) {
      for (const auto& l : journals[c.ip]) {
        if (l.verb == "card-in") ++cards_in;
        if (l.verb == "card-read") ++served;
        const bool bad = l.verb == "card-not-read" || (l.verb == "eject" && !l.words.empty() && l.words[0] != "ok");
        if (bad && first_bad.empty())
          first_bad = " (cabinet " + num(c.cabinet) + " boot " + num(l.boot) + ": " + l.verb + ")";
        if (l.verb == "eject" && !l.words.empty() && l.words[0] != "ok") --served;
      }
    }
    // A card pushed in just before a power cut is neither read nor refused.
    long long cut_cards = 0;
    // Within a cut boot, only a last card-in with no answer after it is excused, so at most one
    // card per cut. With 5 cards in, one of them open at the cut, 4 must be served.
    for (const CabinetRun& c : day.cabinets) {
      for (int b : c.power_cut_boots) {
        bool open = false;
        for (const auto& l : journals[c.ip]) {
          if (l.boot != b) continue;
          if (l.verb == "card-in") open = true;
          if (l.verb == "card-read" || l.verb == "card-not-read") open = false;
        }
        cut_cards += open ? 1 : 0;
      }
    }
    // One refused card or failed eject fails the line even if the two counts happen to match.
    out.push_back({"every card pushed in was read and ejected", num(cards_in - cut_cards), num(served) + first_bad,
                   first_bad.empty() && served == cards_in - cut_cards});
  }

  // ---- I/O: every link error the game met was restarted.
  {
    // Only errors the journal recorded are counted, so a day without any passes as 0 of 0.
    long long errors = 0, restarted = 0;
    for (const CabinetRun& c : day.cabinets) {
      for (const auto& l : journals[c.ip]) {
        if (l.verb != "io-restart" || l.words.size() < 2) continue;
        ++errors;
        if (l.words[1] == "ok") ++restarted;
      }
    }
    out.push_back(
        {"every I/O link error restarted (Vek_Exit, Vek_Init)", num(errors), num(restarted), errors == restarted});
  }

  // ---- files: every download on every cabinet whole.
  {
    long long files = 0, whole = 0;
    std::string first_bad;
    for (const CabinetRun& c : day.cabinets) {
      for (const auto& l : journals[c.ip]) {
        // A file a failed run did not reach is neither whole nor cut.
        if (l.verb != "file" || l.words.size() < 2 || l.words[1] == "not-fetched") continue;
        ++files;
        if (l.words[1] == "whole")
          ++whole;
        else if (first_bad.empty())
          first_bad = " (cabinet " + num(c.cabinet) + " " + l.words[0] + " " + l.words[1] + ")";
      }
    }
    // Finding no file at all fails the check, unlike the I/O line above.
    out.push_back(
        {"every downloaded file and picture whole", num(files), num(whole) + first_bad, files > 0 && files == whole});
  }

  // ---- processes: every cabinet's day ended, no crash, no sanitizer report.
  {
    const std::vector<std::string> reports = {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                                              "runtime error:", "WARNING: ThreadSanitizer"};
    long long ended = 0;
    std::string bad;
    for (const CabinetRun& c : day.cabinets) {
      const auto& j = journals[c.ip];
      // The day-end has to come from the last boot; one written by an earlier boot doesn't show
      // that the cabinet finished after its restart.
      const bool day_end = std::any_of(j.begin(), j.end(),
                                       [&](const JournalLine& l) { return l.verb == "day-end" && l.boot == c.boots; });
      // Only the last exit code is judged, because a boot ended by a power cut may well exit with
      // something other than 0.
      const bool exit_ok = !c.exit_codes.empty() && c.exit_codes.back() == 0;
      std::string which;
      const bool sanitizer = text_in_file(c.log, reports, &which);
      if (day_end && exit_ok && !sanitizer) {
        ++ended;
      } else if (bad.empty()) {
        // The first failing cabinet is named with one reason: a sanitizer report goes before a
        // missing day-end, and that before the exit code.
        bad = " (cabinet " + num(c.cabinet) + ": " +
              (sanitizer  ? which
               : !day_end ? "no day-end"
                          : "exit " + num(c.exit_codes.back())) +
              ")";
      }
    }
    std::string which;
    // The service is no cabinet, so its report doesn't lower ended; it fails the line through bad,
    // which must be empty.
    if (text_in_file(day.service_err, reports, &which)) bad += " (service: " + which + ")";
    out.push_back({"no crash, no hang, no sanitizer report", num(day.cabinets.size()) + " cabinets", num(ended) + bad,
                   ended == static_cast<long long>(day.cabinets.size()) && bad.empty()});
  }

  // ---- power cuts: what was in flight, and the reboot played on.
  for (const CabinetRun& c : day.cabinets) {
    // One line per cut. Its verdict rests on the reboot alone; the open visit and the unreported
    // coins are shown for the reader and fail nothing.
    for (int b : c.power_cut_boots) {
      const auto& j = journals[c.ip];
      std::string open_visit = "none";
      long long coins = 0, reported = 0;
      // The span runs from the first line of the cut boot up to, but not including, the first line
      // of the next. If the next boot wrote nothing, to stays -1 and the span has no end.
      long long from = -1, to = -1;  // the cut boot's time span
      bool rebooted = false;
      for (const auto& l : j) {
        if (l.boot == b && from < 0) from = l.ms;
        if (l.boot == b + 1 && to < 0) to = l.ms;
        if (l.boot == b && l.verb == "visit-start") open_visit = l.words.empty() ? "?" : "visit " + l.words[0];
        if (l.boot == b && l.verb == "visit-end") open_visit = "none";
        if (l.boot == b && l.verb == "coin-in") ++coins;
        // Any line of the next boot ends the span, but only its "ready" proves that the cabinet
        // came back.
        if (l.boot == b + 1 && l.verb == "ready") rebooted = true;
      }
      for (const Request& r : requests) {
        if (r.ip == c.ip && r.program == "recorder" && r.status == 1 && r.ms >= from && (to < 0 || r.ms < to))
          reported += r.coins;
      }
      // What the cut took: the visit in its course and the coins of that
      // boot the income server never heard of.
      out.push_back({"power cut, cabinet " + num(c.cabinet) + " boot " + num(b) + ": lost in flight, rebooted",
                     "rebooted",
                     open_visit + " in flight, " + num(std::max(0LL, coins - reported)) + " coins unreported; " +
                         (rebooted ? "rebooted" : "not rebooted"),
                     rebooted});
    }
  }
  return out;
}

// Goes on after a failed line so that the whole table is printed. An empty ledger returns true.
// The column widths are minimums: longer text isn't cut, it pushes the rest to the right.
bool print_ledger(const std::vector<LedgerLine>& lines) {
  bool all = true;
  std::printf("%-70s %-18s %-40s %s\n", "check", "expected", "found", "ok");
  for (const auto& l : lines) {
    std::printf("%-70s %-18s %-40s %s\n", l.check.c_str(), l.expected.c_str(), l.found.c_str(), l.ok ? "ok" : "FAILED");
    all &= l.ok;
  }
  return all;
}

}  // namespace storesim
