/*
 * Describes cescan's command line to the shared flow and checks the values given on it. The option
 * table, the manual rows and the CescanRow numbers are tied by position alone, so a row added or
 * moved in one must be added or moved in the others. DiagnoseCescanValues looks the rows up by
 * those numbers and gathers one line per unusable value. It only reads the table: lists are parsed
 * here just to learn their problem, and the parsed values are dropped.
 */
#include "cescan_options.h"

#include <cstdlib>

#include "scan_lists.h"
#include "settings.h"
#include "vantor_scan.h"

namespace vantor {

// A row put in the middle shifts every row after it, and with them the meaning of each SCAN_
// index; kEndOfOptions must stay last.
OptionEntry cescanOptions[] = {
    kHelpOption,
    kInfileOption,
    ValueOption("-t", "--threads=",
                "Threads that read the table and compute the scan: 0 means the default, -1 "
                "every core. by default 2"),
    kMethodOption,
    kMaxPOutliersOption,
    ValueOption("-n", "--network=",
                "Network type: unsigned (adjacency |r|^power), signed (((1 + r) / 2)^power) "
                "or hybrid (r^power for r > 0, else 0). by default unsigned"),
    ValueOption("", "--powers=",
                "Soft-threshold powers to fit: comma-separated items N, A-B (by 1) or "
                "A-B:S (by S), each 1 to 100. by default 1-10,12-20:2"),
    ValueOption("", "--thresholds=",
                "Hard thresholds to count links at, for each power: comma-separated items "
                "X, A-B (by 0.05) or A-B:S, each above 0 and at most 1. by default "
                "0.5-0.95:0.05"),
    ValueOption("", "--breaks=",
                "Equal-width bins of the connectivities in each scale-free fit: 2 to 100000. "
                "by default 10"),
    ValueOption("", "--rsquared=",
                "The SFT.R.sq that the suggested power must reach (with a negative slope): "
                "above 0 and at most 1. by default 0.85"),
    ValueOption("-o", "--outfile=",
                "Fit table file name. by default the input path with '.fit' appended"),
    ValueOption("-f", "--outffile=",
                "Links table file name. by default the input path with '.cuts' appended"),
    ValueOption("", "--plot=",
                "Also draw the fit, the connectivity and the links as one SVG picture "
                "into this file. by default none"),
    kEndOfOptions,
};

// An empty first text means that the option takes no value, an empty last one that it has no
// default to show. Several rows share a value name (LIST twice, FILE four times), so only the
// position tells which option a row is about.
const char* const kCescanManual[][3] = {
    {"", "Print the help on standard output and exit with status 0.", ""},
    {"FILE",
     "The input table (see INPUT); required. Without it cescan prints the help and exits with "
     "status 0.",
     ""},
    {"N",
     "The threads that read the table and compute the correlations; one a core is the usual "
     "choice. 0 means the default, -1 every core the process may run on; below -1 is "
     "refused. The results are the same for every thread count.",
     "2"},
    {"METHOD",
     "The correlation r, in any case: pearson; spearman, the Pearson correlation of each "
     "gene's ranks (ties get their mean rank); or bicor, the biweight midcorrelation, robust "
     "to outlying samples. The same r as cecalc's of the same method.",
     "pearson"},
    VANTOR_MAXPOUTLIERS_MANUAL,
    {"TYPE",
     "How r becomes the adjacency of a pair at power b, in any case: unsigned |r|^b; signed "
     "((1 + r) / 2)^b; hybrid r^b for r > 0, else 0.",
     "unsigned"},
    {"LIST",
     "The powers to fit: comma-separated items N, A-B (A to B by 1) or A-B:S (A to B by S), "
     "whole numbers from 1 to 100; sorted and each taken once.",
     "1-10,12-20:2"},
    {"LIST",
     "The hard thresholds at which the links are counted for every power: comma-separated "
     "items X, A-B (A to B by 0.05) or A-B:S, each above 0 and at most 1, read as cecalc reads "
     "-s; a range's end counts when it is within 1e-9 of a step; sorted and each taken once.",
     "0.5-0.95:0.05"},
    {"B", "The equal-width bins of the connectivities in each scale-free fit, 2 to 100000.", "10"},
    {"R2",
     "The suggested power is the lowest whose fit reaches this SFT.R.sq with a negative slope; "
     "above 0 and at most 1.",
     "0.85"},
    {"FILE", "The fit table (see OUTPUT). A name ending in .gz is written gzip-compressed.",
     "the input path with .fit appended"},
    {"FILE", "The links table (see OUTPUT). A name ending in .gz is written gzip-compressed.",
     "the input path with .cuts appended"},
    {"FILE", "Also write the picture of the scan (see OUTPUT) as an SVG file.", "none"},
};
// The 1 taken off is kEndOfOptions, which has no manual row: 14 table rows against 13 here. Only
// the number is compared, so two swapped rows would still compile.
static_assert(sizeof kCescanManual / sizeof kCescanManual[0] ==
                  sizeof cescanOptions / sizeof cescanOptions[0] - 1,
              "a manual line for every row of cescan's table");

const char* const kNetworkNames[] = {"unsigned", "signed", "hybrid", nullptr};

namespace {

// A list row's problem, named as ValueProblem names the others.
std::string ListProblem(const OptionEntry& row, bool powers) {
  // An option that was not given has nothing to refuse.
  if (!row.found) return "";
  const std::string name = powers ? "powers" : "thresholds";
  // This has to come before the readers, which build a std::string from the text and so cannot
  // take a null pointer.
  if (row.value == nullptr) return name + " given without a value";
  std::string problem;
  std::vector<int> p;
  std::vector<DValue> t;
  // The reader leaves a phrase without a subject, which is joined to the name and the value:
  // 0.9-0.5 gives "thresholds '0.9-0.5' has '0.9-0.5', whose end is below its start".
  const bool read = powers ? ReadPowerList(row.value, p, problem)
                           : ReadThresholdList(row.value, t, problem);
  return read ? "" : name + " " + Quoted(row.value) + " " + problem;
}

// The checks answer an empty string for a usable value; dropping it here keeps "no lines" equal to
// "no problems".
void Add(std::vector<std::string>& lines, const std::string& line) {
  if (!line.empty()) lines.push_back(line);
}

}  // namespace

// No check stops the ones after it, so a single run shows every bad value at once.
std::vector<std::string> DiagnoseCescanValues(const OptionEntry* table) {
  std::vector<std::string> lines;
  // The third field is the lowest value accepted: -1 passes as every core, -3 is refused.
  ValueCheck threads = {SCAN_THREADS, ValueKind::kWhole, kEveryCore};
  Add(lines, ValueProblem(table[SCAN_THREADS], threads));
  for (const std::string& line : MethodProblems(table, SCAN_METHOD, SCAN_MAXPOUTLIERS))
    lines.push_back(line);
  ValueCheck network = {SCAN_NETWORK, ValueKind::kName};
  network.names = kNetworkNames;
  Add(lines, ValueProblem(table[SCAN_NETWORK], network));
  Add(lines, ListProblem(table[SCAN_POWERS], true));
  Add(lines, ListProblem(table[SCAN_THRESHOLDS], false));
  const OptionEntry& breaks = table[SCAN_BREAKS];
  // The check carries only the lower bound, 2; the upper one is tested by hand below.
  std::string problem = ValueProblem(breaks, {SCAN_BREAKS, ValueKind::kWhole, 2});
  // Reached with a clean whole number only, as a problem found above ends the test first, and
  // HasValue keeps an option without a value away from strtol. A number too large for a long comes
  // back as LONG_MAX, which is still above the limit.
  if (problem.empty() && HasValue(breaks) && std::strtol(breaks.value, nullptr, 10) > kScanMostBreaks)
    problem = "breaks " + Quoted(breaks.value) + " is above " + std::to_string(kScanMostBreaks);
  Add(lines, problem);
  // The range is open at 0 and closed at 1: 0 is refused, 1 passes.
  Add(lines, ValueProblem(table[SCAN_RSQUARED], {SCAN_RSQUARED, ValueKind::kShare}));
  const OptionEntry& plot = table[SCAN_PLOT];
  if (plot.found && !HasValue(plot)) lines.push_back("plot given without a value");
  return lines;
}

}  // namespace vantor
