// What the common platform code asks of each OS backend.  Internal to
// zefplat: the libraries use the public headers only.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/adapters.h"
#include "platform/http.h"
#include "platform/serial.h"

namespace plat {
namespace detail {

// Builders of the process-wide state (platform/lifetime.h): each touches
// the function-local statics of its file so they exist from then on.
void construct_settings_state();
void construct_debug_state();
void construct_serial_state();
void construct_adapters_state();
void construct_debug_sink_state();
// The registry backend's own state (the file store's lock; nothing on
// Windows, whose registry is the OS's).
void construct_registry_state();

// Changes whenever override_setting or reload_settings may have changed what
// setting() answers, so a reader can keep a value it looked up until then.
// (The environment is read once per lookup; a cached value does not see a
// later setenv.)
unsigned long settings_generation();

// A value file read again and again (a GPIO value file for the JVS sense
// line).  The byte at offset 0 as the file holds it now (read afresh, never
// from a buffer), or -1 when there is none or it cannot be read.  *cache is
// the backend's: POSIX keeps the file open there between reads (one pread a
// look) and opens it again when it was replaced or removed; Windows opens
// it for each read, since a file held open there cannot be replaced by the
// program that drives the line.
using ValueFile = long long;
constexpr ValueFile kNoValueFile = -1;
int os_read_value_file(const std::string& path, ValueFile* cache);
void os_close_value_file(ValueFile* cache);

// Opens the serial device at path for exclusive use, or nullptr; then *why
// (never null) holds the OS's reason, without the path.
std::unique_ptr<SerialPort> os_open_serial_port(const std::string& path, std::string* why);

// The device a cabinet port name ("COM2") maps to when no setting names one;
// empty when the name means nothing on this OS.
std::string os_default_serial_path(const std::string& name);

// Hands one piece of Shift_JIS debug text to the OS's debug sink (which may
// be off).
void os_debug_write(const char* sjis_text);

// The first adapter in the OS's list with a hardware and an IPv4 address,
// loopback excluded; false when there is none or the list cannot be read.
bool os_first_adapter(AdapterInfo* info);

// open_http_get as the OS's HTTP stack does it (the public function adds
// the tests' fault countdown in front).
std::unique_ptr<HttpRequest> os_open_http_get(const HttpOptions& options, const std::string& host, int port,
                                              bool secure, const std::string& path, uint32_t* error);

// The request target as it goes on the wire: bytes that may not stand in an
// HTTP request line (controls, space, DEL, anything outside ASCII) are
// percent-encoded, everything else, '%' included, is the caller's business.
// Shared by the HTTP backends, so both send the same bytes.
std::string escape_request_target(const std::string& text);

// The calling thread's last socket error: errno, or WSAGetLastError().
int last_socket_error();

// Code page helpers shared by the backends (codepage_common.cpp).
// True when every byte is ASCII, which is the same text in both code pages.
bool all_ascii(std::string_view text);
// Length of the CP932 character at p (left > 0 bytes remain): a lead byte
// with a valid trail byte makes two, everything else one.
size_t cp932_char_length(const unsigned char* p, size_t left);
// Length of the UTF-8 sequence at p (left > 0) as its first byte announces
// it, or 1 when the bytes that follow do not continue it.  A sequence cut
// off by the end of the text is one unit, all of what is left.
size_t utf8_char_length(const unsigned char* p, size_t left);

}  // namespace detail
}  // namespace plat
