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
// are skipped when reading; a change rewrites only the lines of what it
// changes and keeps every other line as it stands.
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

// The file as its lines, each with what it says.  A rewrite changes only
// the lines of the values and keys it writes or removes; comments, blank
// lines and lines it does not understand stay where they were, byte for
// byte, so a technician's notes survive the calibration tool.
struct Line {
  std::string text;            // as in the file, without its '\n' (a '\r' kept)
  int section = -1;            // index into Document::sections; -1: under no valid key
  bool header = false;         // a valid "[path]" line
  std::optional<Value> value;  // a value line under a valid key
};

struct Document {
  std::vector<Line> lines;
  std::vector<std::string> sections;  // the path of each valid header, in file order
  bool crlf = false;                  // new lines end as the file's first line does
};

Document parse_document(const std::string& content) {
  Document doc;
  int current = -1;
  size_t pos = 0;
  while (pos < content.size()) {
    size_t eol = content.find('\n', pos);
    if (eol == std::string::npos) eol = content.size();
    Line l;
    l.text = content.substr(pos, eol - pos);
    pos = eol + 1;
    std::string line = l.text;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (doc.lines.empty()) doc.crlf = line.size() < l.text.size();
    if (!line.empty() && line[0] == '[') {
      current = -1;
      if (line.back() == ']') {
        std::string path = line.substr(1, line.size() - 2);
        if (valid_path(path)) {
          current = static_cast<int>(doc.sections.size());
          doc.sections.push_back(std::move(path));
          l.header = true;
        }
      }
    } else if (current >= 0 && !line.empty() && line[0] != ';') {
      l.value = parse_value(line);
    }
    l.section = current;
    doc.lines.push_back(std::move(l));
  }
  return doc;
}

// The keys and values the document holds: sections of one path merged, and
// of two lines for one value the later wins, as an import would do.
Store store_of(const Document& doc) {
  Store store;
  std::vector<size_t> key_of_section;
  for (const std::string& path : doc.sections) {
    size_t k = 0;
    while (k < store.size() && !same_text(store[k].path, path)) ++k;
    if (k == store.size()) store.push_back(Key{path, {}});
    key_of_section.push_back(k);
  }
  for (const Line& l : doc.lines) {
    if (!l.value) continue;
    Key& key = store[key_of_section[static_cast<size_t>(l.section)]];
    bool replaced = false;
    for (Value& old : key.values) {
      if (same_text(old.name, l.value->name)) {
        old = *l.value;
        replaced = true;
      }
    }
    if (!replaced) key.values.push_back(*l.value);
  }
  return store;
}

std::string format_value(const Value& v) {
  std::ostringstream out;
  write_quoted(out, v.name);
  out << '=';
  if (v.is_dword) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "dword:%08x", static_cast<unsigned>(v.number));
    out << buf;
  } else {
    write_quoted(out, v.text);
  }
  return out.str();
}

std::string format_document(const Document& doc) {
  std::string out;
  for (const Line& l : doc.lines) {
    out += l.text;
    out += '\n';
  }
  return out;
}

bool in_key(const Document& doc, const Line& l, const std::string& path) {
  return l.section >= 0 && same_text(doc.sections[static_cast<size_t>(l.section)], path);
}

Line new_line(const Document& doc, std::string text) {
  Line l;
  l.text = std::move(text);
  if (doc.crlf) l.text.push_back('\r');
  return l;
}

// Appends a header for path (and a blank line before it, or the file's
// title when the file is new).
void append_key(Document& doc, const std::string& path) {
  if (doc.lines.empty()) {
    doc.lines.push_back(new_line(doc, "; current-user registry values of the cabinet software"));
  }
  const std::string& last = doc.lines.back().text;
  if (!(last.empty() || last == "\r")) doc.lines.push_back(new_line(doc, ""));
  Line header = new_line(doc, "[" + path + "]");
  header.header = true;
  header.section = static_cast<int>(doc.sections.size());
  doc.sections.push_back(path);
  doc.lines.push_back(std::move(header));
}

// Writes value under path: over the line that now gives it, else after the
// key's last value (or its header), else in a new section at the end.
void put_value(Document& doc, const std::string& path, const Value& value) {
  const std::string text = format_value(value);
  for (size_t i = doc.lines.size(); i-- > 0;) {
    Line& l = doc.lines[i];
    if (l.value && in_key(doc, l, path) && same_text(l.value->name, value.name)) {
      const bool cr = !l.text.empty() && l.text.back() == '\r';
      l.text = text + (cr ? "\r" : "");
      l.value = value;
      return;
    }
  }
  size_t after = doc.lines.size();
  for (size_t i = 0; i < doc.lines.size(); ++i) {
    const Line& l = doc.lines[i];
    if ((l.header || l.value) && in_key(doc, l, path)) after = i;
  }
  if (after == doc.lines.size()) {
    append_key(doc, path);
    after = doc.lines.size() - 1;
  }
  Line l = new_line(doc, text);
  l.section = doc.lines[after].section;
  l.value = value;
  doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(after + 1), std::move(l));
}

// Drops the sections of path and its subkeys, each from its header up to
// the next header; true when something went.
bool remove_keys(Document& doc, const std::string& path) {
  std::vector<Line> kept;
  bool dropping = false;
  for (Line& l : doc.lines) {
    if (l.header || (!l.text.empty() && l.text[0] == '[')) {
      dropping = l.header && within(doc.sections[static_cast<size_t>(l.section)], path);
    }
    if (!dropping) kept.push_back(std::move(l));
  }
  const bool changed = kept.size() != doc.lines.size();
  doc.lines = std::move(kept);
  return changed;
}

// Loads the file; an absent file is an empty one.  nullopt when the file
// cannot be read whole.
std::optional<Document> load(const std::string& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    if (ec) return std::nullopt;
    return Document{};
  }
  const auto size = std::filesystem::file_size(file, ec);
  if (ec || size > kMaxFileBytes) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content(static_cast<size_t>(size), '\0');
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  if (static_cast<uintmax_t>(in.gcount()) != size) return std::nullopt;  // a cut read is no store
  return parse_document(content);
}

bool save(const std::string& file, const Document& doc) {
  std::error_code ec;
  const std::filesystem::path target(file);
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
  const std::string temp = file + ".new" + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << format_document(doc);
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
  const auto doc = load(*file);
  if (!doc || !key_exists(store_of(*doc), path)) return std::nullopt;
  return RegistryKey(std::make_unique<Impl>(Impl{*file, path}));
}

std::optional<RegistryKey> RegistryKey::create(const std::string& path) {
  const auto file = store_path();
  if (!file || !valid_path(path)) return std::nullopt;
  std::lock_guard<std::mutex> lock(store_mutex());
  auto doc = load(*file);
  if (!doc) return std::nullopt;
  if (!key_exists(store_of(*doc), path)) {
    append_key(*doc, path);
    if (!save(*file, *doc)) return std::nullopt;
  }
  return RegistryKey(std::make_unique<Impl>(Impl{*file, path}));
}

bool RegistryKey::remove(const std::string& path) {
  const auto file = store_path();
  if (!file || !valid_path(path)) return false;
  std::lock_guard<std::mutex> lock(store_mutex());
  auto doc = load(*file);
  if (!doc) return false;
  return !remove_keys(*doc, path) || save(*file, *doc);
}

std::optional<std::string> RegistryKey::get_string(const std::string& name, size_t capacity) const {
  std::lock_guard<std::mutex> lock(store_mutex());
  const auto doc = load(impl_->file);
  if (!doc) return std::nullopt;
  const Store store = store_of(*doc);
  const Value* v = find_value(store, impl_->path, name);
  if (v == nullptr || v->is_dword || v->text.size() + 1 > capacity) return std::nullopt;
  return v->text;
}

std::optional<uint32_t> RegistryKey::get_dword(const std::string& name) const {
  std::lock_guard<std::mutex> lock(store_mutex());
  const auto doc = load(impl_->file);
  if (!doc) return std::nullopt;
  const Store store = store_of(*doc);
  const Value* v = find_value(store, impl_->path, name);
  if (v == nullptr || !v->is_dword) return std::nullopt;
  return v->number;
}

namespace {

bool store_value(const std::string& file, const std::string& path, Value value) {
  std::lock_guard<std::mutex> lock(store_mutex());
  auto doc = load(file);
  if (!doc) return false;
  // Removed since it was opened: as with a handle to a deleted registry
  // key, nothing more is written to it.  A key listed only through its
  // subkeys gets a section of its own.
  if (!key_exists(store_of(*doc), path)) return false;
  put_value(*doc, path, value);
  return save(file, *doc);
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
