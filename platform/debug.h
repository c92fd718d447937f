// Debug output facility.
//
// The libraries write diagnostic lines (Shift_JIS text) to the debugger only.
// On Windows that is OutputDebugStringA; elsewhere the sink is off unless the
// setting debug.output is "stderr", which writes the text converted to UTF-8.
// Tests install a capture that receives the raw Shift_JIS bytes.
#pragma once

#include <functional>
#include <string>

namespace plat {

// Writes one piece of Shift_JIS text (usually a line ending in '\n').
void debug_output(const char* sjis_text);

// Receives each piece as given to debug_output.  MUST be thread-safe: the
// libraries write from their own threads.  An empty function removes it.
using DebugCapture = std::function<void(const std::string& sjis_text)>;
void set_debug_capture(DebugCapture capture);

}  // namespace plat
