// Gene records, the table reader, Pearson correlation and gene statistics.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// Why a load failed (LoadFailure::problem).
enum LoadProblem {
  LOAD_OK = 0,
  LOAD_CANNOT_OPEN,    // open failed: `error`
  LOAD_DIRECTORY,      // the path names a directory
  LOAD_READ_ERROR,     // a read failed at byte `offset`: `error`
  LOAD_EMPTY,          // no bytes at all
  LOAD_BLANK,          // only blank lines
  LOAD_NO_HEADER,      // no header line; `commas`: the first line looks comma-separated
  LOAD_NO_DATA,        // a header (at `line`) but no data line
  LOAD_GZIP_CUT,       // the gzip data ends inside a member, at `offset` (the file's end)
  LOAD_GZIP_DAMAGED,   // inflate refused the data near compressed byte `offset`: `detail`
  LOAD_GZIP_TRAILING,  // bytes that are no gzip member follow a member, from `offset`
  LOAD_NO_NUMBER,      // every one of the `values` is missing; `notNumbers` are the odd ones
};

// Value fields that are read as missing although they mark no missing value
// (they do not start with N or n and are not empty); only the first one's
// place and text are kept.
struct OddValues {
  uint64_t count = 0;
  uint64_t line = 0;       // the first one's line in the file, 1-based
  UValue column = 0;       // its value column, 0-based (field column + 3 of its line)
  std::string text;        // its first kOddTextBytes bytes as they stand, quotes included
  uint64_t length = 0;     // its whole length in bytes
  std::string columnName;  // the header's name of that column, cut likewise
};
const size_t kOddTextBytes = 40;

struct LoadFailure {
  int32_t code = 0;  // LoadGenes's result when it is negative, else 0
  LoadProblem problem = LOAD_OK;
  int error = 0;        // errno of a failed open or read
  uint64_t offset = 0;  // a byte offset in the file (compressed, for gzip)
  uint64_t line = 0;    // LOAD_NO_DATA: the header's line, 1-based
  bool commas = false;  // LOAD_NO_HEADER: the first line has two commas or more and no tab
  std::string detail;   // zlib's word on damaged data
  uint64_t values = 0;  // LOAD_NO_NUMBER: records times value columns
  OddValues notNumbers;  // LOAD_NO_NUMBER: text, partial and non-finite values together
};

// Data lines whose field count differs from the header's: how many, and
// the first one's line and field count.
struct FieldCounts {
  uint64_t count = 0;
  uint64_t line = 0;
  uint64_t fields = 0;
};

// Ids that stand on more than one data line (as stored, up to a NUL): how
// many ids, and the first repeat in file order with the line of its first
// appearance.
struct RepeatedIds {
  uint64_t count = 0;
  std::string id;          // its first kOddTextBytes bytes
  uint64_t length = 0;     // its whole length
  uint64_t firstLine = 0;  // where it first stands
  uint64_t line = 0;       // where it stands again
};

// What a load tells beside its result; nothing of it changes the records.
// The counts are of the records handed over: none after a failure.
struct LoadReport {
  LoadFailure failure;
  OddValues text;       // no number at all (strtod takes nothing of it)
  OddValues partial;    // a number with more than blanks behind it
  OddValues nonfinite;  // a whole number whose DValue is an infinity or a NaN
  uint64_t headerFields = 0;  // the header's fields: value columns + 2
  // Fewer: fields, the empty ones at the line's end that the trimming drops
  // counted back, below headerFields. More: fields up to the line's last
  // non-blank byte beyond headerFields.
  FieldCounts fewer;
  FieldCounts more;
  RepeatedIds repeated;
};

// The report's texts, one line each without the end of line: why the load
// of `path` failed, and what is odd in a loaded table (none to six lines:
// fewer and more fields, repeated ids, text, partial and non-finite values).
std::string LoadFailureText(const LoadFailure& failure, const char* path);
std::vector<std::string> OddValuesTexts(const LoadReport& report);

// Returns the data-line count and sets `genes`, or -98 (no data line), -97
// (no header) or -96 (no value is a number); on failure `genes` is null.
// A value is a number only when its whole field, blanks at either end
// allowed, is one number as strtod reads it whose DValue is finite; every
// other value field is missing. A field that begins and ends with a double
// quote (two bytes at least) stands for the text between, each "" in it one
// quote: ids, names, column names and values alike. The file is read once, so a
// pipe serves as well as a file, and a gzip file (every member of it) is
// decompressed on the way; a gzip file cut short or corrupt gives -98. The
// data lines after the header are parsed on up to `threads` threads (0
// means 1), into the same records for any count; the calling thread alone
// reports progress (PROGRESS_READING). Out of memory: throws std::bad_alloc
// and leaves `genes` null.
int32_t LoadGenes(const char* fileName, Gene*& genes, UValue threads);
int32_t LoadGenes(const char* fileName, Gene*& genes);  // on the calling thread alone
// The same, and `report` says why a load failed and which values are odd.
int32_t LoadGenes(const char* fileName, Gene*& genes, UValue threads, LoadReport& report);

// The reference form of LoadGenes: a line reader's two passes over the file
// (the first finds the header and counts, the second fills), plain text only.
// Its report holds the failure's code (and the problem of -96) and all that
// OddValuesTexts tells.
int32_t LoadGenesLiteral(const char* fileName, Gene*& genes);
int32_t LoadGenesLiteral(const char* fileName, Gene*& genes, LoadReport& report);

// What a correlation shifts the gene's values by before its sums: the mean
// of its valid values, added in sample order in double precision, divided
// by their count and rounded once to single precision; 0 without a valid
// value. Each value then becomes value - shift, one single-precision
// subtraction.
DValue CentringShift(const Gene* g);

// Correlation over the samples valid in both genes, in single precision, on
// each gene's values less its CentringShift.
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
