// Code page facility: the system's text is Shift_JIS (Windows code page 932).
#pragma once

#include <string>
#include <string_view>

namespace plat {

// Conversions between CP932 and UTF-8.  Bytes that do not convert become '?'.
std::string cp932_to_utf8(std::string_view text);
std::string utf8_to_cp932(std::string_view text);

}  // namespace plat
