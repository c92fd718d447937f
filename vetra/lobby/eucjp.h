// Shift_JIS <-> EUC-JP by the JIS X 0208 arithmetic the lobby protocol uses.
#pragma once

#include <cstddef>

namespace lobby_text {

// Shift_JIS to EUC-JP.  Writes at most cap - 1 bytes and a NUL; a character
// that would not fit whole is not written.  Returns the bytes written.
size_t sjis_to_eucjp(const char* in, char* out, size_t cap);
// EUC-JP to Shift_JIS, same bounds.
size_t eucjp_to_sjis(const char* in, char* out, size_t cap);
// URL encoding of bytes as the lobby CGIs expect it.  Same bounds.
size_t url_encode(const char* in, char* out, size_t cap);

}  // namespace lobby_text
