/*
 * Runs cecalc's job from settings to result files: the correlation pool gathers the links of each
 * row, and those links alone feed the link list, the filtered table and the closing line.
 * CecalcSettings adds the correlation method to the settings it inherits and hands both to the
 * job, while CecalcProgram bundles the option table, the value check and the settings factory.
 * Fill has to come before Warnings, Print and RunJob, which read the choice it stores.
 */
#include "coexpression_job.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "cecalc_options.h"
#include "result_space.h"
#include "vantor_text.h"
#include "writers.h"

namespace vantor {

CorrRun CoexpressionRun(const RunSettings& settings, const CorrChoice& corr, const Gene* genes,
                        UValue n) {
  // CorrRun::For is given no method, so the method and its outlier share are set on the run
  // afterwards; without these two lines the user's choice would not reach the pool.
  CorrRun run = CorrRun::For(genes, n, RunThreads(settings), settings.power, settings.threshold);
  run.method = corr.method;
  run.maxPOutliers = corr.maxPOutliers;
  return run;
}

std::string CecalcClosingLine(uint64_t links, uint64_t genes, const char* linksTo,
                              const char* filteredTo, double seconds) {
  char time[32];
  // Two decimals, so 12.5 seconds reads "12.50 s"; snprintf cuts a longer text to the buffer
  // rather than overrunning it.
  std::snprintf(time, sizeof time, "%.2f s", seconds);
  return CountOf(links, "link") + " among " + CountOf(genes, "gene") + " -> " +
         PrintableName(linksTo) + ", " + PrintableName(filteredTo) + " (" + time + ")";
}

// Returns true only when both files were opened and written; the closing line is printed in that
// case alone, and each failure is reported under its own file's name.
bool WriteCoexpressionResults(const RunSettings& settings, const Gene* genes, UValue n,
                              const RowLinks* rows) {
  // One flag per gene, filled from the rows before any output is opened, because the size of the
  // filtered table depends on it.
  std::vector<uint8_t> linked(n);
  MarkLinkedGenes(rows, n, linked.data());
  const UValue threads = RunThreads(settings);
  // both files opened and their room reserved before either is written: on
  // one file system they must fit together
  ResultOutput links, filtered;
  const bool linksFit = OpenResult(settings.outfile, LinkRowsBytes(genes, n, rows), links);
  // Opened even when the link list did not fit, so that a single run can report both problems.
  const bool filteredFit = OpenResult(
      settings.outffile, FilteredGenesBytes(genes, n, linked.data(), threads), filtered);
  // One refusal gives up both outputs, so a run never goes on to write one result without room for
  // the other.
  if (!linksFit || !filteredFit) {
    AbandonOutput(links.file);
    AbandonOutput(filtered.file);
    if (!linksFit) ReportWriteFailure(settings.outfile, links.failure);
    if (!filteredFit) ReportWriteFailure(settings.outffile, filtered.failure);
    return false;
  }
  const bool linksOk = WriteLinkRows(links, genes, n, rows, threads);
  // Written even if the link list failed, and the failures are reported only after both attempts.
  const bool filteredOk = WriteFilteredGenes(filtered, genes, n, linked.data(), threads);
  if (!linksOk) ReportWriteFailure(settings.outfile, links.failure);
  if (!filteredOk) ReportWriteFailure(settings.outffile, filtered.failure);
  if (!linksOk || !filteredOk) return false;
  // Counted in 64 bits: from 92,683 genes on, the number of pairs n(n-1)/2 no longer fits in 32.
  uint64_t linkCount = 0, linkedGenes = 0;
  for (UValue r = 0; r < n; ++r) linkCount += rows[r].count;
  for (UValue i = 0; i < n; ++i) linkedGenes += linked[i] != 0;
  const char* const kStandardOutput = "standard output";
  // The line goes through "%s" because it contains file names, where a percent sign would
  // otherwise be read as a format. The temporary string lives until the call returns, so its
  // c_str() stays valid.
  PrintDiagnostic("%s", CecalcClosingLine(linkCount, linkedGenes,
                                          links.toStandardOutput ? kStandardOutput : settings.outfile,
                                          filtered.toStandardOutput ? kStandardOutput
                                                                      : settings.outffile,
                                          SecondsSinceStart())
                            .c_str());
  return true;
}

bool CoexpressionJob(const RunSettings& settings, const CorrChoice& corr, const Gene* genes,
                     UValue n) {
  // no matrix: the result files need only the links, which the workers
  // gather row by row (at most 9/16 of a matrix's bytes when every pair links)
  RowLinksOwner rows(n);
  CorrLinksSink links(rows.rows);
  // The pool has to finish before the results are written, since the sink fills the same rows that
  // the writers then read.
  RunCorrPool(CoexpressionRun(settings, corr, genes, n), {&links});
  return WriteCoexpressionResults(settings, genes, n, rows.rows);
}

CalcKind CecalcKind() {
  CalcKind kind;
  kind.mainSuffix = ".ce";
  kind.mainNoun = "link list";
  kind.writesFiltered = true;
  kind.job = nullptr;  // CecalcSettings runs the job, with its method
  return kind;
}

bool CecalcSettings::Fill(const OptionEntry* table) {
  // When the shared settings cannot be filled, the method options are not read and corr stays as
  // it was.
  if (!CalcSettings::Fill(table)) return false;
  // the values are checked before (DiagnoseCecalcValues): what does not read
  // keeps the default
  ReadCorrChoice(table, OPT_METHOD, OPT_MAXPOUTLIERS, corr);
  return true;
}

std::vector<std::string> CecalcSettings::Warnings(const OptionEntry* table) const {
  std::vector<std::string> lines = CalcSettings::Warnings(table);
  // Judged from the stored choice as well as the table row, so it needs a filled corr; an empty
  // string means there is nothing to warn of.
  const std::string share = MaxPOutliersWarning(table[OPT_MAXPOUTLIERS], corr);
  if (!share.empty()) lines.push_back(share);
  return lines;
}

void CecalcSettings::Print() const {
  // a Pearson run's block is the one it has always been
  PrintSettingsLines(run);
  // The width 25 right-aligns the label: "correlation method" has 18 characters and gets 7 spaces
  // before it.
  if (corr.method != CorrMethod::kPearson)
    std::printf("%*s: %s\n", 25, "correlation method", CorrMethodName(corr.method));
  // Shown only for bicor with a share below 1; at 1 the line is left out.
  if (corr.method == CorrMethod::kBicor && corr.maxPOutliers < 1)
    std::printf("%*s: %g\n", 25, "maxpoutliers", corr.maxPOutliers);
  PrintWaitLine();
}

bool CecalcSettings::RunJob(const GeneTable& table) const {
  return CoexpressionJob(run, corr, table.genes(), table.n());
}

Program CecalcProgram() {
  Program program;
  program.name = "cecalc";
  program.title = "Multithread co-expression calculation program. Ver 1.0.0";
  program.table = cecalcOptions;
  program.diagnoseValues = DiagnoseCecalcValues;
  // Each call makes a fresh CecalcSettings, owned by the caller through the base class pointer.
  program.newSettings = [] { return std::unique_ptr<ProgramSettings>(new CecalcSettings); };
  return program;
}

}  // namespace vantor
