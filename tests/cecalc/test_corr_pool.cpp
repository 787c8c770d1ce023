// The correlation matrix on the thread pool: the same matrix and the same
// tally growth for every number of threads and every lane width, workers
// that fail to start, and the rows' links the pool gathers.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "corr_task.h"
#include "result_matrix.h"
#include "support/corr_pool_run.h"
#include "support/corr_widths.h"
#include "support/float_bits.h"
#include "support/gene_table.h"
#include "support/genes_fixture.h"
#include "support/row_links.h"
#include "vantor_libdata.h"
#include "vantor_links.h"
#include "vantor_memory.h"

using namespace vantor;
using namespace vantor::testing_support;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

const CValue kUntouched = -77;  // the caller's cells off the diagonal

// The result of one pool run: the matrix and both tallies, each tally with
// one entry past the genes that must stay as it was.
struct Result {
  std::vector<std::vector<CValue>> cells;
  std::vector<CValue> count;
  std::vector<DValue> weight;
  bool operator==(const Result& o) const {
    return cells == o.cells && count == o.count && weight == o.weight;
  }
};

CValue StartCount(UValue g) { return static_cast<CValue>(static_cast<uint8_t>(100 + 37 * g)); }
DValue StartWeight(UValue g) { return 0.5f * static_cast<float>(g) - 3.0f; }

Result Fresh(UValue n) {
  Result r;
  r.cells.assign(n, std::vector<CValue>(n, kUntouched));
  for (UValue i = 0; i < n; ++i) r.cells[i][i] = 1;
  for (UValue g = 0; g <= n; ++g) {
    r.count.push_back(StartCount(g));
    r.weight.push_back(StartWeight(g));
  }
  return r;
}

Result RunPool(UValue threads, const Genes& genes, int power, float threshold) {
  const UValue n = genes.size();
  Result r = Fresh(n);
  std::vector<CValue*> rows;
  for (auto& row : r.cells) rows.push_back(row.data());
  CalcCorrMatrixThreaded(threads, genes.get(), r.count.data(), r.weight.data(), n, power,
                         threshold, rows.data());
  return r;
}

// Cell of a rounded score: low 8 bits of the 32-bit integer, 0 for NaN or
// outside the 32-bit range.
CValue Cell(double r) {
  if (std::isnan(r) || r < -2147483648.0 || r > 2147483647.0) return 0;
  return static_cast<CValue>(static_cast<uint8_t>(static_cast<uint32_t>(static_cast<int32_t>(r))));
}

// The pool's rule, pair by pair on this thread: roundf upper cell; double pow
// and round lower cell, 1 where that gives 0; one more link count and 1.0 of
// weight per link; tallies grow from where they started.
Result Reference(const Genes& genes, int power, float threshold, UValue* links = nullptr) {
  const UValue n = genes.size();
  Result r = Fresh(n);
  const float cut =
      static_cast<float>(std::pow(static_cast<double>(threshold), 1.0 / static_cast<double>(power)));
  UValue total = 0;
  for (UValue i = 0; i < n; ++i) {
    for (UValue j = i + 1; j < n; ++j) {
      const float c = PearsonCorr(&genes.get()[i], &genes.get()[j]);
      r.cells[i][j] = Cell(std::roundf(c * 100.0f));
      if (!(std::fabs(c) > cut)) continue;
      const CValue soft = Cell(std::round(std::pow(static_cast<double>(c), power) * 100.0));
      r.cells[j][i] = soft != 0 ? soft : 1;
      for (UValue g : {i, j}) {
        r.count[g] = static_cast<CValue>(static_cast<uint8_t>(r.count[g] + 1));
        r.weight[g] += 1.0f;
      }
      ++total;
    }
  }
  if (links) *links = total;
  return r;
}

std::vector<std::vector<float>> RandomTable(UValue genes, UValue samples, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::uniform_int_distribution<int> percent(0, 99);
  std::vector<std::vector<float>> patterns(5, std::vector<float>(samples));
  for (auto& p : patterns)
    for (float& v : p) v = 10.0f * unit(rng);
  std::vector<std::vector<float>> t(genes, std::vector<float>(samples));
  for (UValue g = 0; g < genes; ++g) {
    const std::vector<float>& p = patterns[g % patterns.size()];
    const float scale = (g % 2 ? -1.0f : 1.0f) * (0.5f + static_cast<float>(g % 7));
    const float noise = 2.0f * static_cast<float>(g % 4);
    for (UValue k = 0; k < samples; ++k)
      t[g][k] = percent(rng) < 12 ? kNaN : scale * p[k] + noise * unit(rng) + 3.0f;
  }
  return t;
}

// ---------------------------------------------------------------- tables and settings

struct Table {
  const char* name;
  std::vector<std::vector<float>> values;
  std::vector<std::vector<int>> valid;
};

std::vector<Table> Tables() {
  std::vector<Table> t;
  t.push_back({"n0", {}, {}});
  t.push_back({"n1", {{1, 2, 3, 4}}, {}});
  t.push_back({"n2", {{1, 8, 2, 6, 0, 0, 9, 2}, {9, 2, 0, 1, 7, 7, 0, 6}}, {}});  // c = -0.75
  // c = 0.125 (0, 1), c = 1 (0, 2), a gene valid on two samples only and
  // constant there, a NaN flagged valid (NaN against everyone)
  t.push_back({"n5",
               {{1, 4, 6, 5, 6, 1, 7, 2},
                {0, 5, 3, 8, 3, 4, 3, 6},
                {3, 9, 13, 11, 13, 3, 15, 5},
                {5, 5, 1, 2, 3, 4, 5, 6},
                {7, 4, 3, 5, 3, 3, kNaN, 1}},
               {{1, 1, 1, 1, 1, 1, 1, 1},
                {1, 1, 1, 1, 1, 1, 1, 1},
                {1, 1, 1, 1, 1, 1, 1, 1},
                {1, 1, 0, 0, 0, 0, 0, 0},
                {1, 1, 1, 1, 1, 1, 1, 1}}});
  // with a constant gene and a gene without any valid value among them
  std::vector<std::vector<float>> random = RandomTable(60, 20, 20240611u);
  random[10].assign(20, 2.5f);
  random[20].assign(20, kNaN);
  t.push_back({"random60x20", random, {}});
  // every gene has 256 links: the counts come back to where they started
  t.push_back({"wrap257", std::vector<std::vector<float>>(257, {8, 6, 2, 9}), {}});
  return t;
}

struct Setting {
  int power;
  float threshold;
};

const Setting kSettings[] = {
    {1, 0.5f},     // plain
    {2, 0.25f},    // cut 0.5
    {3, 0.05f},    // odd power, negative soft values
    {6, 0.0001f},  // soft values that round to 0 still mark the link
    {-1, 10.0f},   // negative power: soft values above 100 wrap
    {1, -0.5f},    // every non-NaN pair links, c = 0 included
    {2, -0.5f},    // NaN cut, no link
};

class PoolMatrixTest : public ::testing::TestWithParam<std::tuple<size_t, size_t>> {};

TEST_P(PoolMatrixTest, SameMatrixAndTallyGrowthForEveryThreadCount) {
  const Table table = Tables()[std::get<0>(GetParam())];
  const Setting s = kSettings[std::get<1>(GetParam())];
  Genes genes(table.values, table.valid);
  const UValue n = genes.size();
  UValue links = 0;
  const Result expected = Reference(genes, s.power, s.threshold, &links);
  if (n >= 5 && !std::isnan(CorrCut(s.threshold, s.power))) {
    EXPECT_GT(links, 0u);  // the comparison is not between empty results
  }
  for (UValue threads : {1u, 2u, 3u, 7u, n + 1, n + 5}) {
    const Result got = RunPool(threads, genes, s.power, s.threshold);
    EXPECT_TRUE(got == expected) << table.name << " threads " << threads;
    // the entry past the genes is never written
    EXPECT_EQ(StartCount(n), got.count[n]);
    EXPECT_EQ(StartWeight(n), got.weight[n]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, PoolMatrixTest,
    ::testing::Combine(::testing::Range<size_t>(0, 6),
                       ::testing::Range<size_t>(0, sizeof kSettings / sizeof kSettings[0])),
    [](const ::testing::TestParamInfo<std::tuple<size_t, size_t>>& info) {
      return std::string(Tables()[std::get<0>(info.param)].name) + "_setting" +
             std::to_string(std::get<1>(info.param));
    });

TEST(PoolEdgeTest, NoGenesLeavesEverythingUntouched) {
  Genes none(std::vector<std::vector<float>>{});
  CValue count[1] = {42};
  DValue weight[1] = {4.5f};
  CValue cell = 9;
  CValue* rows[1] = {&cell};
  for (UValue threads : {0u, 1u, 4u}) {
    CalcCorrMatrixThreaded(threads, none.get(), count, weight, 0, 1, 0.5f, rows);
    EXPECT_EQ(42, count[0]);
    EXPECT_EQ(4.5f, weight[0]);
    EXPECT_EQ(9, cell);
  }
}

// The hand-worked pair of -0.75 at power 2 and threshold 0.25 (cut 0.5):
// upper -75, lower round(0.5625 * 100) = 56, and 1.0 per link in the weights.
TEST(PoolEdgeTest, WorkedPairAddsOnePerLink) {
  Genes genes({{1, 8, 2, 6, 0, 0, 9, 2}, {9, 2, 0, 1, 7, 7, 0, 6}});
  for (UValue threads : {1u, 2u, 5u}) {
    const Result got = RunPool(threads, genes, 2, 0.25f);
    EXPECT_EQ(-75, got.cells[0][1]);
    EXPECT_EQ(56, got.cells[1][0]);
    EXPECT_EQ(1, got.cells[0][0]);
    EXPECT_EQ(1, got.cells[1][1]);
    for (UValue g = 0; g < 2; ++g) {
      EXPECT_EQ(static_cast<CValue>(StartCount(g) + 1), got.count[g]);
      EXPECT_EQ(StartWeight(g) + 1.0f, got.weight[g]);
    }
  }
}

// ---------------------------------------------------------------- CorrRow

// A threshold whose cut, at `power`, is `cut` exactly.
float ThresholdOfCut(float cut, int power) {
  float t = static_cast<float>(std::pow(static_cast<double>(cut), static_cast<double>(power)));
  for (int step = 0; step < 256 && CorrCut(t, power) != cut; ++step)
    t = std::nextafter(t, CorrCut(t, power) < cut ? (power > 0 ? 1e30f : 0.0f)
                                                  : (power > 0 ? 0.0f : 1e30f));
  EXPECT_EQ(cut, CorrCut(t, power)) << "no threshold gives the cut " << cut;
  return t;
}

// One row computed directly: only the pairs of that row are written, with the
// pool's cell rules, and each link adds 1 and 1.0 to both genes' tallies.
TEST(PoolRowTest, RowWritesOnlyItsOwnPairs) {
  struct Case {
    const char* what;
    std::vector<float> x, y;
    int power;
    float cut;
    int upper;
    int lower;  // kUntouched when the pair is no link
  } cases[] = {
      {"c -0.75, power 2", {1, 8, 2, 6, 0, 0, 9, 2}, {9, 2, 0, 1, 7, 7, 0, 6}, 2, 0.5f, -75, 56},
      {"c 0.5 at the cut", {9, 5, 4, 2}, {7, 6, 9, 2}, 1, 0.5f, 50, kUntouched},
      {"c 0.125, roundf of 12.5", {1, 4, 6, 5, 6, 1, 7, 2}, {0, 5, 3, 8, 3, 4, 3, 6}, 1, 0.1f, 13, 13},
      {"c -0.125, soft -0.195 rounds to 0", {7, 4, 3, 5, 3, 3, 2, 1}, {4, 8, 4, 5, 6, 3, 3, 7}, 3,
       0.1f, -13, 1},
      {"c 0.3517, power 6, soft 0.189 rounds to 0", {4, 2, 0, 5, 5, 5, 2, 6},
       {6, 7, 8, 6, 9, 8, 1, 9}, 6, 0.2154434621334076f, 35, 1},
      {"c 0.39036, power -1, soft 256 wraps to 0", {8, 7, 9, 9, 4, 2, 1, 4},
       {3, 9, 3, 3, 3, 0, 3, 0}, -1, 0.1f, 39, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // genes 0 and 2 are x, gene 1 is y: row 1 holds the single pair (1, 2)
    Genes genes({c.x, c.y, c.x});
    std::vector<std::vector<CValue>> cells(3, std::vector<CValue>(3, kUntouched));
    CValue* rows[3] = {cells[0].data(), cells[1].data(), cells[2].data()};
    CValue count[3] = {10, 20, 30};
    DValue weight[3] = {1.5f, 2.5f, 3.5f};
    GuardedArray<CValue> countGuard = {PTHREAD_MUTEX_INITIALIZER, count};
    GuardedArray<DValue> weightGuard = {PTHREAD_MUTEX_INITIALIZER, weight};
    CorrTallySink tallies(count, weight, &countGuard.mutex, &weightGuard.mutex);
    CorrMatrixSink matrix(rows, false);
    CorrRun run = CorrRun::For(genes.get(), 3, 1, c.power, ThresholdOfCut(c.cut, c.power));
    run.width = 0;
    CorrPoolMemory memory;
    ASSERT_TRUE(memory.Take(1, run, 0, {&matrix, &tallies}));
    CorrTask task{};
    task.memory = &memory;
    task.part = 0;
    task.genes = genes.get();
    task.n = 3;
    task.linkCount = &countGuard;
    task.linkWeight = &weightGuard;
    task.power = c.power;
    task.cut = c.cut;
    task.matrix = rows;
    CorrRow(task, 1);
    const bool link = c.lower != kUntouched;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        int want = kUntouched;
        if (i == 1 && j == 2) want = c.upper;
        if (i == 2 && j == 1) want = c.lower;
        EXPECT_EQ(want, cells[i][j]) << i << "," << j;
      }
    EXPECT_EQ(10, count[0]);
    EXPECT_EQ(20 + link, count[1]);
    EXPECT_EQ(30 + link, count[2]);
    EXPECT_EQ(1.5f, weight[0]);
    EXPECT_EQ(link ? 3.5f : 2.5f, weight[1]);
    EXPECT_EQ(link ? 4.5f : 3.5f, weight[2]);
    // the last row has no pairs
    CorrRow(task, 2);
    EXPECT_EQ(kUntouched, cells[2][0]);
    EXPECT_EQ(kUntouched, cells[0][2]);
    pthread_mutex_destroy(&countGuard.mutex);
    pthread_mutex_destroy(&weightGuard.mutex);
  }
}

// ---------------------------------------------------------------- thread creation

int g_createCalls = 0;
int g_createFailures = 0;
enum class Fail { None, EverySecond, All, First };
Fail g_policy = Fail::None;

int FlakyCreate(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  const int call = g_createCalls++;
  bool fail = false;
  switch (g_policy) {
    case Fail::None: fail = false; break;
    case Fail::EverySecond: fail = call % 2 == 1; break;
    case Fail::All: fail = true; break;
    case Fail::First: fail = call == 0; break;
  }
  if (fail) {
    ++g_createFailures;
    return EAGAIN;
  }
  return pthread_create(thread, attr, start, arg);
}

class PoolThreadCreateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = corrThreadCreate;
    corrThreadCreate = FlakyCreate;
    g_createCalls = 0;
    g_createFailures = 0;
  }
  void TearDown() override { corrThreadCreate = saved_; }

 private:
  ThreadCreateFn saved_;
};

TEST_F(PoolThreadCreateTest, WorkersThatFailToStartChangeNothing) {
  Genes genes(RandomTable(40, 12, 7u));
  const UValue n = genes.size();
  UValue links = 0;
  const Result expected = Reference(genes, 1, 0.5f, &links);
  ASSERT_GT(links, 0u);
  for (Fail policy : {Fail::None, Fail::EverySecond, Fail::First, Fail::All}) {
    for (UValue threads : {1u, 2u, 3u, 7u, n + 10}) {
      g_policy = policy;
      g_createCalls = 0;
      g_createFailures = 0;
      const Result got = RunPool(threads, genes, 1, 0.5f);
      const UValue workers = threads < n ? threads : n;
      EXPECT_TRUE(got == expected) << "policy " << static_cast<int>(policy) << " threads " << threads;
      EXPECT_EQ(static_cast<int>(workers), g_createCalls) << "threads " << threads;
      int failures = 0;
      if (policy == Fail::All) failures = g_createCalls;
      if (policy == Fail::EverySecond) failures = g_createCalls / 2;
      if (policy == Fail::First) failures = 1;
      EXPECT_EQ(failures, g_createFailures);
    }
  }
}

TEST_F(PoolThreadCreateTest, ZeroThreadsWithGenesWorkAsOne) {
  Genes genes(RandomTable(12, 9, 99u));
  g_policy = Fail::None;
  const Result expected = Reference(genes, 2, 0.25f);
  const Result got = RunPool(0, genes, 2, 0.25f);
  EXPECT_TRUE(got == expected);
  EXPECT_EQ(1, g_createCalls);
  // and with that single worker failing, the calling thread does the work
  g_policy = Fail::All;
  g_createCalls = 0;
  EXPECT_TRUE(RunPool(0, genes, 2, 0.25f) == expected);
  EXPECT_EQ(1, g_createCalls);
}

uint64_t g_memoryLeft = 0;
uint64_t SmallMachine() { return g_memoryLeft; }

// Links that outgrow the memory the machine had when the pool started end
// it with std::bad_alloc on the calling thread, whether the rows run on
// workers or on the caller, and what was kept can be released; with room
// enough the same pool keeps every link.
TEST_F(PoolThreadCreateTest, LinksBeyondTheMemoryLeftEndThePool) {
  Genes genes(RandomTable(300, 12, 5u));
  const UValue n = genes.size();
  const MemoryLeftFn saved = memoryLeftSource;
  memoryLeftSource = SmallMachine;
  for (Fail policy : {Fail::None, Fail::All}) {
    for (UValue threads : {1u, 3u}) {
      for (uint64_t left : {uint64_t{8} << 10, uint64_t{64} << 20}) {
        SCOPED_TRACE(::testing::Message() << "policy " << static_cast<int>(policy) << " threads "
                                          << threads << " left " << left);
        g_policy = policy;
        g_memoryLeft = left;
        // threshold 0: nearly every pair links, about 50 KB of links in all
        RowLinks* rows = new RowLinks[n]();
        bool threw = false;
        try {
          PoolAtWidth(0, threads, genes.get(), nullptr, nullptr, n, 1, 0.0f, nullptr, rows);
        } catch (const std::bad_alloc&) {
          threw = true;
        }
        EXPECT_EQ(left < (uint64_t{1} << 20), threw);
        uint64_t links = 0;
        for (UValue r = 0; r < n; ++r) links += rows[r].count;
        if (!threw) {
          EXPECT_GT(links, uint64_t{n} * (n - 1) / 2 * 9 / 10);
        }
        FreeRowLinks(rows, n);
      }
    }
  }
  memoryLeftSource = saved;
}

// A row source that runs out of memory (as cecalc-mpi's does when it packs
// a finished row) ends the pool the same way: every worker stopped and
// joined, then std::bad_alloc on the calling thread.
struct FailingRows : CorrRowSource {
  uint64_t n, next = 0, finished = 0, failAt;
  bool inNext;
  FailingRows(uint64_t rows, uint64_t at, bool next) : n(rows), failAt(at), inNext(next) {}
  bool Next(uint64_t& row) override {
    if (inNext && this->next == failAt) throw std::bad_alloc();
    if (this->next >= n) return false;
    row = this->next++;
    return true;
  }
  void Finished(uint64_t) override {
    if (!inNext && ++finished == failAt) throw std::bad_alloc();
  }
};

TEST_F(PoolThreadCreateTest, RowSourceOutOfMemoryEndsThePool) {
  Genes genes(RandomTable(60, 10, 11u));
  const UValue n = genes.size();
  for (Fail policy : {Fail::None, Fail::All}) {
    for (bool inNext : {false, true}) {
      for (uint64_t at : {uint64_t{1}, uint64_t{5}, uint64_t{40}}) {
        g_policy = policy;
        FailingRows source(n, at, inNext);
        RowLinks* rows = new RowLinks[n]();
        CorrRun run = CorrRun::For(genes.get(), n, 4, 1, 0.1f);
        run.width = 0;
        CorrLinksSink links(rows);
        EXPECT_THROW(RunCorrPool(run, source, {&links}), std::bad_alloc)
            << "policy " << static_cast<int>(policy) << " in Next " << inNext << " at " << at;
        FreeRowLinks(rows, n);
      }
    }
  }
}

}  // namespace

// ---------------------------------------------------------------- lane widths

TEST(FastCorrTest, PoolMatrixAndTalliesMatchTheLiteralPool) {
  struct Rule {
    int power;
    DValue threshold;
  } rules[] = {{1, 0.5f}, {2, 0.25f}, {6, 0.0001f}, {-1, 0.9f}, {1, -1.0f}};
  uint32_t seed = 500;
  for (UValue n : {0u, 1u, 3u, 17u, 40u}) {
    for (double miss : {0.0, 0.1}) {
      TableShape shape = {n, 33, miss, true, seed++};
      Gene* genes = RandomGenes(shape);
      for (const Rule& rule : rules) {
        CValue** want = NewMatrix(n);
        std::vector<CValue> wantCount(n, 3);
        std::vector<DValue> wantWeight(n, 0.5f);
        PoolAtWidth(0, 1, genes, wantCount.data(), wantWeight.data(), n, rule.power,
                             rule.threshold, want);
        for (unsigned W : Widths()) {
          CValue** got = NewMatrix(n);
          std::vector<CValue> gotCount(n, 3);
          std::vector<DValue> gotWeight(n, 0.5f);
          PoolAtWidth(W, 3, genes, gotCount.data(), gotWeight.data(), n, rule.power,
                               rule.threshold, got);
          EXPECT_TRUE(SameMatrix(want, got, n)) << "W " << W << " n " << n;
          EXPECT_EQ(wantCount, gotCount);
          for (UValue g = 0; g < n; ++g) EXPECT_EQ(Bits(wantWeight[g]), Bits(gotWeight[g]));
          DeleteMatrix(got, n);
        }
        DeleteMatrix(want, n);
      }
      FreeGenes(genes);
    }
  }
}

TEST(FastCorrTest, PoolOverSeveralGroupsMatchesTheLiteralPool) {
  // several groups at every width, complete blocks and blocks with a gap side by side
  const UValue n = 300;
  for (int pattern = 0; pattern < 2; ++pattern) {
    TableShape shape = {n, 33, 0.0, false, 600u + pattern};
    Gene* genes = RandomGenes(shape);
    if (pattern == 1) KnockOut(genes, n, 11, 17);
    CValue** want = NewMatrix(n);
    std::vector<CValue> wantCount(n, 0);
    std::vector<DValue> wantWeight(n, 0.0f);
    PoolAtWidth(0, 1, genes, wantCount.data(), wantWeight.data(), n, 2, 0.25f, want);
    for (unsigned W : Widths()) {
      CValue** got = NewMatrix(n);
      std::vector<CValue> gotCount(n, 0);
      std::vector<DValue> gotWeight(n, 0.0f);
      PoolAtWidth(W, 3, genes, gotCount.data(), gotWeight.data(), n, 2, 0.25f, got);
      EXPECT_TRUE(SameMatrix(want, got, n)) << "W " << W << " pattern " << pattern;
      EXPECT_EQ(wantCount, gotCount);
      EXPECT_EQ(std::memcmp(wantWeight.data(), gotWeight.data(), n * sizeof(DValue)), 0);
      DeleteMatrix(got, n);
    }
    DeleteMatrix(want, n);
    FreeGenes(genes);
  }
}

// ---------------------------------------------------------------- the rows' links

namespace {

struct PoolCase {
  UValue n, K;
  double missing;
  bool specials;
  int power;
  float threshold;
};

const PoolCase kPoolCases[] = {
    {0, 4, 0.0, false, 1, 0.5f},     {1, 4, 0.0, false, 1, 0.5f},
    {2, 3, 0.0, false, 1, 0.0f},     {17, 9, 0.1, true, 1, 0.5f},
    {33, 16, 0.0, false, 2, 0.25f},  {64, 17, 0.05, true, -1, 10.0f},
    {129, 33, 0.0, true, 3, 0.05f},  {200, 8, 0.2, false, 1, 0.95f},
    {70, 12, 0.0, false, 1, 1.0f},   {90, 7, 0.05, true, 1, -0.5f},
    {300, 5, 0.0, false, 1, 0.0f},  // every pair a link
};

}  // namespace

// A pool run with outputs: the same matrix and tallies as without, the
// diagonal written by the workers, and exactly the matrix's links per row;
// and without a matrix, the same links and tallies.
TEST(LinkRowsPoolTest, RowLinksAreTheMatrixLinks) {
  for (const PoolCase& c : kPoolCases) {
    TableShape shape = {c.n, c.K, c.missing, c.specials, 1000 + c.n};
    Gene* genes = RandomGenes(shape);
    for (unsigned width : {0u, 4u, 8u, 16u}) {
      CValue** expected = NewResultMatrix(c.n);
      std::vector<CValue> count0(c.n + 1, 0), count1(c.n + 1, 0);
      std::vector<DValue> weight0(c.n + 1, 0), weight1(c.n + 1, 0);
      PoolAtWidth(width, 3, genes, count0.data(), weight0.data(), c.n, c.power,
                           c.threshold, expected);
      std::vector<uint8_t> linked;
      RowLinks* want = new RowLinks[c.n]();
      LinksOfMatrix(expected, c.n, want, linked);
      for (UValue threads : {1u, 2u, 7u, 64u}) {
        SCOPED_TRACE(::testing::Message() << "n " << c.n << " K " << c.K << " width " << width
                                          << " threads " << threads);
        CValue** got = NewZeroMatrix(c.n);
        RowLinks* rows = new RowLinks[c.n]();
        std::fill(count1.begin(), count1.end(), 0);
        std::fill(weight1.begin(), weight1.end(), 0.0f);
        PoolAtWidth(width, threads, genes, count1.data(), weight1.data(), c.n, c.power, c.threshold,
                got, rows, true);
        std::vector<uint8_t> flags(c.n);
        MarkLinkedGenes(rows, c.n, flags.data());
        EXPECT_TRUE(SameMatrix(expected, got, c.n));
        EXPECT_EQ(count0, count1);
        EXPECT_EQ(0, std::memcmp(weight0.data(), weight1.data(), weight0.size() * 4));
        for (UValue r = 0; r < c.n; ++r) {
          ASSERT_EQ(want[r].count, rows[r].count) << "row " << r;
          EXPECT_EQ(want[r].bits == nullptr, rows[r].bits == nullptr) << "row " << r;
          EXPECT_TRUE(Listed(want[r], r) == Listed(rows[r], r)) << "row " << r;
          EXPECT_EQ(linked[r], flags[r]) << "gene " << r;
        }
        // without a matrix: the same links, flags and tallies
        RowLinks* bare = new RowLinks[c.n]();
        std::fill(count1.begin(), count1.end(), 0);
        std::fill(weight1.begin(), weight1.end(), 0.0f);
        PoolAtWidth(width, threads, genes, count1.data(), weight1.data(), c.n, c.power, c.threshold,
                nullptr, bare, true);
        std::vector<uint8_t> bareFlags(c.n);
        MarkLinkedGenes(bare, c.n, bareFlags.data());
        EXPECT_EQ(count0, count1);
        EXPECT_EQ(0, std::memcmp(weight0.data(), weight1.data(), weight0.size() * 4));
        for (UValue r = 0; r < c.n; ++r) {
          EXPECT_TRUE(Listed(want[r], r) == Listed(bare[r], r)) << "row " << r;
          EXPECT_EQ(linked[r], bareFlags[r]) << "gene " << r;
        }
        FreeRowLinks(bare, c.n);
        FreeRowLinks(rows, c.n);
        FreeResultMatrix(got, c.n);
      }
      FreeRowLinks(want, c.n);
      FreeResultMatrix(expected, c.n);
    }
    FreeGenes(genes);
  }
}
