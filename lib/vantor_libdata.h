// Gene records, the table reader, Pearson correlation and gene statistics.
#pragma once

#include <cmath>
#include <string>

#include "vantor_const.h"

namespace vantor {

// One data line of the expression table. A gene array ends with an
// all-zero record; its null `values` marks the end.
struct Gene {
  char* id;              // first field of the data line
  char* name;            // second field
  unsigned char* valid;  // count flags: 1 = read from the file, 0 = missing
  char** columns;        // the table's value-column names, shared by all records
  UValue count;          // number of values (value columns of the table)
  UValue validCount;     // number of ones in `valid`
  DValue* values;        // count values; a missing one holds DV_NAN
};

UValue getGenesLength(const Gene* gs);
void FreeGene(Gene* g);

// Releases a whole gene array: column names once through the first record,
// every record's own arrays, then the record array.
void FreeGenes(Gene* gs);

std::string& TrimRight(std::string& s);
std::string& TrimLeft(std::string& s);
std::string& Trim(std::string& s);

// Returns the data-line count and sets `genes`, or -98 (no data line) or
// -97 (no header); on failure `genes` is null. The file is read once, so a
// pipe serves as well as a file, and a gzip file (every member of it) is
// decompressed on the way; a gzip file cut short or corrupt gives -98. The
// data lines after the header are parsed on up to `threads` threads (0
// means 1), into the same records for any count; the calling thread alone
// reports progress (PROGRESS_READING). Out of memory: throws std::bad_alloc
// and leaves `genes` null.
int32_t LoadGenes(const char* fileName, Gene*& genes, UValue threads);
int32_t LoadGenes(const char* fileName, Gene*& genes);  // on the calling thread alone

// The reference form of LoadGenes: a line reader's two passes over the file
// (the first finds the header and counts, the second fills), plain text only.
int32_t LoadGenesLiteral(const char* fileName, Gene*& genes);

// Correlation over the samples valid in both genes, in single precision.
DValue PearsonCorr(const Gene* a, const Gene* b);

// The correlation from the joint sums of m > 2 samples of two non-constant
// genes; every fast path ends here so that the finish is the same arithmetic.
DValue PearsonFinish(UValue m, DValue Sx, DValue Sxx, DValue Sy, DValue Syy, DValue Sxy);

// Single-precision square-and-multiply c^power.
DValue IntPow(DValue c, int power);

// threshold^(1/power), computed in double and rounded to single precision.
DValue CorrCut(const DValue& threshold, int power);

// A rounded score as a cell: its low 8 bits; NaN or outside the signed 32-bit
// range gives 0.
CValue CellOfRounded(double r);

// CellOfRounded(roundf(x)) without the library call or a branch. For every
// float x, (double)x plus 0.5 with the sign of x is exact, so its truncation
// toward zero is roundf(x) (for +0 and -0 it is 0 either way); a NaN fails
// the range test.
inline CValue RoundfCell(DValue x) {
  const double t = static_cast<double>(x) + std::copysign(0.5, static_cast<double>(x));
  if (!(t > -2147483649.0 && t < 2147483648.0)) return 0;
  return static_cast<CValue>(static_cast<uint8_t>(static_cast<int32_t>(t)));
}

// The floor/ceil cell rounding of a single-precision product.
CValue CorrCell(DValue x);

void CalcCorrMatrix(const Gene* genes, CValue* linkCount, DValue* linkWeight,
                    const UValue& n, int power, const DValue& threshold,
                    CValue** matrix);

DValue GeneMean(const Gene* g, UValue& n);
DValue GeneStd(const Gene* g, UValue& n);
DValue ColumnMean(const Gene* genes, const UValue& sz, const UValue& col);
DValue ColumnStd(const Gene* genes, const UValue& sz, const UValue& col);

}  // namespace vantor
