// A simulated lobby check-in program: the TCP peer of the cabinet's check-in
// client, on a real socket, for tests and the cabinet simulator.
//
// Each connection carries one request line (ended by LF; no headers):
//     GET http://<host>/<path>?cmd=in&country=JP&ver=0&num=2&rank=5
// and gets one answer, after which the program closes the connection.  A
// check-in ("cmd=in") is answered with the game server it names, as
// "address:port,team"; check-out ("cmd=out") and lock ("cmd=lock") with
// "ok".  Every request line is recorded, without its LF, and as the bytes
// that came (raw_requests).
//
// Behaviours on demand: answer with a given text, close without answering,
// stay silent (keep the connection open, send nothing) until the client
// gives up or the program stops, or send the answer and then stay silent.
//
// Threads: every method may be called from any thread.  The program serves
// one connection at a time on its own thread; stop() (and the destructor)
// ends it within a fraction of a second.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "sim/common/one_at_a_time_server.h"

namespace checkinsim {

enum class Behaviour {
  Answer,            // the answer for the command
  CloseUnanswered,   // read the line, then close
  Silent,            // read the line, then wait for the client to close
  AnswerThenSilent,  // the answer, then wait for the client to close
};

class CheckinService : public simnet::OneAtATimeServer {
 public:
  CheckinService();
  ~CheckinService() override;
  CheckinService(const CheckinService&) = delete;
  CheckinService& operator=(const CheckinService&) = delete;

  // Listens on address:port (port 0: any free port).  false when the
  // address cannot be had.
  bool start(const plat::Ipv4Address& address = plat::kIpv4Loopback, uint16_t port = 0) {
    return OneAtATimeServer::start(address, port);
  }

  // What a check-in is answered with ("address:port,team" or any text).
  void set_checkin_answer(const std::string& text);
  void set_behaviour(Behaviour behaviour);
  // Holds each answer back this long (milliseconds).
  void set_delay_ms(int ms);

  // The request lines so far, oldest first.
  std::vector<std::string> requests() const;
  // The same as the bytes that came, up to and with the first LF (all of
  // them when none came before the program stopped waiting for it).
  std::vector<std::string> raw_requests() const;
  // Waits until n request lines have been recorded (at most timeout_ms).
  bool wait_for_requests(size_t n, int timeout_ms) const;

 private:
  void serve_one(plat::Socket& connection) override;

  mutable std::mutex mutex_;
  std::string checkin_answer_ = "10.0.0.7:27016,0";
  Behaviour behaviour_ = Behaviour::Answer;
  int delay_ms_ = 0;
  std::vector<std::string> requests_;
  std::vector<std::string> raw_requests_;
};

}  // namespace checkinsim
