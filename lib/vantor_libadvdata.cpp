/*
 * Turns expression values into counts over 17 bins and scores gene pairs by mutual information
 * from those counts. margin_d16 and joint_d16 both place values through d16_bin, so over the same
 * samples a gene's margin equals the row or column sums of its joint table, which mi_d16 relies
 * on. CalcMIMatrix tries the fast form and falls back to the literal one. _Range and prob_d form a
 * separate histogram over a chosen range.
 */
#undef NDEBUG  // preconditions are part of the library's behaviour
#include "vantor_libadvdata.h"

#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace vantor {

UValue d16_bin(DValue v) {
  if (v <= 0) return 0;
  if (v >= 16.0f) return 16;
  if (!(v > 0)) return 0;  // NaN: never reaches the truncation
  return static_cast<UValue>(v);
}

// pd[0] must already be zero, or the assertion aborts; the other bins may hold anything, as the
// loop clears all 17.
void margin_d16(const DValue* dt, const UValue& sz, UValue* pd) {
  assert(0 != pd);
  assert((0 != dt) && (0 < sz));
  assert(0 == *pd);
  for (UValue b = 0; b < D16_BINS; ++b) pd[b] = 0;
  for (UValue k = 0; k < sz; ++k) pd[d16_bin(dt[k])] += 1;
}

UValue SingleBinGenes(const Gene* gs, const UValue& sz) {
  UValue single = 0;
  for (UValue i = 0; i < sz; ++i) {
    const Gene& g = gs[i];
    // Starting at 1 makes a gene with no values or just one count as single-bin, since k has then
    // already reached count.
    UValue k = 1;
    if (g.count > 0) {
      const UValue first = d16_bin(g.values[0]);
      while (k < g.count && d16_bin(g.values[k]) == first) ++k;
    }
    if (k >= g.count) ++single;
  }
  return single;
}

void joint_d16(const DValue* dt1, const DValue* dt2, const UValue& sz,
               DValue (*pd)[D16_BINS]) {
  assert(0 != pd);
  assert((0 != dt1) && (0 != dt2) && (0 < sz));
  for (UValue a = 0; a < D16_BINS; ++a)
    for (UValue b = 0; b < D16_BINS; ++b) pd[a][b] = 0.0f;
  for (UValue k = 0; k < sz; ++k) pd[d16_bin(dt1[k])][d16_bin(dt2[k])] += 1.0f;
}

// With scale 1/N and logTerm log2(N) the result is in bits. Four samples split evenly over two
// matching bins give two cells with c = 2, p = 4, q = 0.5, so t = 2 * (2 - 1) = 2 each, and 4 / 4
// = 1 bit.
DValue mi_d16(const GeneMargin& row, const GeneMargin& col,
              const DValue (*table)[D16_BINS], DValue scale, DValue logTerm) {
  DValue sum = 0;
  // The sum is rounded to DValue after each term, so the order from high bins to low affects the
  // last bits.
  for (int a = D16_BINS - 1; a >= 0; --a) {
    if (row.margin[a] == 0) continue;
    for (int b = D16_BINS - 1; b >= 0; --b) {
      DValue c = table[a][b];
      // An empty cell must be skipped: 0 * log2(0) would make the sum NaN.
      if (c == 0) continue;
      if (col.margin[b] == 0) continue;
      // 64-bit product: exact also beyond 65,535 values, unchanged below
      uint64_t p = static_cast<uint64_t>(col.margin[b]) * row.margin[a];
      DValue q = c / static_cast<DValue>(p);
      double t = static_cast<double>(c) *
                 (static_cast<double>(logTerm) + std::log2(static_cast<double>(q)));
      sum = static_cast<DValue>(static_cast<double>(sum) + t);
    }
  }
  return scale * sum;
}

// margin_d16 asserts that entry.margin[0] is zero, so clear it before reusing an entry. The gene
// pointer is kept, not copied.
void InitGeneMargin(GeneMargin& entry, const Gene* gene) {
  entry.gene = gene;
  entry.ready = true;
  margin_d16(gene->values, gene->count, entry.margin);
}

_Range::_Range(DValue _str, DValue _stp, UValue pn) {
  assert(pn > 0);
  assert(_stp >= _str);
  points = new DValue[pn];
  start = _str;
  step = (_stp - _str) / static_cast<DValue>(pn - 1);
  DValue running = _str;
  for (UValue k = 0; k + 1 < pn; ++k) {
    points[k] = running;
    running = running + step;
  }
  // Repeated addition gathers rounding error, so the last point is set to the end itself.
  points[pn - 1] = _stp;
  stop = _stp;
  pointCount = pn;
}

_Range::_Range(const _Range& other)
    : points(new DValue[other.pointCount]),
      start(other.start),
      stop(other.stop),
      step(other.step),
      pointCount(other.pointCount) {
  std::memcpy(points, other.points, sizeof(DValue) * pointCount);
}

_Range::~_Range() {
  if (points != 0) delete[] points;
}

// *pd must be null on entry; it receives a new array of pointCount counters, which the caller
// releases with delete[].
void prob_d(const DValue* dt, const UValue& sz, const SRange* rn, UValue** pd) {
  assert(0 != pd);
  assert((0 != dt) && (0 < sz));
  assert(0 != rn);
  assert(0 == *pd);
  UValue* counts = new UValue[rn->pointCount]();
  *pd = counts;
  const DValue upper = rn->stop - rn->step;
  for (UValue k = 0; k < sz; ++k) {
    DValue v = dt[k];
    UValue index = 0;
    if (v <= rn->start) {
      index = 0;
    } else if (v >= upper) {
      index = rn->pointCount - 1;
    } else {
      DValue q = (v - rn->start) / rn->step;
      // a NaN quotient counts at 0; the bound keeps the truncation defined
      if (q >= static_cast<DValue>(rn->pointCount))
        index = rn->pointCount - 1;
      else if (q >= 0)
        index = static_cast<UValue>(q);
    }
    counts[index] += 1;
  }
}

// ---------------------------------------------------------------- MI matrix

CValue MICell(DValue m) {
  return CellOfRounded(std::round(static_cast<double>(m) * 100.0));
}

void CalcMIMatrix(const Gene* gs, const UValue& sz, const DValue& threshold,
                  CValue** MI) {
  assert(sz > 0);
  assert(__null != gs);
  assert(__null != MI);
  assert(__null != *MI);
  if (!CalcMIMatrixFast(gs, sz, threshold, MI)) CalcMIMatrixLiteral(gs, sz, threshold, MI);
}

}  // namespace vantor
