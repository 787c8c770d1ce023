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

// How EscapedText shows the bytes it keeps; a byte it does not keep reads
// as \xHH either way, so that every text is one line, inert on a terminal.
enum class TextForm {
  // A file name or a user's text: printable ASCII and well-formed UTF-8
  // characters stay as they are, so that an ordinary name reads as typed; a
  // control character (C0, DEL, C1) and every byte that is no part of a
  // UTF-8 character are escaped.
  kName,
  // A table's bytes between single quotes: printable ASCII only, a backslash
  // and a quote escaped, so that the quoted text has one reading.
  kQuoted,
};

namespace text_detail {

// The length of the character at b[k] that `form` keeps; 0 when it is escaped.
inline size_t KeptLength(const unsigned char* b, size_t k, size_t n, TextForm form) {
  const unsigned char c = b[k];
  if (c >= 0x20 && c < 0x7f) return 1;
  if (form != TextForm::kName || c < 0xc2 || c > 0xf4) return 0;
  const size_t length = c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
  // the second byte's range rules out overlong forms, surrogates and code
  // points past U+10FFFF; C1 controls (U+0080-U+009F) are escaped
  const unsigned char low = c == 0xe0 ? 0xa0 : c == 0xf0 ? 0x90 : c == 0xc2 ? 0xa0 : 0x80;
  const unsigned char high = c == 0xed ? 0x9f : c == 0xf4 ? 0x8f : 0xbf;
  if (k + length > n || b[k + 1] < low || b[k + 1] > high) return 0;
  for (size_t j = 2; j < length; ++j)
    if (b[k + j] < 0x80 || b[k + j] > 0xbf) return 0;
  return length;
}

}  // namespace text_detail

inline std::string EscapedText(const std::string& bytes, TextForm form) {
  std::string out;
  out.reserve(bytes.size());
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  for (size_t k = 0; k < n;) {
    const unsigned char c = b[k];
    const size_t length = text_detail::KeptLength(b, k, n, form);
    if (length == 0) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
      ++k;
      continue;
    }
    if (form == TextForm::kQuoted && (c == '\\' || c == '\'')) out += '\\';
    out.append(bytes, k, length);
    k += length;
  }
  return out;
}

// A file name or a user's text as a diagnostic shows it.
inline std::string PrintableName(const std::string& name) {
  return EscapedText(name, TextForm::kName);
}

// A table's text (an id, a value, a column name) as a note quotes it.
inline std::string PrintableQuoted(const std::string& text) {
  return EscapedText(text, TextForm::kQuoted);
}

// The folder part of a path, for stat: "." for a bare name, "/" for a name
// in the root.
inline std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace vantor
