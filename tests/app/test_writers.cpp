// The three result files: the matrix dump, the link list and the filtered
// table, their exact bytes, the fallback to standard output and write errors;
// and the table-driven writers against the literal ones.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "messages.h"
#include "support/cell_matrix.h"
#include "support/files.h"
#include "support/gzip_result.h"
#include "support/gene_table.h"
#include "support/genes_fixture.h"
#include "vantor_input.h"
#include "vantor_libdata.h"
#include "writers.h"

using namespace vantor;
using namespace vantor::testing_support;

namespace {

// Any stat failure counts as absent, not only a missing file.
bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// What a result file holds before it is written, so that truncation shows.
const char kStale[] = "stale content that is longer than some of the results\n";
// With no column names the filtered table's header ends after "Name".
const std::vector<std::string> kNoColumns;

// The parent directory itself is absent, so creating the file fails with ENOENT whatever rights
// the test runs with; the expected message in the fallback test relies on that error.
const char* const kMissingDir = "/nonexistent-corr-writers-dir/out.txt";
const char* const kLinksHeader = "\"ID1\"\t\"ID2\"\t\"Correlation(*100)\"\n";

}  // namespace

// ---------------------------------------------------------------- WriteMatrix

TEST(WriteMatrixTest, CellsAreFiveWideSignedAndTabSeparated) {
  // Each cell takes 6 bytes: five characters aligned right, then a tab, or a line end after the
  // last column. So -128 becomes " -128" plus its separator, and a 3 by 3 matrix gives 54 bytes.
  struct Case {
    std::vector<std::vector<int>> cells;
    std::string text;
  } cases[] = {
      {{}, ""},
      {{{1}}, "    1\n"},
      {{{100, 50}, {0, 1}}, "  100\t   50\n    0\t    1\n"},
      {{{-128, 127}, {-1, 0}}, " -128\t  127\n   -1\t    0\n"},
      {{{1, 2, 3}, {-4, -56, 100}, {7, 8, 9}},
       "    1\t    2\t    3\n   -4\t  -56\t  100\n    7\t    8\t    9\n"},
  };
  Genes genes(kNoColumns, {});
  int index = 0;
  for (const Case& c : cases) {
    // In the 0 by 0 case the expected text is empty, so a writer that opened the file without
    // truncating it would fail here.
    TempFile file(kStale, std::to_string(index++));
    CellMatrix m(c.cells);
    const UValue n = static_cast<UValue>(c.cells.size());
    EXPECT_TRUE(WriteMatrix(file.path(), genes.get(), n, m.get()));
    EXPECT_EQ(c.text, file.Read());
  }
}

// The matrix has no fallback to standard output as the link list and filtered table have: a path
// that cannot be opened makes the call return false.
TEST(WriteMatrixTest, UncreatableFileIsAFailureAndCreatesNothing) {
  Genes genes(kNoColumns, {});
  CellMatrix m({{1, 5}, {5, 1}});
  EXPECT_FALSE(WriteMatrix(kMissingDir, genes.get(), 2, m.get()));
  EXPECT_FALSE(Exists(kMissingDir));
}

// /dev/full opens normally but refuses every write with ENOSPC. The matrix is only 24 bytes, which
// a buffered stream reports as lost only at flush or close, so the return value has to cover that
// last step too.
TEST(WriteMatrixTest, FullDeviceIsAFailure) {
  Genes genes(kNoColumns, {});
  CellMatrix m({{1, 5}, {5, 1}});
  EXPECT_FALSE(WriteMatrix("/dev/full", genes.get(), 2, m.get()));
}

// A matrix file written over an earlier one that has a second (hard) link:
// the new bytes take the name whole, and the other link keeps the earlier
// bytes. When the write fails (the file size limit: refused at the
// reservation for a plain name, cut at a write for a .gz name), the name
// and the link keep the earlier bytes and no temporary file is left.
TEST(WriteMatrixTest, AnEarlierFileStaysWholeUntilTheNewOneReplacesIt) {
  const UValue n = 300;  // 540,000 plain bytes
  std::mt19937 rng(3);
  std::vector<std::vector<int>> cells(n, std::vector<int>(n));
  for (auto& row : cells)
    for (int& c : row) c = static_cast<int>(rng() % 256) - 128;
  CellMatrix m(cells);
  const std::string dir = TempPath("matrix_kept");
  for (const std::string name : {"out.mi", "out.mi.gz"}) {
    for (const bool fails : {false, true}) {
      ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
      const std::string path = dir + "/" + name, link = dir + "/earlier";
      { std::ofstream(path, std::ios::binary) << kStale; }
      ASSERT_EQ(0, ::link(path.c_str(), link.c_str()));
      const pid_t child = fork();
      if (child == 0) {
        if (fails) {
          std::signal(SIGXFSZ, SIG_IGN);
          struct rlimit limit;
          getrlimit(RLIMIT_FSIZE, &limit);
          limit.rlim_cur = 1000;
          if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(77);
        }
        _exit(WriteMatrix(path.c_str(), nullptr, n, m.get()) == !fails ? 0 : 1);
      }
      int status = 0;
      waitpid(child, &status, 0);
      if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "no file size limit";
      const std::string what = name + (fails ? ", failing" : "");
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << what << ": status " << status;
      EXPECT_EQ(kStale, ReadFile(link)) << what;
      if (fails)
        EXPECT_EQ(kStale, ReadFile(path)) << what;
      else
        EXPECT_EQ(6u * n * n, (GzipName(path.c_str()) ? Unpacked(path) : ReadFile(path)).size())
            << what;
      size_t entries = 0;
      for (const auto& entry : std::filesystem::directory_iterator(dir)) entries += !entry.is_directory();
      EXPECT_EQ(2u, entries) << what;  // no temporary file beside them
      std::filesystem::remove_all(dir);
    }
  }
}

// ---------------------------------------------------------------- WriteLinks, WriteFiltered

namespace {

// Four genes. Linked pairs (non-zero lower cell): (0, 2), (0, 3) with a
// negative lower cell, and (2, 3) whose upper cell is 0. The pairs (0, 1),
// (1, 2) and (1, 3) have upper cells but no link; gene 1 is linked to none.
class LinkWritersTest : public ::testing::Test {
 protected:
  // The values probe six-digit formatting: 123456 stays whole while 1234567 becomes 1.23457e+06.
  // G2's flags mark its first two samples invalid; the first still holds 3.5 and must print as NA,
  // so the flag decides and not the number. The empty flag lists of the other genes leave all
  // their values valid.
  LinkWritersTest()
      : genes_({"S1", "Day 2", "S/3", "S4"},
               {{"G0", "alpha", {1.5f, 0.0001f, 1e-05f, 1e+06f}, {}},
                {"G1", "beta", {9, 8, 7, 6}, {}},
                {"G2", "gamma two", {3.5f, DV_NAN, 123456.0f, 1234567.0f}, {0, 0, 1, 1}},
                {"G3", "delta", {-2.5f, 0.0f, 0.1f, -0.001f}, {}}}),
        linked_({{1, 99, 80, -45},    // upper cells of gene 0
                 {0, 1, -70, 12},     // gene 1: no lower cell set
                 {5, 0, 1, 0},        // (2, 0) linked; upper (2, 3) is 0
                 {-3, 0, 1, 1}}),     // (3, 0) and (3, 2) linked
        unlinked_({{1, 99, 80, -45}, {0, 1, -70, 12}, {0, 0, 1, 0}, {0, 0, 0, 1}}) {}

  Genes genes_;
  CellMatrix linked_;
  // Same upper cells as linked_, but every cell below the diagonal is 0, so a writer that took
  // scores for links would list pairs here.
  CellMatrix unlinked_;
};

const char* const kFilteredHeader = "\"ID\"\t\"Name\"\t\"S1\"\t\"Day 2\"\t\"S/3\"\t\"S4\"\n";

}  // namespace

// The lower cell (j, i) decides whether a pair is listed and the upper cell (i, j) supplies the
// score. Pair (0, 2) has lower cell 5 and prints 80; (2, 3) has lower cell 1 and prints its score
// of 0; (1, 2) has score -70 but lower cell 0 and is left out.
TEST_F(LinkWritersTest, LinkListHoldsEachLinkedPairOnce) {
  TempFile file(kStale, "ce");
  EXPECT_TRUE(WriteLinks(file.path(), genes_.get(), 4, linked_.get()));
  EXPECT_EQ(std::string(kLinksHeader) +
                "G0\tG2\t80\n"
                "G0\tG3\t-45\n"
                "G2\tG3\t0\n",
            file.Read());
}

// G0, G2 and G3 each belong to two links but get one line; G1 has only upper cells and gets none.
TEST_F(LinkWritersTest, FilteredTableHoldsEachLinkedGeneOnceInGeneOrder) {
  TempFile file(kStale, "flt");
  EXPECT_TRUE(WriteFiltered(file.path(), genes_.get(), 4, linked_.get()));
  EXPECT_EQ(std::string(kFilteredHeader) +
                "G0\talpha\t1.5\t0.0001\t1e-05\t1e+06\n"
                "G2\tgamma two\tNA\tNA\t123456\t1.23457e+06\n"
                "G3\tdelta\t-2.5\t0\t0.1\t-0.001\n",
            file.Read());
}

TEST_F(LinkWritersTest, NothingLinkedGivesHeadersOnly) {
  TempFile ce(kStale, "ce");
  TempFile flt(kStale, "flt");
  EXPECT_TRUE(WriteLinks(ce.path(), genes_.get(), 4, unlinked_.get()));
  EXPECT_TRUE(WriteFiltered(flt.path(), genes_.get(), 4, unlinked_.get()));
  EXPECT_EQ(kLinksHeader, ce.Read());
  EXPECT_EQ(kFilteredHeader, flt.Read());
}

// The count argument is 1 although the table holds four genes, so the writers must go by the
// count. The diagonal cell of 1 is not a link.
TEST_F(LinkWritersTest, OneOrNoGeneGivesHeadersOnly) {
  CellMatrix one(std::vector<std::vector<int>>{{1}});
  TempFile ce(kStale, "ce");
  TempFile flt(kStale, "flt");
  EXPECT_TRUE(WriteLinks(ce.path(), genes_.get(), 1, one.get()));
  EXPECT_TRUE(WriteFiltered(flt.path(), genes_.get(), 1, one.get()));
  EXPECT_EQ(kLinksHeader, ce.Read());
  EXPECT_EQ(kFilteredHeader, flt.Read());

  // The same two files are written again. The filtered header is now shorter than the one already
  // there, so this also checks truncation over an earlier result.
  Genes none(kNoColumns, {});
  CellMatrix empty(std::vector<std::vector<int>>{});
  EXPECT_TRUE(WriteLinks(ce.path(), none.get(), 0, empty.get()));
  EXPECT_TRUE(WriteFiltered(flt.path(), none.get(), 0, empty.get()));
  EXPECT_EQ(kLinksHeader, ce.Read());
  EXPECT_EQ("\"ID\"\t\"Name\"\n", flt.Read());
}

TEST_F(LinkWritersTest, UnopenablePathGoesToStandardOutput) {
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  // The results are kept in variables and checked after the captures end, since a failure reported
  // during a capture would land in the captured text.
  const bool links = WriteLinks(kMissingDir, genes_.get(), 4, linked_.get());
  const std::string linksOut = ::testing::internal::GetCapturedStdout();
  ::testing::internal::CaptureStdout();
  // Standard output is captured anew for each writer, while the capture of standard error spans
  // both calls and so also checks the order of the two messages.
  const bool filtered = WriteFiltered(kMissingDir, genes_.get(), 4, linked_.get());
  const std::string filteredOut = ::testing::internal::GetCapturedStdout();
  const std::string said = ::testing::internal::GetCapturedStderr();
  const std::string cannot = std::string(ProgramName()) + ": cannot open '" + kMissingDir +
                             "' (No such file or directory); ";
  EXPECT_EQ(cannot + "the link list follows on standard output\n" + cannot +
                "the filtered table follows on standard output\n",
            said);

  // Falling back to standard output counts as success.
  EXPECT_TRUE(links);
  EXPECT_TRUE(filtered);
  EXPECT_EQ(std::string(kLinksHeader) + "G0\tG2\t80\nG0\tG3\t-45\nG2\tG3\t0\n", linksOut);
  EXPECT_EQ(std::string(kFilteredHeader) +
                "G0\talpha\t1.5\t0.0001\t1e-05\t1e+06\n"
                "G2\tgamma two\tNA\tNA\t123456\t1.23457e+06\n"
                "G3\tdelta\t-2.5\t0\t0.1\t-0.001\n",
            filteredOut);
  EXPECT_FALSE(Exists(kMissingDir));
}

// Here the path opens, so the fallback does not make the call succeed: a failed write returns
// false.
TEST_F(LinkWritersTest, FullDeviceIsAFailure) {
  EXPECT_FALSE(WriteLinks("/dev/full", genes_.get(), 4, linked_.get()));
  EXPECT_FALSE(WriteFiltered("/dev/full", genes_.get(), 4, linked_.get()));
  // also when only the headers are written
  EXPECT_FALSE(WriteLinks("/dev/full", genes_.get(), 4, unlinked_.get()));
  EXPECT_FALSE(WriteFiltered("/dev/full", genes_.get(), 4, unlinked_.get()));
}

// ---------------------------------------------------------------- against the literal writers

// A .gz name: the plain file's bytes in gzip members of about 1 MiB (a
// matrix of 500 genes makes two).
TEST(WriteMatrixTest, GzipNameHoldsThePlainBytes) {
  const std::string plain = TempPath("plain.mi"), packed = TempPath("packed") + ".mi.gz";
  // At 6 bytes a cell, 500 genes give 1,500,000 bytes, past the 1,048,576 of one member; 0 genes
  // check that an empty matrix still unpacks to nothing.
  for (UValue n : {0u, 1u, 7u, 500u}) {
    CValue** m = NewMatrix(n);
    // 7 shares no factor with 256, so at 500 genes each row runs through all 256 cell values; row
    // 0, column 37 gives 259 % 256 = 3.
    for (UValue i = 0; i < n; ++i)
      for (UValue j = 0; j < n; ++j) m[i][j] = static_cast<CValue>((i * 31 + j * 7) % 256);
    // The gene pointer is null: the matrix text depends on the count and the cells alone.
    ASSERT_TRUE(WriteMatrix(plain.c_str(), nullptr, n, m));
    ASSERT_TRUE(WriteMatrix(packed.c_str(), nullptr, n, m));
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of text.
    EXPECT_TRUE(Unpacked(packed) == ReadFile(plain)) << "n " << n;
    DeleteMatrix(m, n);
  }
  std::remove(plain.c_str());
  std::remove(packed.c_str());
}

TEST(FastWritersTest, MatrixFileMatchesTheLiteralWriter) {
  // The seed is fixed and one generator runs through all sizes, so changing the list of sizes
  // changes the matrices that follow.
  std::mt19937 rng(42);
  const std::string fast = TempPath("fast_matrix.mi");
  const std::string literal = TempPath("literal_matrix.mi");
  for (UValue n : {0u, 1u, 2u, 7u, 16u, 17u, 300u}) {
    CValue** m = NewMatrix(n);
    // every one of the 256 cell values appears once n is large enough
    for (UValue i = 0; i < n; ++i)
      for (UValue j = 0; j < n; ++j) m[i][j] = static_cast<CValue>((i * n + j + rng() % 3) & 0xff);
    ASSERT_TRUE(WriteMatrix(fast.c_str(), nullptr, n, m));
    ASSERT_TRUE(WriteMatrixLiteral(literal.c_str(), nullptr, n, m));
    const std::string got = ReadFile(fast);
    // The size is checked apart from the literal writer, so an error shared by both would still
    // show; 300 genes must give 540,000 bytes.
    EXPECT_EQ(got.size(), 6u * n * n);
    EXPECT_EQ(got, ReadFile(literal)) << "n " << n;
    DeleteMatrix(m, n);
  }
  std::remove(fast.c_str());
  std::remove(literal.c_str());
}

TEST(FastWritersTest, LinkListAndFilteredTableMatchTheLiteralWriters) {
  std::mt19937 rng(7);
  const std::string fast = TempPath("fast_links.ce");
  const std::string literal = TempPath("literal_links.ce");
  const std::string fastFlt = TempPath("fast_table.flt");
  const std::string literalFlt = TempPath("literal_table.flt");
  // sizes around the 64-column band; links sparse, dense, and on the band edges
  for (UValue n : {0u, 1u, 2u, 63u, 64u, 65u, 130u, 200u}) {
    // Chance in percent that a cell is filled. Even at 100 a random byte can be 0, so a few pairs
    // remain unlinked.
    for (unsigned density : {0u, 1u, 30u, 100u}) {
      TableShape shape = {n, 3, 0.0, false, n + density};
      Gene* genes = RandomGenes(shape);
      CValue** m = NewMatrix(n);
      for (UValue i = 0; i < n; ++i)
        for (UValue j = 0; j < n; ++j)
          if (i != j) m[i][j] = (rng() % 100 < density) ? static_cast<CValue>(rng() & 0xff) : 0;
      // Columns 0 to 63 form the first band, so this links genes 63 and 64 from its last column.
      // It is set after the random fill, which would overwrite it, and at density 0 it is the only
      // cell set off the diagonal.
      if (n > 64) m[64][63] = 5;  // a link right across the band edge
      ASSERT_TRUE(WriteLinks(fast.c_str(), genes, n, m));
      ASSERT_TRUE(WriteLinksLiteral(literal.c_str(), genes, n, m));
      EXPECT_EQ(ReadFile(fast), ReadFile(literal)) << "n " << n << " density " << density;
      ASSERT_TRUE(WriteFiltered(fastFlt.c_str(), genes, n, m));
      ASSERT_TRUE(WriteFilteredLiteral(literalFlt.c_str(), genes, n, m));
      EXPECT_EQ(ReadFile(fastFlt), ReadFile(literalFlt)) << "n " << n << " density " << density;
      DeleteMatrix(m, n);
      FreeGenes(genes);
    }
  }
  std::remove(fast.c_str());
  std::remove(literal.c_str());
  std::remove(fastFlt.c_str());
  std::remove(literalFlt.c_str());
}
