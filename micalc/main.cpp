// micalc: normalised mutual information of every pair of genes, as a text matrix.
#include "driver.h"
#include "matrix_job.h"
#include "micalc_options.h"

namespace {

bool MutualInformationJob(const vantor::RunSettings& settings, const vantor::Gene* genes,
                          vantor::UValue n, vantor::CValue** matrix) {
  // a negative count becomes a huge one, which the pool bounds by the rows
  const vantor::UValue threads = static_cast<vantor::UValue>(settings.threads);
  if (vantor::ComputeAndWriteMIMatrix(settings.outfile, genes, n, settings.threshold, threads,
                                      matrix))
    return true;
  vantor::ReportWriteFailure(settings.outfile);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const vantor::Program program = {"Mutual Information calculation program. Ver 1.0.0",
                                   ".mi", vantor::micalcOptions, false, true,
                                   MutualInformationJob};
  return vantor::RunProgram(argc, argv, program);
}
