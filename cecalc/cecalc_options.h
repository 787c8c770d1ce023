#pragma once

#include <string>
#include <vector>

#include "method_options.h"
#include "options.h"

namespace vantor {
extern OptionEntry cecalcOptions[];

// What the manual page says of each row of cecalcOptions, in its order:
// {the value's name, what the option does, its default}. The help texts keep
// the wording users know (rows 2 and 3 name other defaults); these say what
// is true, so that the page may.
extern const char* const kCecalcManual[][3];

// cecalc's rows after the seven that micalc's table shares.
enum CecalcRow {
  OPT_METHOD = 7,
  OPT_MAXPOUTLIERS = 8,
};

// DiagnoseValues, then -m (one of kMethodNames) and --maxpoutliers (a
// number above 0 and at most 1): "method 'kendall' is not one of pearson,
// spearman, bicor", "maxpoutliers '2' is not in (0, 1]".
std::vector<std::string> DiagnoseCecalcValues(const OptionEntry* table);
}  // namespace vantor
