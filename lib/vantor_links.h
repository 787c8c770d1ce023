// The links that the correlation step finds, row by row, for the writers.
#pragma once

#include <cstdint>
#include <cstring>

#include "vantor_const.h"

namespace vantor {

// Row r's links: the columns j > r whose pair passed the cut, with the
// pair's upper cell (its score). A row with few links keeps them as a list
// (5 bytes a link); a row where most pairs link keeps its upper cells and a
// bit per pair (9 bits a pair), so that all rows together never take more
// than 9/16 of an n x n byte matrix.
struct RowLinks {
  UValue count;     // links of the row
  UValue* columns;  // list form: count columns, ascending; null otherwise
  CValue* scores;   // list form: their scores; bit form: the cells of columns r+1 ..
  uint64_t* bits;   // bit form: bit k set when column r+1+k is a link; null otherwise
};

// Whether a row of `pairs` pairs keeps `links` links as bits.
inline bool LinksAsBits(uint64_t links, uint64_t pairs) { return 5 * links > pairs + pairs / 8; }

// f(j, score) for each link of row r, in column order.
template <class F>
void ForEachLink(const RowLinks& row, uint64_t r, F f) {
  if (row.bits == nullptr) {
    for (UValue k = 0; k < row.count; ++k) f(row.columns[k], row.scores[k]);
    return;
  }
  for (UValue seen = 0, word = 0; seen < row.count; ++word) {
    for (uint64_t w = row.bits[word]; w != 0; w &= w - 1) {
      const uint64_t k = 64 * static_cast<uint64_t>(word) + __builtin_ctzll(w);
      f(static_cast<UValue>(r + 1 + k), row.scores[k]);
      ++seen;
    }
  }
}

// linked[g] = 1 for every gene g with a link in rows[0 .. n-1], 0 for the others.
inline void MarkLinkedGenes(const RowLinks* rows, uint64_t n, uint8_t* linked) {
  if (n > 0) std::memset(linked, 0, n);  // `linked` may be null when n is 0
  for (uint64_t r = 0; r < n; ++r) {
    if (rows[r].count == 0) continue;
    linked[r] = 1;
    ForEachLink(rows[r], r, [linked](UValue j, CValue) { linked[j] = 1; });
  }
}

// Releases one row's links and leaves the row empty.
inline void FreeRowLink(RowLinks& row) {
  delete[] row.columns;
  delete[] row.scores;
  delete[] row.bits;
  row = RowLinks();
}

// Releases every row and the row array (null allowed).
inline void FreeRowLinks(RowLinks* rows, uint64_t n) {
  if (rows == nullptr) return;
  for (uint64_t r = 0; r < n; ++r) FreeRowLink(rows[r]);
  delete[] rows;
}

// n empty rows for a pool to fill, released with all their links on every
// way out (for callers that keep the links only while they copy them out).
struct RowLinksOwner {
  RowLinks* rows;
  uint64_t n;
  explicit RowLinksOwner(uint64_t count) : rows(new RowLinks[count > 0 ? count : 1]()), n(count) {}
  ~RowLinksOwner() { FreeRowLinks(rows, n); }
  RowLinksOwner(const RowLinksOwner&) = delete;
  RowLinksOwner& operator=(const RowLinksOwner&) = delete;
};

}  // namespace vantor
