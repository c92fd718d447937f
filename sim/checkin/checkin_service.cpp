#include "sim/checkin/checkin_service.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace checkinsim {

namespace {

constexpr int kSliceMs = 50;
// A request line is short; a longer one is cut here.
constexpr size_t kMaxLine = 1024;
// How long the program waits for a client's line.
constexpr int kLineTimeoutMs = 5000;

// The line asks for a check-in: its query holds cmd=in.
bool is_checkin(const std::string& line) {
  // Fields are compared whole: in ?ver=0&cmd=in the second one matches, while cmd=info does not.
  const size_t query = line.find('?');
  if (query == std::string::npos) return false;
  for (size_t at = query + 1; at < line.size();) {
    const size_t end = std::min(line.find('&', at), line.size());
    if (line.compare(at, end - at, "cmd=in") == 0) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

CheckinService::CheckinService() = default;

// Joins the serving thread while the mutex and strings that serve_one() uses still exist; the base
// destructor would be too late.
CheckinService::~CheckinService() { stop(); }

void CheckinService::set_checkin_answer(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  checkin_answer_ = text;
}

void CheckinService::set_behaviour(Behaviour behaviour) {
  std::lock_guard<std::mutex> lock(mutex_);
  behaviour_ = behaviour;
}

void CheckinService::set_delay_ms(int ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  delay_ms_ = ms;
}

std::vector<std::string> CheckinService::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<std::string> CheckinService::raw_requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return raw_requests_;
}

bool CheckinService::wait_for_requests(size_t n, int timeout_ms) const {
  for (int waited = 0;; waited += kSliceMs) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (requests_.size() >= n) return true;
    }
    // The count is tested before the time, so a timeout of 0 still looks once; 120 gives up after
    // three sleeps, at 150.
    if (waited >= timeout_ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
  }
}

void CheckinService::serve_one(plat::Socket& connection) {
  std::string line;
  if (read_until(connection, "\n", kMaxLine, kLineTimeoutMs, &line) == ReadEnd::stopped) return;
  const size_t end = line.find('\n');
  const std::string raw = end == std::string::npos ? line : line.substr(0, end + 1);
  if (end != std::string::npos) line.resize(end);

  std::string answer;
  Behaviour behaviour;
  int delay_ms;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(line);
    raw_requests_.push_back(raw);
    behaviour = behaviour_;
    delay_ms = delay_ms_;
    answer = is_checkin(line) ? checkin_answer_ : "ok";
  }
  if (!pause(delay_ms)) return;
  switch (behaviour) {
    case Behaviour::Answer:
      connection.send_all(answer.data(), answer.size());
      connection.shutdown_both();
      break;
    case Behaviour::CloseUnanswered: connection.shutdown_both(); break;
    case Behaviour::Silent: wait_for_close(connection); break;
    case Behaviour::AnswerThenSilent:
      connection.send_all(answer.data(), answer.size());
      wait_for_close(connection);
      break;
  }
}

}  // namespace checkinsim
