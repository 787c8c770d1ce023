// The 17-bin discretisation, histograms and the mutual-information matrix.
#pragma once

#include "vantor_libdata.h"

namespace vantor {

const UValue D16_BINS = 17;

// Bin 0 for v <= 0 and NaN, 16 for v >= 16, otherwise v truncated.
UValue d16_bin(DValue v);

struct GeneMargin {
  bool ready;             // false until margin is computed
  const Gene* gene;       // not owned
  UValue margin[D16_BINS];
};

void margin_d16(const DValue* dt, const UValue& sz, UValue* pd);

// How many of the sz genes have every value (missing ones in bin 0) in one
// bin: they have no entropy and score 0 with every gene.
UValue SingleBinGenes(const Gene* gs, const UValue& sz);
void joint_d16(const DValue* dt1, const DValue* dt2, const UValue& sz,
               DValue (*pd)[D16_BINS]);
DValue mi_d16(const GeneMargin& row, const GeneMargin& col,
              const DValue (*table)[D16_BINS], DValue scale, DValue logTerm);
void InitGeneMargin(GeneMargin& entry, const Gene* gene);

struct _Range {
  DValue* points;     // pointCount points from start to stop
  DValue start;
  DValue stop;
  DValue step;
  UValue pointCount;  // at least 1

  _Range(DValue _str, DValue _stp, UValue pn);
  _Range(const _Range& other);
  _Range& operator=(const _Range&) = delete;
  ~_Range();
};
typedef _Range SRange;

void prob_d(const DValue* dt, const UValue& sz, const SRange* rn, UValue** pd);

// The MI cell: round(100 * m) half away from zero, low 8 bits; NaN or out of
// the 32-bit range gives 0.
CValue MICell(DValue m);

void CalcMIMatrix(const Gene* gs, const UValue& sz, const DValue& threshold,
                  CValue** MI);

// The literal form: a joint table per pair, summed by mi_d16. `m`, when not
// null, receives every normalised value m of the pairs i < j at m[i * sz + j].
void CalcMIMatrixLiteral(const Gene* gs, const UValue& sz, const DValue& threshold,
                         CValue** MI, DValue* m = nullptr);

// The same cells from per-gene bin masks (joint counts by popcount). Returns
// false, touching nothing, for tables it does not take: genes whose count is
// not the first gene's, a gene without values, or no samples.
bool CalcMIMatrixFast(const Gene* gs, const UValue& sz, const DValue& threshold,
                      CValue** MI, DValue* m = nullptr);

// The same cells computed on `threads` threads (0 means 1; never more than
// the sz - 1 rows), the rows handed out one at a time, longest first. The
// caller prepares MI exactly as for CalcMIMatrix.
void CalcMIMatrixThreaded(UValue threads, const Gene* gs, const UValue& sz,
                          const DValue& threshold, CValue** MI);

// The rows of one table's MI matrix, for callers that spread them over their
// own threads. The state is built once and then only read; every thread that
// computes rows brings its own cache. Row i < sz - 1 writes MI[i][i] = 100,
// MI[i][j] and the mirrored MI[j][i] for j > i and no other cell, so rows on
// different threads touch disjoint cells. Tables the fast path does not take
// are computed row by row in the literal form, and a table the literal form
// would abort on aborts here, with the same assertion.
struct MIRowState;
struct MIRowCache;

// `threads`, the number of threads that will compute rows, may help build
// the bin masks and sizes their caches.
MIRowState* NewMIRowState(const Gene* gs, const UValue& sz, const DValue& threshold,
                          UValue threads);
void FreeMIRowState(MIRowState* state);
MIRowCache* NewMIRowCache(const MIRowState* state);
void FreeMIRowCache(MIRowCache* cache);
// `m`, when not null, receives the row's normalised values as in CalcMIMatrixLiteral.
void CalcMIRow(const MIRowState* state, UValue i, CValue** MI, MIRowCache* cache,
               DValue* m = nullptr);
// Row i < sz - 1 alone: cells[j] for i <= j < sz gets what CalcMIRow writes
// to MI[i][j], and bit j of `mirrored` (sz bits, cleared by the caller) is
// set for each j > i whose cell CalcMIRow would copy to MI[j][i]. Nothing
// else is written, so a caller needs no n x n matrix.
void CalcMIRowCells(const MIRowState* state, UValue i, CValue* cells, uint64_t* mirrored,
                    MIRowCache* cache);

// Rows come from per-gene bin masks where the table allows, through the widest
// kernel this CPU runs; every form gives the same bits.

// Pairs of the rows sz-2 down to `row` (the progress measure of the MI matrix).
inline uint64_t MIPairsDone(UValue sz, UValue row) {
  const uint64_t a = sz - 1 - static_cast<uint64_t>(row);  // rows done
  return a * (a + 1) / 2;
}

}  // namespace vantor
