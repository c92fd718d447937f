/*
 * Turns a method, an object name and arguments into a GET of /call and parses the reply into rows
 * of fields. call() reads the address from the environment each time, hands it to call_once(), and
 * prints the reason when that yields nothing; the functions it relies on only fill in *why.
 * call_once() uploads arguments that are too long through nested calls of itself before get()
 * makes the main transfer.
 */
#include "sim/service/remote/control_client.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/http.h"
#include "sim/service/control_wire.h"

namespace svcsim::remote {
namespace {

struct Address {
  std::string host;
  int port = 0;
};

std::optional<Address> control_address() {
  const char* value = std::getenv(kControlVariable);
  if (value == nullptr) return std::nullopt;
  const std::string text(value);
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || text.size() > 64) return std::nullopt;
  const auto port = wire::to_number(std::string_view(text).substr(colon + 1), 1, 65535);
  if (!port) return std::nullopt;
  return Address{text.substr(0, colon), static_cast<int>(*port)};
}

void complain(const std::string& method, const std::string& why) {
  std::fprintf(stderr, "svcsim remote: %s: %s\n", method.c_str(), why.c_str());
  std::fflush(stderr);
}

// One GET; the status code and body, or nullopt when the transport failed.
std::optional<std::pair<int, std::string>> get(const Address& address, const std::string& target, std::string* why) {
  plat::HttpOptions options;
  options.agent = "svcsim-remote";
  options.set_timeouts = true;
  options.resolve_timeout_ms = 5000;
  options.connect_timeout_ms = 5000;
  // Stopping a service waits for its connections: give it time.
  options.send_timeout_ms = 60000;
  options.receive_timeout_ms = 60000;
  uint32_t error = 0;
  std::unique_ptr<plat::HttpRequest> request =
      plat::open_http_get(options, address.host, address.port, false, target, &error);
  std::string headers;
  if (!request || !request->send(&error) || !request->raw_headers(&headers, &error)) {
    *why = "HTTP error " + std::to_string(error);
    return std::nullopt;
  }
  // "HTTP/1.1 200 OK"
  const std::size_t sp = headers.find(' ');
  // The first space is at index 8 in this example, so the code is the three characters from index
  // 9, "200".
  const auto code =
      sp == std::string::npos ? std::nullopt : wire::to_number(std::string_view(headers).substr(sp + 1, 3), 100, 599);
  if (!code) {
    *why = "malformed status line";
    return std::nullopt;
  }
  std::string body;
  for (;;) {
    std::size_t available = 0;
    if (!request->data_available(&available, &error)) {
      *why = "HTTP error " + std::to_string(error) + " in the body";
      return std::nullopt;
    }
    if (available == 0) break;
    // Checked before the buffer grows, so body never holds more than kMaxAnswer bytes; exactly
    // that many still pass.
    if (body.size() + available > wire::kMaxAnswer) {
      *why = "answer too large";
      return std::nullopt;
    }
    const std::size_t at = body.size();
    // Grows by what is announced, reads into the new tail, then cuts back to what came: with 100
    // bytes held, 50 available and 30 read, the size goes 100, 150, 130.
    body.resize(at + available);
    std::size_t got = 0;
    if (!request->read(reinterpret_cast<uint8_t*>(&body[at]), available, &got, &error) || got > available) {
      *why = "HTTP error " + std::to_string(error) + " in the body";
      return std::nullopt;
    }
    body.resize(at + got);
  }
  return std::make_pair(static_cast<int>(*code), std::move(body));
}

// A call's lines, or nullopt with *why set.
std::optional<std::vector<std::vector<std::string>>> call_once(const Address& address, const std::string& method,
                                                               const std::string& object,
                                                               const std::vector<std::string>& args, std::string* why) {
  std::string target = "/call?m=" + wire::encode(method);
  if (!object.empty()) target += "&o=" + wire::encode(object);
  for (const std::string& arg : args) {
    // A leading "v" marks a value given in place, a "b" one held in a blob; the limit applies to
    // the encoded text including its mark.
    const std::string inline_value = wire::encode("v" + arg);
    if (inline_value.size() <= wire::kMaxInlineValue) {
      target += "&a=" + inline_value;
      continue;
    }
    // Too long for one request line: sent ahead in pieces.
    std::string blob_why;
    const auto blob = call_once(address, "blob.new", "", {}, &blob_why);
    if (!blob || blob->empty() || blob->front().empty()) {
      *why = "blob.new: " + blob_why;
      return std::nullopt;
    }
    const std::string blob_name = blob->front().front();
    std::size_t at = 0;
    while (at < arg.size()) {
      // As many bytes as fit encoded.
      std::size_t end = at, encoded = 0;
      // The 8 bytes held back leave room for the "v" that the nested call adds, so the piece goes
      // inline there and starts no blob of its own.
      while (end < arg.size()) {
        const std::size_t one = wire::encode(std::string_view(arg).substr(end, 1)).size();
        if (encoded + one > wire::kMaxInlineValue - 8) break;
        encoded += one;
        ++end;
      }
      if (!call_once(address, "blob.append", blob_name, {arg.substr(at, end - at)}, &blob_why)) {
        *why = "blob.append: " + blob_why;
        return std::nullopt;
      }
      at = end;
    }
    // The mark takes the place of the name's first character: a blob named "x7" is sent as "b7".
    target += "&a=" + wire::encode("b" + blob_name.substr(1));
  }
  const auto answer = get(address, target, why);
  if (!answer) return std::nullopt;
  // The body of a refusal is its reason; its final newlines are dropped because complain() ends
  // the line itself.
  if (answer->first != 200) {
    *why = "refused (" + std::to_string(answer->first) + "): " + answer->second;
    while (!why->empty() && why->back() == '\n') why->pop_back();
    return std::nullopt;
  }
  std::vector<std::vector<std::string>> rows;
  for (std::string_view line : wire::lines(answer->second)) {
    auto fields = wire::split(line);
    // One unreadable line fails the whole answer, so a caller never gets part of the rows.
    if (!fields) {
      *why = "malformed answer";
      return std::nullopt;
    }
    rows.push_back(std::move(*fields));
  }
  return rows;
}

}  // namespace

std::string address_problem() {
  if (control_address()) return std::string();
  return std::string(kControlVariable) + " is not set to the control interface's ip:port";
}

std::optional<std::vector<std::vector<std::string>>> call(const std::string& method, const std::string& object,
                                                          const std::vector<std::string>& args) {
  const auto address = control_address();
  if (!address) {
    complain(method, address_problem());
    return std::nullopt;
  }
  std::string why;
  auto rows = call_once(*address, method, object, args, &why);
  if (!rows) complain(method, why);
  return rows;
}

// An empty result can mean a failed call, an answer without lines or a first field that is really
// empty; a caller that must tell these apart needs call().
std::string call_value(const std::string& method, const std::string& object, const std::vector<std::string>& args) {
  const auto rows = call(method, object, args);
  if (!rows || rows->empty() || rows->front().empty()) return std::string();
  return rows->front().front();
}

}  // namespace svcsim::remote
