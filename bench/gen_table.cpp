// Writes a generated expression table: gen_table GENES SAMPLES MISSING SEED > table.tsv
// The values are those of the test tables (tests/support/gene_table.h).
#include <cstdio>
#include <cstdlib>

#include "support/gene_table.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    // Standard output is the table itself, so the usage text goes to standard error.
    std::fprintf(stderr, "usage: gen_table GENES SAMPLES MISSING_FRACTION SEED\n");
    return 2;
  }
  vantor::testing_support::TableShape shape = {
      static_cast<vantor::UValue>(std::strtoul(argv[1], nullptr, 10)),
      static_cast<vantor::UValue>(std::strtoul(argv[2], nullptr, 10)),
      std::strtod(argv[3], nullptr), false,
      static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10))};
  vantor::Gene* genes = vantor::testing_support::RandomGenes(shape);
  std::printf("ID\tName");
  // Sample names count from 1: K = 3 gives S1, S2, S3.
  for (vantor::UValue k = 0; k < shape.K; ++k) std::printf("\tS%u", k + 1);
  std::printf("\n");
  for (vantor::UValue i = 0; i < shape.n; ++i) {
    const vantor::Gene& g = genes[i];
    std::printf("%s\t%s", g.id, g.name);
    // Rows run to the gene's own count, the header to shape.K; the columns line up only while the
    // two are equal.
    for (vantor::UValue k = 0; k < g.count; ++k) {
      // Nine significant digits let a finite 32-bit float read back unchanged.
      if (g.valid[k])
        std::printf("\t%.9g", static_cast<double>(g.values[k]));
      else
        std::printf("\tNA");
    }
    std::printf("\n");
  }
  vantor::FreeGenes(genes);
  return 0;
}
