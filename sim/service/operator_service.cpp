#include "sim/service/operator_service.h"

#include <iconv.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "sim/service/http_server.h"
#include "sim/service/sample_pictures.h"

namespace svcsim {

// ------------------------------------------------------------------ helpers

namespace {

constexpr std::size_t kMaxRecords = 4096;
constexpr int kChunkPauseMs = 30;

// Pure ASCII, so these bytes already are valid EUC-JP and need no conversion, whatever the
// registered answers go through.
const char kDefaultLobbyAnswer[] = "<?xml version=\"1.0\" encoding=\"EUC-JP\"?><lobby><status>0</status></lobby>";
const char kNotXml[] = "this is not xml";
const char kNoStatus[] = "<?xml version=\"1.0\" encoding=\"EUC-JP\"?><lobby><message>ok</message></lobby>";
// The status sits one level too deep: a client that searches the whole tree finds 1, while one
// that looks only at children of lobby finds none.
const char kNestedStatus[] =
    "<?xml version=\"1.0\" encoding=\"EUC-JP\"?>"
    "<lobby><record><status>1</status><name>x</name></record></lobby>";

std::string html_escaped(std::string_view s) {
  std::string out;
  for (char c : s) {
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

// A name as one segment of a URL path: bytes outside A-Z a-z 0-9 - . _ ~
// as %XX.
std::string url_segment(std::string_view s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0x0F];
    }
  }
  return out;
}

// An empty prefix matches any string, which is how a fault without a path prefix applies to all
// paths.
bool starts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  // The size test must come first: the subtraction is unsigned and would wrap for a string shorter
  // than the suffix.
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Lower-case hex MD5; nullopt when libcrypto has no MD5.
std::optional<std::string> md5_hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The buffer has room for the largest digest EVP knows, so the length is checked to be the 16
  // bytes of MD5 before it is turned into 32 digits.
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr) != 1 || length != 16) {
    return std::nullopt;
  }
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first, so the byte 0x9C becomes "9c".
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0x0F];
  }
  return out;
}

std::string url_of(const std::string& ip, int port) {
  if (ip.empty()) return std::string();
  const std::string host = ip.find(':') != std::string::npos ? "[" + ip + "]" : ip;
  return port == 80 ? "http://" + host : "http://" + host + ":" + std::to_string(port);
}

std::string status_page(int code) {
  // Codes other than 404 and 500 get a generic text, so 503 reads "503 Error".
  const char* text = code == 404 ? "Not Found" : code == 500 ? "Internal Server Error" : "Error";
  return "<html><body><h1>" + std::to_string(code) + " " + text + "</h1></body></html>\n";
}

// What a request gets when no fault changes it.
struct Answer {
  Answer(int code, std::string type, std::string bytes)
      : status(code), content_type(std::move(type)), body(std::move(bytes)) {}
  int status = 200;
  std::string content_type = "text/plain";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // beyond Content-Type
};

struct QueuedFault {
  Fault fault;
  // Never 0 while queued: inject drops a zero count and take_fault erases an entry as it reaches
  // 0.
  int left;  // < 0: until cleared
};

}  // namespace

std::optional<std::string> utf8_to_eucjp(std::string_view utf8) {
  iconv_t cd = iconv_open("EUC-JP", "UTF-8");
  // iconv_open reports failure as the value -1 cast to the handle type, not as a null pointer.
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string in(utf8);
  // Twice the input plus 16 is a first guess that also gives empty input a non-empty buffer; 3
  // input bytes get 22.
  std::string out(in.size() * 2 + 16, '\0');
  char* src = in.data();
  std::size_t src_left = in.size();
  std::size_t used = 0;
  bool ok = true;
  for (;;) {
    // Recomputed on each round from the count of bytes written, because the resize below may move
    // the buffer and leave an old pointer dangling.
    char* dst = out.data() + used;
    std::size_t dst_left = out.size() - used;
    // Advances src and src_left past what was converted, so a retry resumes where it stopped. With
    // no input left a null source is passed, which only resets the conversion state; empty text
    // thus ends the loop with nothing written.
    const std::size_t r = iconv(cd, src_left > 0 ? &src : nullptr, &src_left, &dst, &dst_left);
    used = out.size() - dst_left;
    if (r != static_cast<std::size_t>(-1)) {
      if (src_left == 0) break;
      continue;
    }
    if (errno == E2BIG) {
      // Only the room ran out: what is converted so far stays, and the next round goes on behind
      // it.
      out.resize(out.size() * 2);
      continue;
    }
    ok = false;  // EILSEQ or EINVAL: not UTF-8, or no EUC-JP for it
    break;
  }
  iconv_close(cd);
  if (!ok) return std::nullopt;
  // Cuts off the unused zero bytes at the end of the working buffer.
  out.resize(used);
  return out;
}

// ------------------------------------------------------------------ service

struct OperatorService::Impl {
  // ---- configuration, records and faults, under mu
  mutable std::mutex mu;
  std::deque<RecordedRequest> records;
  std::deque<QueuedFault> faults;
  std::string certify_path = kDefaultCertifyPath;
  std::string secret = kDefaultSecret;
  std::string store_name = "ZEF SIM STORE";
  std::string store_address = "TOKYO";
  std::string lobby_host;
  int lobby_port = 0;
  int certify_error = 0;
  std::optional<std::string> certify_body;
  std::map<std::string, std::string> news;
  std::map<std::string, std::string> files;
  std::vector<std::string> news_rotation;
  std::size_t news_next = 0;
  std::map<std::pair<std::string, std::string>, std::string> lobby_answers;
  std::shared_ptr<const LobbyHandler> lobby_hook;
  std::shared_ptr<const AnswerObserver> answer_observer;
  std::string ip;  // last bound
  int port = 0;
  // Connections accepted, over every run.
  std::atomic<unsigned long> connections{0};

  // ---- the running server: start/stop under life_mu; the pointers under
  // run_mu, which is never held while waiting for a thread.
  std::mutex life_mu;
  mutable std::mutex run_mu;
  std::unique_ptr<internal::HttpServer> server;
  // Set and cleared together with server, so a non-null server means there is a thread to join.
  std::thread thread;

  // The caller holds life_mu for both _locked methods; they take mu and run_mu themselves, so the
  // caller must hold neither.
  bool start_locked(const std::string& ip, int port);
  void stop_locked();
  void refuse();

  httplib::Server::HandlerResponse handle(internal::HttpServer& srv, const httplib::Request& req,
                                          httplib::Response& res);
  std::optional<Fault> take_fault(const std::string& path);
  Answer answer(const RecordedRequest& rec, const httplib::Request& req);
  Answer certify(const RecordedRequest& rec);
  Answer news_image(const std::string& name);
  Answer news_page();
  Answer lobby(const RecordedRequest& rec, const std::string& program);
  void observe(const RecordedRequest& rec, int status);
};

bool OperatorService::Impl::start_locked(const std::string& bind_ip, int bind_port) {
  {
    std::lock_guard<std::mutex> lock(run_mu);
    if (server && !server->stopping()) return false;
  }
  stop_locked();  // what a Refuse left behind
  if (bind_port < 0 || bind_port > 65535) return false;

  auto srv = std::make_unique<internal::HttpServer>();
  internal::HttpServer* s = srv.get();
  srv->count_connections_in(&connections);
  srv->set_pre_routing_handler(
      [this, s](const httplib::Request& req, httplib::Response& res) { return handle(*s, req, res); });
  int bound = -1;
  if (bind_port == 0) {
    bound = srv->bind_to_any_port(bind_ip);
  } else if (srv->bind_to_port(bind_ip, bind_port)) {
    bound = bind_port;
  }
  if (bound <= 0) return false;

  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread t([s, finished] {
    s->listen_after_bind();
    finished->store(true);
  });
  // stop() only works on a server that has begun listening.
  while (!srv->is_running() && !finished->load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!srv->is_running()) {
    t.join();
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mu);
    ip = bind_ip;
    port = bound;
  }
  std::lock_guard<std::mutex> lock(run_mu);
  server = std::move(srv);
  thread = std::move(t);
  return true;
}

void OperatorService::Impl::stop_locked() {
  std::unique_ptr<internal::HttpServer> srv;
  std::thread t;
  {
    std::lock_guard<std::mutex> lock(run_mu);
    // The pointers are taken out under run_mu and the lock is dropped before the join. A lobby
    // hook still running may call running() or inject a Refuse, both of which need run_mu; holding
    // it here would deadlock with the join.
    srv = std::move(server);
    t = std::move(thread);
  }
  if (!srv) return;
  srv->request_stop();
  srv->stop();
  t.join();  // the listening thread joins the connection threads
}

// Takes run_mu but not life_mu, since it may run on a connection thread that a stop holding
// life_mu is waiting for. It must not join either, as it would then wait for its own thread.
// Holding run_mu throughout keeps the server from being moved away and destroyed meanwhile.
void OperatorService::Impl::refuse() {
  std::lock_guard<std::mutex> lock(run_mu);
  if (server && !server->stopping()) {
    server->request_stop();
    server->stop();  // closes the listening socket; joined by the next start or stop
  }
}

// Returns the oldest queued fault whose prefix fits and uses up one of its turns. The caller must
// hold mu. A fault with left 2 serves two matching requests and is erased on the second; a
// negative left is never counted down, so it hides later faults for the same paths until cleared.
std::optional<Fault> OperatorService::Impl::take_fault(const std::string& path) {
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    if (!starts_with(path, it->fault.path_prefix)) continue;
    // Copied first, because the erase below destroys the queued entry.
    Fault f = it->fault;
    if (it->left > 0 && --it->left == 0) faults.erase(it);
    return f;
  }
  return std::nullopt;
}

httplib::Server::HandlerResponse OperatorService::Impl::handle(internal::HttpServer& srv, const httplib::Request& req,
                                                               httplib::Response& res) {
  using Kind = Fault::Kind;
  RecordedRequest rec;
  rec.method = req.method;
  const std::size_t q = req.target.find('?');
  rec.path = req.target.substr(0, q);
  rec.query = q == std::string::npos ? std::string() : req.target.substr(q + 1);
  rec.host = req.get_header_value("Host");
  rec.user_agent = req.get_header_value("User-Agent");

  std::optional<Fault> fault;
  {
    std::lock_guard<std::mutex> lock(mu);
    records.push_back(rec);
    if (records.size() > kMaxRecords) records.pop_front();
    fault = take_fault(rec.path);
  }
  // The body was not read; the connection closes after the answer.
  if (internal::carries_body(req)) res.set_header("Connection", "close");

  const auto is = [&fault](Kind k) { return fault && fault->kind == k; };
  if (is(Kind::Delay)) srv.pause(fault->delay_ms);
  if (is(Kind::Redirect)) {
    res.status = 302;
    res.set_header("Location", fault->location);
    res.set_content("<html><body>Moved</body></html>\n", "text/html");
    observe(rec, res.status);
    return httplib::Server::HandlerResponse::Handled;
  }
  if (is(Kind::Status)) {
    res.status = fault->code >= 200 && fault->code <= 599 ? fault->code : 500;
    res.set_content(status_page(res.status), "text/html");
    observe(rec, res.status);
    return httplib::Server::HandlerResponse::Handled;
  }

  Answer a = answer(rec, req);
  if (is(Kind::Oversized)) a.body.assign(fault->size, 'A');
  if (is(Kind::NotXml)) a.body = kNotXml;
  if (is(Kind::NoStatus)) a.body = kNoStatus;
  if (is(Kind::NestedStatus)) a.body = kNestedStatus;
  res.status = a.status;
  for (const auto& h : a.headers) res.set_header(h.first, h.second);
  observe(rec, res.status);

  if (is(Kind::ShortBody)) {
    // Half the body, all of it declared, then the connection is cut.
    const std::size_t declared = a.body.empty() ? 1 : a.body.size();
    auto sent = std::make_shared<const std::string>(a.body.substr(0, a.body.size() / 2));
    res.set_content_provider(declared, a.content_type,
                             [sent](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset == 0 && !sent->empty()) sink.write(sent->data(), sent->size());
                               return false;
                             });
  } else if (is(Kind::NoContentLength)) {
    // Three chunks with pauses in between, so a client sees them apart.
    auto body = std::make_shared<const std::string>(std::move(a.body));
    res.set_chunked_content_provider(a.content_type, [body, &srv](std::size_t, httplib::DataSink& sink) {
      const std::size_t third = (body->size() + 2) / 3;
      for (std::size_t at = 0, n = 0; at < body->size(); at += third, ++n) {
        if (n > 0 && !srv.pause(kChunkPauseMs)) return false;
        const std::size_t len = std::min(third, body->size() - at);
        if (!sink.write(body->data() + at, len)) return false;
      }
      sink.done();
      return true;
    });
  } else {
    res.set_content(a.body, a.content_type);
  }
  return httplib::Server::HandlerResponse::Handled;
}

void OperatorService::Impl::observe(const RecordedRequest& rec, int status) {
  std::shared_ptr<const AnswerObserver> observer;
  {
    std::lock_guard<std::mutex> lock(mu);
    observer = answer_observer;
  }
  if (observer) (*observer)(AnsweredRequest{rec.method, rec.path, status});
}

Answer OperatorService::Impl::answer(const RecordedRequest& rec, const httplib::Request& req) {
  if (req.method != "GET" && req.method != "HEAD") {
    return Answer{405, "text/plain", "method not allowed\n"};
  }
  const std::string& path = req.path;  // decoded
  std::string certify_at;
  {
    std::lock_guard<std::mutex> lock(mu);
    certify_at = certify_path;
  }
  if (path == certify_at) return certify(rec);
  if (path == "/news/") return news_page();
  if (starts_with(path, "/news/") && path.size() > 6) return news_image(path.substr(6));
  {
    std::lock_guard<std::mutex> lock(mu);
    const auto file = files.find(path);
    if (file != files.end()) return Answer{200, "application/octet-stream", file->second};
    if (path == "/vetra/server/news.php") {
      Answer a{200, "text/html", ""};
      if (!news_rotation.empty()) {
        a.headers.emplace_back("x-img", news_rotation[news_next]);
        news_next = (news_next + 1) % news_rotation.size();
      }
      return a;
    }
  }
  if (path == "/zefincome/recorder.php") return lobby(rec, "recorder");
  if (ends_with(path, ".cgi")) {
    const std::size_t slash = path.rfind('/');
    const std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
    return lobby(rec, path.substr(begin, path.size() - 4 - begin));
  }
  return Answer{404, "text/html", status_page(404)};
}

// Overrides are answered under the lock; otherwise the settings are copied in one go, so that the
// page is consistent even if a setter runs meanwhile, and the digest is computed with mu released.
Answer OperatorService::Impl::certify(const RecordedRequest& rec) {
  std::unique_lock<std::mutex> lock(mu);
  if (certify_body) return Answer{200, "text/plain", *certify_body};
  if (certify_error != 0) return Answer{200, "text/plain", "error=" + std::to_string(certify_error) + "\n"};
  const std::string key = secret;
  const std::string name = store_name;
  const std::string address = store_address;
  // Host and port are both chosen by whether a lobby host is set, so a port given without a host
  // is ignored.
  const std::string host = lobby_host.empty() ? ip : lobby_host;
  const int host_port = lobby_host.empty() ? port : lobby_port;
  const std::string base = url_of(ip, port);
  lock.unlock();

  const std::optional<std::string> md = rec.param("md");
  const std::optional<std::string> expected =
      md5_hex(key + rec.param("r").value_or("") + rec.param("mac").value_or(""));
  if (!expected) return Answer{500, "text/html", status_page(500)};
  // An exact text comparison, so an upper-case digest counts as a mismatch.
  if (!md || *md != *expected) return Answer{200, "text/plain", "error=9\n"};
  return Answer{200, "text/plain",
                "no=1024\n"
                "name=" +
                    name +
                    "\n"
                    "addr=" +
                    address +
                    "\n"
                    "host=" +
                    host + ":" + std::to_string(host_port) +
                    "\n"
                    "x-next-time=3600\n"
                    "x-img=" +
                    base +
                    "/news/store.jpeg\n"
                    "ticket=ABCDEF\n"};
}

Answer OperatorService::Impl::news_image(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu);
  const auto it = news.find(name);
  return Answer{200, "image/jpeg", it != news.end() ? it->second : sample_picture(name)};
}

// The store's pictures as a person looks at them: one page that shows every
// picture the service would serve under /news/, the sample pictures and
// those set by name, each with its size.
Answer OperatorService::Impl::news_page() {
  std::map<std::string, std::size_t> sizes;
  for (std::size_t i = 0; i < kSamplePictureCount; ++i) sizes[kSamplePictures[i].name] = kSamplePictures[i].size;
  {
    std::lock_guard<std::mutex> lock(mu);
    for (const auto& [name, bytes] : news) sizes[name] = bytes.size();
  }
  std::string page =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Store pictures</title></head><body>\n"
      "<h1>Store pictures</h1>\n";
  for (const auto& [name, size] : sizes) {
    const std::string n = html_escaped(name);
    page += "<figure><img src=\"/news/" + url_segment(name) + "\" alt=\"" + n + "\"><figcaption>/news/" + n + " (" +
            std::to_string(size) + " bytes)</figcaption></figure>\n";
  }
  page += "</body></html>\n";
  return Answer{200, "text/html", page};
}

Answer OperatorService::Impl::lobby(const RecordedRequest& rec, const std::string& program) {
  std::shared_ptr<const LobbyHandler> hook;
  {
    std::lock_guard<std::mutex> lock(mu);
    hook = lobby_hook;
  }
  if (hook) {
    // An empty result falls through to the registered answers. The local shared pointer keeps the
    // function alive during the call even if it removes itself as the hook.
    std::optional<std::string> own = (*hook)(rec);  // without the lock: it may call us
    if (own) return Answer{200, "text/xml", std::move(*own)};
  }
  const std::string cmd = rec.param("cmd").value_or("");
  std::lock_guard<std::mutex> lock(mu);
  // A request without cmd looks for an answer registered under the empty cmd.
  const auto it = lobby_answers.find({program, cmd});
  return Answer{200, "text/xml", it != lobby_answers.end() ? it->second : kDefaultLobbyAnswer};
}

// ------------------------------------------------------------------ API

OperatorService::OperatorService() : impl_(std::make_unique<Impl>()) {}

// The threads use Impl through the handler, so they must be joined before impl_ is destroyed.
OperatorService::~OperatorService() { stop(); }

bool OperatorService::start(const std::string& ip, int port) {
  std::lock_guard<std::mutex> lock(impl_->life_mu);
  return impl_->start_locked(ip, port);
}

bool OperatorService::restart() {
  std::lock_guard<std::mutex> lock(impl_->life_mu);
  std::string ip;
  int port = 0;
  {
    // Released before start_locked, which locks mu itself. The address is empty until a first
    // start has succeeded, and restart then returns false.
    std::lock_guard<std::mutex> state(impl_->mu);
    ip = impl_->ip;
    port = impl_->port;
  }
  return !ip.empty() && impl_->start_locked(ip, port);
}

void OperatorService::stop() {
  std::lock_guard<std::mutex> lock(impl_->life_mu);
  impl_->stop_locked();
}

bool OperatorService::running() const {
  // Uses run_mu rather than life_mu, so it answers at once even while a start or stop is waiting
  // for threads.
  std::lock_guard<std::mutex> lock(impl_->run_mu);
  return impl_->server && !impl_->server->stopping();
}

std::string OperatorService::ip() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->ip;
}

int OperatorService::port() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->port;
}

std::string OperatorService::base_url() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return url_of(impl_->ip, impl_->port);
}

std::vector<RecordedRequest> OperatorService::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return std::vector<RecordedRequest>(impl_->records.begin(), impl_->records.end());
}

std::vector<RecordedRequest> OperatorService::take_requests() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Moving out and clearing happen under one lock, so a request arriving meanwhile is either in
  // this result or kept for the next call.
  std::vector<RecordedRequest> out(std::make_move_iterator(impl_->records.begin()),
                                   std::make_move_iterator(impl_->records.end()));
  impl_->records.clear();
  return out;
}

unsigned long OperatorService::connections_accepted() const { return impl_->connections.load(); }

void OperatorService::clear_requests() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->records.clear();
}

void OperatorService::set_certify_path(std::string path) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->certify_path = std::move(path);
}

void OperatorService::set_secret(std::string secret) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->secret = std::move(secret);
}

void OperatorService::set_store(std::string name_bytes, std::string address_bytes) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->store_name = std::move(name_bytes);
  impl_->store_address = std::move(address_bytes);
}

void OperatorService::set_lobby(std::string host, int port) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->lobby_host = std::move(host);
  impl_->lobby_port = port;
}

void OperatorService::set_certify_error(int n) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->certify_error = n;
}

void OperatorService::set_certify_body(std::optional<std::string> body) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->certify_body = std::move(body);
}

void OperatorService::set_news_image(std::string name, std::string bytes) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->news[std::move(name)] = std::move(bytes);
}

void OperatorService::set_file(std::string path, std::string bytes) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->files[std::move(path)] = std::move(bytes);
}

void OperatorService::set_news_rotation(std::vector<std::string> urls) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->news_rotation = std::move(urls);
  // Keeps the index in range: with the old one at 2, a new list of one URL would be read past its
  // end.
  impl_->news_next = 0;
}

bool OperatorService::set_lobby_answer(std::string program, std::string cmd, std::string xml_utf8_or_raw,
                                       bool convert_to_eucjp) {
  if (convert_to_eucjp) {
    // Converted before mu is taken, so requests are not held up, and a failure leaves any earlier
    // answer for the same key in place.
    std::optional<std::string> converted = utf8_to_eucjp(xml_utf8_or_raw);
    if (!converted) return false;
    xml_utf8_or_raw = std::move(*converted);
  }
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->lobby_answers[{std::move(program), std::move(cmd)}] = std::move(xml_utf8_or_raw);
  return true;
}

void OperatorService::clear_lobby_answers() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->lobby_answers.clear();
}

void OperatorService::set_lobby_handler(LobbyHandler handler) {
  // An empty function becomes a null pointer, which is what lobby() tests for.
  auto hook = handler ? std::make_shared<const LobbyHandler>(std::move(handler)) : nullptr;
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->lobby_hook = std::move(hook);
}

void OperatorService::set_answer_observer(AnswerObserver observer) {
  auto hook = observer ? std::make_shared<const AnswerObserver>(std::move(observer)) : nullptr;
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->answer_observer = std::move(hook);
}

void OperatorService::inject(Fault f, int count) {
  if (f.kind == Fault::Kind::Refuse) {
    // Acts at once and outside mu. Since it is never queued, clear_faults does not undo it; only a
    // start or restart does.
    impl_->refuse();
    return;
  }
  // A queued entry with left 0 would never be counted down or erased by take_fault, and so would
  // apply without end.
  if (count == 0) return;
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->faults.push_back(QueuedFault{std::move(f), count < 0 ? -1 : count});
}

void OperatorService::clear_faults() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->faults.clear();
}

}  // namespace svcsim

// ThreadSanitizer and cpp-httplib: the library comes prebuilt, without TSan
// instrumentation.  Its own loads and stores go unseen, but the string
// functions it calls (memcpy, memcmp, ...) are intercepted and checked, and
// the synchronisation they rely on is not all visible: a function-local
// static (the method table in its request-line parser) is initialised under
// a guard whose fast path is an inline load in the uninstrumented code, so
// the first request on one connection thread and a later one on another look
// like a race.  Accesses made from inside the library are not checked;
// everything this service's own code does still is.
#if defined(__SANITIZE_THREAD__)
#define SVCSIM_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// Clang announces the sanitizer through __has_feature, GCC through the macro tested above. The
// test is nested because a preprocessor that lacks __has_feature cannot parse the call, even
// behind a defined() check on the same line.
#define SVCSIM_TSAN 1
#endif
#endif
#ifdef SVCSIM_TSAN
// The ThreadSanitizer runtime looks this function up by name at startup, hence the C linkage and
// the default visibility, which holds even in a build that hides symbols.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
  return "called_from_lib:libcpp-httplib.so\n";
}
#endif
