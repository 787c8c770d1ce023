// The text of a matrix-file row: every cell "%5d" of its signed byte, a tab
// between cells and LF after the last, so a row of n cells is 6n bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "vantor_libdata.h"

namespace vantor {

// The 256 cell texts, each "%5d" of the signed byte (exactly 5 characters)
// and a tab, in 8-byte slots so that a cell is one 8-byte copy.
struct CellTexts {
  char text[256][8];
  CellTexts() {
    for (int v = -128; v <= 127; ++v) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "%5d", v);
      char* slot = text[static_cast<uint8_t>(v)];
      std::memcpy(slot, buf, 5);
      slot[5] = '\t';
      slot[6] = slot[7] = '\0';
    }
  }
};

inline const CellTexts& MatrixCellTexts() {
  static const CellTexts cells;
  return cells;
}

// Row `row` of n >= 1 cells as 6n bytes at `out`, and not a byte beyond:
// each cell but the last copies its whole slot and advances 6, so the slot's
// 2 spare bytes land in the next cell, which overwrites them; the last cell
// copies its 5 characters and ends the line.
inline void FormatMatrixRow(const CellTexts& cells, const CValue* row, UValue n, char* out) {
  for (UValue j = 0; j + 1 < n; ++j, out += 6)
    std::memcpy(out, cells.text[static_cast<uint8_t>(row[j])], 8);
  std::memcpy(out, cells.text[static_cast<uint8_t>(row[n - 1])], 5);
  out[5] = '\n';
}

}  // namespace vantor
