// The links that the correlation step finds, row by row, for the writers.
#pragma once

#include "vantor_const.h"

namespace vantor {

// Row r's links: the columns j > r whose pair passed the cut, ascending,
// with the pair's upper cell (its score).
struct RowLinks {
  UValue count;     // links of the row
  UValue* columns;  // count entries, or null
  CValue* scores;   // count entries, or null
};

inline void FreeRowLinks(RowLinks* rows, uint64_t n) {
  if (rows == nullptr) return;
  for (uint64_t r = 0; r < n; ++r) {
    delete[] rows[r].columns;
    delete[] rows[r].scores;
  }
  delete[] rows;
}

}  // namespace vantor
