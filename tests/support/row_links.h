// The rows' links that a result matrix holds, in the forms the pool and
// the writers use.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "vantor_links.h"

namespace vantor {
namespace testing_support {

// The rows' links and linked genes that a matrix holds (a non-zero lower
// cell), each row in the form that the pool would choose, or in the list
// form for every row.
inline void LinksOfMatrix(CValue** m, UValue n, RowLinks* rows, std::vector<uint8_t>& linked,
                          bool listsOnly = false) {
  linked.assign(n, 0);
  for (UValue r = 0; r < n; ++r) {
    std::vector<UValue> columns;
    for (UValue j = r + 1; j < n; ++j)
      if (m[j][r] != 0) columns.push_back(j);
    for (UValue j : columns) linked[r] = linked[j] = 1;
    rows[r].count = static_cast<UValue>(columns.size());
    if (columns.empty()) continue;
    const UValue pairs = n - 1 - r;
    if (!listsOnly && LinksAsBits(columns.size(), pairs)) {
      rows[r].scores = new CValue[pairs]();
      rows[r].bits = new uint64_t[(pairs + 63) / 64]();
      for (UValue j : columns) {
        rows[r].scores[j - r - 1] = m[r][j];
        rows[r].bits[(j - r - 1) / 64] |= uint64_t(1) << ((j - r - 1) % 64);
      }
      continue;
    }
    rows[r].columns = new UValue[columns.size()];
    rows[r].scores = new CValue[columns.size()];
    for (size_t k = 0; k < columns.size(); ++k) {
      rows[r].columns[k] = columns[k];
      rows[r].scores[k] = m[r][columns[k]];
    }
  }
}

// A row's links as (column, score) pairs, whatever its form.
inline std::vector<std::pair<UValue, int>> Listed(const RowLinks& row, UValue r) {
  std::vector<std::pair<UValue, int>> links;
  ForEachLink(row, r, [&](UValue j, CValue score) { links.emplace_back(j, score); });
  return links;
}

}  // namespace testing_support
}  // namespace vantor
