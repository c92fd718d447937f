// OperatorService and LobbyStore for programs that cannot link the
// simulated service (the Windows builds): the same classes, each object a
// stand-in for one created in an operator-service --control process, every
// call forwarded to it (control_client.h).
//
// What cannot cross the process boundary is left out: a lobby hook that is
// a function of this process (set_lobby_handler with a function: only
// removing the hook is forwarded), LobbyStore::set_clock, and
// utf8_to_eucjp.  A program that uses them does not link.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

#include "sim/service/control_wire.h"
#include "sim/service/lobby_store.h"
#include "sim/service/operator_service.h"
#include "sim/service/remote/control_client.h"

namespace svcsim {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Call arguments travel as text, so numbers go out in decimal; the long long parameter lets int
// fields and wider ones such as register_unixtime share this one helper.
std::string number(long long n) { return std::to_string(n); }
// Only the exact text "1" counts as yes. A failed call yields "", so the bool methods built on
// this report false both for a refusal by the service and for a call that never got through.
bool is_yes(const std::string& s) { return s == "1"; }

int to_int(const std::string& s) {
  // The bounds keep the cast to int from losing bits. Text that to_number gives no value for
  // becomes 0, so a caller cannot tell that case from a real 0.
  const auto n = wire::to_number(s, INT32_MIN, INT32_MAX);
  return n ? static_cast<int>(*n) : 0;
}

// A failed call gives an empty list, the same result as a service that has recorded nothing.
std::vector<RecordedRequest> to_requests(const std::optional<Rows>& rows) {
  std::vector<RecordedRequest> out;
  if (!rows) return out;
  for (const auto& fields : *rows) {
    // A line that does not parse as a request is skipped, so the list can be shorter than the
    // answer.
    if (auto r = wire::request_from(fields)) out.push_back(std::move(*r));
  }
  return out;
}

// The remote name of each OperatorService of this process, for
// LobbyStore::attach (which gets the service, not its name).
std::mutex g_names_mu;
// Keyed by object address: the constructor adds the entry and the destructor must remove it, since
// a later object may get the same address. Guarded by g_names_mu.
std::map<const OperatorService*, std::string> g_names;

// Returns a copy, so the lock is released before the caller makes its remote call. An unknown
// service and one whose creation failed both give "".
std::string name_of(const OperatorService& service) {
  std::lock_guard<std::mutex> lock(g_names_mu);
  auto it = g_names.find(&service);
  return it == g_names.end() ? std::string() : it->second;
}

}  // namespace

// Holds nothing but the remote name. Settings, requests and faults live in the other process, so
// each getter is a round trip and nothing here can go stale.
struct OperatorService::Impl {
  std::string name;  // "" when the control interface could not create it

  std::string value(const std::string& method, const std::vector<std::string>& args = {}) const {
    // The guard matters because an empty object name addresses the interface itself; without it a
    // service that was never created would send its methods there.
    return name.empty() ? std::string() : remote::call_value(method, name, args);
  }
  std::optional<Rows> rows(const std::string& method) const {
    return name.empty() ? std::nullopt : remote::call(method, name);
  }
};

// Does not throw when creation fails: the object stays usable but inert, with start() false,
// port() 0 and requests() empty.
OperatorService::OperatorService() : impl_(std::make_unique<Impl>()) {
  impl_->name = remote::call_value("service.new", "");
  std::lock_guard<std::mutex> lock(g_names_mu);
  g_names[this] = impl_->name;
}

OperatorService::~OperatorService() {
  {
    std::lock_guard<std::mutex> lock(g_names_mu);
    // The name goes first, in its own scope, so that attach can no longer find a service about to
    // be deleted and the lock is not held during the remote call.
    g_names.erase(this);
  }
  if (!impl_->name.empty()) remote::call("delete", impl_->name);  // stops it
}

bool OperatorService::start(const std::string& ip, int port) {
  return is_yes(impl_->value("start", {ip, number(port)}));
}
bool OperatorService::restart() { return is_yes(impl_->value("restart")); }
void OperatorService::stop() { impl_->value("stop"); }
bool OperatorService::running() const { return is_yes(impl_->value("running")); }
std::string OperatorService::ip() const { return impl_->value("ip"); }
int OperatorService::port() const { return to_int(impl_->value("port")); }
unsigned long OperatorService::connections_accepted() const {
  // strtoul turns the "" of a failed call into 0.
  return std::strtoul(impl_->value("connections_accepted").c_str(), nullptr, 10);
}
std::string OperatorService::base_url() const { return impl_->value("base_url"); }

std::vector<RecordedRequest> OperatorService::requests() const { return to_requests(impl_->rows("requests")); }
// Reading and forgetting are one remote call. requests() followed by clear_requests() would be
// two, and a request arriving between them would be lost.
std::vector<RecordedRequest> OperatorService::take_requests() { return to_requests(impl_->rows("take_requests")); }
void OperatorService::clear_requests() { impl_->value("clear_requests"); }

void OperatorService::set_certify_path(std::string path) { impl_->value("set_certify_path", {path}); }
void OperatorService::set_secret(std::string secret) { impl_->value("set_secret", {secret}); }
void OperatorService::set_store(std::string name_bytes, std::string address_bytes) {
  impl_->value("set_store", {name_bytes, address_bytes});
}
void OperatorService::set_lobby(std::string host, int port) { impl_->value("set_lobby", {host, number(port)}); }
void OperatorService::set_certify_error(int n) { impl_->value("set_certify_error", {number(n)}); }
void OperatorService::set_certify_body(std::optional<std::string> body) {
  // The leading flag keeps "no override" apart from an empty body: nullopt sends "0" and "", an
  // empty string sends "1" and "".
  impl_->value("set_certify_body", {body ? "1" : "0", body.value_or("")});
}
void OperatorService::set_news_image(std::string name, std::string bytes) {
  impl_->value("set_news_image", {name, bytes});
}
bool OperatorService::set_lobby_answer(std::string program, std::string cmd, std::string xml_utf8_or_raw,
                                       bool convert_to_eucjp) {
  // The text is forwarded unconverted, with the flag telling the other process whether to convert
  // it. False therefore means a failed conversion or a failed call.
  return is_yes(impl_->value("set_lobby_answer", {program, cmd, xml_utf8_or_raw, convert_to_eucjp ? "1" : "0"}));
}
void OperatorService::clear_lobby_answers() { impl_->value("clear_lobby_answers"); }
void OperatorService::set_lobby_handler(LobbyHandler handler) {
  if (handler) {
    // The hook would have to run in the other process.
    std::fprintf(stderr, "svcsim remote: set_lobby_handler with a function is not available remotely\n");
    std::abort();
  }
  impl_->value("remove_lobby_handler");
}

void OperatorService::inject(Fault f, int count) {
  std::vector<std::string> args = wire::fault_fields(f);
  // The count follows the fault's own fields as the last argument. Negative counts are folded into
  // one value, so -5 is sent as -1, while 0 is sent unchanged.
  args.push_back(number(count < 0 ? kUntilCleared : count));
  impl_->value("inject", args);
}
void OperatorService::clear_faults() { impl_->value("clear_faults"); }

// ------------------------------------------------------------------ lobby store

struct LobbyStore::Impl {
  std::string name;
  // Set once by the constructor, like error, and not refreshed by later calls.
  bool ok = false;
  std::string error;

  std::string value(const std::string& method, const std::vector<std::string>& args = {}) const {
    return name.empty() ? std::string() : remote::call_value(method, name, args);
  }
  bool yes(const std::string& method, const std::vector<std::string>& args) const {
    return is_yes(value(method, args));
  }
};

LobbyStore::LobbyStore(const std::string& path) : impl_(std::make_shared<Impl>()) {
  const auto rows = remote::call("store.new", "", {path});
  // The answer must be one line of three fields: name, ok flag, error text. The exact size check
  // is what makes the indexing below valid.
  if (!rows || rows->empty() || rows->front().size() != 3) {
    const std::string problem = remote::address_problem();
    // The cause is added only when the address is the problem; other failures leave the short
    // message, and call() has put its reason on standard error.
    impl_->error = "the control interface did not create the store" + (problem.empty() ? "" : ": " + problem);
    return;
  }
  const auto& fields = rows->front();
  // A store can have a name and still not be ok, for example with the fields name, "0" and a
  // reason. The destructor tests the name alone, so such a store is deleted too.
  impl_->name = fields[0];
  impl_->ok = is_yes(fields[1]);
  impl_->error = fields[2];
}

LobbyStore::~LobbyStore() {
  if (!impl_->name.empty()) remote::call("delete", impl_->name);
}

bool LobbyStore::ok() const { return impl_->ok; }
std::string LobbyStore::error() const { return impl_->error; }

// Sends the service's remote name, as a pointer means nothing in the other process. Nothing is
// returned, so a failure shows only on standard error.
void LobbyStore::attach(OperatorService& service) {
  const std::string service_name = name_of(service);
  if (service_name.empty()) {
    std::fprintf(stderr, "svcsim remote: attach: the service has no remote twin\n");
    return;
  }
  impl_->value("attach", {service_name});
}

std::optional<std::string> LobbyStore::answer(const RecordedRequest& request) {
  if (impl_->name.empty()) return std::nullopt;
  const auto rows = remote::call("answer", impl_->name, wire::request_fields(request));
  // The first field says whether the store answered at all, which keeps an empty answer ("1", "")
  // apart from none. A failed or malformed reply also counts as none, so the caller sees nullopt
  // for both.
  if (!rows || rows->empty() || rows->front().size() != 2 || !is_yes(rows->front()[0])) return std::nullopt;
  return rows->front()[1];
}

bool LobbyStore::force_card_status(const std::string& card_id, int status) {
  return impl_->yes("force_card_status", {card_id, number(status)});
}
bool LobbyStore::set_card_uses(const std::string& card_id, int uses) {
  return impl_->yes("set_card_uses", {card_id, number(uses)});
}
std::optional<CardRow> LobbyStore::card(const std::string& card_id) const {
  if (impl_->name.empty()) return std::nullopt;
  const auto rows = remote::call("card", impl_->name, {card_id});
  // Six fields are expected: a found flag, then the five columns in the order read below. An
  // unknown card and a failed call both give nullopt.
  if (!rows || rows->empty() || rows->front().size() != 6 || !is_yes(rows->front()[0])) return std::nullopt;
  const auto& f = rows->front();
  CardRow row;
  row.card_id = f[1];
  row.old_card_id = f[2];
  row.status = to_int(f[3]);
  row.limit_count = to_int(f[4]);
  row.player_id = to_int(f[5]);
  return row;
}
bool LobbyStore::add_card(const std::string& card_id, int status, int uses) {
  return impl_->yes("add_card", {card_id, number(status), number(uses)});
}
// Arguments are matched by position, so their order here is part of the protocol. Returns 0 when
// the call fails.
int LobbyStore::add_player(const PlayerSeed& p) {
  return to_int(impl_->value(
      "add_player",
      {p.name, number(p.character_id), number(p.job_id), number(p.skin_id), number(p.class_id), number(p.level_id),
       number(p.camp_id), number(p.custom_skin_id), number(p.custom_emblem_id), p.card_id, number(p.card_uses)}));
}
bool LobbyStore::set_battle_totals(int player_id, const BattleTotals& t, bool versus) {
  return impl_->yes("set_battle_totals",
                    {number(player_id), number(t.battle_point), number(t.damage_point), number(t.win_num),
                     number(t.lose_num), number(t.draw_num), number(t.winwin_num), number(t.max_winwin_num),
                     number(t.defeat_num), number(t.tag_num), number(t.mvp_num), number(t.restart_num),
                     number(t.comeback_num), number(t.monthly), t.play_date, versus ? "1" : "0"});
}
bool LobbyStore::set_character_loadout(int player_id, const CharacterLoadout& l) {
  std::vector<std::string> args = {number(player_id), number(l.flag_slot)};
  for (int w : l.weapon_id) args.push_back(number(w));
  for (int c : l.color_id) args.push_back(number(c));
  // The messages vary in number, so their count goes ahead of them: two messages add "2" and then
  // the two texts. The weapon and color ids before it are sent without a count.
  args.push_back(number(static_cast<int>(l.messages.size())));
  args.insert(args.end(), l.messages.begin(), l.messages.end());
  return impl_->yes("set_character_loadout", args);
}
bool LobbyStore::set_event(const EventSeed& e) {
  return impl_->yes("set_event", {number(e.event_id), e.name, e.entry_charajob, e.entry_skin, number(e.score_type),
                                  e.image_url, number(e.register_unixtime), e.active ? "1" : "0"});
}
bool LobbyStore::end_event(int event_id) { return impl_->yes("end_event", {number(event_id)}); }
bool LobbyStore::set_map_schedule(const MapScheduleSeed& s) {
  return impl_->yes("set_map_schedule", {number(s.map_schedule_id), s.map_date, number(s.map_id), s.map_name});
}
bool LobbyStore::set_game_server_version(const std::string& max, const std::string& min) {
  // Both values are plain strings, so swapping them would compile unnoticed; the maximum goes
  // first.
  return impl_->yes("set_game_server_version", {max, min});
}
bool LobbyStore::set_battle_server(int world_id, const std::string& ip, int port) {
  return impl_->yes("set_battle_server", {number(world_id), ip, number(port)});
}
bool LobbyStore::set_matching_rules(int check_time, int wait_timeout, int min_players) {
  return impl_->yes("set_matching_rules", {number(check_time), number(wait_timeout), number(min_players)});
}
// Gives "" when the store was not created or the call failed.
std::string LobbyStore::snapshot() const { return impl_->value("snapshot"); }

}  // namespace svcsim
