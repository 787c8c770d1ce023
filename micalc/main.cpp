// micalc: normalised mutual information of every pair of genes, as a text matrix.
#include "driver.h"
#include "micalc_options.h"
#include "vantor_libadvdata.h"
#include "writers.h"

namespace {

bool MutualInformationJob(const vantor::RunSettings& settings, const vantor::Gene* genes,
                          vantor::UValue n, vantor::CValue** matrix) {
  vantor::CalcMIMatrix(genes, n, settings.threshold, matrix);
  if (vantor::WriteMatrix(settings.outfile, genes, n, matrix)) return true;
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
