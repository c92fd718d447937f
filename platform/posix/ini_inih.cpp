// The cabinet's INI file through libinih.
#include <ini.h>

#include "platform/os_backend.h"

namespace plat {
namespace detail {

int os_parse_ini_file(const char* path, IniHandler handler, void* user) { return ini_parse(path, handler, user); }

}  // namespace detail
}  // namespace plat
