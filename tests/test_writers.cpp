// The three result files: the matrix dump, the link list and the filtered
// table, their exact bytes, the fallback to standard output and write errors.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vantor_libdata.h"
#include "writers.h"

using namespace vantor;

namespace {

// The extra byte carries the closing zero across with the text. The caller owns the result, which
// comes from new[] and so has to be released with delete[].
char* CopyText(const std::string& s) {
  char* t = new char[s.size() + 1];
  std::memcpy(t, s.c_str(), s.size() + 1);
  return t;
}

struct Row {
  std::string id, name;
  std::vector<float> values;
  std::vector<int> valid;  // empty: all valid
};

// A gene array built by hand the way the reader builds one: one shared
// column-name array and a closing all-zero record.
class Genes {
 public:
  // Each row needs at least as many values as there are columns, and its valid list must be empty
  // or just as long, because the loops index both up to count without a check.
  Genes(const std::vector<std::string>& columns, const std::vector<Row>& rows) {
    const UValue count = static_cast<UValue>(columns.size());
    // The trailing parentheses zero the records. The closing record relies on that, and so does
    // validCount, which is only ever added to below.
    gs_ = new Gene[rows.size() + 1]();
    char** names = new char*[count];
    for (UValue k = 0; k < count; ++k) names[k] = CopyText(columns[k]);
    for (size_t i = 0; i < rows.size(); ++i) {
      Gene& g = gs_[i];
      g.id = CopyText(rows[i].id);
      g.name = CopyText(rows[i].name);
      // Every record points at the same names array, so the names must be released once for the
      // whole set and not once per gene.
      g.columns = names;
      g.count = count;
      g.valid = new unsigned char[count];
      g.values = new DValue[count];
      for (UValue k = 0; k < count; ++k) {
        // The condition groups as (empty || flag) ? 1 : 0, and the short circuit keeps an empty
        // list from being indexed. Flags {0, 0, 1, 1} give a validCount of 2, an empty list with
        // four columns gives 4.
        g.valid[k] = rows[i].valid.empty() || rows[i].valid[k] ? 1 : 0;
        g.values[k] = rows[i].values[k];
        g.validCount += g.valid[k];
      }
    }
    if (rows.empty()) {  // no record to release the names through
      for (UValue k = 0; k < count; ++k) delete[] names[k];
      delete[] names;
    }
  }
  ~Genes() { FreeGenes(gs_); }
  // A copy would share gs_, and both destructors would then free the same records.
  Genes(const Genes&) = delete;
  Genes& operator=(const Genes&) = delete;
  const Gene* get() const { return gs_; }

 private:
  Gene* gs_;
};

// Owns the cells and offers them as the array of row pointers the writers take. rows_ points into
// the buffers of cells_, so rows must not grow after construction, and a copied object would still
// point at the cells of its source.
class Matrix {
 public:
  explicit Matrix(const std::vector<std::vector<int>>& cells) {
    for (const auto& row : cells) cells_.emplace_back(row.begin(), row.end());
    for (auto& row : cells_) rows_.push_back(row.data());
  }
  CValue** get() { return rows_.data(); }

 private:
  std::vector<std::vector<CValue>> cells_;
  std::vector<CValue*> rows_;
};

// Reads in binary mode so that the exact bytes are compared. A file that cannot be opened also
// yields an empty string, so an empty result alone does not prove that the file exists.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A fresh path under the test temporary directory, holding stale content so
// that truncation shows.
class TempFile {
 public:
  // Must be constructed while a test is running, since current_test_info() is null otherwise. The
  // tag separates files within one test and the process id separates concurrent runs.
  explicit TempFile(const char* tag) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = ::testing::TempDir() + "corr_writers_" + info->name() + "_" + tag + "_" +
            std::to_string(getpid());
    // The temporary stream is closed at the end of this statement, so the stale text is on disk
    // before a writer opens the path.
    std::ofstream(path_) << "stale content that is longer than some of the results\n";
  }
  ~TempFile() { std::remove(path_.c_str()); }
  const char* c_str() const { return path_.c_str(); }
  std::string Read() const { return Slurp(path_); }

 private:
  std::string path_;
};

// Opening a file for writing does not create parent directories, so this path fails even for a
// privileged user.
const char* const kMissingDir = "/nonexistent-corr-writers-dir/out.txt";
const char* const kLinksHeader = "\"ID1\"\t\"ID2\"\t\"Correlation(*100)\"\n";

}  // namespace

// ---------------------------------------------------------------- WriteMatrix

TEST(WriteMatrixTest, CellsAreFiveWideSignedAndTabSeparated) {
  // Padding counts the sign: -128 gets one leading space and 1 gets four. Tabs stand only between
  // cells, and each row ends in a newline with no tab before it.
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
  // Holds just the closing record although up to three rows are written, so these cases also
  // require that WriteMatrix does not depend on gene records.
  Genes genes({}, {});
  int index = 0;
  for (const Case& c : cases) {
    TempFile file(std::to_string(index++).c_str());
    Matrix m(c.cells);
    const UValue n = static_cast<UValue>(c.cells.size());
    EXPECT_TRUE(WriteMatrix(file.c_str(), genes.get(), n, m.get()));
    EXPECT_EQ(c.text, file.Read());
  }
}

// Unlike the link list and the filtered table, the matrix dump has no fallback to standard output,
// so a failed open is reported as false.
TEST(WriteMatrixTest, UncreatableFileIsAFailureAndCreatesNothing) {
  Genes genes({}, {});
  Matrix m({{1, 5}, {5, 1}});
  EXPECT_FALSE(WriteMatrix(kMissingDir, genes.get(), 2, m.get()));
  EXPECT_FALSE(Exists(kMissingDir));
}

// On Linux /dev/full opens normally and fails each write for lack of space. Output this short can
// sit in a buffer until it is flushed or closed, so an error at that late point has to reach the
// result too.
TEST(WriteMatrixTest, FullDeviceIsAFailure) {
  Genes genes({}, {});
  Matrix m({{1, 5}, {5, 1}});
  EXPECT_FALSE(WriteMatrix("/dev/full", genes.get(), 2, m.get()));
}

// ---------------------------------------------------------------- WriteLinks, WriteFiltered

namespace {

// Four genes. Linked pairs (non-zero lower cell): (0, 2), (0, 3) with a
// negative lower cell, and (2, 3) whose upper cell is 0. The pairs (0, 1),
// (1, 2) and (1, 3) have upper cells but no link; gene 1 is linked to none.
class LinkWritersTest : public ::testing::Test {
 protected:
  // The lower cell decides whether a pair is linked and the upper cell supplies the printed value:
  // (3, 0) holds -3, which links genes 0 and 3, and (0, 3) holds the -45 that is written. In G2,
  // 3.5 is an ordinary number flagged invalid, so its NA can come only from the flag. unlinked_
  // keeps the upper cells and clears all lower ones.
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
  Matrix linked_;
  Matrix unlinked_;
};

const char* const kFilteredHeader = "\"ID\"\t\"Name\"\t\"S1\"\t\"Day 2\"\t\"S/3\"\t\"S4\"\n";

}  // namespace

// G2 and G3 appear with value 0 because their lower cell is 1, while 99, -70 and 12 stay out
// because their lower cells are 0.
TEST_F(LinkWritersTest, LinkListHoldsEachLinkedPairOnce) {
  TempFile file("ce");
  EXPECT_TRUE(WriteLinks(file.c_str(), genes_.get(), 4, linked_.get()));
  EXPECT_EQ(std::string(kLinksHeader) +
                "G0\tG2\t80\n"
                "G0\tG3\t-45\n"
                "G2\tG3\t0\n",
            file.Read());
}

// G0, G2 and G3 each belong to two links yet get one row. Values carry six significant digits, so
// 1234567 becomes 1.23457e+06.
TEST_F(LinkWritersTest, FilteredTableHoldsEachLinkedGeneOnceInGeneOrder) {
  TempFile file("flt");
  EXPECT_TRUE(WriteFiltered(file.c_str(), genes_.get(), 4, linked_.get()));
  EXPECT_EQ(std::string(kFilteredHeader) +
                "G0\talpha\t1.5\t0.0001\t1e-05\t1e+06\n"
                "G2\tgamma two\tNA\tNA\t123456\t1.23457e+06\n"
                "G3\tdelta\t-2.5\t0\t0.1\t-0.001\n",
            file.Read());
}

TEST_F(LinkWritersTest, NothingLinkedGivesHeadersOnly) {
  TempFile ce("ce");
  TempFile flt("flt");
  EXPECT_TRUE(WriteLinks(ce.c_str(), genes_.get(), 4, unlinked_.get()));
  EXPECT_TRUE(WriteFiltered(flt.c_str(), genes_.get(), 4, unlinked_.get()));
  EXPECT_EQ(kLinksHeader, ce.Read());
  EXPECT_EQ(kFilteredHeader, flt.Read());
}

TEST_F(LinkWritersTest, OneOrNoGeneGivesHeadersOnly) {
  Matrix one(std::vector<std::vector<int>>{{1}});
  TempFile ce("ce");
  TempFile flt("flt");
  // The gene array still has four records, so the count of 1 is what must limit the work.
  EXPECT_TRUE(WriteLinks(ce.c_str(), genes_.get(), 1, one.get()));
  EXPECT_TRUE(WriteFiltered(flt.c_str(), genes_.get(), 1, one.get()));
  EXPECT_EQ(kLinksHeader, ce.Read());
  EXPECT_EQ(kFilteredHeader, flt.Read());

  // Without a gene record there is nothing to take column names from, so the filtered header ends
  // after Name. The same two files are written again, which also checks that the earlier headers
  // are replaced.
  Genes none({}, {});
  Matrix empty(std::vector<std::vector<int>>{});
  EXPECT_TRUE(WriteLinks(ce.c_str(), none.get(), 0, empty.get()));
  EXPECT_TRUE(WriteFiltered(flt.c_str(), none.get(), 0, empty.get()));
  EXPECT_EQ(kLinksHeader, ce.Read());
  EXPECT_EQ("\"ID\"\t\"Name\"\n", flt.Read());
}

TEST_F(LinkWritersTest, UnopenablePathGoesToStandardOutput) {
  ::testing::internal::CaptureStdout();
  // Each result is stored and the capture ended before any EXPECT runs, so a failure message
  // cannot land in the captured text. Falling back counts as success, hence true.
  const bool links = WriteLinks(kMissingDir, genes_.get(), 4, linked_.get());
  const std::string linksOut = ::testing::internal::GetCapturedStdout();
  ::testing::internal::CaptureStdout();
  const bool filtered = WriteFiltered(kMissingDir, genes_.get(), 4, linked_.get());
  const std::string filteredOut = ::testing::internal::GetCapturedStdout();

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

TEST_F(LinkWritersTest, FullDeviceIsAFailure) {
  // The device can be opened, so the fallback to standard output does not apply and the write
  // error itself must give false.
  EXPECT_FALSE(WriteLinks("/dev/full", genes_.get(), 4, linked_.get()));
  EXPECT_FALSE(WriteFiltered("/dev/full", genes_.get(), 4, linked_.get()));
  // also when only the headers are written
  EXPECT_FALSE(WriteLinks("/dev/full", genes_.get(), 4, unlinked_.get()));
  EXPECT_FALSE(WriteFiltered("/dev/full", genes_.get(), 4, unlinked_.get()));
}
