/*
 * Releases gene arrays, trims strings, and computes Pearson correlations and the mean and
 * deviation of genes and columns. CalcCorrMatrix drives the correlation part: PearsonCorr centres
 * two genes with CentringShift, gathers their joint sums and ends in PearsonFinish, and the result
 * is scaled and packed into cells by CorrCell. The record functions depend on the closing record
 * with null values, because a gene array carries no length of its own.
 */
#undef NDEBUG  // preconditions are part of the library's behaviour
#include "vantor_libdata.h"

#include <cassert>
#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

#include "vantor_libutil.h"

namespace vantor {

// ---------------------------------------------------------------- records

UValue getGenesLength(const Gene* gs) {
  assert(0 != gs);
  UValue n = 0;
  while (gs[n].values != 0) ++n;
  return n;
}

void FreeGene(Gene* g) {
  delete[] g->id;
  delete[] g->name;
  delete[] g->valid;
  delete[] g->values;
}

// The column names are shared, so they are freed once through the first record and FreeGene leaves
// them alone. An array holding just the end record has no first gene, and its columns field is not
// looked at.
void FreeGenes(Gene* gs) {
  if (gs == nullptr) return;
  UValue n = getGenesLength(gs);
  if (n > 0) {
    for (UValue k = 0; k < gs[0].count; ++k) delete[] gs[0].columns[k];
    delete[] gs[0].columns;
  }
  for (UValue i = 0; i < n; ++i) FreeGene(&gs[i]);
  delete[] gs;
}

// ---------------------------------------------------------------- reader
// LoadGenes is in vantor_reader.cpp; its line-by-line reference, which
// trims every line with Trim, in vantor_reader_literal.cpp.

namespace {
const char* const kTrimSet = "\t\n\r ";
}  // namespace

std::string& TrimRight(std::string& s) {
  size_t end = s.find_last_not_of(kTrimSet);
  s.erase(end == std::string::npos ? 0 : end + 1);
  return s;
}

std::string& TrimLeft(std::string& s) {
  // For an all-blank string the search gives npos, and erasing npos characters from 0 empties it.
  s.erase(0, s.find_first_not_of(kTrimSet));
  return s;
}

std::string& Trim(std::string& s) { return TrimLeft(TrimRight(s)); }

// ---------------------------------------------------------------- correlation

DValue CentringShift(const Gene* g) {
  // The mean covers all valid samples of this gene, not those shared with a partner, so the gene
  // has the same shift in every pair.
  double sum = 0;
  UValue valid = 0;
  for (UValue k = 0; k < g->count; ++k) {
    if (g->valid[k] == 0) continue;
    sum += static_cast<double>(g->values[k]);
    ++valid;
  }
  return valid == 0 ? 0.0f : NarrowToDValue(sum / static_cast<double>(valid));
}

DValue PearsonCorr(const Gene* a, const Gene* b) {
  const UValue count = a->count;
  if (count == 0) return 0;
  // the sums run on the centred values: uncentred, Sxx/N - mx*mx cancels
  // away the digits of a gene whose mean is large against its spread
  const DValue ca = CentringShift(a), cb = CentringShift(b);
  UValue m = 0;
  DValue Sx = 0, Sxx = 0, Sy = 0, Syy = 0, Sxy = 0;
  DValue x0 = 0, y0 = 0;
  bool xConstant = true, yConstant = true;
  for (UValue k = 0; k < count; ++k) {
    if (a->valid[k] == 0 || b->valid[k] == 0) continue;
    // constancy is a property of the data, so it looks at the values as read
    const DValue xr = a->values[k];
    const DValue yr = b->values[k];
    // The first shared sample sets the reference values; one later difference clears the constant
    // flag for good.
    if (m == 0) {
      x0 = xr;
      y0 = yr;
    } else {
      xConstant = xConstant && xr == x0;
      yConstant = yConstant && yr == y0;
    }
    const DValue x = xr - ca;
    const DValue y = yr - cb;
    m += 1;
    Sx += x;
    Sxx += x * x;
    Sy += y;
    Syy += y * y;
    Sxy += x * y;
  }
  // Two points with differing values always lie on a line and would score 1 or -1, so at least
  // three shared samples are required.
  if (m <= 2) return 0;
  // a constant gene has no defined correlation; dividing its rounding
  // residue by the 1e-5 replacement would give arbitrary values
  if (xConstant || yConstant) return 0;
  return PearsonFinish(m, Sx, Sxx, Sy, Syy, Sxy);
}

// Covariance over the product of the deviations, all divided by N. Centred values -1, 0, 1 in both
// genes give Sxx = Syy = Sxy = 2 and N = 3, so (2/3) / (2/3) = 1 up to rounding.
DValue PearsonFinish(UValue m, DValue Sx, DValue Sxx, DValue Sy, DValue Syy, DValue Sxy) {
  DValue N = static_cast<DValue>(m);
  DValue mx = Sx / N;
  DValue my = Sy / N;
  DValue vx = Sxx / N - mx * mx;
  DValue vy = Syy / N - my * my;
  DValue sx = std::sqrt(vx);
  DValue sy = std::sqrt(vy);
  if (sx == 0) sx = 1e-5f;
  if (sy == 0) sy = 1e-5f;
  return (Sxy / N - mx * my) / (sx * sy);
}

// For power 5 (binary 101) r starts as c, c is squared twice to c^4, and r becomes c^5. A negative
// power is raised by its magnitude and inverted at the end; the unsigned subtraction also handles
// the smallest int, whose negation would overflow.
DValue IntPow(DValue c, int power) {
  uint32_t e = power < 0 ? 0u - static_cast<uint32_t>(power) : static_cast<uint32_t>(power);
  DValue r = (e & 1u) ? c : 1.0f;
  while ((e >> 1) != 0) {
    e >>= 1;
    c = c * c;
    if (e & 1u) r = r * c;
  }
  return power < 0 ? 1.0f / r : r;
}

// Comparing |c| with this root stands in for comparing |c|^power with the threshold: 0.64 with
// power 2 gives a cut of about 0.8.
DValue CorrCut(const DValue& threshold, int power) {
  return NarrowToDValue(
      std::pow(static_cast<double>(threshold), 1.0 / static_cast<double>(power)));
}

CValue CellOfRounded(double r) {
  // The range test must come before the cast, which is undefined for a double that int32_t cannot
  // hold; written this way it also catches NaN. In range, 300 keeps its low 8 bits, 44.
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) return 0;
  return static_cast<CValue>(static_cast<uint8_t>(static_cast<int32_t>(r)));
}

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. NaN takes the ceil branch and
// becomes 0 in CellOfRounded.
CValue CorrCell(DValue x) {
  double d = static_cast<double>(x);
  return CellOfRounded(d > 0 ? std::floor(d + 0.5) : std::ceil(d - 0.5));
}

// Above the diagonal goes 100 * c for every pair; below it goes 100 * c^power, for links alone.
// The diagonal and the lower cells of unlinked pairs are not written, so the caller must clear
// them first for a zero there to mean no link.
void CalcCorrMatrix(const Gene* genes, CValue* linkCount, DValue* linkWeight,
                    const UValue& n, int power, const DValue& threshold,
                    CValue** matrix) {
  const DValue cut = CorrCut(threshold, power);
  for (UValue g = 0; g < n; ++g) {
    linkCount[g] = 0;
    linkWeight[g] = 0.0f;
  }
  for (UValue i = 0; i < n; ++i) {
    for (UValue j = i + 1; j < n; ++j) {
      DValue c = PearsonCorr(&genes[i], &genes[j]);
      matrix[i][j] = CorrCell(c * 100.0f);
      if (std::fabs(c) > cut) {
        CValue soft = CorrCell(IntPow(c, power) * 100.0f);
        // a link must stay visible to the writers, which read a non-zero lower cell
        matrix[j][i] = soft != 0 ? soft : 1;
        linkCount[i] = static_cast<CValue>(static_cast<uint8_t>(linkCount[i] + 1));
        linkCount[j] = static_cast<CValue>(static_cast<uint8_t>(linkCount[j] + 1));
        // The weight adds the signed correlation, not its power, so negative links lower it.
        linkWeight[i] += c;
        linkWeight[j] += c;
      }
    }
  }
}

// ---------------------------------------------------------------- gene statistics

DValue GeneMean(const Gene* g, UValue& n) {
  assert(0 != g);
  return pmean_i(g->values, g->count, n);
}

DValue GeneStd(const Gene* g, UValue& n) {
  assert(0 != g);
  return pstd_i(g->values, g->count, n);
}

namespace {
// Values are stored gene by gene, so the column is first gathered into one array for stat. col
// must be below the count of each gene, which is not checked here.
template <class Stat>
DValue ColumnStat(const Gene* genes, const UValue& sz, const UValue& col, Stat stat) {
  DValue* column = new DValue[sz];
  for (UValue i = 0; i < sz; ++i) column[i] = genes[i].values[col];
  UValue n = 0;
  DValue result = stat(column, sz, n);
  delete[] column;
  return result;
}
}  // namespace

DValue ColumnMean(const Gene* genes, const UValue& sz, const UValue& col) {
  return ColumnStat(genes, sz, col, pmean_i);
}

DValue ColumnStd(const Gene* genes, const UValue& sz, const UValue& col) {
  return ColumnStat(genes, sz, col, pstd_i);
}

}  // namespace vantor
