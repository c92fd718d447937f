// CCertify: attestation of the cabinet with the operator's service, the
// store's identity, and the store's news image.
//
// The cabinet sends its adapter address, a random number and an MD5 digest
// over them and a text shared with the service; the service answers in LF
// lines: the store's name and address, the lobby server's host:port and the
// news image's URL, or an error number.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vetra/http/http_client.h"

class CCertify : public CHttpClient {
 public:
  static constexpr int kKindAttestation = 256;
  static constexpr int kKindNews = 259;
  static constexpr size_t kTextField = 1024;

  CCertify();
  ~CCertify() override;

  int OnStatus(int phase, int reserved, uint32_t code) override;
  int OnData(int phase, const uint8_t* data, uint32_t length, uint32_t offset, int kind) override;

  // Runs the attestation request: true when an answer came and carried no
  // error.  Host and page come from the game module (the test-mode build has
  // them in its settings).
  bool Attest();
  // Downloads the news image named by the last answer into
  // <working directory>/zef/news/news.jpeg.
  bool GetNews();

  const char* StoreName() const { return store_name_; }
  const char* StoreAddress() const { return store_address_; }
  const char* ServiceHost() const { return service_host_; }
  int ServicePort() const { return service_port_; }
  const char* ImageUrl() const { return image_url_; }
  const char* AdapterAddress() const { return adapter_address_; }
  int RandomNumber() const { return random_number_; }
  bool done() const { return done_; }
  bool authorised() const { return authorised_; }

  // Reads an answer body as the service writes it (exposed for the fuzzer).
  // Returns the error number, 0 when there was none.
  int ReadAnswer(const char* body, size_t length);

 private:
  bool BuildDigest(char digest[33]) const;

  int game_id_;
  int random_number_;
  char adapter_address_[13] = {};
  char working_directory_[260] = {};
  std::vector<uint8_t> answer_;  // the body, NUL-terminated
  size_t answer_length_ = 0;
  bool done_ = false;
  bool authorised_ = false;
  char service_host_[kTextField] = {};
  int service_port_ = 0;
  char image_url_[kTextField] = {};
  char store_address_[kTextField] = {};
  char store_name_[kTextField] = {};
  std::string news_path_;
};

// The library's one attestation object, constructed at load in its place
// among the library's globals.
extern CCertify g_Certify;
