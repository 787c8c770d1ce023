// cecalc: Pearson correlation of every pair of genes on a thread pool; writes
// the linked pairs and the rows of the linked genes.
#include "cecalc_options.h"
#include "coexpression_job.h"
#include "driver.h"

int main(int argc, char** argv) {
  const vantor::Program program = {
      "Multithread co-expression calculation program. Ver 1.0.0", ".ce",
      vantor::cecalcOptions, true, false, vantor::CoexpressionJob};
  return vantor::RunProgram(argc, argv, program);
}
