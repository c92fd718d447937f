// Test support for the lobby request classes: an object under test with the
// field tables of its class chain (so fields can be named in test data by
// their element), the class list, and a small builder of lobby answers.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codepage.h"
#include "vetra/lobby/lobby_card.h"
#include "vetra/lobby/lobby_catalogue.h"
#include "vetra/lobby/lobby_entry.h"
#include "vetra/lobby/lobby_event.h"
#include "vetra/lobby/lobby_matching.h"
#include "vetra/lobby/lobby_player.h"
#include "vetra/lobby/lobby_ranking.h"
#include "vetra/lobby/lobby_record.h"
#include "vetra/lobby/lobby_worldserver.h"

namespace lobbytest {

// One level of a class chain: its table and where its block lies in the object.
struct Level {
  const lobby_fields::Table* table;
  const void* block;
};

struct Subject {
  std::unique_ptr<CLobbyRequest> request;
  std::vector<Level> levels;  // the class's own first, then its bases'

  template <class T>
  T& as() {
    return dynamic_cast<T&>(*request);
  }

  // Every field slot: "Owner::element" -> text as UTF-8.
  std::map<std::string, std::string> Texts() const {
    std::map<std::string, std::string> out;
    char element[64];
    for (const Level& l : levels) {
      for (const lobby_fields::Field& f : *l.table) {
        for (int i = 0; i < f.count; ++i) {
          out[std::string(l.table->owner) + "::" + lobby_fields::ElementName(f, i, element, sizeof element)] =
              plat::cp932_to_utf8(f.Slot(l.block, i));
        }
      }
    }
    return out;
  }

  // The text (UTF-8) of a field named by its element ("card_id", "mission03",
  // "score2"), or "Owner::element" where two levels share a name; the
  // nearest level wins.  nullopt when there is no such field.
  std::optional<std::string> Text(std::string_view name) const {
    std::string_view owner;
    if (const size_t colons = name.find("::"); colons != std::string_view::npos) {
      owner = name.substr(0, colons);
      name = name.substr(colons + 2);
    }
    char element[64];
    for (const Level& l : levels) {
      if (!owner.empty() && owner != l.table->owner) continue;
      for (const lobby_fields::Field& f : *l.table) {
        for (int i = 0; i < f.count; ++i) {
          if (name == lobby_fields::ElementName(f, i, element, sizeof element)) {
            return plat::cp932_to_utf8(f.Slot(l.block, i));
          }
        }
      }
    }
    return std::nullopt;
  }

  // Every slot holds at most its width and a terminator.
  bool AllTerminated() const {
    for (const Level& l : levels) {
      for (const lobby_fields::Field& f : *l.table) {
        for (int i = 0; i < f.count; ++i) {
          if (strnlen(f.Slot(l.block, i), static_cast<size_t>(f.width) + 1) > static_cast<size_t>(f.width)) {
            return false;
          }
        }
      }
    }
    return true;
  }
};

// The levels with fields of their own, from the class itself up.
template <class T, class... Levels>
Subject MakeChain(const char* host, int port) {
  auto object = std::make_unique<T>(host, port, "zeflobby");
  const T& o = *object;
  Subject s;
  s.levels = {Level{&Levels::kFields, &o.Levels::FieldBlock()}...};
  s.request = std::move(object);
  return s;
}

template <class T>
struct Chain {
  static Subject Make(const char* host, int port) { return MakeChain<T, T>(host, port); }
};
#define LOBBYTEST_CHAIN(T, ...)                                                                       \
  template <>                                                                                         \
  struct Chain<T> {                                                                                   \
    static Subject Make(const char* host, int port) { return MakeChain<T, __VA_ARGS__>(host, port); } \
  };
LOBBYTEST_CHAIN(CLobbyChara, CLobbyChara, CLobbyPlayer)
LOBBYTEST_CHAIN(CLobbyMatching, CLobbyMatching, CLobbyChara, CLobbyPlayer)
LOBBYTEST_CHAIN(CLobbyRankingDemoBattle, CLobbyRankingDemoBattle, CLobbyRankingDemo)
LOBBYTEST_CHAIN(CLobbyRankingDemoBattleMonthly, CLobbyRankingDemoBattle, CLobbyRankingDemo)
LOBBYTEST_CHAIN(CLobbyRankingDemoBattleEvent, CLobbyRankingDemoBattleEvent, CLobbyRankingDemo)
LOBBYTEST_CHAIN(CLobbyRankingDemoBattleSingleTotal, CLobbyRankingDemoBattleSingleTotal, CLobbyRankingDemo)
LOBBYTEST_CHAIN(CLobbyRankingDemoCampMonthlyBP, CLobbyRankingDemoCampMonthlyBP, CLobbyRankingDemo)
LOBBYTEST_CHAIN(CLobbyRankingDemoMission, CLobbyRankingDemoMission, CLobbyRankingDemo)
LOBBYTEST_CHAIN(CLobbyRankingDemoMissionTotal, CLobbyRankingDemoMissionTotal, CLobbyRankingDemoMission,
                CLobbyRankingDemo)
LOBBYTEST_CHAIN(CLobbyRankingDemoStory, CLobbyRankingDemoStory, CLobbyRankingDemo)
LOBBYTEST_CHAIN(CLobbyRankingDemoStoryTotal, CLobbyRankingDemoStoryTotal, CLobbyRankingDemoStory, CLobbyRankingDemo)
LOBBYTEST_CHAIN(CLobbyRecordBattleVs, CLobbyRecordBattle)
#undef LOBBYTEST_CHAIN

using MakeFn = Subject (*)(const char* host, int port);

struct ClassEntry {
  const char* name;
  MakeFn make;
};

// Every request class with record fields.
inline const std::vector<ClassEntry>& AllClasses() {
#define LOBBYTEST_CLASS(T) \
  ClassEntry { #T, &Chain < T> ::Make }
  static const std::vector<ClassEntry> classes = {
      LOBBYTEST_CLASS(CLobbyCard),
      LOBBYTEST_CLASS(CLobbyPlayer),
      LOBBYTEST_CLASS(CLobbyChara),
      LOBBYTEST_CLASS(CLobbyChapter),
      LOBBYTEST_CLASS(CLobbyMission),
      LOBBYTEST_CLASS(CLobbyEntry),
      LOBBYTEST_CLASS(CLobbyMatching),
      LOBBYTEST_CLASS(CLobbyEvent),
      LOBBYTEST_CLASS(CLobbyMapSchedule),
      LOBBYTEST_CLASS(CLobbyGameserver),
      LOBBYTEST_CLASS(CLobbyWorldserver),
      LOBBYTEST_CLASS(CLobbyRankingDemoBattle),
      LOBBYTEST_CLASS(CLobbyRankingDemoBattleMonthly),
      LOBBYTEST_CLASS(CLobbyRankingDemoBattleEvent),
      LOBBYTEST_CLASS(CLobbyRankingDemoBattleSingleTotal),
      LOBBYTEST_CLASS(CLobbyRankingDemoCampMonthlyBP),
      LOBBYTEST_CLASS(CLobbyRankingDemoMission),
      LOBBYTEST_CLASS(CLobbyRankingDemoMissionTotal),
      LOBBYTEST_CLASS(CLobbyRankingDemoStory),
      LOBBYTEST_CLASS(CLobbyRankingDemoStoryTotal),
      LOBBYTEST_CLASS(CLobbyRecordBattle),
      LOBBYTEST_CLASS(CLobbyRecordBattleVs),
      LOBBYTEST_CLASS(CLobbyRecordBattleEvent),
      LOBBYTEST_CLASS(CLobbyRecordBattleHistory),
      LOBBYTEST_CLASS(CLobbyRecordBattleSingle),
      LOBBYTEST_CLASS(CLobbyRecordMission),
      LOBBYTEST_CLASS(CLobbyRecordStory),
  };
#undef LOBBYTEST_CLASS
  return classes;
}

// ---- answers

// A record of an answer: its id and "element=value" pairs (UTF-8).
struct Rec {
  std::string id;
  std::vector<std::string> values;
};

// A lobby answer (UTF-8; the service sends it as EUC-JP) with a status
// element unless status is null, and the records in order.
inline std::string Answer(const char* status, const std::vector<Rec>& records = {}) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"EUC-JP\"?>\n<lobby>\n";
  if (status != nullptr) xml += std::string("  <status>") + status + "</status>\n";
  for (const Rec& r : records) {
    xml += "  <record id=\"" + r.id + "\">\n";
    for (const std::string& v : r.values) {
      const size_t eq = v.find('=');
      const std::string name = v.substr(0, eq);
      xml += "    <" + name + ">" + (eq == std::string::npos ? "" : v.substr(eq + 1)) + "</" + name + ">\n";
    }
    xml += "  </record>\n";
  }
  return xml + "</lobby>\n";
}

}  // namespace lobbytest
