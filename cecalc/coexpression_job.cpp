#include "coexpression_job.h"

#include <atomic>
#include <vector>

#include "corr_pool.h"
#include "driver.h"
#include "writers.h"

namespace vantor {

bool WriteCoexpressionResults(const RunSettings& settings, const Gene* genes, UValue n,
                              const RowLinks* rows, const uint8_t* linked) {
  const UValue threads = static_cast<UValue>(settings.threads);
  const bool linksOk = WriteLinkRows(settings.outfile, genes, n, rows, threads);
  const bool filteredOk = WriteFilteredGenes(settings.outffile, genes, n, linked, threads);
  if (!linksOk) ReportWriteFailure(settings.outfile);
  if (!filteredOk) ReportWriteFailure(settings.outffile);
  return linksOk && filteredOk;
}

bool CoexpressionJob(const RunSettings& settings, const Gene* genes, UValue n,
                     CValue** /*matrix*/) {
  // the tallies are the pool's to keep; nothing reads them
  CValue* linkCount = new CValue[n]();
  DValue* linkWeight = new DValue[n]();
  RowLinks* rows = new RowLinks[n]();
  std::atomic<uint8_t>* flags = new std::atomic<uint8_t>[n]();
  const CorrOutputs outputs = {rows, flags, false};
  // no matrix: the result files need only the links, which the workers
  // gather row by row (at most 9/16 of the matrix's bytes when every pair links)
  CalcCorrMatrixLinks(static_cast<UValue>(settings.threads), genes, linkCount, linkWeight, n,
                      settings.power, settings.threshold, nullptr, outputs);
  delete[] linkWeight;
  delete[] linkCount;
  std::vector<uint8_t> linked(n);
  for (UValue i = 0; i < n; ++i) linked[i] = flags[i].load(std::memory_order_relaxed);
  delete[] flags;
  const bool ok = WriteCoexpressionResults(settings, genes, n, rows, linked.data());
  FreeRowLinks(rows, n);
  return ok;
}

}  // namespace vantor
