// Texts the library and the programs own: NUL-terminated, array-new'd,
// released with delete[].
#pragma once

#include <cstddef>
#include <cstring>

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

}  // namespace vantor
