// Texts the library and the programs own: NUL-terminated, array-new'd,
// released with delete[].
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "vantor_const.h"

namespace vantor {

// A NUL-terminated copy of the `len` bytes at s, NUL bytes among them included.
inline char* CopyText(const char* s, size_t len) {
  char* copy = new char[len + 1];
  std::memcpy(copy, s, len);
  copy[len] = '\0';
  return copy;
}

inline char* CopyText(const char* s) { return CopyText(s, std::strlen(s)); }

// Releases `count` texts and their array; null texts and a null array allowed.
inline void FreeColumns(char** columns, UValue count) {
  if (columns == nullptr) return;
  for (UValue k = 0; k < count; ++k) delete[] columns[k];
  delete[] columns;
}

// printf-style text into a string of its own length (a path of PATH_MAX
// bytes, escaped, is several KiB); `args` is used up.
inline std::string FormattedV(const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(&text[0], text.size() + 1, format, again);
  va_end(again);
  return text;
}

// A file name or a user's text as a diagnostic shows it: one line, inert on a
// terminal. Printable ASCII and well-formed UTF-8 characters stay as they
// are, so that an ordinary name reads as typed; a control character (C0,
// DEL, C1) and every byte that is no part of a UTF-8 character read as \xHH.
inline std::string PrintableName(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  const auto* b = reinterpret_cast<const unsigned char*>(name.data());
  const size_t n = name.size();
  for (size_t k = 0; k < n;) {
    const unsigned char c = b[k];
    size_t length = 0;  // of the UTF-8 character at k; 0 when it is escaped
    if (c >= 0x20 && c < 0x7f) {
      length = 1;
    } else if (c >= 0xc2 && c <= 0xf4) {
      length = c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
      // the second byte's range rules out overlong forms, surrogates and
      // code points past U+10FFFF; C1 controls (U+0080-U+009F) are escaped
      const unsigned char low = c == 0xe0 ? 0xa0 : c == 0xf0 ? 0x90 : c == 0xc2 ? 0xa0 : 0x80;
      const unsigned char high = c == 0xed ? 0x9f : c == 0xf4 ? 0x8f : 0xbf;
      if (k + length > n || b[k + 1] < low || b[k + 1] > high) length = 0;
      for (size_t j = 2; j < length; ++j)
        if (b[k + j] < 0x80 || b[k + j] > 0xbf) length = 0;
    }
    if (length == 0) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
      ++k;
    } else {
      out.append(name, k, length);
      k += length;
    }
  }
  return out;
}

}  // namespace vantor
