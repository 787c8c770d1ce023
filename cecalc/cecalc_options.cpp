#include "cecalc_options.h"

#include "settings.h"

namespace vantor {

// The help texts of rows 2 and 3 name other defaults than the settings
// apply (1 and 0.95); they are kept as users know them.
OptionEntry cecalcOptions[] = {
    kHelpOption,
    ValueOption("-t", "--threads=",
                "Set number of threads will be used to calculate the correlation matrix. It "
                "is good idea to use number of threads, equal or bigger by one than number "
                "of CPU's in your system. Usually one thread will be executed on one CPU, and "
                "in result you will get your data faster. PC with separate multiple CPU "
                "usually will work faster, than Duo or Quad processored system"),
    ValueOption("-p", "--power=", "Soft treshold. power component in the treshold. by default 6"),
    ValueOption("-s", "--threshold=",
                "Hard treshold. thrshold value for corellation filtering. by default 0.5"),
    kInfileOption,
    kOutfileOption,
    kOutffileOption,
    ValueOption("-m", "--method=",
                "Correlation method: pearson, spearman (ranks) or bicor (biweight "
                "midcorrelation, robust to outlying samples). by default pearson"),
    ValueOption("", "--maxpoutliers=",
                "bicor only: the largest share of a gene's values on either side of its "
                "median that may count as outliers, above 0 and at most 1. by default 1 "
                "(no limit)"),
    kEndOfOptions,
};

const char* const kMethodNames[] = {"pearson", "spearman", "bicor", nullptr};

std::vector<std::string> DiagnoseCecalcValues(const OptionEntry* table) {
  std::vector<std::string> lines = DiagnoseValues(table);
  ValueCheck checks[] = {
      {OPT_METHOD, ValueKind::kName},
      {OPT_MAXPOUTLIERS, ValueKind::kShare},
  };
  checks[0].names = kMethodNames;
  for (const std::string& line : CheckValues(table, checks, sizeof checks / sizeof checks[0]))
    lines.push_back(line);
  return lines;
}

}  // namespace vantor
