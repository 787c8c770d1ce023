// cecalc: Pearson correlation of every pair of genes on a thread pool; writes
// the linked pairs and the rows of the linked genes.
#include <atomic>
#include <vector>

#include "cecalc_options.h"
#include "corr_pool.h"
#include "driver.h"
#include "writers.h"

namespace {

bool CoexpressionJob(const vantor::RunSettings& settings, const vantor::Gene* genes,
                     vantor::UValue n, vantor::CValue** matrix) {
  const vantor::UValue threads = static_cast<vantor::UValue>(settings.threads);
  vantor::CValue* linkCount = new vantor::CValue[n]();
  vantor::DValue* linkWeight = new vantor::DValue[n]();
  vantor::RowLinks* rows = new vantor::RowLinks[n]();
  std::atomic<uint8_t>* flags = new std::atomic<uint8_t>[n]();
  const vantor::CorrOutputs outputs = {rows, flags, true};
  // no matrix: the result files need only the links, which the workers
  // gather row by row (at most 9/16 of the matrix's bytes when every pair links)
  vantor::CalcCorrMatrixLinks(threads, genes, linkCount, linkWeight, n, settings.power,
                              settings.threshold, matrix, outputs);
  delete[] linkWeight;
  delete[] linkCount;
  std::vector<uint8_t> linked(n);
  for (vantor::UValue i = 0; i < n; ++i) linked[i] = flags[i].load(std::memory_order_relaxed);
  delete[] flags;
  bool linksOk = vantor::WriteLinkRows(settings.outfile, genes, n, rows, threads);
  vantor::FreeRowLinks(rows, n);
  bool filteredOk =
      vantor::WriteFilteredGenes(settings.outffile, genes, n, linked.data(), threads);
  if (!linksOk) vantor::ReportWriteFailure(settings.outfile);
  if (!filteredOk) vantor::ReportWriteFailure(settings.outffile);
  return linksOk && filteredOk;
}

}  // namespace

int main(int argc, char** argv) {
  const vantor::Program program = {
      "Multithread co-expression calculation program. Ver 1.0.0", ".ce",
      vantor::cecalcOptions, true, false, CoexpressionJob};
  return vantor::RunProgram(argc, argv, program);
}
