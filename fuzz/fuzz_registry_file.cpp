// Arbitrary contents of the registry stand-in file (the .reg-style text
// that holds the stick calibration and the news picture's URL off
// Windows) through the store's reading, then a write of each kind and the
// read back.  Each input is written to one file of this process; no thread,
// no socket.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/registry.h"
#include "platform/settings.h"

namespace {

const std::string& StoreFile() {
  static const std::string file = [] {
    char dir[] = "/tmp/fuzz_registry_XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    static std::string made_dir;
    made_dir = dir;
    const std::string path = made_dir + "/registry.reg";
    plat::override_setting("registry.file", path);
    // Nothing is left behind in /tmp.
    std::atexit([] {
      std::remove((made_dir + "/registry.reg").c_str());
      rmdir(made_dir.c_str());
    });
    return path;
  }();
  return file;
}

// The keys and values the cabinet reads, and one of each kind more.
const char* const kKeys[] = {"Software\\Keldan\\source\\zefra", "Software\\kesto\\zef\\param", "Software\\Fuzz"};
const char* const kNames[] = {"MaxX", "FastVetraImage", "", "Url"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& file = StoreFile();
  if (FILE* out = std::fopen(file.c_str(), "wb")) {
    if (size > 0) std::fwrite(data, 1, size, out);
    std::fclose(out);
  }
  for (const char* path : kKeys) {
    if (auto key = plat::RegistryKey::open(path)) {
      for (const char* name : kNames) {
        (void)key->get_dword(name);
        // A string comes whole, with its terminator inside the capacity, or
        // not at all.
        for (const size_t capacity : {size_t{0}, size_t{1}, size_t{16}, size_t{256}}) {
          const auto text = key->get_string(name, capacity);
          if (text && text->size() + 1 > capacity) __builtin_trap();
        }
      }
    }
  }
  // Whatever the file held, a value written reads back as written.
  if (auto key = plat::RegistryKey::create(kKeys[2])) {
    if (key->set_dword("Limit", 0x1234ABCDu)) {
      const auto back = key->get_dword("Limit");
      if (!back || *back != 0x1234ABCDu) __builtin_trap();
    }
    const std::string url = "http://host/\"quoted\"\\path.jpg";
    if (key->set_string("Url", url)) {
      const auto back = key->get_string("Url", 256);
      if (!back || *back != url) __builtin_trap();
    }
  }
  return 0;
}
