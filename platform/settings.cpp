// Settings: a test override, then the environment, then the cabinet's INI
// file.  Keys are "section.name" and compare without regard to ASCII case,
// as the operator's INI file was traditionally edited on Windows where
// profile keys are case-blind.
#include "platform/settings.h"

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/debug.h"
#include "platform/ini_reader.h"
#include "platform/os_backend.h"

namespace plat {

namespace {

// Longest key or value kept; anything longer in the file or the environment
// is cut to this.  Paths and port names are far shorter.
constexpr size_t kMaxText = 4096;

std::string lower_ascii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string bounded(const char* text) {
  if (text == nullptr) return std::string();
  size_t n = 0;
  while (n < kMaxText && text[n] != '\0') ++n;
  return std::string(text, n);
}

// "serial.sense_file" -> "ZEF_SERIAL_SENSE_FILE".
std::string env_name(const std::string& key) {
  std::string name = "ZEF_";
  name.reserve(4 + key.size());
  for (char c : key) {
    if (c >= 'a' && c <= 'z') {
      name.push_back(static_cast<char>(c - 'a' + 'A'));
    } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      name.push_back(c);
    } else {
      name.push_back('_');  // '.', '-' and anything else a shell cannot name
    }
  }
  return name;
}

struct State {
  std::mutex mu;
  std::atomic<unsigned long> generation{0};
  std::map<std::string, std::string> overrides;  // lower-case keys
  bool file_loaded = false;
  std::map<std::string, std::string> file;  // lower-case "section.name"
  std::vector<std::string> problems;        // of the last read of the file, one a line
  std::vector<std::string> unreported;      // of those, not yet on the debug output
};

State& state() {
  static State s;
  return s;
}

int on_ini_value(void* user, const char* section, const char* name, const char* value) {
  auto* values = static_cast<std::map<std::string, std::string>*>(user);
  std::string key = bounded(section);
  key.push_back('.');
  key += bounded(name);
  // A later line for the same key wins (and so does the last line of a
  // continued value).
  (*values)[lower_ascii(std::move(key))] = bounded(value);
  return 1;
}

void load_file_locked(State& s) {
  s.file.clear();
  s.problems.clear();
  const char* env = std::getenv("ZEF_CONFIG");
  std::string path = (env != nullptr && env[0] != '\0') ? bounded(env) : "cabinet.ini";
  // A missing file means no values (-1).  A malformed line is skipped by the
  // reader, which keeps the lines around it, so a typo costs one key only,
  // and says so: "FILE:LINE: why, ignored: \"the line\"".
  detail::parse_ini_file(path, on_ini_value, &s.file, [&](int line, const std::string& what) {
    s.problems.push_back(path + ":" + std::to_string(line) + ": " + what);
  });
  s.unreported = s.problems;
  s.file_loaded = true;
}

// Writes what the last read of the file skipped to the debug output, once.
// Called without the lock: the debug sink reads a setting itself.
void report_problems(std::vector<std::string> lines) {
  for (const std::string& line : lines) debug_output(("settings: " + line + "\n").c_str());
}

}  // namespace

namespace {

std::optional<std::string> lookup(State& s, const std::string& k) {
  std::lock_guard<std::mutex> lock(s.mu);

  auto o = s.overrides.find(k);
  if (o != s.overrides.end()) return o->second;

  // getenv is read under the same lock on every lookup, so a change to the
  // environment is seen at once (tests and launch scripts rely on it).
  if (const char* env = std::getenv(env_name(k).c_str())) return bounded(env);

  if (!s.file_loaded) load_file_locked(s);
  // Keys without a section live before the first [section] of the file.
  const std::string file_key = (k.find('.') == std::string::npos) ? "." + k : k;
  auto f = s.file.find(file_key);
  if (f != s.file.end()) return f->second;
  return std::nullopt;
}

std::vector<std::string> take_unreported(State& s) {
  std::lock_guard<std::mutex> lock(s.mu);
  std::vector<std::string> taken;
  taken.swap(s.unreported);
  return taken;
}

}  // namespace

std::optional<std::string> setting(const std::string& key) {
  const std::string k = lower_ascii(key.substr(0, kMaxText));
  State& s = state();
  auto value = lookup(s, k);
  report_problems(take_unreported(s));
  return value;
}

std::vector<std::string> settings_file_problems() {
  State& s = state();
  std::vector<std::string> problems;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (!s.file_loaded) load_file_locked(s);
    problems = s.problems;
  }
  report_problems(take_unreported(s));
  return problems;
}

std::string setting_or(const std::string& key, const std::string& fallback) {
  auto v = setting(key);
  return v ? *v : fallback;
}

void override_setting(const std::string& key, std::optional<std::string> value) {
  const std::string k = lower_ascii(key.substr(0, kMaxText));
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  if (value) {
    s.overrides[k] = std::move(*value);
  } else {
    s.overrides.erase(k);
  }
  s.generation.fetch_add(1);
}

void reload_settings() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  s.file_loaded = false;
  s.file.clear();
  s.problems.clear();
  s.unreported.clear();
  s.generation.fetch_add(1);
}

namespace detail {

void construct_settings_state() { (void)state(); }

unsigned long settings_generation() { return state().generation.load(); }

}  // namespace detail

}  // namespace plat
