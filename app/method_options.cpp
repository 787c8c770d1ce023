/*
 * Checks the two rows, reads them into a CorrChoice and words the warning, which relies on the
 * method already read.
 */
#include "method_options.h"

#include <cstdlib>

namespace vantor {

const char* const kMethodNames[] = {"pearson", "spearman", "bicor", nullptr};

std::vector<std::string> MethodProblems(const OptionEntry* table, int32_t methodRow,
                                        int32_t shareRow) {
  ValueCheck checks[] = {
      {methodRow, ValueKind::kName},
      {shareRow, ValueKind::kShare},
  };
  // ValueProblem walks this list to its null end, so it must be set before the check.
  checks[0].names = kMethodNames;
  return CheckValues(table, checks, sizeof checks / sizeof checks[0]);
}

void ReadCorrChoice(const OptionEntry* table, int32_t methodRow, int32_t shareRow,
                    CorrChoice& corr) {
  const OptionEntry& method = table[methodRow];
  const int32_t named = HasValue(method) ? NameIndex(method.value, kMethodNames) : -1;
  // Matching ignores case and outer blanks: " Bicor " gives index 2, and the list's own "bicor" is
  // passed on.
  if (named >= 0) CorrMethodOf(kMethodNames[named], corr.method);
  const OptionEntry& share = table[shareRow];
  if (HasValue(share)) {
    const double given = std::strtod(share.value, nullptr);
    // NaN fails both comparisons, so like 0 or 1.5 it leaves maxPOutliers unchanged.
    if (given > 0 && given <= 1) corr.maxPOutliers = given;
  }
}

std::string MaxPOutliersWarning(const OptionEntry& share, const CorrChoice& corr) {
  if (!HasValue(share) || corr.method == CorrMethod::kBicor) return "";
  return "maxpoutliers " + Quoted(share.value) + " has no effect: the method is " +
         CorrMethodName(corr.method) + ", not bicor";
}

}  // namespace vantor
