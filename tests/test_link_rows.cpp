// The links that the pool gathers row by row, and the writers that work
// from them, against the matrix and the matrix writers, byte for byte.
// Every suite name with threads contains "Pool" (the ThreadSanitizer run selects them).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "coexpression_job.h"
#include "corr_pool.h"
#include "row_messages.h"
#include "driver.h"
#include "support/gene_table.h"
#include "writers.h"

using namespace vantor;
using namespace vantor::testing_support;

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The rows' links and linked genes that a matrix holds (a non-zero lower
// cell), each row in the form that the pool would choose, or in the list
// form for every row.
void LinksOfMatrix(CValue** m, UValue n, RowLinks* rows, std::vector<uint8_t>& linked,
                   bool listsOnly = false) {
  linked.assign(n, 0);
  for (UValue r = 0; r < n; ++r) {
    std::vector<UValue> columns;
    for (UValue j = r + 1; j < n; ++j)
      if (m[j][r] != 0) columns.push_back(j);
    for (UValue j : columns) linked[r] = linked[j] = 1;
    rows[r].count = static_cast<UValue>(columns.size());
    if (columns.empty()) continue;
    const UValue pairs = n - 1 - r;
    if (!listsOnly && LinksAsBits(columns.size(), pairs)) {
      rows[r].scores = new CValue[pairs]();
      rows[r].bits = new uint64_t[(pairs + 63) / 64]();
      for (UValue j : columns) {
        rows[r].scores[j - r - 1] = m[r][j];
        rows[r].bits[(j - r - 1) / 64] |= uint64_t(1) << ((j - r - 1) % 64);
      }
      continue;
    }
    rows[r].columns = new UValue[columns.size()];
    rows[r].scores = new CValue[columns.size()];
    for (size_t k = 0; k < columns.size(); ++k) {
      rows[r].columns[k] = columns[k];
      rows[r].scores[k] = m[r][columns[k]];
    }
  }
}

// A row's links as (column, score) pairs, whatever its form.
std::vector<std::pair<UValue, int>> Listed(const RowLinks& row, UValue r) {
  std::vector<std::pair<UValue, int>> links;
  ForEachLink(row, r, [&](UValue j, CValue score) { links.emplace_back(j, score); });
  return links;
}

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
      CalcCorrMatrixPooled(width, 3, genes, count0.data(), weight0.data(), c.n, c.power,
                           c.threshold, expected);
      std::vector<uint8_t> linked;
      RowLinks* want = new RowLinks[c.n]();
      LinksOfMatrix(expected, c.n, want, linked);
      for (UValue threads : {1u, 2u, 7u, 64u}) {
        SCOPED_TRACE(::testing::Message() << "n " << c.n << " K " << c.K << " width " << width
                                          << " threads " << threads);
        CValue** got = NewZeroMatrix(c.n);
        RowLinks* rows = new RowLinks[c.n]();
        std::atomic<uint8_t>* flags = new std::atomic<uint8_t>[c.n]();
        const CorrOutputs outputs = {rows, flags, true};
        std::fill(count1.begin(), count1.end(), 0);
        std::fill(weight1.begin(), weight1.end(), 0.0f);
        CalcCorrMatrixPooled(width, threads, genes, count1.data(), weight1.data(), c.n,
                             c.power, c.threshold, got, &outputs);
        EXPECT_TRUE(SameMatrix(expected, got, c.n));
        EXPECT_EQ(count0, count1);
        EXPECT_EQ(0, std::memcmp(weight0.data(), weight1.data(), weight0.size() * 4));
        for (UValue r = 0; r < c.n; ++r) {
          ASSERT_EQ(want[r].count, rows[r].count) << "row " << r;
          EXPECT_EQ(want[r].bits == nullptr, rows[r].bits == nullptr) << "row " << r;
          EXPECT_TRUE(Listed(want[r], r) == Listed(rows[r], r)) << "row " << r;
          EXPECT_EQ(linked[r], flags[r].load()) << "gene " << r;
        }
        // without a matrix: the same links, flags and tallies
        RowLinks* bare = new RowLinks[c.n]();
        std::atomic<uint8_t>* bareFlags = new std::atomic<uint8_t>[c.n]();
        const CorrOutputs bareOutputs = {bare, bareFlags, true};
        std::fill(count1.begin(), count1.end(), 0);
        std::fill(weight1.begin(), weight1.end(), 0.0f);
        CalcCorrMatrixPooled(width, threads, genes, count1.data(), weight1.data(), c.n,
                             c.power, c.threshold, nullptr, &bareOutputs);
        EXPECT_EQ(count0, count1);
        EXPECT_EQ(0, std::memcmp(weight0.data(), weight1.data(), weight0.size() * 4));
        for (UValue r = 0; r < c.n; ++r) {
          EXPECT_TRUE(Listed(want[r], r) == Listed(bare[r], r)) << "row " << r;
          EXPECT_EQ(linked[r], bareFlags[r].load()) << "gene " << r;
        }
        delete[] bareFlags;
        FreeRowLinks(bare, c.n);
        delete[] flags;
        FreeRowLinks(rows, c.n);
        FreeResultMatrix(got, c.n);
      }
      FreeRowLinks(want, c.n);
      FreeResultMatrix(expected, c.n);
    }
    FreeGenes(genes);
  }
}

namespace {

// Values whose text is awkward for "%g": exponents, six-digit rounding,
// infinities, NaN of either sign flagged valid, subnormals, signed zero.
void AddAwkwardValues(Gene* genes, UValue n) {
  const DValue awkward[] = {1e-05f, 0.0001f, 1e6f, 999999.5f, 123456.7f, -0.0f, 1e-40f,
                            std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                            3.4028235e38f, 0.1f, 2.5f, -7.125f, 100000.0f};
  const size_t kinds = sizeof awkward / sizeof awkward[0];
  for (UValue i = 0; i < n; ++i)
    for (UValue k = 0; k < genes[i].count; ++k)
      if ((i + k) % 3 == 0 && genes[i].valid[k]) genes[i].values[k] = awkward[(i * 7 + k) % kinds];
}

}  // namespace

// The writers from the rows' links against the matrix writers: files written
// through a chunk or several (32,768 links make a chunk), at any thread count.
TEST(LinkRowsPoolTest, WritersFromLinksMatchTheMatrixWriters) {
  const std::string dir = ::testing::TempDir();
  const std::string a = dir + "rows_links.ce", b = dir + "matrix_links.ce";
  const std::string fa = dir + "rows_table.flt", fb = dir + "matrix_table.flt";
  struct Case {
    UValue n;
    unsigned percent;  // chance that a pair is a link
  };
  for (const Case c : {Case{0, 0}, Case{1, 0}, Case{2, 100}, Case{65, 0}, Case{65, 3},
                       Case{300, 100}, Case{700, 15}, Case{500, 40}, Case{2100, 1}}) {
    TableShape shape = {c.n, 5, 0.1, true, 77 + c.n};
    Gene* genes = RandomGenes(shape);
    AddAwkwardValues(genes, c.n);
    CValue** m = NewResultMatrix(c.n);
    uint32_t state = c.n * 2654435761u + c.percent;
    for (UValue i = 0; i < c.n; ++i)
      for (UValue j = i + 1; j < c.n; ++j) {
        state = state * 1664525u + 1013904223u;
        m[i][j] = static_cast<CValue>(state >> 24);  // every score, -128 .. 127
        if ((state >> 8) % 100 < c.percent) m[j][i] = static_cast<CValue>(1 + (state & 7));
      }
    RowLinks* rows = new RowLinks[c.n]();
    RowLinks* lists = new RowLinks[c.n]();
    std::vector<uint8_t> linked;
    LinksOfMatrix(m, c.n, rows, linked);
    LinksOfMatrix(m, c.n, lists, linked, true);
    ASSERT_TRUE(WriteLinksLiteral(b.c_str(), genes, c.n, m));
    ASSERT_TRUE(WriteFilteredLiteral(fb.c_str(), genes, c.n, m));
    const std::string links = ReadFile(b), table = ReadFile(fb);
    for (UValue threads : {1u, 3u, 64u}) {
      SCOPED_TRACE(::testing::Message() << "n " << c.n << " percent " << c.percent
                                        << " threads " << threads);
      ASSERT_TRUE(WriteLinkRows(a.c_str(), genes, c.n, rows, threads));
      EXPECT_TRUE(ReadFile(a) == links);
      ASSERT_TRUE(WriteLinkRows(a.c_str(), genes, c.n, lists, threads));
      EXPECT_TRUE(ReadFile(a) == links);
      ASSERT_TRUE(WriteFilteredGenes(fa.c_str(), genes, c.n, linked.data(), threads));
      EXPECT_TRUE(ReadFile(fa) == table);
    }
    FreeRowLinks(rows, c.n);
    FreeRowLinks(lists, c.n);
    FreeResultMatrix(m, c.n);
    FreeGenes(genes);
  }
  for (const std::string& p : {a, b, fa, fb}) std::remove(p.c_str());
}

// A path that cannot be opened: the same lines on standard output as the
// matrix writers print; a file that cannot be written: a failure.
TEST(LinkRowsPoolTest, FallbackToStandardOutputAndWriteFailures) {
  const UValue n = 40;
  TableShape shape = {n, 4, 0.2, true, 5};
  Gene* genes = RandomGenes(shape);
  CValue** m = NewResultMatrix(n);
  for (UValue i = 0; i < n; ++i)
    for (UValue j = i + 1; j < n; ++j) {
      m[i][j] = static_cast<CValue>(i * 31 + j);
      if ((i * j) % 7 == 1) m[j][i] = 1;
    }
  RowLinks* rows = new RowLinks[n]();
  std::vector<uint8_t> linked;
  LinksOfMatrix(m, n, rows, linked);
  const std::string nowhere = ::testing::TempDir() + "no_such_dir/out";

  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(WriteLinksLiteral(nowhere.c_str(), genes, n, m));
  ASSERT_TRUE(WriteFilteredLiteral(nowhere.c_str(), genes, n, m));
  const std::string expected = ::testing::internal::GetCapturedStdout();
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(WriteLinkRows(nowhere.c_str(), genes, n, rows, 4));
  ASSERT_TRUE(WriteFilteredGenes(nowhere.c_str(), genes, n, linked.data(), 4));
  EXPECT_EQ(expected, ::testing::internal::GetCapturedStdout());
  EXPECT_GT(expected.size(), 100u);

  EXPECT_FALSE(WriteLinkRows("/dev/full", genes, n, rows, 4));
  EXPECT_FALSE(WriteFilteredGenes("/dev/full", genes, n, linked.data(), 4));
  FreeRowLinks(rows, n);
  FreeResultMatrix(m, n);
  FreeGenes(genes);
}

// The whole cecalc job, which keeps no matrix, against the matrix path
// (CalcCorrMatrixThreaded, then WriteLinks and WriteFiltered) on generated
// tables: both files byte for byte, at every thread count.
TEST(LinkRowsPoolTest, JobFilesEqualTheMatrixPath) {
  const std::string dir = ::testing::TempDir();
  const std::string ce = dir + "job.ce", flt = dir + "job.flt";
  const std::string refCe = dir + "matrix.ce", refFlt = dir + "matrix.flt";
  struct Case {
    UValue n, K;
    double missing;
    bool specials;  // constant genes, infinities, NaN flagged valid
  };
  const Case tables[] = {{1, 5, 0.0, false}, {40, 3, 0.0, true},   {130, 12, 0.05, true},
                         {257, 40, 0.0, false}, {300, 6, 0.3, true}};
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
        RunSettings s;
        s.threads = threads;
        s.power = power;
        s.threshold = threshold;
        s.outfile = const_cast<char*>(ce.c_str());
        s.outffile = const_cast<char*>(flt.c_str());
        ASSERT_TRUE(CoexpressionJob(s, genes, c.n, nullptr));
        EXPECT_TRUE(ReadFile(ce) == links);
        EXPECT_TRUE(ReadFile(flt) == table);
      }
    }
    FreeGenes(genes);
  }
  for (const std::string& p : {ce, flt, refCe, refFlt}) std::remove(p.c_str());
}

// Rows' links packed for another process come back the same, in either
// form; bytes that hold no whole rows of the table are refused.
TEST(RowMessagesTest, PackedRowsUnpackTheSame) {
  const UValue n = 300;
  CValue** m = NewResultMatrix(n);
  uint32_t state = 12345;
  for (UValue i = 0; i < n; ++i)
    for (UValue j = i + 1; j < n; ++j) {
      state = state * 1664525u + 1013904223u;
      m[i][j] = static_cast<CValue>(state >> 24);
      // rows near the top link densely, the rest sparsely or not at all
      if ((state >> 8) % 100 < (i < 50 ? 90u : i < 200 ? 4u : 0u)) m[j][i] = 1;
    }
  RowLinks* rows = new RowLinks[n]();
  std::vector<uint8_t> linked;
  LinksOfMatrix(m, n, rows, linked);
  std::vector<char> bytes;
  for (UValue r = 0; r < n; ++r) PackRowLinks(rows[r], r, n, bytes);
  RowLinks* back = new RowLinks[n]();
  ASSERT_TRUE(UnpackRowLinks(bytes.data(), bytes.size(), n, back));
  unsigned bitRows = 0;
  for (UValue r = 0; r < n; ++r) {
    EXPECT_EQ(rows[r].bits == nullptr, back[r].bits == nullptr) << "row " << r;
    EXPECT_TRUE(Listed(rows[r], r) == Listed(back[r], r)) << "row " << r;
    bitRows += rows[r].bits != nullptr;
  }
  EXPECT_GT(bitRows, 0u);
  FreeRowLinks(back, n);

  // cut short anywhere, or naming a row the table does not have
  for (size_t cut : {size_t(1), size_t(12), bytes.size() / 2, bytes.size() - 1}) {
    RowLinks* part = new RowLinks[n]();
    EXPECT_FALSE(UnpackRowLinks(bytes.data(), cut, n, part)) << "cut " << cut;
    FreeRowLinks(part, n);
  }
  RowLinks* small = new RowLinks[10]();
  EXPECT_FALSE(UnpackRowLinks(bytes.data(), bytes.size(), 10, small));
  FreeRowLinks(small, 10);
  FreeRowLinks(rows, n);
  FreeResultMatrix(m, n);
}
