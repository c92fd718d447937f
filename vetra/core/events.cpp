// The current event and the battle map schedule for the attract display:
// the event check with its eligibility table, the event picture (a cached
// file under zef/news/ of the working directory, fetched again only when
// the server's register time changes) and the map schedule.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/debug.h"
#include "platform/files.h"
#include "vetra/core/events.h"
#include "vetra/core/flow_util.h"
#include "vetra/core/vetra.h"
#include "vetra/http/download_file.h"
#include "vetra/http/http_client.h"
#include "vetra/lobby/lobby_event.h"

namespace {

// The event picture's download: the answer goes into the open file piece
// by piece.  The file replaces the cached picture only when it is whole:
// all of an announced length, or a body without a length read to its end
// (a picture is worth nothing cut, and a cut one stamped with the register
// time would never be fetched again).
class CEventImageDownload : public CHttpClient {
 public:
  // More than any picture of the attract display.
  static constexpr uint64_t kMaxBytes = 16u << 20;

  explicit CEventImageDownload(CDownloadFile& file) : file_(file) {
    // One byte beyond the cap: a longer body is seen to be too long.
    ReadUnknownLengthToEnd(kMaxBytes + 1);
  }

  // Any failure, also one in the middle of the body (the client then still
  // returns 0 when no length was announced), leaves the picture incomplete.
  int OnStatus(int /*phase*/, int /*reserved*/, uint32_t code) override {
    file_.Spoil();
    return static_cast<int>(code);
  }

  int OnData(int /*phase*/, const uint8_t* data, uint32_t length, uint32_t /*offset*/, int kind) override {
    if (kind == kKindBodyStart) {
      announced_ = length;
      return 0;
    }
    if (data == nullptr || length == 0 || file_.Spoiled()) return 0;
    if (written_ + length > kMaxBytes) {
      file_.Spoil();
      return 0;
    }
    if (!file_.Write(data, length)) return 0;
    written_ += length;
    char line[96];
    std::snprintf(line, sizeof line, "Write %7d bytes (%7d/%7d)\n", static_cast<int>(length),
                  static_cast<int>(written_), static_cast<int>(announced_));
    plat::debug_output(line);
    return 0;
  }

 private:
  CDownloadFile& file_;
  uint64_t written_ = 0;
  uint32_t announced_ = 0;
};

constexpr int kKindEventImage = 2;

}  // namespace

namespace events {

bool PlayerMayEnter(const AttractFields& attract, int character_id, int job_id, int skin_id) {
  if (!attract.event_active) return false;
  if (character_id < 1 || character_id > 2 || job_id < 1 || job_id > 5 || skin_id < 1 || skin_id > 2) return false;
  return attract.event_eligible[character_id][job_id][skin_id];
}

std::string TemporaryName(const std::string& target) {
  const size_t slash = target.find_last_of("/\\");
  const size_t dot = target.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return target + ".ZEF";
  std::string temp = target;
  for (size_t i = 0; i < 3; ++i) {
    const char c = "ZEF"[i];
    if (dot + 1 + i < temp.size()) {
      temp[dot + 1 + i] = c;
    } else {
      temp.push_back(c);
    }
  }
  return temp;
}

bool RefreshImage(const std::string& directory, const char* url, long long register_unixtime) {
  if (url == nullptr || url[0] == '\0') return false;
  const std::string target = directory + "/zef/news/event.jpeg";
  const int64_t wanted = plat::unix_to_file_time(register_unixtime);
  if (plat::file_write_time(target).value_or(0) == wanted) return true;  // current

  CDownloadFile file(target, TemporaryName(target));
  if (!file.Open()) {
    char line[64];
    std::snprintf(line, sizeof line, "CreateFile failed with error %d.\n", file.OpenError());
    plat::debug_output(line);
    return false;
  }
  CEventImageDownload download(file);
  if (download.SetURL(url, 0) != 0 || download.Perform(kKindEventImage) != CHttpClient::kOk) file.Spoil();
  // The picture that was there stays unless the new one is whole: it is
  // the cache, and a broken download must not take its place.
  if (!file.Replace()) return false;
  return plat::set_file_write_time(target, wanted);
}

bool CheckEvent(const AttractFields& attract, const LobbyServerFields& lobby) {
  attract.event_active = false;
  attract.event_id = 0;
  std::memset(attract.event_name, 0, sizeof attract.event_name);
  std::memset(attract.event_image_url, 0, sizeof attract.event_image_url);
  attract.event_image_ready = false;
  std::memset(attract.event_eligible, 0, sizeof attract.event_eligible);
  attract.event_score_type = 0;

  auto event = flow::make<CLobbyEvent>(lobby);
  if (!event || event->Get() == 0) return false;
  const char* flag = event->Get_event_flag();
  attract.event_active = flag[0] != '\0' && lobby_fields::ToInt(flag) > 0;
  if (!attract.event_active) return true;

  attract.event_id = event->GetInt_event_id();
  flow::put_text(attract.event_name, event->Get_event_name());
  flow::put_text(attract.event_image_url, event->Get_image_url());
  // The picture comes from the whole URL, even where the game's copy of it
  // had to be cut.
  std::error_code ec;
  const std::string cwd = std::filesystem::current_path(ec).string();
  attract.event_image_ready = !ec && RefreshImage(cwd, event->Get_image_url(), event->GetInt_register_unixtime());

  const char* charajob = event->Get_entry_charajob();
  const char* skins = event->Get_entry_skin();
  auto flag_at = [](const char* text, size_t index) {
    // Stops at the end of the text: a flag beyond it is not set.
    for (size_t i = 0; i < index; ++i) {
      if (text[i] == '\0') return false;
    }
    return text[index] != '\0' && text[index] != '0';
  };
  for (int c = 1; c <= 2; ++c) {
    for (int j = 1; j <= 5; ++j) {
      for (int s = 1; s <= 2; ++s) {
        attract.event_eligible[c][j][s] =
            flag_at(charajob, static_cast<size_t>((c - 1) * 5 + (j - 1))) && flag_at(skins, static_cast<size_t>(s - 1));
      }
    }
  }
  attract.event_score_type = event->GetInt_score_type();
  return true;
}

int GetMapSchedule(const LobbyServerFields& lobby) {
  auto schedule = flow::make<CLobbyMapSchedule>(lobby);
  if (!schedule || schedule->Get() == 0) return -1;
  const int map = schedule->GetInt_map_id();
  return map == 0 ? -1 : map;
}

}  // namespace events
