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

}  // namespace vantor
