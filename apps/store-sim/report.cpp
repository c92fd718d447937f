/*
 * Builds a single self-contained HTML page from the day's records and the finished ledger.
 * cabinet_lane replays a journal into bars and marks, report_html collects the lanes and stretches
 * the time scale until each cabinet mark fits, and only then does lane_html turn times into
 * percentages of that scale. The order matters, since one late mark changes the position of all
 * the others. The page carries its own styles and no script, and write_report puts it on disk.
 */
#include "report.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace storesim {

namespace {

// Works character by character on the input, so the "&" of an entity just written isn't escaped
// again. Single quotes pass through, so attributes holding this text must use double quotes.
std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// One thing on a cabinet's timeline: a bar from..to, or a mark at from.
struct Mark {
  int64_t from = 0, to = -1;  // ms in the day
  std::string css;            // visit, boot, coin, slow, fault, bad, play
  std::string label;          // shown on the bar
  std::string title;          // the journal line, on hover
};

// The lines hold more than the marks: each journal line that parses is listed, but only the events
// worth seeing are drawn.
struct Lane {
  std::string name;
  std::vector<Mark> marks;
  std::vector<std::string> lines;  // the journal, for the details
};

// Walks the journal once, holding at most one open visit. Its bar is added when its end is known,
// so it may come after marks that lie inside it.
Lane cabinet_lane(const CabinetRun& c, int64_t day_start) {
  Lane lane;
  lane.name = "cabinet " + std::to_string(c.cabinet) + " (" + c.ip + ")";
  std::ifstream in(c.journal);
  std::string line;
  Mark open_visit;
  bool visit_open = false;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    long long ms = 0;
    int boot = 0;
    std::string verb;
    if (!(s >> ms >> boot >> verb)) continue;
    std::string rest;
    std::getline(s, rest);
    // Reading the verb leaves the blank after it in the stream; without this, the comparison with
    // "ok" further down would never match.
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    const int64_t t = ms - day_start;
    lane.lines.push_back(std::to_string(t) + " ms, boot " + std::to_string(boot) + ": " + verb + " " + rest);
    Mark m;
    m.from = t;
    m.title = verb + " " + rest;
    if (verb == "visit-start") {
      if (visit_open) {
        // The boot it began in was cut: the visit ends at the next boot.
        open_visit.to = t;
        lane.marks.push_back(open_visit);
      }
      open_visit = m;
      open_visit.css = "visit";
      // Drops the first word of the rest: "2 known card" is labelled "known card". A rest without
      // a blank is kept whole.
      open_visit.label = rest.substr(rest.find(' ') == std::string::npos ? 0 : rest.find(' ') + 1);
      visit_open = true;
      continue;
    }
    if (verb == "visit-end" && visit_open) {
      open_visit.to = t;
      lane.marks.push_back(open_visit);
      visit_open = false;
      continue;
    }
    if (verb == "boot") {
      // A boot while a visit is open means the visit never ended by itself. Its bar is closed here
      // in red, before the boot mark is added.
      if (visit_open) {
        open_visit.to = t;
        open_visit.css = "bad";
        open_visit.label += " (cut)";
        lane.marks.push_back(open_visit);
        visit_open = false;
      }
      m.css = "boot", m.label = "boot " + rest;
    } else if (verb == "coin-in") {
      m.css = "coin", m.label = "¤";
    } else if (verb == "login" || verb == "play" || verb == "regist") {
      m.css = "play", m.label = verb;
    } else if (verb == "fault") {
      m.css = "fault", m.label = "⚡";
    } else if (verb == "cmd") {
      std::istringstream w(rest);
      std::string kind, state;
      long long wait = 0;
      w >> kind >> state >> wait;
      // Commands that ended in under a second are left off the track: 950 ms draws nothing, 1200
      // ms a "slow" mark. A hang is drawn whatever its wait.
      if (state != "hang" && wait < 1000) continue;
      m.css = state == "hang" ? "bad" : "slow";
      m.label = kind + " " + std::to_string(wait) + "ms";
    } else if ((verb == "eject" && rest != "ok") || verb == "card-not-read" ||
               (verb == "file" && rest.find(" whole") == std::string::npos &&
                rest.find("not-fetched") == std::string::npos)) {
      // A file that wasn't fetched is neither whole nor damaged, so it gets no red mark, in line
      // with the ledger's file check.
      m.css = "bad", m.label = verb;
    } else {
      continue;
    }
    lane.marks.push_back(m);
  }
  // The journal stopped inside a visit. With no end time, to stays -1 and it is drawn as a mark
  // without a width.
  if (visit_open) {
    open_visit.css = "bad";
    open_visit.label += " (no end)";
    lane.marks.push_back(open_visit);
  }
  return lane;
}

// Needs a span_ms above zero, since each position is divided by it; report_html starts its span at
// 1 or more.
void lane_html(std::ostringstream& out, const Lane& lane, int64_t span_ms) {
  const auto pct = [&](int64_t t) {
    char b[32];
    // Serves both positions and widths: 30000 of 120000 gives "25.000%". Times outside the day are
    // held at the edges of the track.
    std::snprintf(b, sizeof b, "%.3f%%", 100.0 * std::clamp<double>(static_cast<double>(t) / span_ms, 0.0, 1.0));
    return std::string(b);
  };
  out << "<div class=\"lane\"><div class=\"name\">" << escape(lane.name) << "</div><div class=\"track\">";
  for (const Mark& m : lane.marks) {
    out << "<span class=\"m " << m.css << "\" style=\"left:" << pct(m.from);
    // A bar is at least 1/400 of the span wide, 300 ms in a day of 120000, so that a very short
    // visit can still be seen.
    if (m.to >= 0) out << ";width:" << pct(std::max<int64_t>(m.to - m.from, span_ms / 400));
    out << "\" title=\"" << escape(m.title) << "\">" << escape(m.label) << "</span>";
  }
  out << "</div></div>\n";
  if (!lane.lines.empty()) {
    out << "<details><summary>" << escape(lane.name) << ": " << lane.lines.size() << " journal lines</summary><pre>";
    for (const auto& l : lane.lines) out << escape(l) << "\n";
    out << "</pre></details>\n";
  }
}

// The class names must match the css strings set in cabinet_lane and report_html. Marks are placed
// absolutely inside the relative track, which is what makes their percentages count from its left
// edge.
constexpr const char kStyle[] =
    "body{font:14px sans-serif;margin:1em 2em;color:#222}"
    "h1{font-size:1.4em}table{border-collapse:collapse}td,th{border:1px solid #bbb;padding:2px 6px;"
    "text-align:left;vertical-align:top}tr.failed td{background:#fdd}tr.ok td:last-child{color:#070}"
    ".lane{display:flex;align-items:center;margin:4px 0}.name{width:14em;flex:none}"
    ".track{position:relative;flex:1;height:2.2em;background:#f4f4f4;border:1px solid #ddd;overflow:hidden}"
    ".m{position:absolute;top:0.2em;height:1.6em;font-size:11px;line-height:1.6em;white-space:nowrap;"
    "overflow:hidden;padding:0 1px}"
    ".visit{background:#9cf;border:1px solid #369}.boot{background:#ccc;top:0}.coin{color:#a70;top:1em}"
    ".play{color:#063}.slow{background:#fd8}.fault{color:#c00;font-weight:bold}.bad{background:#f66;color:#fff}"
    ".axis{display:flex;justify-content:space-between;margin-left:14em;color:#666;font-size:11px}";

}  // namespace

std::string report_html(const DayRecords& day, const std::vector<LedgerLine>& ledger, int64_t day_ms) {
  std::vector<Lane> lanes;
  int64_t span = std::max<int64_t>(day_ms, 1);
  Lane store;
  store.name = "the store";
  // The conductor's times are already counted from the start of the day, so day_start_ms isn't
  // subtracted as it is for the journals.
  for (const auto& [t, what] : day.conductor_faults) {
    Mark m;
    m.from = t;
    m.css = "fault";
    m.label = "⚡ " + what;
    m.title = what;
    store.marks.push_back(m);
    store.lines.push_back(std::to_string(t) + " ms: " + what);
  }
  lanes.push_back(store);
  for (const CabinetRun& c : day.cabinets) {
    lanes.push_back(cabinet_lane(c, day.day_start_ms));
    // A day that ran late widens the scale, so that its last events aren't squeezed onto the right
    // edge.
    for (const Mark& m : lanes.back().marks) span = std::max(span, std::max(m.from, m.to));
  }
  bool all = true;
  for (const auto& l : ledger) all &= l.ok;

  std::ostringstream out;
  out << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>store-sim: seed " << day.size.seed
      << "</title><style>" << kStyle << "</style></head><body>\n";
  out << "<h1>A store's day: seed " << day.size.seed << ", " << day.size.cabinets << " cabinets, " << day.size.visits
      << " visits each, " << day.size.minutes << " minutes</h1>\n";
  out << "<p id=\"verdict\">" << (all ? "Every ledger line holds." : "The ledger has FAILED lines.") << "</p>\n";
  out << "<h2>Timeline</h2>\n<div class=\"axis\">";
  // Whole seconds, rounded down: a span of 125000 gives 0, 31, 62, 93 and 125.
  for (int i = 0; i <= 4; ++i) out << "<span>" << span * i / 4 / 1000 << " s</span>";
  out << "</div>\n";
  for (const Lane& lane : lanes) lane_html(out, lane, span);
  out << "<p>Bars are visits (red when a power cut ended them); ⚡ a fault injected; ¤ a coin; "
         "yellow a command that waited a second or more; red a hang, a stuck card or a file not whole.</p>\n";
  out << "<h2>Ledger</h2>\n<table id=\"ledger\"><tr><th>check</th><th>expected</th><th>found</th><th>ok</th></tr>\n";
  for (const auto& l : ledger) {
    out << "<tr class=\"" << (l.ok ? "ok" : "failed") << "\"><td>" << escape(l.check) << "</td><td>"
        << escape(l.expected) << "</td><td>" << escape(l.found) << "</td><td>" << (l.ok ? "ok" : "FAILED")
        << "</td></tr>\n";
  }
  out << "</table>\n</body></html>\n";
  return out.str();
}

// Writes beside the target and renames at the end, so a failed write leaves an earlier report
// untouched. On failure the ".part" file may stay; the next run truncates it.
bool write_report(const std::string& path, const DayRecords& day, const std::vector<LedgerLine>& ledger,
                  int64_t day_ms) {
  const std::string page = report_html(day, ledger, day_ms);
  const std::string part = path + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << page;
    // The flush forces the buffered text out, so a full disk or a file that couldn't be opened is
    // noticed before the rename.
    if (!out.flush()) return false;
  }
  // Runs after the block above has closed the stream, so the file is complete when it takes its
  // final name.
  return std::rename(part.c_str(), path.c_str()) == 0;
}

}  // namespace storesim
