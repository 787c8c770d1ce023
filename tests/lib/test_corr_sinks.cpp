// What a sink receives from either pool: every pair i < j exactly once,
// with PearsonCorr's bits, inside the Start and Finish of the tile that holds
// row i; each worker's record, kept by the sink, gathered after the run (as
// a sink that sums per gene across tiles would).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "corr_task.h"
#include "support/corr_widths.h"
#include "support/float_bits.h"
#include "support/gene_table.h"

namespace vantor {
namespace {

using testing_support::Bits;

// Each worker's part notes its pairs into a record that the sink keeps, so
// that the records outlive the parts and are gathered after the run.
class PairCensus : public CorrSink {
 public:
  struct Record {
    std::vector<std::string> faults;
    std::vector<uint64_t> pairs;  // i * n + j of each pair
    std::vector<uint32_t> bits;   // and its correlation's bits
    bool open = false;            // a tile started and not finished
  };

  PairCensus(const Gene* genes, uint64_t n) : genes_(genes), n_(n) {}

  std::unique_ptr<CorrTileSink> ForWorker(const CorrRun& run) override {
    records_.emplace_back(new Record);
    return std::unique_ptr<CorrTileSink>(new Part(records_.back().get(), run.n));
  }

  uint64_t Workers() const { return records_.size(); }

  // Every pair i < j once, with PearsonCorr's bits, inside its tile.
  void Check() const {
    std::vector<int> seen(n_ * n_, 0);
    for (const auto& r : records_) {
      for (const std::string& f : r->faults) ADD_FAILURE() << f;
      if (r->open) ADD_FAILURE() << "a tile never finished";
      for (size_t k = 0; k < r->pairs.size(); ++k) {
        const uint64_t i = r->pairs[k] / n_, j = r->pairs[k] % n_;
        ++seen[r->pairs[k]];
        if (r->bits[k] != Bits(PearsonCorr(&genes_[i], &genes_[j])))
          ADD_FAILURE() << "pair " << i << " " << j << " has other bits";
      }
    }
    for (uint64_t i = 0; i < n_; ++i)
      for (uint64_t j = 0; j < n_; ++j)
        if (seen[i * n_ + j] != (i < j ? 1 : 0))
          ADD_FAILURE() << "pair " << i << " " << j << " seen " << seen[i * n_ + j] << " times";
  }

 private:
  struct Part : CorrTileSink {
    Record* out;
    uint64_t n, r0 = 0, r1 = 0;
    Part(Record* record, uint64_t genes) : out(record), n(genes) {}
    void Start(uint64_t first, uint64_t end) override {
      if (out->open) out->faults.push_back("a tile started inside another");
      r0 = first;
      r1 = end;
      out->open = true;
    }
    void Pairs(uint64_t i, uint64_t j0, uint64_t j1, const DValue* c) override {
      if (!out->open || i < r0 || i >= r1)
        out->faults.push_back("row " + std::to_string(i) + " outside its tile");
      if (j0 <= i || j1 > n || j0 >= j1)
        out->faults.push_back("a run out of range in row " + std::to_string(i));
      for (uint64_t j = j0; j < j1; ++j) {
        out->pairs.push_back(i * n + j);
        out->bits.push_back(Bits(c[j - j0]));
      }
    }
    void Finish(uint64_t first, uint64_t end) override {
      if (!out->open || first != r0 || end != r1)
        out->faults.push_back("a tile finished that did not start");
      out->open = false;
    }
  };

  const Gene* genes_;
  uint64_t n_;
  std::vector<std::unique_ptr<Record>> records_;
};

TEST(CorrSink, ReceivesEveryPairOnceFromTheTiledPool) {
  std::vector<unsigned> widths = testing_support::Widths();
  widths.insert(widths.begin(), 0u);
  const UValue n = 75;
  Gene* genes = testing_support::RandomGenes({n, 19, 0.1, true, 12u});
  for (unsigned width : widths)
    for (UValue threads : {1u, 7u, 64u})
      for (uint64_t tileRows : {uint64_t{0}, uint64_t{1}, uint64_t{6}, uint64_t{200}}) {
        SCOPED_TRACE(::testing::Message() << "width " << width << " threads " << threads
                                          << " tile rows " << tileRows);
        PairCensus census(genes, n);
        CorrRun run = CorrRun::For(genes, n, threads, 1, 0.5f);
        run.width = width;
        run.tileRows = tileRows;
        RunCorrPool(run, {&census});
        EXPECT_EQ(std::min<uint64_t>(threads, n), census.Workers());
        census.Check();
      }
  FreeGenes(genes);
}

TEST(CorrSink, ReceivesEveryPairOnceFromTheOneRowPool) {
  const UValue n = 40;
  Gene* genes = testing_support::RandomGenes({n, 13, 0.1, false, 3u});
  for (unsigned width : {0u, BestCorrWidth()})
    for (UValue threads : {1u, 7u, 64u}) {
      SCOPED_TRACE(::testing::Message() << "width " << width << " threads " << threads);
      PairCensus census(genes, n);
      CorrRun run = CorrRun::For(genes, n, threads, 1, 0.5f);
      run.width = width;
      RunCorrRowPool(run, {&census});
      census.Check();
    }
  FreeGenes(genes);
}

}  // namespace
}  // namespace vantor
