// CLobbyRequest: base of every request to the lobby server's CGI programs.
//
// A request is one GET of <host>/<directory>/<Program>.cgi with a query of
// fixed cabinet parameters, a command word and its arguments; values are
// sent as EUC-JP, URL-encoded.  The answer (XML, see CLobbyXmlReader) is
// kept in the object until the next send.
#pragma once

#include <cstdint>
#include <memory>

#include "vetra/http/http_client.h"
#include "vetra/lobby/lobby_server.h"
#include "vetra/lobby/lobby_xml_reader.h"
#include "vetra/lobby/text_block.h"

// Who the cabinet is to the lobby: its first adapter's addresses and the
// store that attestation named.  Attestation builds it once
// (Vetra_Attestation, whatever its result), and every request constructed
// after that takes a copy of it; before the first attestation (or after
// Forget) each request reads the adapter and the attestation object
// itself.
struct CLobbyEndpoint {
  char ip[128] = {};
  char mac[18] = {};
  char store_name[128] = {};
  char store_address[128] = {};

  // Read now: the first adapter and the attestation object's store texts.
  static CLobbyEndpoint ReadNow();
  // The one kept for the requests: built now, or dropped.  Any thread.
  static void Rebuild();
  static void Forget();
  // The kept one, or null when none is.
  static std::shared_ptr<const CLobbyEndpoint> Current();
};

// Where the lobby server is and who the cabinet is.
class CLobbyServerInfo {
 public:
  // The cabinet's part from the kept endpoint, or read now without one.
  CLobbyServerInfo();
  explicit CLobbyServerInfo(const CLobbyEndpoint& endpoint);
  virtual ~CLobbyServerInfo() = default;

  void ClearStatus() { status_ = 0; }
  void SetStatus(const char* text);
  int GetStatus() const { return status_; }

  const char* GetHost() const { return host_; }
  int GetPort() const { return port_; }
  const char* GetDirectory() const { return directory_; }
  const char* GetIpAddress() const { return ip_; }
  const char* GetMacAddress() const { return mac_; }
  const char* GetStoreName() const { return store_name_; }
  const char* GetStoreAddress() const { return store_address_; }

  void SetServer(const char* host, int port, const char* directory);

 protected:
  void TakeEndpoint(const CLobbyEndpoint& endpoint);

  int status_ = 0;
  char host_[128] = {};
  int port_ = 0;
  char directory_[128] = {};
  char ip_[128] = {};
  char mac_[18] = {};
  char store_name_[128] = {};
  char store_address_[128] = {};
};

class CLobbyRequest : public CHttpClient, public CLobbyServerInfo, public CLobbyObject {
 public:
  static constexpr size_t kAnswerBytes = 65536;
  static constexpr size_t kTextBuffer = 65537;

  // The lobby server's host and port as they are now, directory
  // "zeflobby": the library's own (the game module's fields), or server.
  CLobbyRequest();
  explicit CLobbyRequest(const LobbyServerFields& server);
  CLobbyRequest(const char* host, int port, const char* directory);
  ~CLobbyRequest() override;

  void BeginQuery();
  void AddParam(const char* name, const char* value);
  const char* EncodeValue(const char* value);
  // 0 on success, 1 when the HTTP exchange failed (the adapter over
  // Exchange: 0 for kDone).
  int Send(const char* host, const char* directory, const char* program, const char* query, uint16_t port);
  // The common operation: BeginQuery, "cmd", the arguments (name, value pairs,
  // nullptr-terminated), Send with this object's server.  false on a failed
  // send (the adapter over Command: true for kDone).
  bool SendCommand(const char* program, const char* command, const char* const* args = nullptr);

  // What Send and SendCommand do, telling what became of the request
  // (vetra/http/request_result.h); the answer's status is not read yet.
  vetra::RequestResult Exchange(const char* host, const char* directory, const char* program, const char* query,
                                uint16_t port);
  vetra::RequestResult Command(const char* program, const char* command, const char* const* args = nullptr);
  // The last request's result: as the send left it, and once its answer is
  // read (lobby_fields::ParseAnswer) with the answer's status, kRefused when
  // that is 0.  The lobby objects' operations return its status.
  const vetra::RequestResult& LastResult() const { return result_; }
  // Called with the status read from the answer the last send brought.
  void TakeAnswerStatus(int status);

  const char* GetAnswer() const { return answer_.get(); }
  // The answer as it stands, parsed once however many records are read
  // from it: a new send or new data parse it afresh.
  CLobbyXmlReader& ParsedAnswer();
  int GetAnswerLength() const { return answer_length_; }
  const char* GetQuery() const { return query_.get(); }
  const char* GetURL() const { return url_.get(); }
  int IsFailed() const { return failed_; }
  void SetFailed(int f) { failed_ = f; }
  void ClearFailed() { failed_ = 0; }
  int IsReceived() const { return received_; }

  int OnStatus(int phase, int reserved, uint32_t code) override;
  int OnData(int phase, const uint8_t* data, uint32_t length, uint32_t offset, int kind) override;

  // The proxy the lobby requests would use if the switch were on.
  static const char* ProxyAddress();

 private:
  void Init();

  int failed_ = 0;
  vetra::RequestResult sent_;    // the last send, as the HTTP client left it
  vetra::RequestResult result_;  // the same with the answer's status once read
  lobby_text::TextBlock answer_;
  int answer_length_ = 0;
  int received_ = 0;
  std::unique_ptr<CLobbyXmlReader> parsed_;  // null until parsed, and after the answer changes
  lobby_text::TextBlock query_;
  lobby_text::TextBlock url_;
  lobby_text::TextBlock converted_;
  lobby_text::TextBlock encoded_;
  int use_proxy_ = 0;
  size_t query_length_ = 0;  // bytes in query_ before its terminator
  bool query_too_long_ = false;
};
