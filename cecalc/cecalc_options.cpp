/*
 * Holds cecalc's option table, the manual text for its rows and the check of the values given to
 * them. Table and manual are tied by position alone, and the check finds the method rows by the
 * indexes OPT_METHOD and OPT_MAXPOUTLIERS. Adding or moving a row therefore means changing the
 * manual line at the same place and, for rows from 7 on, the enum in the header.
 */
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
    kMethodOption,
    kMaxPOutliersOption,
    kEndOfOptions,
};

// Row 0 is the help option, which takes no value, so its name and default are empty; an empty
// default also marks the required input file. The link rule in numbers: with power 2 and threshold
// 0.81 a pair links when |r| is above 0.9.
const char* const kCecalcManual[][3] = {
    {"", "Print the help on standard output and exit with status 0.", ""},
    {"N",
     "The threads that read the table, compute the correlations and format the result files; "
     "one a core is the usual choice. 0 means the default, -1 every core the process may run "
     "on; below -1 is refused. The results are the same for every thread count.",
     "2"},
    {"N",
     "The soft-threshold power: a pair is linked when |r|^power exceeds the threshold, that is "
     "when |r| > threshold^(1/power). 0 means the default. A negative power is warned of: "
     "every |r|^power is then 1 or more.",
     "1"},
    {"X",
     "The hard threshold that |r|^power must exceed for a link. Above 1 or below 0 is warned "
     "of: no pair, or every pair, links.",
     "0.95"},
    {"FILE",
     "The input table (see INPUT); required. Without it cecalc prints the help and exits with "
     "status 0.",
     ""},
    {"FILE",
     "The link list (see OUTPUT). A name ending in .gz is written gzip-compressed; a file "
     "that cannot be created is written to standard output instead.",
     "the input path with .ce appended"},
    {"FILE",
     "The filtered table: the input rows of every linked gene (see OUTPUT). A name ending in "
     ".gz is written gzip-compressed; a file that cannot be created is written to standard "
     "output instead.",
     "the input path with .flt appended"},
    {"METHOD",
     "The correlation r, in any case: pearson; spearman, the Pearson correlation of each "
     "gene's ranks (ties get their mean rank); or bicor, the biweight midcorrelation, robust "
     "to outlying samples. Only r changes: the link rule, the power and the files stay the "
     "same.",
     "pearson"},
    VANTOR_MAXPOUTLIERS_MANUAL,
};
// The end marker is an entry of the table but has no manual line, hence the minus one: 10 entries
// against 9 lines. The header declares both arrays without a bound, so their sizes are known only
// in this file. Two lines in the wrong order still pass.
static_assert(sizeof kCecalcManual / sizeof kCecalcManual[0] ==
                  sizeof cecalcOptions / sizeof cecalcOptions[0] - 1,
              "a manual line for every row of cecalc's table");

std::vector<std::string> DiagnoseCecalcValues(const OptionEntry* table) {
  std::vector<std::string> lines = DiagnoseValues(table);
  // Appended after the shared problems, so one call reports the bad values of both groups
  // together; the result is empty when neither check finds one.
  for (const std::string& line : MethodProblems(table, OPT_METHOD, OPT_MAXPOUTLIERS))
    lines.push_back(line);
  return lines;
}

}  // namespace vantor
