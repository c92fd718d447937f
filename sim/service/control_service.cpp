#include "sim/service/control_service.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "sim/service/control_wire.h"
#include "sim/service/http_server.h"
#include "sim/service/lobby_store.h"
#include "sim/service/operator_service.h"

namespace svcsim {
namespace {

constexpr std::size_t kMaxServices = 128;
constexpr std::size_t kMaxStores = 128;

// A call the control interface refuses; the text goes back to the caller.
struct BadCall : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A table entry. The pointer is shared so that a call in progress keeps its object when another
// call deletes it or make_room() drops it.
template <typename T>
struct Slot {
  std::shared_ptr<T> object;
  std::uint64_t last_use = 0;
};

// The arguments of one call, checked as they are read.
class Args {
 public:
  explicit Args(std::vector<std::string> values) : values_(std::move(values)) {}
  // Called before the object's method, so that a call with the wrong number of arguments leaves
  // the object as it was.
  void expect(std::size_t n) const {
    if (values_.size() != n) {
      throw BadCall("expected " + std::to_string(n) + " arguments, got " + std::to_string(values_.size()));
    }
  }
  // An index past the end throws std::out_of_range, which the handler answers with 500; checking
  // the count first makes it a 400 instead.
  const std::string& text(std::size_t i) const { return values_.at(i); }
  long long number(std::size_t i, long long lo, long long hi) const {
    const auto n = wire::to_number(values_.at(i), lo, hi);
    if (!n) throw BadCall("argument " + std::to_string(i) + " is not a number in range");
    return *n;
  }
  // The range check comes before the cast, so the cast cannot change the value.
  int integer(std::size_t i) const { return static_cast<int>(number(i, INT32_MIN, INT32_MAX)); }
  bool flag(std::size_t i) const { return number(i, 0, 1) != 0; }
  std::size_t size() const { return values_.size(); }

 private:
  std::vector<std::string> values_;
};

std::string line(const std::vector<std::string>& fields) { return wire::join(fields) + "\n"; }
std::string one(const std::string& field) { return line({field}); }
// A method that returns false is still an answered call: "0" with status 200, not a BadCall.
std::string yes_no(bool b) { return one(b ? "1" : "0"); }

std::string request_lines(const std::vector<RecordedRequest>& requests) {
  std::string out;
  for (const RecordedRequest& r : requests) out += line(wire::request_fields(r));
  return out;
}

}  // namespace

bool is_loopback_ipv4(const std::string& ip) {
  if (ip.size() > 15) return false;
  std::vector<std::string_view> parts;
  std::string_view rest = ip;
  for (;;) {
    const std::size_t dot = rest.find('.');
    parts.push_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (parts.size() != 4) return false;
  for (std::string_view part : parts) {
    // The minus sign is refused on its own, since the value of "-0" would lie within 0 to 255.
    if (part.empty() || part.size() > 3 || part[0] == '-' || !wire::to_number(part, 0, 255)) return false;
  }
  return parts[0] == "127";
}

struct ControlService::Impl {
  std::mutex mu;  // the tables below
  std::map<std::uint64_t, Slot<OperatorService>> services;
  std::map<std::uint64_t, Slot<LobbyStore>> stores;
  std::map<std::uint64_t, std::string> blobs;
  // Services, stores and blobs draw from this one counter, and stop() does not reset it, so a name
  // left over from a deleted object does not come to mean a newer one.
  std::uint64_t next_id = 1;
  std::uint64_t clock = 0;  // bumped per use: the order of last uses

  std::mutex life_mu;  // start/stop
  std::unique_ptr<internal::HttpServer> server;
  std::thread thread;
  // Atomic, so that port() can read it without taking life_mu.
  std::atomic<int> bound_port{0};

  std::string handle(const std::string& target);
  std::string call(const std::string& method, const std::string& object, Args args);
  std::string service_call(const std::string& method, std::uint64_t id, const Args& a);
  std::string store_call(const std::string& method, std::uint64_t id, const Args& a);

  // Drops the entries with the smallest last_use until one more fits: with a limit of 128 and 128
  // entries, one goes and the new one makes 128 again. The caller holds mu. The objects are moved
  // to dropped, which the caller must declare before its lock, so that their destructors run once
  // mu is free.
  template <typename T>
  static void make_room(std::map<std::uint64_t, Slot<T>>& table, std::size_t limit,
                        std::vector<std::shared_ptr<T>>& dropped) {
    while (table.size() >= limit) {
      auto oldest = table.begin();
      for (auto it = table.begin(); it != table.end(); ++it) {
        if (it->second.last_use < oldest->second.last_use) oldest = it;
      }
      dropped.push_back(std::move(oldest->second.object));
      table.erase(oldest);
    }
  }
  // Looks an object up and marks it as the latest used, which puts it last in line for
  // make_room(). The lock ends with this function; the returned pointer keeps the object alive
  // after that. Callers must not hold mu, as it is not recursive.
  template <typename T>
  std::shared_ptr<T> find(std::map<std::uint64_t, Slot<T>>& table, std::uint64_t id) {
    std::lock_guard<std::mutex> lock(mu);
    auto it = table.find(id);
    if (it == table.end()) throw BadCall("no such object");
    it->second.last_use = ++clock;
    return it->second.object;
  }
};

// Splits "/call?m=..&o=..&a=..&a=.." and resolves blob arguments.
std::string ControlService::Impl::handle(const std::string& target) {
  if (target.size() > wire::kMaxTarget) throw BadCall("request too long");
  const std::size_t q = target.find('?');
  // Without a '?' q is npos and the whole target is compared; a bare "/call" passes here and is
  // refused in call() for its empty method.
  if (target.substr(0, q) != "/call") throw BadCall("unknown page");
  std::string method, object;
  std::vector<std::string> raw;
  std::string_view rest = q == std::string::npos ? std::string_view() : std::string_view(target).substr(q + 1);
  // Each round takes one pair up to the next '&'. A trailing '&' is accepted, but an empty pair in
  // the middle, as in "m=ip&&o=s1", has no '=' and is refused.
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) throw BadCall("malformed query");
    const std::string_view key = pair.substr(0, eq);
    const auto value = wire::decode(pair.substr(eq + 1));
    if (!value) throw BadCall("malformed value");
    // A repeated m or o replaces the earlier one, while each a adds an argument, so the order of
    // the a keys is the order of the arguments.
    if (key == "m") {
      method = *value;
    } else if (key == "o") {
      object = *value;
    } else if (key == "a") {
      if (raw.size() >= wire::kMaxArgs) throw BadCall("too many arguments");
      raw.push_back(*value);
    } else {
      throw BadCall("unknown key");
    }
  }
  std::vector<std::string> values;
  for (std::string& r : raw) {
    // The first letter tells how an argument is sent: "v12" is the text "12", "b7" the contents of
    // blob 7. An empty text is sent as "v" alone, as an argument without a letter is refused.
    if (!r.empty() && r[0] == 'v') {
      values.push_back(r.substr(1));
    } else if (!r.empty() && r[0] == 'b') {
      const auto id = wire::to_number(std::string_view(r).substr(1), 1, INT64_MAX);
      std::lock_guard<std::mutex> lock(mu);
      auto it = id ? blobs.find(static_cast<std::uint64_t>(*id)) : blobs.end();
      if (it == blobs.end()) throw BadCall("no such blob");
      // A blob serves one argument and is gone afterwards, even if the call itself is then
      // refused; naming it twice in one call fails at the second place.
      values.push_back(std::move(it->second));
      blobs.erase(it);
    } else {
      throw BadCall("malformed argument");
    }
  }
  return call(method, object, Args(std::move(values)));
}

std::string ControlService::Impl::call(const std::string& method, const std::string& object, Args args) {
  if (object.empty()) {
    std::vector<std::shared_ptr<OperatorService>> dropped_services;  // destroyed after the lock
    std::vector<std::shared_ptr<LobbyStore>> dropped_stores;
    if (method == "service.new") {
      args.expect(0);
      // Built before the lock is taken, so that the constructor does not hold up other calls.
      auto service = std::make_shared<OperatorService>();
      std::lock_guard<std::mutex> lock(mu);
      make_room(services, kMaxServices, dropped_services);
      const std::uint64_t id = next_id++;
      services[id] = {std::move(service), ++clock};
      return one("s" + std::to_string(id));
    }
    if (method == "store.new") {
      args.expect(1);
      // A store of the control interface lives in memory only: no caller
      // names files on this machine.
      if (args.text(0) != ":memory:") throw BadCall("a remote lobby store lives in memory only");
      auto store = std::make_shared<LobbyStore>(":memory:");
      // Read before the store is moved into the table. A store that failed to open is still kept
      // and named; the caller learns of it from the second and third field.
      const bool ok = store->ok();
      const std::string error = store->error();
      std::lock_guard<std::mutex> lock(mu);
      make_room(stores, kMaxStores, dropped_stores);
      const std::uint64_t id = next_id++;
      stores[id] = {std::move(store), ++clock};
      return line({"l" + std::to_string(id), ok ? "1" : "0", error});
    }
    if (method == "blob.new") {
      args.expect(0);
      std::lock_guard<std::mutex> lock(mu);
      if (blobs.size() >= wire::kMaxBlobs) blobs.erase(blobs.begin());  // the oldest, never used
      const std::uint64_t id = next_id++;
      // Creates the empty entry that blob.append fills piece by piece.
      blobs[id];
      return one("b" + std::to_string(id));
    }
    throw BadCall("unknown method");
  }

  const char kind = object[0];
  // The name is a letter and a number from 1 up: "s12" gives kind 's' and id 12. substr(1) is
  // valid because object is not empty here.
  const auto id = wire::to_number(std::string_view(object).substr(1), 1, INT64_MAX);
  if (!id) throw BadCall("malformed object name");
  const std::uint64_t n = static_cast<std::uint64_t>(*id);
  if (method == "delete") {
    args.expect(0);
    std::shared_ptr<OperatorService> service;  // destroyed (stopped) after the lock
    std::shared_ptr<LobbyStore> store;
    std::lock_guard<std::mutex> lock(mu);
    // Moving the pointer out first lets erase() run under the lock without destroying the object.
    // An id that is not in its table is no error: the answer is "1" either way, so deleting twice
    // does no harm.
    if (kind == 's' && services.count(n)) {
      service = std::move(services[n].object);
      services.erase(n);
    } else if (kind == 'l' && stores.count(n)) {
      store = std::move(stores[n].object);
      stores.erase(n);
    } else if (kind == 'b') {
      blobs.erase(n);
    }
    return one("1");
  }
  if (kind == 'b' && method == "blob.append") {
    args.expect(1);
    std::lock_guard<std::mutex> lock(mu);
    auto it = blobs.find(n);
    if (it == blobs.end()) throw BadCall("no such blob");
    // Checked before anything is added, so a refused piece leaves the blob as it was.
    if (it->second.size() + args.text(0).size() > wire::kMaxBlob) throw BadCall("blob too large");
    it->second += args.text(0);
    return one("1");
  }
  if (kind == 's') return service_call(method, n, args);
  if (kind == 'l') return store_call(method, n, args);
  throw BadCall("unknown object kind");
}

std::string ControlService::Impl::service_call(const std::string& m, std::uint64_t id, const Args& a) {
  const std::shared_ptr<OperatorService> s = find(services, id);
  if (m == "start") {
    a.expect(2);
    const std::string ip = a.text(0);
    const int port = static_cast<int>(a.number(1, 0, 65535));
    if (!is_loopback_ipv4(ip)) throw BadCall("services listen on 127.0.0.0/8 only");
    if (port != 0) {
      // A service a dead test program left on this address is in the way.
      std::vector<std::shared_ptr<OperatorService>> others;
      {
        std::lock_guard<std::mutex> lock(mu);
        for (auto& [other_id, slot] : services) {
          if (other_id != id) others.push_back(slot.object);
        }
      }
      for (auto& other : others) {
        if (other->running() && other->ip() == ip && other->port() == port) other->stop();
      }
    }
    return yes_no(s->start(ip, port));
  }
  if (m == "restart") return a.expect(0), yes_no(s->restart());
  if (m == "stop") return a.expect(0), s->stop(), one("1");
  if (m == "running") return a.expect(0), yes_no(s->running());
  if (m == "ip") return a.expect(0), one(s->ip());
  if (m == "port") return a.expect(0), one(std::to_string(s->port()));
  if (m == "connections_accepted") return a.expect(0), one(std::to_string(s->connections_accepted()));
  if (m == "base_url") return a.expect(0), one(s->base_url());
  if (m == "requests") return a.expect(0), request_lines(s->requests());
  if (m == "take_requests") return a.expect(0), request_lines(s->take_requests());
  if (m == "clear_requests") return a.expect(0), s->clear_requests(), one("1");
  if (m == "set_certify_path") return a.expect(1), s->set_certify_path(a.text(0)), one("1");
  if (m == "set_secret") return a.expect(1), s->set_secret(a.text(0)), one("1");
  if (m == "set_store") return a.expect(2), s->set_store(a.text(0), a.text(1)), one("1");
  if (m == "set_lobby") {
    a.expect(2);
    s->set_lobby(a.text(0), static_cast<int>(a.number(1, 0, 65535)));
    return one("1");
  }
  if (m == "set_certify_error") return a.expect(1), s->set_certify_error(a.integer(0)), one("1");
  if (m == "set_certify_body") {
    a.expect(2);
    s->set_certify_body(a.flag(0) ? std::optional<std::string>(a.text(1)) : std::nullopt);
    return one("1");
  }
  if (m == "set_news_image") return a.expect(2), s->set_news_image(a.text(0), a.text(1)), one("1");
  if (m == "set_lobby_answer") {
    a.expect(4);
    return yes_no(s->set_lobby_answer(a.text(0), a.text(1), a.text(2), a.flag(3)));
  }
  if (m == "clear_lobby_answers") return a.expect(0), s->clear_lobby_answers(), one("1");
  if (m == "remove_lobby_handler") return a.expect(0), s->set_lobby_handler(nullptr), one("1");
  if (m == "inject") {
    a.expect(7);
    const auto fault = wire::fault_from({a.text(0), a.text(1), a.text(2), a.text(3), a.text(4), a.text(5)});
    if (!fault) throw BadCall("malformed fault");
    s->inject(*fault, static_cast<int>(a.number(6, -1, 1000000)));
    return one("1");
  }
  if (m == "clear_faults") return a.expect(0), s->clear_faults(), one("1");
  throw BadCall("unknown service method");
}

std::string ControlService::Impl::store_call(const std::string& m, std::uint64_t id, const Args& a) {
  const std::shared_ptr<LobbyStore> st = find(stores, id);
  if (m == "ok") return a.expect(0), yes_no(st->ok());
  if (m == "error") return a.expect(0), one(st->error());
  if (m == "attach") {
    a.expect(1);
    const std::string& name = a.text(0);
    const auto sid = name.size() > 1 && name[0] == 's' ? wire::to_number(std::string_view(name).substr(1), 1, INT64_MAX)
                                                       : std::nullopt;
    if (!sid) throw BadCall("malformed service name");
    // A second lookup, in the other table, so attaching counts as a use of the service as well as
    // of the store.
    const std::shared_ptr<OperatorService> s = find(services, static_cast<std::uint64_t>(*sid));
    st->attach(*s);
    return one("1");
  }
  if (m == "answer") {
    a.expect(5);
    const auto request = wire::request_from({a.text(0), a.text(1), a.text(2), a.text(3), a.text(4)});
    const std::optional<std::string> answer = st->answer(*request);
    // The leading field tells no answer ("0") from an empty one ("1" and an empty field).
    return answer ? line({"1", *answer}) : line({"0", ""});
  }
  if (m == "force_card_status") return a.expect(2), yes_no(st->force_card_status(a.text(0), a.integer(1)));
  if (m == "set_card_uses") return a.expect(2), yes_no(st->set_card_uses(a.text(0), a.integer(1)));
  if (m == "card") {
    a.expect(1);
    const std::optional<CardRow> row = st->card(a.text(0));
    // A missing card is a normal answer with the single field "0"; a card found gives "1" and five
    // fields.
    if (!row) return line({"0"});
    return line({"1", row->card_id, row->old_card_id, std::to_string(row->status), std::to_string(row->limit_count),
                 std::to_string(row->player_id)});
  }
  if (m == "add_card") return a.expect(3), yes_no(st->add_card(a.text(0), a.integer(1), a.integer(2)));
  if (m == "add_player") {
    a.expect(11);
    PlayerSeed p;
    p.name = a.text(0);
    p.character_id = a.integer(1);
    p.job_id = a.integer(2);
    p.skin_id = a.integer(3);
    p.class_id = a.integer(4);
    p.level_id = a.integer(5);
    p.camp_id = a.integer(6);
    p.custom_skin_id = a.integer(7);
    p.custom_emblem_id = a.integer(8);
    p.card_id = a.text(9);
    p.card_uses = a.integer(10);
    return one(std::to_string(st->add_player(p)));
  }
  if (m == "set_battle_totals") {
    a.expect(16);
    BattleTotals t;
    // The order of this list is the wire order: argument 1 goes to battle_point and argument 13 to
    // monthly. Moving an entry changes what callers set.
    int* const numbers[] = {&t.battle_point, &t.damage_point,   &t.win_num,    &t.lose_num, &t.draw_num,
                            &t.winwin_num,   &t.max_winwin_num, &t.defeat_num, &t.tag_num,  &t.mvp_num,
                            &t.restart_num,  &t.comeback_num,   &t.monthly};
    // Thirteen must match the length of the list above. Argument 0 is the first parameter of
    // set_battle_totals(), 14 the date and 15 the flag, which makes the 16 expected.
    for (std::size_t i = 0; i < 13; ++i) *numbers[i] = a.integer(1 + i);
    t.play_date = a.text(14);
    return yes_no(st->set_battle_totals(a.integer(0), t, a.flag(15)));
  }
  if (m == "set_character_loadout") {
    // player id, flag_slot, 8 weapon ids, 8 colour ids, the message count,
    // then that many messages.
    if (a.size() < 19) throw BadCall("too few arguments");
    CharacterLoadout l;
    l.flag_slot = a.integer(1);
    // Weapons are arguments 2 to 9 and colours 10 to 17, so k = 3 reads arguments 5 and 13.
    for (std::size_t k = 0; k < 8; ++k) {
      l.weapon_id[k] = a.integer(2 + k);
      l.color_id[k] = a.integer(10 + k);
    }
    // The count is limited to 24 before it is used to work out the exact number of arguments: with
    // 3 messages the call must have 22, the messages being arguments 19 to 21.
    const auto count = static_cast<std::size_t>(a.number(18, 0, 24));
    a.expect(19 + count);
    for (std::size_t i = 0; i < count; ++i) l.messages.push_back(a.text(19 + i));
    return yes_no(st->set_character_loadout(a.integer(0), l));
  }
  if (m == "set_event") {
    a.expect(8);
    EventSeed e;
    e.event_id = a.integer(0);
    e.name = a.text(1);
    e.entry_charajob = a.text(2);
    e.entry_skin = a.text(3);
    e.score_type = a.integer(4);
    e.image_url = a.text(5);
    e.register_unixtime = a.number(6, INT64_MIN + 1, INT64_MAX);
    e.active = a.flag(7);
    return yes_no(st->set_event(e));
  }
  if (m == "end_event") return a.expect(1), yes_no(st->end_event(a.integer(0)));
  if (m == "set_map_schedule") {
    a.expect(4);
    MapScheduleSeed s;
    s.map_schedule_id = a.integer(0);
    s.map_date = a.text(1);
    s.map_id = a.integer(2);
    s.map_name = a.text(3);
    return yes_no(st->set_map_schedule(s));
  }
  if (m == "set_game_server_version") return a.expect(2), yes_no(st->set_game_server_version(a.text(0), a.text(1)));
  if (m == "set_battle_server") {
    a.expect(3);
    return yes_no(st->set_battle_server(a.integer(0), a.text(1), a.integer(2)));
  }
  if (m == "set_matching_rules") {
    a.expect(3);
    return yes_no(st->set_matching_rules(a.integer(0), a.integer(1), a.integer(2)));
  }
  if (m == "snapshot") return a.expect(0), one(st->snapshot());
  throw BadCall("unknown store method");
}

ControlService::ControlService() : impl_(std::make_unique<Impl>()) {}
ControlService::~ControlService() { stop(); }

// Returns false, with nothing left running, if the server already runs, the address is not
// loopback, the port is out of range or binding or listening fails. On success it returns once the
// server is running, so a caller can connect at once.
bool ControlService::start(const std::string& ip, int port) {
  std::lock_guard<std::mutex> life(impl_->life_mu);
  if (impl_->server || !is_loopback_ipv4(ip) || port < 0 || port > 65535) return false;
  auto srv = std::make_unique<internal::HttpServer>();
  // The handler keeps this plain pointer; it stays valid because stop(), which the destructor
  // calls, ends the server before impl_ is destroyed.
  Impl* impl = impl_.get();
  // Handles every request ahead of the library's own routing and returns Handled on each path, so
  // no routes are registered. Exceptions are turned into statuses here: 400 for a call that was
  // refused, 500 for one that failed while running.
  srv->set_pre_routing_handler([impl](const httplib::Request& req, httplib::Response& res) {
    if (req.method != "GET") {
      res.status = 405;
      res.set_content("GET only\n", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (internal::carries_body(req)) res.set_header("Connection", "close");
    try {
      res.status = 200;
      res.set_content(impl->handle(req.target), "text/plain");
    } catch (const BadCall& e) {
      res.status = 400;
      res.set_content(std::string(e.what()) + "\n", "text/plain");
    } catch (const std::exception& e) {
      res.status = 500;
      res.set_content(std::string("failed: ") + e.what() + "\n", "text/plain");
    }
    return httplib::Server::HandlerResponse::Handled;
  });
  int bound = -1;
  if (port == 0) {
    bound = srv->bind_to_any_port(ip);
  } else if (srv->bind_to_port(ip, port)) {
    bound = port;
  }
  if (bound <= 0) return false;
  internal::HttpServer* s = srv.get();
  // Set when listening ends, so that the wait below also finishes if the server stops before it
  // was seen running. It is shared because the thread keeps its own reference to it.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread t([s, finished] {
    s->listen_after_bind();
    finished->store(true);
  });
  while (!srv->is_running() && !finished->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!srv->is_running()) {
    // A std::thread must be joined before it is destroyed, or the program terminates; the thread
    // also uses srv, which is freed on return.
    t.join();
    return false;
  }
  // Stored only now that the server runs; a failed start leaves the members as they were.
  impl_->bound_port.store(bound);
  impl_->server = std::move(srv);
  impl_->thread = std::move(t);
  return true;
}

int ControlService::port() const { return impl_->bound_port.load(); }

// Ends the server first and drops the objects afterwards. May be called again or without a start:
// the server part is then skipped and the tables are simply emptied.
void ControlService::stop() {
  std::lock_guard<std::mutex> life(impl_->life_mu);
  if (impl_->server) {
    impl_->server->request_stop();
    impl_->server->stop();
    // The thread works on the server through a plain pointer, so it has to end before reset()
    // frees the server.
    impl_->thread.join();
    impl_->server.reset();
  }
  // The tables are swapped into these locals so that the objects are destroyed after mu is
  // released, when the function returns.
  std::map<std::uint64_t, Slot<OperatorService>> services;
  std::map<std::uint64_t, Slot<LobbyStore>> stores;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    services.swap(impl_->services);
    stores.swap(impl_->stores);
    impl_->blobs.clear();
  }
}

}  // namespace svcsim
