// One row of the mutual-information matrix in its literal form, shared by
// CalcMIMatrixLiteral and the row state's literal rows, and the cell store
// that every form of the matrix ends in. Internal to the library.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "vantor_libadvdata.h"

namespace vantor {

// What every row of one table shares.
struct MIRowInputs {
  const Gene* gs;
  UValue sz;
  UValue N;          // samples: the first gene's count
  DValue inv;        // 1 / N, the scale of mi_d16
  DValue logN;       // log2 N
  DValue threshold;  // a cell is mirrored to MI[j][i] beyond it
};

inline void InitMIRowInputs(MIRowInputs& t, const Gene* gs, UValue sz, DValue threshold) {
  t.gs = gs;
  t.sz = sz;
  t.N = gs[0].count;
  t.inv = static_cast<DValue>(1.0 / t.N);
  t.logN = static_cast<DValue>(std::log2(static_cast<double>(t.N)));
  t.threshold = threshold;
}

// MICell without the library calls: round half away from zero as the
// truncation plus the exact remainder's carry. Values outside the 32-bit
// range, NaN included, take MICell itself.
__attribute__((always_inline)) inline CValue MICellFast(DValue m) {
  const double x = static_cast<double>(m) * 100.0;
  if (!(x > -2147483648.0 && x < 2147483647.0)) return MICell(m);
  const int64_t t = static_cast<int64_t>(x);
  const double rest = x - static_cast<double>(t);  // exact: the fraction of x
  const int64_t r = t + (rest >= 0.5) - (rest <= -0.5);
  return static_cast<CValue>(static_cast<uint8_t>(static_cast<int32_t>(r)));
}

// Cell (i, j), j > i, from its normalised value m.
__attribute__((always_inline)) inline void StoreMICell(CValue** MI, DValue* values, UValue sz,
                                                       DValue threshold, UValue i, UValue j,
                                                       DValue m) {
  MI[i][j] = MICell(m);
  if (values != nullptr) values[static_cast<size_t>(i) * sz + j] = m;
  if (std::fabs(m) > threshold) MI[j][i] = MI[i][j];
}

// Where a row's cells go (Cell for the literal form, CellFast, the same
// cell, for the fast rows): the whole matrix (with the mirrored cells and,
// when wanted, the normalised values) ...
struct MatrixCells {
  CValue** MI;
  DValue* values;
  UValue sz;
  DValue threshold;
  void Diagonal(UValue i) { MI[i][i] = 100; }
  void Zero(UValue i, UValue j) { MI[i][j] = 0; }
  __attribute__((always_inline)) void Cell(UValue i, UValue j, DValue m) {
    StoreMICell(MI, values, sz, threshold, i, j, m);
  }
  __attribute__((always_inline)) void CellFast(UValue i, UValue j, DValue m) {
    MI[i][j] = MICellFast(m);
    if (values != nullptr) values[static_cast<size_t>(i) * sz + j] = m;
    if (std::fabs(m) > threshold) MI[j][i] = MI[i][j];
  }
};

// ... or one row's own cells, and a bit for each cell that would be mirrored.
struct RowCells {
  CValue* cells;
  uint64_t* mirrored;
  DValue threshold;
  void Diagonal(UValue i) { cells[i] = 100; }
  void Zero(UValue, UValue j) { cells[j] = 0; }
  __attribute__((always_inline)) void Cell(UValue, UValue j, DValue m) {
    cells[j] = MICell(m);
    if (std::fabs(m) > threshold) mirrored[j / 64] |= uint64_t(1) << (j % 64);
  }
  // the mirror bit without a branch: which cells pass is as good as random
  __attribute__((always_inline)) void CellFast(UValue, UValue j, DValue m) {
    cells[j] = MICellFast(m);
    mirrored[j / 64] |= static_cast<uint64_t>(std::fabs(m) > threshold) << (j % 64);
  }
};

// A self table with one occupied cell: every value in one bin, entropy 0.
inline bool SingleBin(const DValue (*table)[D16_BINS]) {
  int occupied = 0;
  for (UValue a = 0; a < D16_BINS; ++a) occupied += table[a][a] != 0;
  return occupied == 1;
}

// Row i: a joint table per pair, summed by mi_d16. margin(g) returns gene
// g's GeneMargin, ready. It is asked for i before the self table and for
// each j > i in ascending order, constant rows included, so that margins
// readied on demand are readied in one fixed order: the order decides which
// assertion a bad table fails first.
template <class Margin, class Sink>
void LiteralMIRow(const MIRowInputs& t, UValue i, Sink sink, Margin margin) {
  const Gene* gs = t.gs;
  const GeneMargin& row = margin(i);
  DValue table[D16_BINS][D16_BINS];
  joint_d16(gs[i].values, gs[i].values, t.N, table);
  const DValue H = mi_d16(row, row, table, t.inv, t.logN);
  // a one-bin row gene has zero entropy; its quotients are undefined
  const bool constantRow = SingleBin(table);
  sink.Diagonal(i);
  for (UValue j = i + 1; j < t.sz; ++j) {
    const GeneMargin& column = margin(j);
    if (constantRow) {
      sink.Zero(i, j);
      continue;
    }
    joint_d16(gs[i].values, gs[j].values, t.N, table);
    const DValue m = mi_d16(row, column, table, t.inv, t.logN) / H;
    sink.Cell(i, j, m);
  }
}

}  // namespace vantor
