// cescan's option table, what its manual says of each row, and the checks
// of its values.
#pragma once

#include <string>
#include <vector>

#include "method_options.h"
#include "options.h"

namespace vantor {

extern OptionEntry cescanOptions[];

// What the manual page says of each row of cescanOptions, in its order:
// {the value's name, what the option does, its default}.
extern const char* const kCescanManual[][3];

// The rows of cescanOptions.
enum CescanRow {
  SCAN_HELP = 0,
  SCAN_INFILE = 1,
  SCAN_THREADS = 2,
  SCAN_METHOD = 3,
  SCAN_MAXPOUTLIERS = 4,
  SCAN_NETWORK = 5,
  SCAN_POWERS = 6,
  SCAN_THRESHOLDS = 7,
  SCAN_BREAKS = 8,
  SCAN_RSQUARED = 9,
  SCAN_OUTFILE = 10,
  SCAN_OUTFFILE = 11,
  SCAN_PLOT = 12,
};

// The names -n takes (null-terminated), in NetworkType's order.
extern const char* const kNetworkNames[];

// The values that the run cannot use, in row order, a line each: "threads
// '-3' is below -1", "method 'kendall' is not one of pearson, spearman,
// bicor", "network 'x' is not one of unsigned, signed, hybrid", "powers
// '0-3' holds 0: powers are 1 to 100", "thresholds given without a value", "breaks '1'
// is below 2", "rsquared '0' is not in (0, 1]", "plot given without a
// value". A pure function of the table.
std::vector<std::string> DiagnoseCescanValues(const OptionEntry* table);

}  // namespace vantor
