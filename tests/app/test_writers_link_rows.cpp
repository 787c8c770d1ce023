// The writers that work from the rows' links, on several threads, against
// the matrix writers, byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "messages.h"
#include "result_matrix.h"
#include "support/files.h"
#include "support/gzip_result.h"
#include "support/gene_table.h"
#include "support/row_links.h"
#include "vantor_input.h"
#include "vantor_libdata.h"
#include "vantor_links.h"
#include "writers.h"

using namespace vantor;
using namespace vantor::testing_support;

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
  const std::string a = TempPath("rows_links.ce"), b = TempPath("matrix_links.ce");
  const std::string fa = TempPath("rows_table.flt"), fb = TempPath("matrix_table.flt");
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
  const std::string nowhere = TempPath("no_such_dir") + "/out";

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(WriteLinksLiteral(nowhere.c_str(), genes, n, m));
  ASSERT_TRUE(WriteFilteredLiteral(nowhere.c_str(), genes, n, m));
  const std::string expected = ::testing::internal::GetCapturedStdout();
  const std::string said = ::testing::internal::GetCapturedStderr();
  const std::string cannot =
      std::string(ProgramName()) + ": cannot open '" + nowhere + "' (No such file or directory); ";
  EXPECT_EQ(cannot + "the link list follows on standard output\n" + cannot +
                "the filtered table follows on standard output\n",
            said);
  // the same lines from the fast writers, also for a .gz name: plain text
  for (const std::string& path : {nowhere, nowhere + ".gz"}) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(WriteLinkRows(path.c_str(), genes, n, rows, 4));
    ASSERT_TRUE(WriteFilteredGenes(path.c_str(), genes, n, linked.data(), 4));
    EXPECT_EQ(expected, ::testing::internal::GetCapturedStdout());
    const std::string name = std::string(ProgramName()) + ": cannot open '" + path + "'";
    const std::string lines = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(lines.find(name + " (No such file or directory); the link list"), 0u) << lines;
    EXPECT_NE(lines.find("\n" + name + " (No such file or directory); the filtered table"),
              std::string::npos)
        << lines;
  }
  EXPECT_GT(expected.size(), 100u);

  EXPECT_FALSE(WriteLinkRows("/dev/full", genes, n, rows, 4));
  EXPECT_FALSE(WriteFilteredGenes("/dev/full", genes, n, linked.data(), 4));

  // and standard output failing in its turn (full or closed): a failure too
  std::cout.setstate(std::ios::badbit);
  EXPECT_FALSE(WriteLinkRows(nowhere.c_str(), genes, n, rows, 4));
  EXPECT_FALSE(WriteFilteredGenes(nowhere.c_str(), genes, n, linked.data(), 4));
  EXPECT_FALSE(WriteLinksLiteral(nowhere.c_str(), genes, n, m));
  EXPECT_FALSE(WriteFilteredLiteral(nowhere.c_str(), genes, n, m));
  std::cout.clear();
  FreeRowLinks(rows, n);
  FreeResultMatrix(m, n);
  FreeGenes(genes);
}

// .gz names: the plain files' bytes in gzip members (the header, then a
// member per chunk), the same file at any thread count.
TEST(LinkRowsPoolTest, GzipNamesHoldThePlainBytes) {
  const std::string plain = TempPath("plain.ce"), packed = TempPath("packed") + ".ce.gz";
  const std::string plainFlt = TempPath("plain.flt"), packedFlt = TempPath("packed") + ".flt.gz";
  for (const UValue n : {0u, 1u, 700u, 2100u}) {
    TableShape shape = {n, 5, 0.1, true, 9 + n};
    Gene* genes = RandomGenes(shape);
    CValue** m = NewResultMatrix(n);
    uint32_t state = n;
    for (UValue i = 0; i < n; ++i)
      for (UValue j = i + 1; j < n; ++j) {
        state = state * 1664525u + 1013904223u;
        m[i][j] = static_cast<CValue>(state >> 24);
        if ((state >> 8) % 100 < 15) m[j][i] = 1;  // 36,000 links at 700 genes: two chunks
      }
    RowLinks* rows = new RowLinks[n]();
    std::vector<uint8_t> linked;
    LinksOfMatrix(m, n, rows, linked);
    ASSERT_TRUE(WriteLinkRows(plain.c_str(), genes, n, rows, 2));
    ASSERT_TRUE(WriteFilteredGenes(plainFlt.c_str(), genes, n, linked.data(), 2));
    std::string first, firstFlt;
    for (UValue threads : {1u, 3u, 64u}) {
      SCOPED_TRACE(::testing::Message() << "n " << n << " threads " << threads);
      ASSERT_TRUE(WriteLinkRows(packed.c_str(), genes, n, rows, threads));
      ASSERT_TRUE(WriteFilteredGenes(packedFlt.c_str(), genes, n, linked.data(), threads));
      EXPECT_TRUE(Unpacked(packed) == ReadFile(plain));
      EXPECT_TRUE(Unpacked(packedFlt) == ReadFile(plainFlt));
      if (threads == 1) {
        first = ReadFile(packed);
        firstFlt = ReadFile(packedFlt);
      }
      EXPECT_TRUE(ReadFile(packed) == first);
      EXPECT_TRUE(ReadFile(packedFlt) == firstFlt);
    }
    FreeRowLinks(rows, n);
    FreeResultMatrix(m, n);
    FreeGenes(genes);
  }
  for (const std::string& p : {plain, packed, plainFlt, packedFlt}) std::remove(p.c_str());
}
