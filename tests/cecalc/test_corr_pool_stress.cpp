// The correlation pool under stress: 1 to 64 threads on 1 to 300 genes of
// random tables (missing values, constant genes, bin edges, infinities, NaN
// flagged valid), repeated, always byte for byte the 1-thread matrix and
// tallies; and thread creation failing at random positions.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "corr_task.h"
#include "support/corr_pool_run.h"
#include "support/gene_table.h"
#include "vantor_libdata.h"

using namespace vantor;
using vantor::testing_support::PoolAtWidth;
using vantor::testing_support::RandomGenes;
using vantor::testing_support::TableShape;

namespace {

// Both ends and the values around them, around the SIMD block widths (4, 8,
// 16 lanes) and around the thread counts below.
const UValue kGeneCounts[] = {1,  2,  3,  4,  5,  7,  8,  9,   15,  16,  17,  31,  32, 33,
                              63, 64, 65, 66, 100, 127, 128, 129, 255, 256, 257, 298, 299, 300};
const UValue kThreadCounts[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64};

// One setting per repetition: every repetition is a fresh table.
struct Setting {
  int power;
  float threshold;
};
const Setting kSettings[] = {
    {1, 0.5f},    // many links
    {2, 0.25f},   // cut 0.5
    {3, 0.05f},   // odd power, negative soft values
    {-1, 10.0f},  // negative power: soft values past 100 wrap
};

const CValue kUntouched = -77;  // the caller's cells off the diagonal

// A pool run's whole result: the matrix, then both tallies, each with one
// entry past the genes that must keep its starting value.
class PoolRun {
 public:
  explicit PoolRun(UValue n) : n_(n), cells_(static_cast<size_t>(n) * n, kUntouched), rows_(n) {
    for (UValue i = 0; i < n; ++i) {
      rows_[i] = &cells_[static_cast<size_t>(i) * n];
      rows_[i][i] = 1;
    }
    // non-zero starts: the pool adds to what it finds; 3e7 + 1 rounds back
    for (UValue g = 0; g <= n; ++g) {
      count_.push_back(static_cast<CValue>(static_cast<uint8_t>(200 + 37 * g)));
      weight_.push_back(g % 5 == 4 ? 3e7f : 0.25f * static_cast<float>(g) - 7.5f);
    }
  }

  void Compute(UValue threads, const Gene* genes, const Setting& s) {
    CalcCorrMatrixThreaded(threads, genes, count_.data(), weight_.data(), n_, s.power,
                           s.threshold, rows_.data());
  }
  void ComputeReference(const Gene* genes, const Setting& s) {
    PoolAtWidth(0, 1, genes, count_.data(), weight_.data(), n_, s.power, s.threshold,
                         rows_.data());
  }

  bool SameBytes(const PoolRun& o) const {
    return n_ == o.n_ && cells_ == o.cells_ &&
           std::memcmp(count_.data(), o.count_.data(), count_.size() * sizeof(CValue)) == 0 &&
           std::memcmp(weight_.data(), o.weight_.data(), weight_.size() * sizeof(DValue)) == 0;
  }
  // Links made, from the growth of the weights that start at small values.
  UValue Links() const {
    double total = 0;
    for (UValue g = 0; g < n_; ++g)
      if (g % 5 != 4) total += weight_[g] - (0.25 * g - 7.5);
    return static_cast<UValue>(total);
  }

 private:
  UValue n_;
  std::vector<CValue> cells_;
  std::vector<CValue*> rows_;
  std::vector<CValue> count_;
  std::vector<DValue> weight_;
};

TableShape Shape(UValue n, size_t repetition) {
  // with one column missing whole, 4 samples leave at most 3 per pair
  static const UValue kSamples[] = {4, 8, 13, 21, 37};
  const UValue K = kSamples[(n + repetition) % (sizeof kSamples / sizeof kSamples[0])];
  const double missing = 0.05 + 0.1 * static_cast<double>(repetition % 3);
  return TableShape{n, K, missing, true, 7919u * n + 104729u * static_cast<uint32_t>(repetition)};
}

class PoolStressTest : public ::testing::TestWithParam<UValue> {};

TEST_P(PoolStressTest, EveryThreadCountGivesTheOneThreadResult) {
  const UValue n = GetParam();
  UValue links = 0;
  for (size_t rep = 0; rep < sizeof kSettings / sizeof kSettings[0]; ++rep) {
    const Setting& s = kSettings[rep];
    const TableShape shape = Shape(n, rep);
    Gene* genes = RandomGenes(shape);
    PoolRun one(n);
    one.Compute(1, genes, s);
    // the one-thread run itself is the per-pair reference loop's result
    PoolRun reference(n);
    reference.ComputeReference(genes, s);
    EXPECT_TRUE(one.SameBytes(reference)) << "n " << n << " K " << shape.K << " rep " << rep;
    links += one.Links();
    for (UValue threads : kThreadCounts) {
      PoolRun got(n);
      got.Compute(threads, genes, s);
      EXPECT_TRUE(got.SameBytes(one))
          << "n " << n << " K " << shape.K << " rep " << rep << " threads " << threads;
    }
    FreeGenes(genes);
  }
  // the comparisons are not between empty results
  if (n >= 5) {
    EXPECT_GT(links, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Sweep, PoolStressTest, ::testing::ValuesIn(kGeneCounts),
                         [](const ::testing::TestParamInfo<UValue>& info) {
                           return "n" + std::to_string(info.param);
                         });

// ---------------------------------------------------------------- thread creation

// Fails each creation with the probability of the run; the dispatcher alone
// calls it, so its state needs no lock.
std::mt19937 g_createRng;
double g_failRate = 0;
int g_createCalls = 0;
int g_createFailures = 0;

int RandomlyFailingCreate(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                          void* arg) {
  ++g_createCalls;
  if (std::uniform_real_distribution<double>(0.0, 1.0)(g_createRng) < g_failRate) {
    ++g_createFailures;
    return EAGAIN;
  }
  return pthread_create(thread, attr, start, arg);
}

class PoolStressCreateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = corrThreadCreate;
    corrThreadCreate = RandomlyFailingCreate;
    g_createRng.seed(20240612u);
  }
  void TearDown() override { corrThreadCreate = saved_; }

  ThreadCreateFn saved_ = nullptr;
};

TEST_F(PoolStressCreateTest, WorkersFailingToStartAtRandomPositionsChangeNothing) {
  const UValue geneCounts[] = {1, 2, 5, 17, 64, 65, 129, 300};
  const double failRates[] = {0.1, 0.5, 0.9, 1.0};
  int failures = 0;
  int calls = 0;
  for (UValue n : geneCounts) {
    const Setting& s = kSettings[n % 2];
    Gene* genes = RandomGenes(Shape(n, 1));
    corrThreadCreate = saved_;
    PoolRun expected(n);
    expected.Compute(1, genes, s);
    corrThreadCreate = RandomlyFailingCreate;
    for (double rate : failRates) {
      for (UValue threads : {1u, 2u, 3u, 8u, 17u, 33u, 64u}) {
        for (int rep = 0; rep < 2; ++rep) {
          g_failRate = rate;
          g_createCalls = 0;
          g_createFailures = 0;
          PoolRun got(n);
          got.Compute(threads, genes, s);
          EXPECT_TRUE(got.SameBytes(expected))
              << "n " << n << " rate " << rate << " threads " << threads;
          // one creation per worker, failed or not; never a second try
          EXPECT_EQ(static_cast<int>(threads < n ? threads : n), g_createCalls)
              << "n " << n << " threads " << threads;
          if (rate == 1.0) {
            EXPECT_EQ(g_createCalls, g_createFailures);
          }
          failures += g_createFailures;
          calls += g_createCalls;
        }
      }
    }
    FreeGenes(genes);
  }
  // failures did happen, and not always
  EXPECT_GT(failures, 0);
  EXPECT_LT(failures, calls);
}

}  // namespace
