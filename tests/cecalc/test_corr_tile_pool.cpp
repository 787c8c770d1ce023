// The tiled pool (RunCorrPool) against the one-row pool: the same links,
// tallies, matrix and correlations, byte for byte, for every tile height,
// thread count and lane width; tile hand-out by the row sources; and the
// tiled pool's behaviour when threads fail to start or memory runs out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "corr_task.h"
#include "result_matrix.h"
#include "support/corr_widths.h"
#include "support/gene_table.h"
#include "vantor_libdata.h"
#include "vantor_links.h"
#include "vantor_memory.h"

using namespace vantor;
using namespace vantor::testing_support;

namespace {

// Every output of one pool run; tallies start at non-zero values, and the
// matrix off the diagonal at a value no cell takes by chance often.
struct Outputs {
  UValue n;
  bool cells;  // matrix and correlations kept
  std::vector<CValue> count;
  std::vector<DValue> weight;
  CValue** matrix = nullptr;
  std::vector<DValue> values;
  RowLinks* rows;

  Outputs(UValue genes, bool withCells)
      : n(genes), cells(withCells), rows(new RowLinks[genes + 1]()) {
    for (UValue g = 0; g < n; ++g) {
      count.push_back(static_cast<CValue>(static_cast<uint8_t>(190 + 31 * g)));
      weight.push_back(g % 3 == 2 ? 3e7f : 0.5f * static_cast<float>(g));
    }
    if (!cells) return;
    matrix = NewZeroMatrix(n);
    for (UValue i = 0; i < n; ++i)
      for (UValue j = 0; j < n; ++j) matrix[i][j] = -77;
    values.assign(static_cast<size_t>(n) * n, -2.0f);
  }
  ~Outputs() {
    FreeRowLinks(rows, n);
    if (matrix != nullptr) FreeResultMatrix(matrix, n);
  }
  uint64_t Links() const {
    uint64_t links = 0;
    for (UValue r = 0; r < n; ++r) links += rows[r].count;
    return links;
  }
};

// The sinks of every output that `o` keeps.
struct SinksOf {
  CorrTallySink tallies;
  CorrLinksSink links;
  CorrMatrixSink cells;
  CorrValuesSink values;
  CorrSinks list;
  explicit SinksOf(Outputs& o)
      : tallies(o.count.data(), o.weight.data()),
        links(o.rows),
        cells(o.matrix, true),
        values(o.values.data()),
        list{&tallies, &links} {
    if (!o.cells) return;
    list.push_back(&cells);
    list.push_back(&values);
  }
};

bool SameRow(const RowLinks& a, const RowLinks& b, uint64_t pairs) {
  if (a.count != b.count || (a.bits == nullptr) != (b.bits == nullptr)) return false;
  if (a.count == 0) return true;
  if (a.bits != nullptr)
    return std::memcmp(a.scores, b.scores, pairs) == 0 &&
           std::memcmp(a.bits, b.bits, (pairs + 63) / 64 * 8) == 0;
  return std::memcmp(a.columns, b.columns, a.count * sizeof(UValue)) == 0 &&
         std::memcmp(a.scores, b.scores, a.count) == 0;
}

// Where `got` differs from `want` ("" when nowhere); cells are compared only
// when both kept them.
std::string Difference(const Outputs& want, const Outputs& got) {
  const UValue n = want.n;
  if (want.count != got.count) return "link counts";
  if (std::memcmp(want.weight.data(), got.weight.data(), n * sizeof(DValue)) != 0)
    return "link weights";
  for (UValue r = 0; r < n; ++r)
    if (!SameRow(want.rows[r], got.rows[r], n - 1 - r)) return "links of row " + std::to_string(r);
  if (!want.cells || !got.cells) return "";
  for (UValue i = 0; i < n; ++i)
    if (std::memcmp(want.matrix[i], got.matrix[i], n) != 0)
      return "matrix row " + std::to_string(i);
  if (std::memcmp(want.values.data(), got.values.data(), want.values.size() * sizeof(DValue)) != 0)
    return "correlations";
  return "";
}

CorrRun RunOf(const Gene* genes, UValue n, unsigned width, UValue threads, int power,
              float threshold, uint64_t tileRows) {
  CorrRun run = CorrRun::For(genes, n, threads, power, threshold);
  run.width = width;
  run.tileRows = tileRows;
  return run;
}

struct TileCase {
  UValue n, K;
  double missing;
  bool specials;
  int power;
  float threshold;
};

// gene counts on both sides of tile heights and of the 4, 8 and 16 lanes
const TileCase kTileCases[] = {
    {1, 5, 0.0, false, 1, 0.5f},    {2, 3, 0.0, false, 1, 0.0f},
    {31, 16, 0.0, false, 1, 0.0f},  {33, 17, 0.05, true, 2, 0.5f},
    {65, 33, 0.5, false, -1, 1.2f}, {97, 128, 0.05, false, 3, 0.5f},
    {130, 7, 0.0, true, 1, 1.0f},   {257, 9, 0.05, false, 1, 0.95f},
    {66, 12, 0.5, true, 2, 0.0f},   {129, 6, 0.0, false, -1, 10.0f},
};

class TilePoolTest : public ::testing::TestWithParam<size_t> {};

// The reference is the one-row pool with PearsonCorr for every pair on one
// thread; the tiled pool gives its bytes at every width, thread count and
// tile height, with every output kept and with the links alone.
TEST_P(TilePoolTest, SameBytesAsTheOneRowPool) {
  const TileCase& c = kTileCases[GetParam()];
  Gene* genes = RandomGenes({c.n, c.K, c.missing, c.specials, 4242u + c.n});
  Outputs want(c.n, true);
  AllCorrRows all(c.n);
  RunCorrRowPool(RunOf(genes, c.n, 0, 1, c.power, c.threshold, 0), all, SinksOf(want).list);
  if (c.n >= 30) {
    EXPECT_GT(want.Links(), 0u);  // the comparisons are not between empty results
  }
  std::vector<unsigned> widths = Widths();
  widths.insert(widths.begin(), 0u);
  for (unsigned width : widths) {
    // the one-row pool at this width is the same too
    Outputs oneRow(c.n, true);
    AllCorrRows rows(c.n);
    RunCorrRowPool(RunOf(genes, c.n, width, 3, c.power, c.threshold, 0), rows, SinksOf(oneRow).list);
    EXPECT_EQ("", Difference(want, oneRow)) << "one-row pool, width " << width;
    for (UValue threads : {1u, 2u, 7u, 64u}) {
      for (uint64_t tileRows :
           {uint64_t{0}, uint64_t{1}, uint64_t{3}, uint64_t{32}, uint64_t{33}, uint64_t{c.n}}) {
        for (bool cells : {true, false}) {
          if (!cells && tileRows != 0 && tileRows != 3) continue;  // the links alone: a few heights
          SCOPED_TRACE(::testing::Message() << "width " << width << " threads " << threads
                                            << " tile rows " << tileRows << " cells " << cells);
          Outputs got(c.n, cells);
          AllCorrRows tiles(c.n);
          RunCorrPool(RunOf(genes, c.n, width, threads, c.power, c.threshold, tileRows), tiles,
                      SinksOf(got).list);
          EXPECT_EQ("", Difference(want, got));
          EXPECT_EQ(uint64_t{c.n} * (c.n - (c.n > 0)) / 2,
                    tiles.pairsOut);  // every pair went out once
        }
      }
    }
  }
  FreeGenes(genes);
}

INSTANTIATE_TEST_SUITE_P(Tables, TilePoolTest,
                         ::testing::Range<size_t>(0, sizeof kTileCases / sizeof kTileCases[0]),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           const TileCase& c = kTileCases[info.param];
                           return "n" + std::to_string(c.n) + "_K" + std::to_string(c.K) + "_case" +
                                  std::to_string(info.param);
                         });

// ---------------------------------------------------------------- row sources

// Rows in a fixed order, through Next only; each finished row counted.
struct ListedRows : CorrRowSource {
  std::vector<uint64_t> order;
  size_t at = 0;
  std::vector<int> finished;
  ListedRows(std::vector<uint64_t> rows, uint64_t n) : order(std::move(rows)), finished(n, 0) {}
  bool Next(uint64_t& row) override {
    if (at == order.size()) return false;
    row = order[at++];
    return true;
  }
  void Finished(uint64_t row) override { ++finished[row]; }
};

// A source with Next alone gives its consecutive rows as tiles of at most
// the wanted height, and a row that breaks a run starts the next tile.
TEST(TileSourceTest, TilesOfNextAreItsConsecutiveRows) {
  struct Case {
    std::vector<uint64_t> rows;
    uint64_t wanted;
    std::vector<std::pair<uint64_t, uint64_t>> tiles;
  } cases[] = {
      {{}, 4, {}},
      {{0, 1, 2, 3, 4}, 2, {{0, 2}, {2, 2}, {4, 1}}},
      {{0, 1, 2, 5, 6, 9}, 3, {{0, 3}, {5, 2}, {9, 1}}},
      {{7, 3, 4, 5, 6, 0}, 8, {{7, 1}, {3, 4}, {0, 1}}},
      {{2, 1, 0}, 5, {{2, 1}, {1, 1}, {0, 1}}},
      {{0, 1, 2}, 1, {{0, 1}, {1, 1}, {2, 1}}},
  };
  for (const Case& c : cases) {
    ListedRows source(c.rows, 10);
    std::vector<std::pair<uint64_t, uint64_t>> tiles;
    for (uint64_t first, count; source.NextTile(first, count, c.wanted);)
      tiles.emplace_back(first, count);
    EXPECT_EQ(c.tiles, tiles) << "wanted " << c.wanted;
  }
}

// AllCorrRows hands out rows 0 .. n-1 in tiles of the wanted height, the
// last one shorter, and counts the pairs handed out.
TEST(TileSourceTest, AllRowsInTilesOfTheWantedHeight) {
  for (uint64_t n : {0u, 1u, 5u, 64u, 65u}) {
    for (uint64_t wanted : {1u, 4u, 64u, 100u}) {
      AllCorrRows all(n);
      uint64_t expect = 0;
      for (uint64_t first, count; all.NextTile(first, count, wanted); expect += count) {
        EXPECT_EQ(expect, first);
        EXPECT_EQ(std::min(wanted, n - first), count);
      }
      EXPECT_EQ(n, expect);
      EXPECT_EQ(n * (n - (n > 0)) / 2, all.pairsOut);
    }
  }
}

// The pool over a scattered order of rows: every row computed and finished
// once, the same bytes as in order.
TEST(TileSourceTest, ScatteredRowsGiveTheSameBytes) {
  const UValue n = 90;
  Gene* genes = RandomGenes({n, 11, 0.05, true, 77u});
  Outputs want(n, true);
  AllCorrRows all(n);
  RunCorrRowPool(RunOf(genes, n, 0, 1, 1, 0.5f, 0), all, SinksOf(want).list);
  std::vector<uint64_t> order;
  for (uint64_t r = 0; r < n; r += 2) order.push_back(r);
  for (uint64_t r = n - 1; r < n; r -= 2) order.push_back(r);
  for (UValue threads : {1u, 3u, 8u}) {
    ListedRows source(order, n);
    Outputs got(n, true);
    RunCorrPool(RunOf(genes, n, Widths().back(), threads, 1, 0.5f, 0), source, SinksOf(got).list);
    EXPECT_EQ("", Difference(want, got)) << "threads " << threads;
    EXPECT_EQ(std::vector<int>(n, 1), source.finished) << "threads " << threads;
  }
  FreeGenes(genes);
}

// The guided heights over a large table: every row once, no tile above the
// cap or a quarter of one worker's share of the pairs left (short tiles
// aside), and the last tiles small, so that no worker is left with a long
// tile at the end.
TEST(TileHeightTest, GuidedTilesShrinkTowardsTheEnd) {
  for (uint64_t n : {12000u, 850000u}) {
    for (uint64_t workers : {1u, 15u, 64u}) {
      const uint64_t most = 32;
      std::vector<uint64_t> pairs;
      for (uint64_t next = 0; next < n;) {
        const uint64_t h = CorrTileHeight(n, next, workers, most);
        ASSERT_GE(h, 1u);
        ASSERT_LE(h, n - next);
        const uint64_t left = n - next;
        const uint64_t tile = h * (left - 1) - h * (h - 1) / 2;
        // within a row of the larger of a few thousand pairs and the share
        const uint64_t share = std::max<uint64_t>(4096, left * (left - 1) / 2 / (4 * workers));
        EXPECT_LE(tile, share + left) << "next " << next;
        if (h > most) {
          EXPECT_LE(tile, uint64_t{4096} + left) << "next " << next;  // short rows only
        }
        pairs.push_back(tile);
        next += h;
      }
      const uint64_t total = n * (n - 1) / 2;
      uint64_t sum = 0;
      for (uint64_t p : pairs) sum += p;
      EXPECT_EQ(total, sum);
      // the last 2 tiles per worker: under 1% of the pairs
      uint64_t tail = 0;
      for (size_t k = pairs.size() > 2 * workers ? pairs.size() - 2 * workers : 0; k < pairs.size();
           ++k)
        tail += pairs[k];
      EXPECT_LT(tail, total / 100) << "n " << n << " workers " << workers;
    }
  }
}

// ---------------------------------------------------------------- threads and memory

int g_calls = 0;
int g_failEvery = 0;  // 0: none fails; k: every k-th creation fails; 1: all

int FailingCreate(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  ++g_calls;
  if (g_failEvery > 0 && g_calls % g_failEvery == 0) return EAGAIN;
  return pthread_create(thread, attr, start, arg);
}

class TilePoolFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = corrThreadCreate;
    corrThreadCreate = FailingCreate;
  }
  void TearDown() override { corrThreadCreate = saved_; }
  ThreadCreateFn saved_ = nullptr;
};

// Workers that fail to start change no byte; there is one creation per
// first tile, and never more than the threads.
TEST_F(TilePoolFailureTest, WorkersThatFailToStartChangeNothing) {
  const UValue n = 70;
  Gene* genes = RandomGenes({n, 10, 0.05, false, 99u});
  Outputs want(n, true);
  AllCorrRows all(n);
  RunCorrRowPool(RunOf(genes, n, 0, 1, 2, 0.25f, 0), all, SinksOf(want).list);
  ASSERT_GT(want.Links(), 0u);
  for (int every : {0, 1, 2, 3}) {
    for (UValue threads : {1u, 2u, 7u, 64u}) {
      for (uint64_t tileRows : {uint64_t{1}, uint64_t{9}, uint64_t{n}}) {
        g_failEvery = every;
        g_calls = 0;
        Outputs got(n, true);
        AllCorrRows tiles(n);
        RunCorrPool(RunOf(genes, n, Widths().back(), threads, 2, 0.25f, tileRows), tiles,
                    SinksOf(got).list);
        EXPECT_EQ("", Difference(want, got))
            << "every " << every << " threads " << threads << " tile rows " << tileRows;
        const uint64_t firstTiles = (n + tileRows - 1) / tileRows;
        EXPECT_EQ(std::min<uint64_t>(threads, firstTiles), static_cast<uint64_t>(g_calls));
      }
    }
  }
  g_failEvery = 0;
  FreeGenes(genes);
}

uint64_t g_left = 0;
uint64_t SmallMachine() { return g_left; }

// Links beyond the memory the machine had at the start end the tiled pool
// with std::bad_alloc on the calling thread, wherever the tiles ran; with
// room enough every link is kept.
TEST_F(TilePoolFailureTest, LinksBeyondTheMemoryLeftEndThePool) {
  const UValue n = 300;
  Gene* genes = RandomGenes({n, 12, 0.0, false, 5u});
  const MemoryLeftFn saved = memoryLeftSource;
  memoryLeftSource = SmallMachine;
  for (int every : {0, 1}) {
    for (UValue threads : {1u, 4u, 64u}) {
      for (uint64_t tileRows : {uint64_t{0}, uint64_t{1}, uint64_t{40}}) {
        for (uint64_t left : {uint64_t{8} << 10, uint64_t{64} << 20}) {
          SCOPED_TRACE(::testing::Message() << "every " << every << " threads " << threads
                                            << " tile rows " << tileRows << " left " << left);
          g_failEvery = every;
          g_left = left;
          Outputs got(n, false);
          AllCorrRows tiles(n);
          bool threw = false;
          try {
            // threshold 0: nearly every pair links, about 50 KB of links in all
            RunCorrPool(RunOf(genes, n, 0, threads, 1, 0.0f, tileRows), tiles, SinksOf(got).list);
          } catch (const std::bad_alloc&) {
            threw = true;
          }
          EXPECT_EQ(left < (uint64_t{1} << 20), threw);
          if (!threw) {
            EXPECT_GT(got.Links(), uint64_t{n} * (n - 1) / 2 * 9 / 10);
          }
        }
      }
    }
  }
  g_failEvery = 0;
  memoryLeftSource = saved;
  FreeGenes(genes);
}

// A source out of memory in NextTile or in Finished ends the pool: every
// worker stopped and joined, then std::bad_alloc; no row is finished twice.
struct FailingTiles : CorrRowSource {
  uint64_t n, next = 0, tiles = 0, failAt;
  bool inNext;
  std::vector<int> finished;
  FailingTiles(uint64_t rows, uint64_t at, bool whenNext)
      : n(rows), failAt(at), inNext(whenNext), finished(rows, 0) {}
  bool Next(uint64_t&) override { return false; }
  bool NextTile(uint64_t& first, uint64_t& count, uint64_t wanted) override {
    if (inNext && tiles == failAt) throw std::bad_alloc();
    if (next >= n) return false;
    ++tiles;
    first = next;
    count = std::min(wanted, n - next);
    next += count;
    return true;
  }
  void Finished(uint64_t row) override {
    if (!inNext && row == failAt) throw std::bad_alloc();
    ++finished[row];
  }
};

TEST_F(TilePoolFailureTest, SourceOutOfMemoryEndsThePool) {
  const UValue n = 80;
  Gene* genes = RandomGenes({n, 10, 0.0, false, 11u});
  for (int every : {0, 1}) {
    for (bool inNext : {false, true}) {
      for (uint64_t at : {uint64_t{0}, uint64_t{3}, uint64_t{40}}) {
        for (UValue threads : {1u, 4u, 64u}) {
          g_failEvery = every;
          FailingTiles source(n, at, inNext);
          Outputs got(n, false);
          EXPECT_THROW(RunCorrPool(RunOf(genes, n, 0, threads, 1, 0.1f, 2), source, SinksOf(got).list),
                       std::bad_alloc)
              << "every " << every << " in NextTile " << inNext << " at " << at << " threads "
              << threads;
          for (UValue r = 0; r < n; ++r) EXPECT_LE(source.finished[r], 1) << "row " << r;
        }
      }
    }
  }
  g_failEvery = 0;
  FreeGenes(genes);
}

}  // namespace
