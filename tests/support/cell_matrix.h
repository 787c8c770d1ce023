// A matrix of cells that owns its storage and hands out the row pointers
// the library takes.
#pragma once

#include <vector>

#include "vantor_const.h"

namespace vantor {
namespace testing_support {

class CellMatrix {
 public:
  // n x n with `diag` on the diagonal and `off` elsewhere.
  CellMatrix(UValue n, CValue diag, CValue off) : cells_(n, std::vector<CValue>(n, off)) {
    for (UValue i = 0; i < n; ++i) cells_[i][i] = diag;
    Point();
  }
  // The given cells, row by row.
  explicit CellMatrix(const std::vector<std::vector<int>>& cells) {
    for (const auto& row : cells) cells_.emplace_back(row.begin(), row.end());
    Point();
  }
  CellMatrix(const CellMatrix&) = delete;
  CellMatrix& operator=(const CellMatrix&) = delete;

  CValue** get() { return rows_.data(); }
  CValue at(UValue i, UValue j) const { return cells_[i][j]; }
  std::vector<std::vector<int>> cells() const {
    std::vector<std::vector<int>> out;
    for (const std::vector<CValue>& row : cells_) out.emplace_back(row.begin(), row.end());
    return out;
  }

 private:
  void Point() {
    for (auto& row : cells_) rows_.push_back(row.data());
  }

  std::vector<std::vector<CValue>> cells_;
  std::vector<CValue*> rows_;
};

}  // namespace testing_support
}  // namespace vantor
