// What both debug sinks share: whether debug.output sends the text to
// standard error as well, and that write.  Internal to zefplat.
#pragma once

namespace plat {
namespace detail {

// True when debug.output is "stderr".  The setting is looked up again only
// after override_setting or reload_settings, not on every piece.
bool debug_to_stderr();

// Writes the Shift_JIS text to standard error as UTF-8, one piece at a
// time, so lines from several threads never mix.
void debug_write_stderr(const char* sjis_text);

}  // namespace detail
}  // namespace plat
