#include "vetra/lobby/lobby_request.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/adapters.h"
#include "platform/http.h"
#include "platform/settings.h"
#include "vetra/http/certify.h"
#include "vetra/lobby/eucjp.h"
#include "vetra/sjis_text.h"

namespace {

constexpr const char* kDefaultDirectory = "zeflobby";

// The store's texts are Shift_JIS: cut at a whole character.
void copy_bounded(char* dst, size_t cap, const char* src) { sjis::copy(dst, cap, src); }

// Appends text to a NUL-terminated buffer of cap bytes; false, changing
// nothing, when it does not fit whole.
bool append(char* buf, size_t cap, const char* text) {
  const size_t have = strnlen(buf, cap);
  const size_t add = std::strlen(text);
  if (have + add + 1 > cap) return false;
  std::memcpy(buf + have, text, add + 1);
  return true;
}

}  // namespace

// ------------------------------------------------------------ server record

namespace {

// The endpoint kept since the last attestation.  Requests are built on the
// service controller's workers while the game may attest again: the
// pointer is swapped under the lock, and a request copies from the one it
// took, which lives as long as anyone holds it.
std::mutex g_endpoint_mutex;
std::shared_ptr<const CLobbyEndpoint> g_endpoint;

}  // namespace

CLobbyEndpoint CLobbyEndpoint::ReadNow() {
  CLobbyEndpoint e;
  copy_bounded(e.store_name, sizeof e.store_name, g_Certify.StoreName());
  copy_bounded(e.store_address, sizeof e.store_address, g_Certify.StoreAddress());
  plat::AdapterInfo adapter;
  if (plat::first_adapter(&adapter)) {
    copy_bounded(e.ip, sizeof e.ip, adapter.ipv4.c_str());
    std::snprintf(e.mac, sizeof e.mac, "%02X:%02X:%02X:%02X:%02X:%02X", adapter.mac[0], adapter.mac[1], adapter.mac[2],
                  adapter.mac[3], adapter.mac[4], adapter.mac[5]);
  }
  return e;
}

void CLobbyEndpoint::Rebuild() {
  auto built = std::make_shared<const CLobbyEndpoint>(ReadNow());
  std::lock_guard<std::mutex> lock(g_endpoint_mutex);
  g_endpoint = std::move(built);
}

void CLobbyEndpoint::Forget() {
  std::shared_ptr<const CLobbyEndpoint> old;
  std::lock_guard<std::mutex> lock(g_endpoint_mutex);
  old.swap(g_endpoint);
}

std::shared_ptr<const CLobbyEndpoint> CLobbyEndpoint::Current() {
  std::lock_guard<std::mutex> lock(g_endpoint_mutex);
  return g_endpoint;
}

CLobbyServerInfo::CLobbyServerInfo() {
  const std::shared_ptr<const CLobbyEndpoint> kept = CLobbyEndpoint::Current();
  TakeEndpoint(kept ? *kept : CLobbyEndpoint::ReadNow());
}

CLobbyServerInfo::CLobbyServerInfo(const CLobbyEndpoint& endpoint) { TakeEndpoint(endpoint); }

static_assert(sizeof CLobbyEndpoint::ip == 128 && sizeof CLobbyEndpoint::mac == 18 &&
                  sizeof CLobbyEndpoint::store_name == 128 && sizeof CLobbyEndpoint::store_address == 128,
              "the endpoint's texts are the server record's");

void CLobbyServerInfo::TakeEndpoint(const CLobbyEndpoint& endpoint) {
  std::memcpy(ip_, endpoint.ip, sizeof ip_);
  std::memcpy(mac_, endpoint.mac, sizeof mac_);
  std::memcpy(store_name_, endpoint.store_name, sizeof store_name_);
  std::memcpy(store_address_, endpoint.store_address, sizeof store_address_);
}

void CLobbyServerInfo::SetStatus(const char* text) { status_ = text ? std::atoi(text) : 0; }

void CLobbyServerInfo::SetServer(const char* host, int port, const char* directory) {
  copy_bounded(host_, sizeof host_, host);
  port_ = port;
  copy_bounded(directory_, sizeof directory_, directory);
}

// ------------------------------------------------------------------ request

CLobbyRequest::CLobbyRequest() : CLobbyRequest(LobbyServerFields::Library()) {}

CLobbyRequest::CLobbyRequest(const LobbyServerFields& server) {
  Init();
  SetServer(server.host, server.port, kDefaultDirectory);
}

CLobbyRequest::CLobbyRequest(const char* host, int port, const char* directory) {
  Init();
  SetServer(host, port, directory);
}

CLobbyRequest::~CLobbyRequest() = default;

static_assert(CLobbyRequest::kTextBuffer == lobby_text::TextBlock::kSize, "one block size");
static_assert(CLobbyRequest::kAnswerBytes < lobby_text::TextBlock::kSize, "the answer fits a block");

// The blocks start as empty texts (lobby_text::TextBlock); each is filled
// from its start and kept terminated, so nothing reads what a block's
// previous user left behind.
void CLobbyRequest::Init() {}

CLobbyXmlReader& CLobbyRequest::ParsedAnswer() {
  if (!parsed_) {
    parsed_ = std::make_unique<CLobbyXmlReader>();
    parsed_->LoadAnswer(answer_.get());
  }
  return *parsed_;
}

const char* CLobbyRequest::ProxyAddress() {
  static const std::string proxy = plat::setting_or("lobby.proxy", "127.0.0.1:8080");
  return proxy.c_str();
}

const char* CLobbyRequest::EncodeValue(const char* value) {
  lobby_text::sjis_to_eucjp(value, converted_.get(), kTextBuffer);
  lobby_text::url_encode(converted_.get(), encoded_.get(), kTextBuffer);
  return encoded_.get();
}

void CLobbyRequest::BeginQuery() {
  query_.get()[0] = '\0';
  query_length_ = 0;
  query_too_long_ = false;
  const char* const params[][2] = {
      {"game", "Durnholt"},
      {"ver", "0014"},
      {"country", "J"},
      {"mac", mac_},
      {"ip", ip_},
      {"vetra_tenpo_name", store_name_},
      {"vetra_tenpo_addr", store_address_},
  };
  for (const auto& p : params) AddParam(p[0], p[1]);
}

void CLobbyRequest::AddParam(const char* name, const char* value) {
  // Converted, encoded and appended in one pass, at the end the query keeps
  // count of.  A parameter that does not fit whole is left out, and the
  // command built from this query is then refused rather than sent
  // incomplete.
  if (!lobby_text::append_param(query_.get(), kTextBuffer, &query_length_, name, value)) query_too_long_ = true;
}

int CLobbyRequest::Send(const char* host, const char* directory, const char* program, const char* query,
                        uint16_t port) {
  return Exchange(host, directory, program, query, port).done() ? 0 : 1;
}

vetra::RequestResult CLobbyRequest::Exchange(const char* host, const char* directory, const char* program,
                                             const char* query, uint16_t port) {
  answer_.get()[0] = '\0';
  answer_length_ = 0;
  parsed_.reset();
  char* url = url_.get();
  url[0] = '\0';
  failed_ = 0;

  const char* dir = directory ? directory : "";
  const char* prog = program ? program : "";
  if (prog[0] == '/') ++prog;
  const size_t dir_len = std::strlen(dir);
  bool fits = append(url, kTextBuffer, "http://") && append(url, kTextBuffer, host ? host : "");
  if (dir[0] != '/') fits = fits && append(url, kTextBuffer, "/");
  fits = fits && append(url, kTextBuffer, dir);
  if (dir_len == 0 || dir[dir_len - 1] != '/') fits = fits && append(url, kTextBuffer, "/");
  fits = fits && append(url, kTextBuffer, prog);
  if (query != nullptr && query[0] != '\0') {
    fits = fits && append(url, kTextBuffer, "?") && append(url, kTextBuffer, query);
  }

  SetProxy(ProxyAddress(), use_proxy_ != 0);
  // A URL that the client cannot take is refused by SetURL, and the perform
  // below then fails: nothing is sent.
  SetURL(fits ? url : "", port);
  sent_ = CHttpClient::Exchange(0);
  result_ = sent_;
  failed_ = sent_.done() ? 0 : 1;
  return sent_;
}

bool CLobbyRequest::SendCommand(const char* program, const char* command, const char* const* args) {
  return Command(program, command, args).done();
}

vetra::RequestResult CLobbyRequest::Command(const char* program, const char* command, const char* const* args) {
  ClearStatus();
  BeginQuery();
  AddParam("cmd", command);
  for (const char* const* a = args; a != nullptr && a[0] != nullptr && a[1] != nullptr; a += 2) AddParam(a[0], a[1]);
  if (query_too_long_) {
    failed_ = 1;
    sent_ = result_ = vetra::RequestResult::NotSent(plat::kHttpErrInvalidUrl);
    return sent_;
  }
  return Exchange(GetHost(), GetDirectory(), program, query_.get(), static_cast<uint16_t>(GetPort()));
}

void CLobbyRequest::TakeAnswerStatus(int status) {
  if (!sent_.done()) return;  // no answer came: the send's result stands
  result_ = sent_;
  result_.status = status;
  result_.kind = status != 0 ? vetra::RequestResult::Kind::kDone : vetra::RequestResult::Kind::kRefused;
}

int CLobbyRequest::OnStatus(int, int, uint32_t) { return 0; }

int CLobbyRequest::OnData(int phase, const uint8_t* data, uint32_t length, uint32_t offset, int kind) {
  if (phase != kPhaseBody) {
    received_ = 0;
    return 0;
  }
  received_ = 1;
  char* answer = answer_.get();
  if (kind == kKindBodyStart) {
    answer[0] = '\0';
    answer_length_ = 0;
    parsed_.reset();
    return 0;
  }
  if (length == 0 || data == nullptr) return 0;
  // The answer buffer keeps 65,535 bytes and the terminator; the rest of a
  // longer answer is cut.
  const size_t room = kAnswerBytes - 1;
  if (offset >= room) return 0;
  parsed_.reset();
  const size_t n = std::min<size_t>(length, room - offset);
  // Bytes never delivered between the end so far and this piece read as the
  // end of the text.
  const size_t have = static_cast<size_t>(answer_length_);
  if (offset > have) std::memset(answer + have, 0, offset - have);
  std::memcpy(answer + offset, data, n);
  answer_length_ = static_cast<int>(std::max<size_t>(static_cast<size_t>(answer_length_), offset + n));
  answer[answer_length_] = '\0';
  return 0;
}
