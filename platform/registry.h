// Current-user registry values.
//
// The cabinet keeps two small things in the current user's registry: the
// stick calibration (eight 32-bit numbers written by the calibration tool)
// and the URL of the news picture that the picture rotation starts with.
// On Windows these are real values under HKEY_CURRENT_USER.  Elsewhere a
// text file in the style of a .reg export stands in for the hive (the
// setting registry.file, default $XDG_CONFIG_HOME/zef/registry.reg or
// ~/.config/zef/registry.reg):
//
//   [Software\Example\settings]
//   "Url"="http://host/picture.jpg"
//   "Limit"=dword:0000ff00
//
// Key paths are relative to the current user's root and use '\' between
// their parts; like the Windows registry, the file store compares key paths
// and value names without regard to ASCII case.  Every call reads the store
// afresh, so a value another program wrote is seen at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace plat {

class RegistryKey {
 public:
  // Opens an existing key for reading and writing; nullopt when the key does
  // not exist or cannot be opened.
  static std::optional<RegistryKey> open(const std::string& path);
  // Opens the key, creating it (and any missing parent) when needed; nullopt
  // when it can be neither opened nor created.
  static std::optional<RegistryKey> create(const std::string& path);
  // Removes the key with its values and subkeys; true when it is gone
  // afterwards (also when it never existed).
  static bool remove(const std::string& path);

  RegistryKey(RegistryKey&&) noexcept;
  RegistryKey& operator=(RegistryKey&&) noexcept;
  ~RegistryKey();

  // A string value as stored (no terminator) when the value exists, holds a
  // string and fits, with its terminating NUL, in capacity bytes; nullopt
  // otherwise (a caller reading into a fixed buffer gets nothing rather than
  // a cut value, as the registry itself answers a too-small buffer).
  std::optional<std::string> get_string(const std::string& name, size_t capacity) const;
  // A 32-bit number value; nullopt when missing or of another type.
  std::optional<uint32_t> get_dword(const std::string& name) const;

  // Write a value, replacing one of the same name whatever its type.  A
  // string holds no NUL: the text is taken up to the first one.
  bool set_string(const std::string& name, const std::string& value);
  bool set_dword(const std::string& name, uint32_t value);

  struct Impl;

 private:
  explicit RegistryKey(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace plat
