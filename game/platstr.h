// platstr: stand-in for the engine's string library (platstr.dll).
//
// Lengths are int, as the engine has them; a length of 0 or less means
// there is no room at all and nothing is written.  A null source text reads
// as the empty text.
#pragma once

#if defined(_WIN32)
#if defined(PLATSTR_BUILD)
#define PLATSTR_API __declspec(dllexport)
#else
#define PLATSTR_API __declspec(dllimport)
#endif
#define PLATSTR_PRINTF(fmt, args)
#else
#define PLATSTR_API __attribute__((visibility("default")))
#define PLATSTR_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#endif

extern "C" {

// Copies src into dest, at most max_len - 1 characters, and always ends
// dest with a NUL when max_len > 0.
PLATSTR_API void Q_strncpy(char* dest, const char* src, int max_len);

// Formats into dest like vsnprintf: at most max_len - 1 characters and a
// NUL; returns the length the whole text has (so a result >= max_len means
// it was cut), negative on a formatting error.
PLATSTR_API int Q_snprintf(char* dest, int max_len, const char* format, ...) PLATSTR_PRINTF(3, 4);

// Compares two texts byte by byte with ASCII letters folded to lower case:
// negative, 0 or positive like strcmp.
PLATSTR_API int Q_strcasecmp(const char* a, const char* b);

}  // extern "C"
