/*
 * Turns the option table into the settings of one scan and hands them to the job. Fill has to run
 * first: Warnings, Print, Results and RunJob read the fields it sets and change none of them. The
 * output paths are settled in Fill too, so the printed block and the list of results show the same
 * names.
 */
#include "scan_settings.h"

#include <cstdio>
#include <cstdlib>

#include "cescan_options.h"
#include "scan_job.h"
#include "scan_lists.h"
#include "scan_tables.h"

namespace vantor {

bool ScanSettings::Fill(const OptionEntry* table) {
  if (!HasValue(table[SCAN_INFILE])) return false;
  // This keeps the table's pointer, not a copy of the text, so the option's text must outlive
  // these settings.
  run.infile = table[SCAN_INFILE].value;
  // the values are checked before (DiagnoseCescanValues): what does not read
  // keeps the default
  run.threads = ThreadsOfRow(table[SCAN_THREADS], run.threads);
  ReadCorrChoice(table, SCAN_METHOD, SCAN_MAXPOUTLIERS, corr);
  const OptionEntry& network = table[SCAN_NETWORK];
  const int32_t named = HasValue(network) ? NameIndex(network.value, kNetworkNames) : -1;
  if (named >= 0) NetworkTypeOf(kNetworkNames[named], grid.network);
  std::string problem;
  // Reading into a local list means a failed read cannot leave a partial list in the grid; the
  // problem text is dropped here.
  std::vector<int> powers;
  if (HasValue(table[SCAN_POWERS]) && ReadPowerList(table[SCAN_POWERS].value, powers, problem))
    grid.powers = powers;
  std::vector<DValue> thresholds;
  if (HasValue(table[SCAN_THRESHOLDS]) &&
      ReadThresholdList(table[SCAN_THRESHOLDS].value, thresholds, problem))
    grid.thresholds = thresholds;
  const OptionEntry& breaks = table[SCAN_BREAKS];
  if (HasValue(breaks)) {
    // Text without a number gives 0, which fails the lower bound and so keeps the default.
    const long given = std::strtol(breaks.value, nullptr, 10);
    if (given >= 2 && given <= kScanMostBreaks) grid.breaks = static_cast<unsigned>(given);
  }
  const OptionEntry& cut = table[SCAN_RSQUARED];
  if (HasValue(cut)) {
    const double given = std::strtod(cut.value, nullptr);
    // A NaN fails both comparisons, so it keeps the default as well.
    if (given > 0 && given <= 1) grid.rsquaredCut = given;
  }
  fitNamed = HasValue(table[SCAN_OUTFILE]);
  cutsNamed = HasValue(table[SCAN_OUTFFILE]);
  // Without -o, the input "data.txt" gives "data.txt.fit"; the suffix is added to the whole name.
  fitPath = fitNamed ? table[SCAN_OUTFILE].value : std::string(run.infile) + ".fit";
  cutsPath = cutsNamed ? table[SCAN_OUTFFILE].value : std::string(run.infile) + ".cuts";
  plotPath = HasValue(table[SCAN_PLOT]) ? table[SCAN_PLOT].value : "";
  return true;
}

std::vector<std::string> ScanSettings::Warnings(const OptionEntry* table) const {
  std::vector<std::string> lines;
  const std::string share = MaxPOutliersWarning(table[SCAN_MAXPOUTLIERS], corr);
  if (!share.empty()) lines.push_back(share);
  return lines;
}

void ScanSettings::Print() const {
  std::printf("%*s: %d\n", 25, "threads", run.threads);
  std::printf("%*s: %s\n", 25, "input data file", run.infile);
  std::printf("%*s: %s\n", 25, "output fit file", fitPath.c_str());
  std::printf("%*s: %s\n", 25, "output cuts file", cutsPath.c_str());
  if (!plotPath.empty()) std::printf("%*s: %s\n", 25, "plot file", plotPath.c_str());
  std::printf("%*s: %s\n", 25, "correlation method", CorrMethodName(corr.method));
  // The limit is shown only where it acts: for bicor, and below 1.
  if (corr.method == CorrMethod::kBicor && corr.maxPOutliers < 1)
    std::printf("%*s: %g\n", 25, "maxpoutliers", corr.maxPOutliers);
  std::printf("%*s: %s\n", 25, "network type", NetworkTypeName(grid.network));
  std::printf("%*s: %s\n", 25, "powers", PowerListText(grid.powers).c_str());
  std::printf("%*s: %s\n", 25, "thresholds", ThresholdListText(grid.thresholds).c_str());
  std::printf("%*s: %u\n", 25, "breaks", grid.breaks);
  std::printf("%*s: %g\n", 25, "rsquared cut", grid.rsquaredCut);
  PrintWaitLine();
}

std::vector<ResultPath> ScanSettings::Results() const {
  // The paths are passed as pointers into this object's strings, so the strings must stay
  // unchanged while the list is in use.
  std::vector<ResultPath> results = {{fitPath.c_str(), fitNamed, "-o", "fit table"},
                                     {cutsPath.c_str(), cutsNamed, "-f", "links table"}};
  // The flag is simply true because a picture has no default path: it exists only when named.
  if (!plotPath.empty()) results.push_back({plotPath.c_str(), true, "--plot", "picture"});
  return results;
}

bool ScanSettings::RunJob(const GeneTable& table) const {
  return ScanJob(*this, table.genes(), table.n());
}

}  // namespace vantor
