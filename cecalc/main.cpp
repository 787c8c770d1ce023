// cecalc: Pearson correlation of every pair of genes on a thread pool; writes
// the linked pairs and the rows of the linked genes.
#include "cecalc_options.h"
#include "corr_pool.h"
#include "driver.h"
#include "writers.h"

namespace {

bool CoexpressionJob(const vantor::RunSettings& settings, const vantor::Gene* genes,
                     vantor::UValue n, vantor::CValue** matrix) {
  vantor::CValue* linkCount = new vantor::CValue[n]();
  vantor::DValue* linkWeight = new vantor::DValue[n]();
  vantor::CalcCorrMatrixThreaded(static_cast<vantor::UValue>(settings.threads), genes,
                                 linkCount, linkWeight, n, settings.power,
                                 settings.threshold, matrix);
  delete[] linkWeight;
  delete[] linkCount;
  bool linksOk = vantor::WriteLinks(settings.outfile, genes, n, matrix);
  bool filteredOk = vantor::WriteFiltered(settings.outffile, genes, n, matrix);
  if (!linksOk) vantor::ReportWriteFailure(settings.outfile);
  if (!filteredOk) vantor::ReportWriteFailure(settings.outffile);
  return linksOk && filteredOk;
}

}  // namespace

int main(int argc, char** argv) {
  const vantor::Program program = {
      "Multithread co-expression calculation program. Ver 1.0.0", ".ce",
      vantor::cecalcOptions, true, CoexpressionJob};
  return vantor::RunProgram(argc, argv, program);
}
