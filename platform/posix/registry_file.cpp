// The current-user registry on a system that has none: one text file in the
// style of a .reg export.
//
//   ; comment
//   [Software\Example\settings]
//   "Url"="http://host/a \"quoted\" word"
//   "Limit"=dword:0000ff00
//
// In quoted texts '\\' stands for a backslash, '\"' for a quote and '\xHH'
// for any byte (control bytes are written that way); other bytes, Shift_JIS
// included, stand as they are.  A key exists when its section or a section
// of one of its subkeys is in the file.  Lines that fit none of these forms
// are skipped when reading and not written back.
//
// Every operation reads the whole file; a change writes a new file beside it
// and renames it over the old one, so a reader never sees half a file.  A
// process-wide lock orders the changes of this process.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/os_backend.h"
#include "platform/registry.h"
#include "platform/settings.h"

namespace plat {

namespace {

// A store bigger than this is not ours to rewrite: every call fails on it.
constexpr std::uintmax_t kMaxFileBytes = 1 << 20;

struct Value {
  std::string name;
  bool is_dword = false;
  std::string text;
  uint32_t number = 0;
};

struct Key {
  std::string path;
  std::vector<Value> values;
};

using Store = std::vector<Key>;

std::mutex& store_mutex() {
  static std::mutex m;
  return m;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_text(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// True when path is key or one of its subkeys.
bool within(const std::string& path, const std::string& key) {
  if (path.size() < key.size()) return false;
  if (!same_text(path.substr(0, key.size()), key)) return false;
  return path.size() == key.size() || path[key.size()] == '\\';
}

// A key path: parts between single backslashes, none empty, no control bytes.
bool valid_path(const std::string& path) {
  if (path.empty() || path.front() == '\\' || path.back() == '\\') return false;
  for (size_t i = 0; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    if (c < 0x20 || c == 0x7F) return false;
    if (c == '\\' && i + 1 < path.size() && path[i + 1] == '\\') return false;
  }
  return true;
}

std::optional<std::string> store_path() {
  if (auto p = setting("registry.file")) {
    if (!p->empty()) return p;
  }
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::string(xdg) + "/zef/registry.reg";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::string(home) + "/.config/zef/registry.reg";
  }
  return std::nullopt;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a quoted text starting at line[pos] == '"'; leaves pos after the
// closing quote.  nullopt when the text is not closed or an escape is bad.
std::optional<std::string> read_quoted(const std::string& line, size_t& pos) {
  if (pos >= line.size() || line[pos] != '"') return std::nullopt;
  std::string out;
  for (size_t i = pos + 1; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      pos = i + 1;
      return out;
    }
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (i + 1 >= line.size()) return std::nullopt;
    const char e = line[++i];
    if (e == '\\' || e == '"') {
      out.push_back(e);
    } else if (e == 'x' && i + 2 < line.size() && hex_digit(line[i + 1]) >= 0 && hex_digit(line[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(line[i + 1]) * 16 + hex_digit(line[i + 2])));
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

void write_quoted(std::ostream& out, const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  out << '"';
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (ch == '\\' || ch == '"') {
      out << '\\' << ch;
    } else if (c < 0x20 || c == 0x7F) {
      out << "\\x" << kHex[c >> 4] << kHex[c & 15];
    } else {
      out << ch;
    }
  }
  out << '"';
}

std::optional<Value> parse_value(const std::string& line) {
  size_t pos = 0;
  auto name = read_quoted(line, pos);
  if (!name || pos >= line.size() || line[pos] != '=') return std::nullopt;
  ++pos;
  Value v;
  v.name = *name;
  if (pos < line.size() && line[pos] == '"') {
    auto text = read_quoted(line, pos);
    if (!text || pos != line.size()) return std::nullopt;
    v.text = *text;
    return v;
  }
  static const std::string kDword = "dword:";
  if (line.compare(pos, kDword.size(), kDword) != 0) return std::nullopt;
  pos += kDword.size();
  const size_t digits = line.size() - pos;
  if (digits == 0 || digits > 8) return std::nullopt;
  uint32_t n = 0;
  for (; pos < line.size(); ++pos) {
    const int d = hex_digit(line[pos]);
    if (d < 0) return std::nullopt;
    n = n * 16 + static_cast<uint32_t>(d);
  }
  v.is_dword = true;
  v.number = n;
  return v;
}

Store parse_store(const std::string& content) {
  Store store;
  std::istringstream in(content);
  std::string line;
  Key* current = nullptr;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      current = nullptr;
      if (line.back() != ']') continue;
      const std::string path = line.substr(1, line.size() - 2);
      if (!valid_path(path)) continue;
      for (Key& k : store) {
        if (same_text(k.path, path)) current = &k;
      }
      if (current == nullptr) {
        store.push_back(Key{path, {}});
        current = &store.back();
      }
      continue;
    }
    if (current == nullptr) continue;  // a value outside any key
    auto v = parse_value(line);
    if (!v) continue;
    bool replaced = false;
    for (Value& old : current->values) {
      if (same_text(old.name, v->name)) {
        old = *v;  // the later line wins, as an import would do
        replaced = true;
      }
    }
    if (!replaced) current->values.push_back(*v);
  }
  return store;
}

std::string format_store(const Store& store) {
  std::ostringstream out;
  out << "; current-user registry values of the cabinet software\n";
  for (const Key& k : store) {
    out << '\n' << '[' << k.path << "]\n";
    for (const Value& v : k.values) {
      write_quoted(out, v.name);
      out << '=';
      if (v.is_dword) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "dword:%08x", static_cast<unsigned>(v.number));
        out << buf;
      } else {
        write_quoted(out, v.text);
      }
      out << '\n';
    }
  }
  return out.str();
}

// Loads the store; an absent file is an empty store.  nullopt when there is
// no place for the store or the file cannot be read whole.
std::optional<Store> load(const std::string& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    if (ec) return std::nullopt;
    return Store{};
  }
  const auto size = std::filesystem::file_size(file, ec);
  if (ec || size > kMaxFileBytes) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content(static_cast<size_t>(size), '\0');
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  content.resize(static_cast<size_t>(in.gcount()));
  return parse_store(content);
}

bool save(const std::string& file, const Store& store) {
  std::error_code ec;
  const std::filesystem::path target(file);
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
  const std::string temp = file + ".new" + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << format_store(store);
    out.flush();
    if (!out) {
      out.close();
      std::filesystem::remove(temp, ec);
      return false;
    }
  }
  std::filesystem::rename(temp, target, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    return false;
  }
  return true;
}

Key* find_key(Store& store, const std::string& path) {
  for (Key& k : store) {
    if (same_text(k.path, path)) return &k;
  }
  return nullptr;
}

bool key_exists(const Store& store, const std::string& path) {
  for (const Key& k : store) {
    if (within(k.path, path)) return true;
  }
  return false;
}

const Value* find_value(const Store& store, const std::string& path, const std::string& name) {
  for (const Key& k : store) {
    if (!same_text(k.path, path)) continue;
    for (const Value& v : k.values) {
      if (same_text(v.name, name)) return &v;
    }
  }
  return nullptr;
}

}  // namespace

struct RegistryKey::Impl {
  std::string file;  // the store
  std::string path;  // this key's path in it
};

RegistryKey::RegistryKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RegistryKey::RegistryKey(RegistryKey&&) noexcept = default;
RegistryKey& RegistryKey::operator=(RegistryKey&&) noexcept = default;
RegistryKey::~RegistryKey() = default;

std::optional<RegistryKey> RegistryKey::open(const std::string& path) {
  const auto file = store_path();
  if (!file || !valid_path(path)) return std::nullopt;
  std::lock_guard<std::mutex> lock(store_mutex());
  const auto store = load(*file);
  if (!store || !key_exists(*store, path)) return std::nullopt;
  return RegistryKey(std::make_unique<Impl>(Impl{*file, path}));
}

std::optional<RegistryKey> RegistryKey::create(const std::string& path) {
  const auto file = store_path();
  if (!file || !valid_path(path)) return std::nullopt;
  std::lock_guard<std::mutex> lock(store_mutex());
  auto store = load(*file);
  if (!store) return std::nullopt;
  if (!key_exists(*store, path)) {
    store->push_back(Key{path, {}});
    if (!save(*file, *store)) return std::nullopt;
  }
  return RegistryKey(std::make_unique<Impl>(Impl{*file, path}));
}

bool RegistryKey::remove(const std::string& path) {
  const auto file = store_path();
  if (!file || !valid_path(path)) return false;
  std::lock_guard<std::mutex> lock(store_mutex());
  auto store = load(*file);
  if (!store) return false;
  const size_t before = store->size();
  Store kept;
  for (Key& k : *store) {
    if (!within(k.path, path)) kept.push_back(std::move(k));
  }
  return kept.size() == before || save(*file, kept);
}

std::optional<std::string> RegistryKey::get_string(const std::string& name, size_t capacity) const {
  std::lock_guard<std::mutex> lock(store_mutex());
  const auto store = load(impl_->file);
  if (!store) return std::nullopt;
  const Value* v = find_value(*store, impl_->path, name);
  if (v == nullptr || v->is_dword || v->text.size() + 1 > capacity) return std::nullopt;
  return v->text;
}

std::optional<uint32_t> RegistryKey::get_dword(const std::string& name) const {
  std::lock_guard<std::mutex> lock(store_mutex());
  const auto store = load(impl_->file);
  if (!store) return std::nullopt;
  const Value* v = find_value(*store, impl_->path, name);
  if (v == nullptr || !v->is_dword) return std::nullopt;
  return v->number;
}

namespace {

bool store_value(const std::string& file, const std::string& path, Value value) {
  std::lock_guard<std::mutex> lock(store_mutex());
  auto store = load(file);
  if (!store) return false;
  Key* key = find_key(*store, path);
  if (key == nullptr) {
    // Removed since it was opened (or only its subkeys are listed): as with
    // a handle to a deleted registry key, nothing more is written to it.
    if (!key_exists(*store, path)) return false;
    store->push_back(Key{path, {}});
    key = &store->back();
  }
  bool replaced = false;
  for (Value& old : key->values) {
    if (same_text(old.name, value.name)) {
      old = value;
      replaced = true;
    }
  }
  if (!replaced) key->values.push_back(std::move(value));
  return save(file, *store);
}

}  // namespace

bool RegistryKey::set_string(const std::string& name, const std::string& value) {
  Value v;
  v.name = name;
  v.text = value.substr(0, value.find('\0'));
  return store_value(impl_->file, impl_->path, std::move(v));
}

bool RegistryKey::set_dword(const std::string& name, uint32_t value) {
  Value v;
  v.name = name;
  v.is_dword = true;
  v.number = value;
  return store_value(impl_->file, impl_->path, std::move(v));
}

namespace detail {

void construct_registry_state() { (void)store_mutex(); }

}  // namespace detail

}  // namespace plat
