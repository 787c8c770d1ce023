// cecalc's job, from the genes to both result files.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "coexpression_job.h"
#include "corr_pool.h"
#include "driver.h"
#include "result_matrix.h"
#include "support/files.h"
#include "support/gene_table.h"
#include "writers.h"

using namespace vantor;
using namespace vantor::testing_support;

// The whole cecalc job, which keeps no matrix, against the matrix path
// (CalcCorrMatrixThreaded, then WriteLinks and WriteFiltered) on generated
// tables: both files byte for byte, at every thread count.
TEST(LinkRowsPoolTest, JobFilesEqualTheMatrixPath) {
  // The job writes ce and flt, the matrix path refCe and refFlt. Every setting reuses these four
  // paths, so the reference files are read into strings once and each job run is compared before
  // the next one overwrites its output.
  const std::string ce = TempPath("job.ce"), flt = TempPath("job.flt");
  const std::string refCe = TempPath("matrix.ce"), refFlt = TempPath("matrix.flt");
  struct Case {
    UValue n, K;
    double missing;
    bool specials;  // constant genes, infinities, NaN flagged valid
  };
  // A single gene has no pair at all, and with 64 threads the smaller tables have fewer genes than
  // threads.
  const Case tables[] = {{1, 5, 0.0, false}, {40, 3, 0.0, true},   {130, 12, 0.05, true},
                         {257, 40, 0.0, false}, {300, 6, 0.3, true}};
  // Powers advance with each setting, not with each table: the first table gets 1, 2, -1, -2 and
  // the second 3, 1, 2, -1. With four thresholds, five powers and five tables, every threshold
  // meets every power exactly once; other list lengths can lose that.
  const float thresholds[] = {0.0f, 0.5f, 0.95f, 1.0f};
  const int powers[] = {1, 2, -1, -2, 3};
  unsigned setting = 0;
  for (const Case& c : tables) {
    TableShape shape = {c.n, c.K, c.missing, c.specials, 900 + c.n};
    Gene* genes = RandomGenes(shape);
    for (float threshold : thresholds) {
      const int power = powers[setting++ % 5];
      CValue** m = NewResultMatrix(c.n);
      std::vector<CValue> count(c.n);
      std::vector<DValue> weight(c.n);
      CalcCorrMatrixThreaded(2, genes, count.data(), weight.data(), c.n, power, threshold, m);
      ASSERT_TRUE(WriteLinks(refCe.c_str(), genes, c.n, m));
      ASSERT_TRUE(WriteFiltered(refFlt.c_str(), genes, c.n, m));
      FreeResultMatrix(m, c.n);
      const std::string links = ReadFile(refCe), table = ReadFile(refFlt);
      for (int threads : {1, 2, 7, 64}) {
        SCOPED_TRACE(::testing::Message() << "n " << c.n << " threshold " << threshold
                                          << " power " << power << " threads " << threads);
        // The path fields take a plain char*, and the strings they point into outlive the call.
        RunSettings s;
        s.threads = threads;
        s.power = power;
        s.threshold = threshold;
        s.outfile = const_cast<char*>(ce.c_str());
        s.outffile = const_cast<char*>(flt.c_str());
        ASSERT_TRUE(CoexpressionJob(s, genes, c.n));
        EXPECT_TRUE(ReadFile(ce) == links);
        EXPECT_TRUE(ReadFile(flt) == table);
      }
    }
    FreeGenes(genes);
  }
  // A mismatch found by EXPECT_TRUE still gets here.
  for (const std::string& p : {ce, flt, refCe, refFlt}) std::remove(p.c_str());
}
