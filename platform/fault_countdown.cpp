// The seams' fault countdowns and the wrappers that consult them.
#include "platform/fault_countdown.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/http.h"
#include "platform/serial.h"

namespace plat {

namespace {

// Constant-initialised: there from before any code runs, never destroyed
// before the threads that might still look at them.
FaultCountdown g_serial_faults;
FaultCountdown g_http_faults;
FaultCountdown g_datagram_faults;
FaultCountdown g_stream_faults;

// A port that asks the countdown before each call and fails the call
// without reaching the real port when told so.  The sense line is read by
// this object's own read_sense (open_serial_port gives the wrapper the
// sense settings), which reaches CTS through get_cts below.
class FaultingSerialPort final : public SerialPort {
 public:
  // The countdown is held by reference and must outlive the port, as the process-wide ones above
  // do.
  FaultingSerialPort(std::unique_ptr<SerialPort> inner, FaultCountdown& faults, std::string name)
      : inner_(std::move(inner)), faults_(faults), name_(std::move(name)) {}

  bool configure(const SerialSettings& settings) override {
    if (fail(SeamOp::kSerialConfigure)) return false;
    return inner_->configure(settings);
  }
  int bytes_waiting() override {
    if (fail(SeamOp::kSerialBytesWaiting)) return -1;
    return inner_->bytes_waiting();
  }
  int read(uint8_t* buf, size_t max) override {
    if (fail(SeamOp::kSerialRead)) return -1;
    return inner_->read(buf, max);
  }
  int write(const uint8_t* buf, size_t len) override {
    if (fail(SeamOp::kSerialWrite)) return -1;
    return inner_->write(buf, len);
  }
  bool purge_input() override {
    if (fail(SeamOp::kSerialPurge)) return false;
    return inner_->purge_input();
  }
  bool get_cts(bool* on) override {
    if (fail(SeamOp::kSerialGetCts)) return false;
    return inner_->get_cts(on);
  }
  bool set_rts(bool on) override {
    if (fail(SeamOp::kSerialSetRts)) return false;
    return inner_->set_rts(on);
  }
  std::string last_error() const override { return injected_ ? "simulated fault" : inner_->last_error(); }

 private:
  bool fail(SeamOp op) {
    injected_ = faults_.active() && faults_.fail_this(op, name_);
    return injected_;
  }

  bool injected_ = false;  // the last call was failed here

  std::unique_ptr<SerialPort> inner_;
  FaultCountdown& faults_;
  const std::string name_;
};

// Works like the serial wrapper, but each injected failure also carries the HTTP error number that
// the code above the seam would see from a real one. A call that is not failed goes to the inner
// request with the caller's own pointers, so its results and errors come back unchanged.
class FaultingHttpRequest final : public HttpRequest {
 public:
  FaultingHttpRequest(std::unique_ptr<HttpRequest> inner, FaultCountdown& faults, std::string subject)
      : inner_(std::move(inner)), faults_(faults), subject_(std::move(subject)) {}

  bool send(uint32_t* error) override {
    if (fail(SeamOp::kHttpSend, kHttpErrCannotConnect, error)) return false;
    return inner_->send(error);
  }
  bool raw_headers(std::string* headers, uint32_t* error) override {
    if (fail(SeamOp::kHttpHeaders, kHttpErrHeaderNotFound, error)) return false;
    return inner_->raw_headers(headers, error);
  }
  bool data_available(size_t* count, uint32_t* error) override {
    if (fail(SeamOp::kHttpDataAvailable, kHttpErrConnectionError, error)) {
      // The inner request is never asked here, so the count is zeroed for a caller that looks at
      // it despite the failure.
      if (count != nullptr) *count = 0;
      return false;
    }
    return inner_->data_available(count, error);
  }
  bool read(uint8_t* buf, size_t max, size_t* got, uint32_t* error) override {
    if (fail(SeamOp::kHttpRead, kHttpErrConnectionError, error)) {
      if (got != nullptr) *got = 0;
      return false;
    }
    return inner_->read(buf, max, got, error);
  }

 private:
  // Writes *error only when the call is to fail, and accepts a null error pointer. Otherwise
  // *error is left for the inner request.
  bool fail(SeamOp op, uint32_t code, uint32_t* error) {
    if (!faults_.active() || !faults_.fail_this(op, subject_)) return false;
    if (error != nullptr) *error = code;
    return true;
  }

  std::unique_ptr<HttpRequest> inner_;
  FaultCountdown& faults_;
  const std::string subject_;
};

}  // namespace

const char* seam_op_name(SeamOp op) {
  switch (op) {
    case SeamOp::kSerialOpen: return "serial open";
    case SeamOp::kSerialConfigure: return "serial configure";
    case SeamOp::kSerialBytesWaiting: return "serial bytes waiting";
    case SeamOp::kSerialRead: return "serial read";
    case SeamOp::kSerialWrite: return "serial write";
    case SeamOp::kSerialPurge: return "serial purge";
    case SeamOp::kSerialGetCts: return "serial CTS";
    case SeamOp::kSerialSetRts: return "serial RTS";
    case SeamOp::kHttpOpen: return "HTTP open";
    case SeamOp::kHttpSend: return "HTTP send";
    case SeamOp::kHttpHeaders: return "HTTP headers";
    case SeamOp::kHttpDataAvailable: return "HTTP data available";
    case SeamOp::kHttpRead: return "HTTP read";
    case SeamOp::kUdpOpen: return "UDP open";
    case SeamOp::kUdpBind: return "UDP bind";
    case SeamOp::kUdpSend: return "UDP send";
    case SeamOp::kUdpReceive: return "UDP receive";
    case SeamOp::kTcpConnect: return "TCP connect";
    case SeamOp::kTcpSend: return "TCP send";
    case SeamOp::kTcpReceive: return "TCP receive";
  }
  // Reached only by a value outside the enumerators; with no default case above, a compiler can
  // warn when a new SeamOp lacks a name.
  return "?";
}

std::mutex& FaultCountdown::mutex() const {
  // The acquire pairs with the release in the exchange below, so a thread that sees the pointer
  // also sees a fully built mutex.
  std::mutex* m = mutex_.load(std::memory_order_acquire);
  if (m == nullptr) {
    auto* made = new std::mutex;
    // Several threads may get here at once, but only one pointer is installed, and a failed
    // exchange loads that one into m. The strong form matters: a weak one may fail spuriously and
    // leave m null.
    if (mutex_.compare_exchange_strong(m, made, std::memory_order_acq_rel)) {
      m = made;
    } else {
      delete made;  // another thread's is in place: m holds it
    }
  }
  return *m;
}

void FaultCountdown::count(const std::string& subject) { arm(0, Mode::kOnce, subject); }

void FaultCountdown::arm(uint64_t nth, Mode mode, const std::string& subject) {
  std::lock_guard<std::mutex> lock(mutex());
  const size_t n = std::min(subject.size(), sizeof only_subject_ - 1);
  std::memcpy(only_subject_, subject.data(), n);
  only_subject_[n] = '\0';
  counting_ = true;
  calls_ = 0;
  target_ = nth;
  mode_ = mode;
  failures_ = 0;
  first_index_ = 0;
  first_subject_[0] = '\0';
  active_.store(true, std::memory_order_relaxed);
}

// Clearing counting_ under the lock also stops a thread that saw active() true just before: its
// fail_this then returns false without counting. The results stay readable until the next count()
// or arm().
void FaultCountdown::disarm() {
  std::lock_guard<std::mutex> lock(mutex());
  counting_ = false;
  active_.store(false, std::memory_order_relaxed);
}

uint64_t FaultCountdown::calls() const {
  std::lock_guard<std::mutex> lock(mutex());
  return calls_;
}

uint64_t FaultCountdown::failures() const {
  std::lock_guard<std::mutex> lock(mutex());
  return failures_;
}

// Check index before using op: arm() does not reset first_op_, so with index 0 it may still name a
// failure from an earlier run.
SeamCall FaultCountdown::first_failure() const {
  std::lock_guard<std::mutex> lock(mutex());
  SeamCall call;
  call.index = first_index_;
  call.op = first_op_;
  call.subject = first_subject_;
  return call;
}

// Since fail_this calls the observer under this same lock, the old observer is no longer running
// once this returns, and its context may then be released.
void FaultCountdown::set_observer(Observer observer, void* context) {
  std::lock_guard<std::mutex> lock(mutex());
  observer_ = observer;
  observer_context_ = context;
}

bool FaultCountdown::fail_this(SeamOp op, const std::string& subject) {
  std::lock_guard<std::mutex> lock(mutex());
  // The relaxed flag only spares idle seams the lock; the decision is made
  // here, under it.
  if (!counting_) return false;
  if (only_subject_[0] != '\0' && subject.compare(0, SeamCall::kMaxSubject, only_subject_) != 0) return false;
  const uint64_t index = ++calls_;
  const bool failing = target_ != 0 && (index == target_ || (mode_ == Mode::kFromThenOn && index > target_));
  if (failing) {
    if (failures_++ == 0) {
      first_index_ = index;
      first_op_ = op;
      const size_t n = std::min(subject.size(), sizeof first_subject_ - 1);
      std::memcpy(first_subject_, subject.data(), n);
      first_subject_[n] = '\0';
    }
  }
  if (observer_ != nullptr) {
    SeamCall call;
    call.index = index;
    call.op = op;
    call.subject = subject;
    observer_(observer_context_, call, failing);
  }
  return failing;
}

FaultCountdown& serial_fault_countdown() { return g_serial_faults; }
FaultCountdown& http_fault_countdown() { return g_http_faults; }
FaultCountdown& datagram_fault_countdown() { return g_datagram_faults; }
FaultCountdown& stream_fault_countdown() { return g_stream_faults; }

namespace detail {

// A null port stays null, so a backend's failed open reaches the caller as such instead of as a
// wrapper around nothing.
std::unique_ptr<SerialPort> serial_port_with_faults(std::unique_ptr<SerialPort> port, FaultCountdown& faults,
                                                    const std::string& name) {
  if (!port) return nullptr;
  return std::make_unique<FaultingSerialPort>(std::move(port), faults, name);
}

std::unique_ptr<HttpRequest> http_request_with_faults(std::unique_ptr<HttpRequest> request, FaultCountdown& faults,
                                                      std::string subject) {
  if (!request) return nullptr;
  return std::make_unique<FaultingHttpRequest>(std::move(request), faults, std::move(subject));
}

}  // namespace detail

}  // namespace plat
