// Helpers shared by the platform tests: a private temporary directory, an
// environment variable set for one scope, and settings isolated from the
// machine the tests run on.
#pragma once

#include <stdlib.h>
#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/settings.h"

namespace plattest {

#if defined(_WIN32)
// The C runtime's environment, which getenv reads: _putenv_s with an empty
// value removes a variable.
inline int getpid() { return _getpid(); }
inline int setenv(const char* name, const char* value, int) { return _putenv_s(name, value); }
inline int unsetenv(const char* name) { return _putenv_s(name, ""); }
#else
using ::getpid;
using ::setenv;
using ::unsetenv;
#endif

class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("zefplat-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string file(const std::string& name) const { return (path_ / name).string(); }
  std::string write(const std::string& name, const std::string& content) const {
    const std::string p = file(name);
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = getenv(name_.c_str())) old_ = std::string(old);
    if (value) {
      setenv(name_.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Points ZEF_CONFIG at a file that does not exist and removes the variables
// the platform reads, so a cabinet.ini or ZEF_* on the test machine cannot
// change a result.  Overrides the test sets are removed at the end.
class IsolatedSettings {
 public:
  IsolatedSettings()
      : config_("ZEF_CONFIG", dir_.file("absent.ini")),
        com2_("ZEF_SERIAL_COM2", std::nullopt),
        sense_("ZEF_SERIAL_SENSE", std::nullopt),
        sense_file_("ZEF_SERIAL_SENSE_FILE", std::nullopt),
        debug_("ZEF_DEBUG_OUTPUT", std::nullopt) {
    plat::reload_settings();
  }
  ~IsolatedSettings() {
    for (const char* key : {"serial.COM2", "serial.sense", "serial.sense_file", "debug.output"}) {
      plat::override_setting(key, std::nullopt);
    }
    plat::reload_settings();
  }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  ScopedEnv config_, com2_, sense_, sense_file_, debug_;
};

}  // namespace plattest
