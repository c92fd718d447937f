/*
 * Runs one thread that accepts connections and hands each to the derived class's serve_one(),
 * taking the next only when that returns. start() opens the listener, then the thread; stop()
 * raises a flag, joins and closes. The waiting helpers test that flag at every slice, so
 * serve_one() ends promptly only if its waits go through them.
 */
#include "sim/common/one_at_a_time_server.h"

#include <algorithm>
#include <chrono>

namespace simnet {

namespace {

constexpr int kSliceMs = 50;

}  // namespace

OneAtATimeServer::OneAtATimeServer() = default;

OneAtATimeServer::~OneAtATimeServer() { stop(); }

bool OneAtATimeServer::start(const plat::Ipv4Address& address, uint16_t port) {
  // Ends an earlier run first: assigning to a std::thread that is still joinable would terminate
  // the program.
  stop();
  stopping_.store(false);
  listener_ = plat::Socket::tcp();
  if (!listener_.valid() || !listener_.set_reuse_address(true) || !listener_.bind(port, address) ||
      !listener_.listen(8)) {
    listener_.close();
    return false;
  }
  const auto local = listener_.local_endpoint();
  if (!local) {
    listener_.close();
    return false;
  }
  port_ = local->port;
  thread_ = std::thread(&OneAtATimeServer::serve, this);
  return true;
}

void OneAtATimeServer::stop() {
  stopping_.store(true);
  // The join precedes the close because the thread uses the listener until it ends.
  if (thread_.joinable()) thread_.join();
  listener_.close();
}

void OneAtATimeServer::serve() {
  while (!stopping_.load()) {
    if (listener_.wait_readable(kSliceMs) != plat::WaitResult::readable) continue;
    plat::Socket connection = listener_.accept();
    if (connection.valid()) serve_one(connection);
  }
}

OneAtATimeServer::ReadEnd OneAtATimeServer::read_until(plat::Socket& connection, const std::string& end, size_t max,
                                                       int timeout_ms, std::string* text) const {
  char piece[1024];
  int waited = 0;
  while (text->find(end) == std::string::npos && text->size() < max && waited < timeout_ms) {
    if (stopping_.load()) return ReadEnd::stopped;
    const plat::WaitResult wait = connection.wait_readable(kSliceMs);
    if (wait == plat::WaitResult::timed_out) {
      // Only silent slices count, and arriving data does not reset them: 5000 ms is 100 such
      // slices over the whole call.
      waited += kSliceMs;
      continue;
    }
    if (wait == plat::WaitResult::error) return ReadEnd::broken;
    const int n = connection.recv(piece, std::min(sizeof piece, max - text->size()));
    if (n <= 0) break;
    text->append(piece, static_cast<size_t>(n));
  }
  return ReadEnd::done;
}

bool OneAtATimeServer::pause(int ms) const {
  // Rounds up to whole slices: 120 sleeps three times, 150 ms in all, and 0 does not sleep.
  for (int waited = 0; waited < ms; waited += kSliceMs) {
    if (stopping_.load()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
  }
  return !stopping_.load();
}

void OneAtATimeServer::wait_for_close(plat::Socket& connection) const {
  char piece[256];
  while (!stopping_.load()) {
    const plat::WaitResult wait = connection.wait_readable(kSliceMs);
    if (wait == plat::WaitResult::timed_out) continue;
    // What arrives must be read, or the socket would stay readable and the close would never be
    // seen.
    if (wait == plat::WaitResult::error || connection.recv(piece, sizeof piece) <= 0) break;
  }
}

}  // namespace simnet
