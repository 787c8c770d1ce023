// The correlation-method rows that cecalc and cescan share, -m and
// --maxpoutliers: their help texts, checks, reading and warning.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "options.h"
#include "vantor_corr_pool.h"

namespace vantor {

// How a run correlates: the method, and for bicor the share of outliers
// its weights may drop on either side of a gene's median (1: no limit).
struct CorrChoice {
  CorrMethod method = CorrMethod::kPearson;
  double maxPOutliers = 1.0;
};

// The names -m takes (null-terminated), as the engine names its methods.
extern const char* const kMethodNames[];

constexpr OptionEntry kMethodOption =
    ValueOption("-m", "--method=",
                "Correlation method: pearson, spearman (ranks) or bicor (biweight "
                "midcorrelation, robust to outlying samples). by default pearson");
constexpr OptionEntry kMaxPOutliersOption =
    ValueOption("", "--maxpoutliers=",
                "bicor only: the largest share of a gene's values on either side of its "
                "median that may count as outliers, above 0 and at most 1. by default 1 "
                "(no limit)");

// The manual's text of --maxpoutliers (its PARAMETER, text, default), the
// same in both programs' man pages.
#define VANTOR_MAXPOUTLIERS_MANUAL                                                           \
  {"P",                                                                                      \
   "bicor only: the largest share of a gene's values on either side of its median that may " \
   "count as outliers, above 0 and at most 1. With another method it is warned of and has "  \
   "no effect.",                                                                             \
   "1 (no limit)"}

// The problems of the two rows, at their positions in `table`, a line each:
// "method 'kendall' is not one of pearson, spearman, bicor", "maxpoutliers
// '2' is not in (0, 1]".
std::vector<std::string> MethodProblems(const OptionEntry* table, int32_t methodRow,
                                        int32_t shareRow);

// The two rows into `corr`; the values are checked before, and what does
// not read keeps the default.
void ReadCorrChoice(const OptionEntry* table, int32_t methodRow, int32_t shareRow,
                    CorrChoice& corr);

// --maxpoutliers given for another method than bicor: "maxpoutliers '0.05'
// has no effect: the method is pearson, not bicor"; empty otherwise.
std::string MaxPOutliersWarning(const OptionEntry& share, const CorrChoice& corr);

}  // namespace vantor
