// Shift_JIS <-> EUC-JP by the JIS X 0208 arithmetic the lobby protocol uses.
#pragma once

#include <cstddef>

namespace lobby_text {

// Shift_JIS to EUC-JP.  Writes at most cap - 1 bytes and a NUL; a character
// that would not fit whole is not written.  Returns the bytes written.
size_t sjis_to_eucjp(const char* in, char* out, size_t cap);
// EUC-JP to Shift_JIS, same bounds.
size_t eucjp_to_sjis(const char* in, char* out, size_t cap);
// How many of the n bytes at p, from the first, are below 0x80: the ASCII
// run that both answer conversions copy as it is.
size_t ascii_prefix(const char* p, size_t n);
// URL encoding of bytes as the lobby CGIs expect it.  Same bounds.
size_t url_encode(const char* in, char* out, size_t cap);
// Appends one query parameter to the text of *len bytes in out (cap bytes
// with its terminator): "&" unless the text is empty, the name as it is,
// "=", and the value converted to EUC-JP and URL-encoded, in one pass; the
// same bytes as sjis_to_eucjp and url_encode one after the other.  false,
// with the text as it was, when the parameter does not fit whole.
bool append_param(char* out, size_t cap, size_t* len, const char* name, const char* value);

}  // namespace lobby_text
