// The current-user registry on Windows: keys under HKEY_CURRENT_USER opened
// with all access, values through the ANSI calls (texts in the system's
// code page, Shift_JIS on a cabinet).
#include <windows.h>

#include <vector>

#include "platform/os_backend.h"
#include "platform/registry.h"

namespace plat {

struct RegistryKey::Impl {
  HKEY key = nullptr;
  ~Impl() {
    if (key != nullptr) RegCloseKey(key);
  }
};

RegistryKey::RegistryKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RegistryKey::RegistryKey(RegistryKey&&) noexcept = default;
RegistryKey& RegistryKey::operator=(RegistryKey&&) noexcept = default;
RegistryKey::~RegistryKey() = default;

std::optional<RegistryKey> RegistryKey::open(const std::string& path) {
  auto impl = std::make_unique<Impl>();
  if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_ALL_ACCESS, &impl->key) != ERROR_SUCCESS) {
    impl->key = nullptr;
    return std::nullopt;
  }
  return RegistryKey(std::move(impl));
}

std::optional<RegistryKey> RegistryKey::create(const std::string& path) {
  auto impl = std::make_unique<Impl>();
  if (RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                      &impl->key, nullptr) != ERROR_SUCCESS) {
    impl->key = nullptr;
    return std::nullopt;
  }
  return RegistryKey(std::move(impl));
}

bool RegistryKey::remove(const std::string& path) {
  const LSTATUS rc = RegDeleteTreeA(HKEY_CURRENT_USER, path.c_str());
  if (rc == ERROR_FILE_NOT_FOUND) return true;
  if (rc != ERROR_SUCCESS) return false;
  // RegDeleteTree empties the key; the key itself goes with RegDeleteKey.
  const LSTATUS gone = RegDeleteKeyA(HKEY_CURRENT_USER, path.c_str());
  return gone == ERROR_SUCCESS || gone == ERROR_FILE_NOT_FOUND;
}

std::optional<std::string> RegistryKey::get_string(const std::string& name, size_t capacity) const {
  if (capacity == 0 || capacity > MAXDWORD) return std::nullopt;
  std::vector<BYTE> buf(capacity);
  DWORD type = 0;
  DWORD size = static_cast<DWORD>(capacity);
  // A value that does not fit answers ERROR_MORE_DATA: no value for us.
  if (RegQueryValueExA(impl_->key, name.c_str(), nullptr, &type, buf.data(), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
  // The stored bytes need not end in a NUL; the text ends at the first one
  // or at the end of the data, and must leave room for the terminator.
  size_t len = 0;
  while (len < size && buf[len] != 0) ++len;
  if (len + 1 > capacity) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(buf.data()), len);
}

std::optional<uint32_t> RegistryKey::get_dword(const std::string& name) const {
  DWORD type = 0;
  DWORD value = 0;
  DWORD size = sizeof value;
  if (RegQueryValueExA(impl_->key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  if (type != REG_DWORD || size != sizeof value) return std::nullopt;
  return static_cast<uint32_t>(value);
}

bool RegistryKey::set_string(const std::string& name, const std::string& value) {
  const std::string text = value.substr(0, value.find('\0'));
  if (text.size() >= MAXDWORD) return false;
  return RegSetValueExA(impl_->key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>(text.size() + 1)) == ERROR_SUCCESS;
}

bool RegistryKey::set_dword(const std::string& name, uint32_t value) {
  const DWORD v = value;
  return RegSetValueExA(impl_->key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v) ==
         ERROR_SUCCESS;
}

namespace detail {

void construct_registry_state() {}

}  // namespace detail

}  // namespace plat
