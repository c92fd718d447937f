#include "vetra/http/certify.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/adapters.h"
#include "platform/md5.h"
#include "platform/settings.h"
#include "vetra/http/download_file.h"
#include "vetra/sjis_text.h"
#ifndef VETRA_TESTMODE
#include "game/gamecab.h"
#endif

namespace {

#ifdef VETRA_TESTMODE
constexpr int kGameId = 700;
constexpr const char* kInitialStoreText = "";
constexpr const char* kCertifyPath = "/server/certify.php";
#else
constexpr int kGameId = 710;
constexpr const char* kInitialStoreText = "－－－";
#endif

// The biggest answer body kept: a news image, or a certify answer that went
// wrong.  Anything longer is cut at this size.
constexpr size_t kMaxAnswer = 16u << 20;
// Without an announced length the buffer takes what one piece can be.
constexpr size_t kUnknownLengthBuffer = 65537;
constexpr size_t kMaxLine = 259;

// The library's own random generator, as the C run-time seeds it: state 1 at
// load, so the first draw is always the same.
int first_random_draw() {
  uint32_t state = 1;
  state = state * 214013u + 2531011u;
  return static_cast<int>((state >> 16) & 0x7FFF);
}

// The store's texts are Shift_JIS: cut at a whole character.
void copy_text(char* dst, size_t cap, const std::string& src) { sjis::copy(dst, cap, src.data(), src.size()); }

std::string error_text(int error) {
  char text[32];
#ifdef VETRA_TESTMODE
  std::snprintf(text, sizeof text, "NG(-%d)", error);
#else
  int shown = error;
  if (error >= 3 && error <= 8) shown = 3;
  if (error >= 10 && error <= 15) shown = 3;
  // Numbers the service does not document are shown as they came.
  if (shown < 0) shown = -shown;
  std::snprintf(text, sizeof text, "(-%04d)", std::min(shown, 9999));
#endif
  return text;
}

}  // namespace

CCertify::CCertify() : game_id_(kGameId), random_number_(first_random_draw()) {
  copy_text(store_address_, sizeof store_address_, kInitialStoreText);
  copy_text(store_name_, sizeof store_name_, kInitialStoreText);
  plat::AdapterInfo adapter;
  if (plat::first_adapter(&adapter)) {
    std::snprintf(adapter_address_, sizeof adapter_address_, "%02X%02X%02X%02X%02X%02X", adapter.mac[0], adapter.mac[1],
                  adapter.mac[2], adapter.mac[3], adapter.mac[4], adapter.mac[5]);
  }
  std::error_code ec;
  copy_text(working_directory_, sizeof working_directory_, std::filesystem::current_path(ec).string());
}

CCertify::~CCertify() = default;

int CCertify::OnStatus(int phase, int, uint32_t) {
  done_ = (phase == kPhaseBody);
  return 0;
}

int CCertify::OnData(int phase, const uint8_t* data, uint32_t length, uint32_t offset, int kind) {
  if (phase != kPhaseBody) {
    done_ = false;
    return 0;
  }
  done_ = true;
  if (kind == kKindBodyStart) {
    const size_t size = length == 0 ? kUnknownLengthBuffer : std::min<size_t>(length, kMaxAnswer) + 1;
    answer_.assign(size, 0);
    answer_length_ = 0;
    return 0;
  }
  if (kind < kKindAttestation || kind > kKindNews || length == 0 || data == nullptr || answer_.empty()) return 0;
  // A body longer than announced is cut where the buffer ends.
  const size_t room = answer_.size() - 1;
  if (offset >= room) return 0;
  const size_t n = std::min<size_t>(length, room - offset);
  std::memcpy(answer_.data() + offset, data, n);
  answer_length_ = std::max(answer_length_, offset + n);
  answer_[answer_length_] = 0;
  return 0;
}

bool CCertify::BuildDigest(char digest[33]) const {
  // The eight-digit text shared with the service is a setting: no secret
  // lives in the binary.
  const auto secret = plat::setting("service.digest_secret");
  if (!secret || secret->size() != 8 ||
      !std::all_of(secret->begin(), secret->end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  char input[64];
  std::snprintf(input, sizeof input, "%s%d%s", secret->c_str(), random_number_, adapter_address_);
  uint8_t md5[16];
  if (!plat::md5_digest(input, std::strlen(input), md5)) return false;
  for (int i = 0; i < 16; ++i) std::snprintf(digest + 2 * i, 3, "%02x", md5[i]);
  return true;
}

bool CCertify::Attest() {
  done_ = false;
  authorised_ = false;
  char digest[33] = {};
  if (!BuildDigest(digest)) return false;

#ifdef VETRA_TESTMODE
  const std::string host = plat::setting_or("testmode.certify_host", "");
  const std::string page = kCertifyPath;
#else
  const std::string host(g_Global.certify_host, strnlen(g_Global.certify_host, sizeof g_Global.certify_host));
  const std::string page(g_Global.certify_path, strnlen(g_Global.certify_path, sizeof g_Global.certify_path));
#endif
  char url[kMaxText + 2];
  std::snprintf(url, sizeof url, "http://%s%s?gid=%d&mac=%s&r=%d&md=%s", host.c_str(), page.c_str(), game_id_,
                adapter_address_, random_number_, digest);
  if (SetURL(url, 0) != 0 || host.empty()) return false;
  Perform(kKindAttestation);
  if (!done_ || answer_.empty()) return false;
  const int error = ReadAnswer(reinterpret_cast<const char*>(answer_.data()), answer_length_);
  if (error != 0) {
    copy_text(store_name_, sizeof store_name_, error_text(error));
    return false;
  }
  authorised_ = true;
  return true;
}

int CCertify::ReadAnswer(const char* body, size_t length) {
  std::string line;
  for (size_t i = 0; i < length; ++i) {
    const char c = body[i];
    if (c != '\n') {
      if (c != ' ' && line.size() < kMaxLine) line.push_back(c);
      continue;
    }
    const size_t sep = line.find_first_of("=:");
    if (sep != std::string::npos) {
      const std::string name = line.substr(0, sep);
      const std::string value = line.substr(sep + 1);
      auto starts = [&](const char* prefix) { return name.compare(0, std::strlen(prefix), prefix) == 0; };
      if (starts("error")) {
        return std::atoi(value.c_str());
      } else if (starts("host")) {
        const size_t colon = value.find(':');
        if (colon != std::string::npos) {
          copy_text(service_host_, sizeof service_host_, value.substr(0, colon));
          service_port_ = std::atoi(value.c_str() + colon + 1);
        }
      } else if (starts("no")) {
        // the store's number: not used
      } else if (starts("name")) {
        copy_text(store_name_, sizeof store_name_, value);
      } else if (starts("addr")) {
        copy_text(store_address_, sizeof store_address_, value);
      } else if (starts("x-next-time")) {
        // when to attest again: not used
      } else if (starts("x-img")) {
        copy_text(image_url_, sizeof image_url_, value);
      }
      // "ticke..." and anything else: not used
    }
    line.clear();
  }
  // A last line without its LF is not read.
  return 0;
}

bool CCertify::GetNews() {
  done_ = false;
  news_path_ = std::string(working_directory_) + "/zef/news/news.jpeg";
  if (image_url_[0] == '\0') return false;
  if (SetURL(image_url_, 0) != 0) return false;
  // A failed transfer, or one cut short of the length it announced, leaves
  // the old file as it was.  An answer whose length the client does not
  // know (no Content-Length; in the test-mode build also one written after
  // the Connection header) is stored as the first piece of its body that
  // arrived: that piece is all the client takes of such a body.
  if (Perform(kKindNews) != kOk || !done_) return false;
  CDownloadFile file(news_path_, news_path_ + ".part");
  if (!file.Open()) return false;
  file.Write(answer_.data(), answer_length_);
  return file.Replace();
}
