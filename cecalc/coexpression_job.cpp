/*
 * Computes the links between genes on a worker pool and writes them out as two result files.
 * CoexpressionJob owns the row links: it hands them to RunCorrPool to be filled, passes them on to
 * the writers, then frees them. CecalcProgram plugs that job and the option table into the shared
 * program flow.
 */
#include "coexpression_job.h"

#include <new>
#include <vector>

#include "cecalc_options.h"
#include "corr_layout.h"
#include "writers.h"

namespace vantor {

CorrRun CoexpressionRun(const RunSettings& settings, const Gene* genes, UValue n) {
  CorrRun run;
  run.genes = genes;
  run.n = n;
  run.threads = RunThreads(settings);
  run.power = settings.power;
  run.threshold = settings.threshold;
  run.width = BestCorrWidth();
  return run;
}

bool WriteCoexpressionResults(const RunSettings& settings, const Gene* genes, UValue n,
                              const RowLinks* rows) {
  std::vector<uint8_t> linked(n);
  MarkLinkedGenes(rows, n, linked.data());
  const UValue threads = RunThreads(settings);
  // Both writers run before either result is looked at, so a failure of the first file neither
  // skips the second nor hides its report.
  const bool linksOk = WriteLinkRows(settings.outfile, genes, n, rows, threads);
  const bool filteredOk = WriteFilteredGenes(settings.outffile, genes, n, linked.data(), threads);
  if (!linksOk) ReportWriteFailure(settings.outfile);
  if (!filteredOk) ReportWriteFailure(settings.outffile);
  return linksOk && filteredOk;
}

bool CoexpressionJob(const RunSettings& settings, const Gene* genes, UValue n) {
  // the tallies are the pool's to keep; nothing reads them
  std::vector<CValue> linkCount(n);
  std::vector<DValue> linkWeight(n);
  // The trailing parentheses zero plain members, so FreeRowLinks gets defined rows even when the
  // pool runs out of memory before reaching them.
  RowLinks* rows = new RowLinks[n]();
  CorrOutputs outputs;
  outputs.linkCount = linkCount.data();
  outputs.linkWeight = linkWeight.data();
  // no matrix: the result files need only the links, which the workers
  // gather row by row (at most 9/16 of a matrix's bytes when every pair links)
  outputs.rows = rows;
  AllCorrRows all(n);
  bool ok = false;
  try {
    RunCorrPool(CoexpressionRun(settings, genes, n), all, outputs);
    ok = WriteCoexpressionResults(settings, genes, n, rows);
  } catch (const std::bad_alloc&) {
    // Releases what the workers had gathered, then lets the caller see the same exception.
    FreeRowLinks(rows, n);
    throw;
  }
  FreeRowLinks(rows, n);
  return ok;
}

Program CecalcProgram() {
  Program program;
  program.name = "cecalc";
  program.title = "Multithread co-expression calculation program. Ver 1.0.0";
  program.mainSuffix = ".ce";
  program.table = cecalcOptions;
  program.writesFiltered = true;
  program.job = CoexpressionJob;
  return program;
}

}  // namespace vantor
