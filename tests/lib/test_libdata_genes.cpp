// The gene record and its release, the trim functions, and the gene and
// column statistics.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/float_bits.h"
#include "support/genes_fixture.h"
#include "vantor_const.h"
#include "vantor_libdata.h"

using vantor::testing_support::CopyText;
using vantor::testing_support::TempFile;

namespace {

using vantor::DValue;
using vantor::Gene;
using vantor::UValue;

// Gene records are built by hand or loaded from a temporary text file, and then go through the
// trim, release and statistics functions. A record has its own id, name, flags and values, while
// the column names belong to the whole table, and a record with null values closes an array of
// them. Float results are compared by their bits. The statistics tests mostly set n to this
// sentinel before a call, so a count the function wrote can be told from one it left alone.
// Records made by MakeGene borrow a vector's storage and so never go to the release functions.
const UValue kSentinel = 12345;

// ---------------------------------------------------------------- trimming

TEST(ReaderTrim, RemovesOnlyTabLfCrSpaceAtTheEnds) {
  // Unscoped, so the trace message in the loop prints it as a number: 0 for right, 1 for left, 2
  // for both.
  enum Which { RIGHT, LEFT, BOTH };
  struct Case {
    Which which;
    const char* in;
    const char* out;
  } cases[] = {
      {RIGHT, " \t\r\na b\t\n\r ", " \t\r\na b"},
      {LEFT, " \t\r\na b\t\n\r ", "a b\t\n\r "},
      {BOTH, " \t\r\na b\t\n\r ", "a b"},
      {BOTH, "a\t \tb", "a\t \tb"},  // inner characters stay
      {BOTH, "\f x \v", "\f x \v"},  // form feed and vertical tab are kept
      {RIGHT, "x\v\t ", "x\v"},
      {LEFT, " \t\fx", "\fx"},
      {RIGHT, "\t\n\r  ", ""},
      {LEFT, "\t\n\r  ", ""},
      {BOTH, "\t\n\r  ", ""},
      {BOTH, "", ""},
      {BOTH, "abc", "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "which " << c.which << " input \"" << c.in << "\"");
    std::string s = c.in;
    // The functions return a reference, and its address is kept so that a returned copy would show
    // up as a different pointer.
    std::string* back = c.which == RIGHT  ? &vantor::TrimRight(s)
                        : c.which == LEFT ? &vantor::TrimLeft(s)
                                          : &vantor::Trim(s);
    EXPECT_EQ(&s, back);  // the same string, changed in place
    EXPECT_EQ(c.out, s);
  }
}

// ---------------------------------------------------------------- records

TEST(GeneRecord, LengthCountsRecordsBeforeTheFirstNullValues) {
  DValue v[1] = {0};
  // Zero-initialised, so gs[3].values is null and closes the array: records 0 to 2 count, which
  // gives 3.
  Gene gs[4] = {};
  gs[0].values = v;
  gs[1].values = v;  // no other field is looked at
  gs[2].values = v;
  EXPECT_EQ(3u, vantor::getGenesLength(gs));

  Gene stop[3] = {};
  stop[0].id = CopyText("x");  // a record with null values ends the array
  stop[1].values = v;
  // The scan ends before stop[1], whose values are set, so the answer is 0 and not 1.
  EXPECT_EQ(0u, vantor::getGenesLength(stop));
  delete[] stop[0].id;
}

TEST(GeneRecordDeathTest, LengthOfNullAsserts) {
  // The call runs in a child process, and the pattern is searched in what that process writes to
  // stderr.
  EXPECT_DEATH(vantor::getGenesLength(nullptr), "0 != gs");
}

TEST(GeneRecord, FreeGeneReleasesOwnArraysButNotColumns) {
  char** columns = new char*[2]{CopyText("S1"), CopyText("S2")};
  Gene g = {};
  g.id = CopyText("g1");
  g.name = CopyText("A1");
  g.valid = new unsigned char[2]{1, 0};
  g.columns = columns;
  g.count = 2;
  g.validCount = 1;
  g.values = new DValue[2]{1.5f, vantor::DV_NAN};
  // g lives on the stack, so only the arrays it points to may be released here, not the record
  // itself.
  vantor::FreeGene(&g);
  // the shared names are still there (the sanitizer build catches a release)
  EXPECT_STREQ("S1", columns[0]);
  EXPECT_STREQ("S2", columns[1]);
  // Each name is an array of its own, so the names go before the array that holds their pointers.
  delete[] columns[0];
  delete[] columns[1];
  delete[] columns;
}

TEST(GeneRecord, FreeGenesReleasesSharedColumnsOnce) {
  const UValue n = 3, count = 2;
  char** columns = new char*[count]{CopyText("S1"), CopyText("S2")};
  // The trailing () zeroes all n + 1 records, so the extra one keeps null values and marks the
  // end.
  Gene* gs = new Gene[n + 1]();
  for (UValue i = 0; i < n; ++i) {
    gs[i].id = CopyText("g");
    gs[i].name = CopyText("A");
    gs[i].valid = new unsigned char[count]{1, 1};
    gs[i].columns = columns;  // every record points to the same array
    gs[i].count = count;
    gs[i].validCount = count;
    gs[i].values = new DValue[count]{1.0f, 2.0f};
  }
  ASSERT_EQ(n, vantor::getGenesLength(gs));
  // The test deletes nothing after this call: the record array and the column names are released
  // by FreeGenes too.
  vantor::FreeGenes(gs);  // a second release of a name is a sanitizer error

  Gene* onlyClosing = new Gene[1]();  // n = 0: no column names to release
  ASSERT_EQ(0u, vantor::getGenesLength(onlyClosing));
  vantor::FreeGenes(onlyClosing);
}

TEST(GeneRecord, FreeGenesReleasesALoadedTable) {
  TempFile file("ID\tName\tS1\tS2\tS3\ng1\tA\t1\t2\t3\ng2\tB\tNA\t2\t3\ng3\tC\t1\t2\tNA\n", "table");
  Gene* genes = nullptr;
  ASSERT_EQ(3, vantor::LoadGenes(file.path(), genes));
  ASSERT_NE(nullptr, genes);
  // Pointers are compared, not text: the loaded records share one array of names, as in the table
  // built by hand above.
  EXPECT_EQ(genes[0].columns, genes[1].columns);
  EXPECT_EQ(genes[0].columns, genes[2].columns);
  vantor::FreeGenes(genes);
}

// ---------------------------------------------------------------------------
// Gene and column statistics

// A record over caller-owned values; only `values` and `count` are read by the statistics.
vantor::Gene MakeGene(std::vector<DValue>& v, UValue validCount = 0) {
  // The remaining pointers stay null. The vector must outlive the record and must not grow, since
  // a reallocation would leave values dangling.
  vantor::Gene g{};
  g.count = static_cast<UValue>(v.size());
  g.validCount = validCount;
  g.values = v.data();
  return g;
}

TEST(StatsGene, OneMissingThree) {
  std::vector<DValue> v = {1.0f, vantor::DV_NAN, 3.0f};
  const vantor::Gene g = MakeGene(v, 2);
  UValue n = kSentinel;
  // The finite values 1 and 3 give 4 / 2 = 2. Their squared deviations, 1 + 1, divided by 2 - 1
  // give the variance 2 whose root is expected below.
  EXPECT_BITS_EQ(2.0f, vantor::GeneMean(&g, n));
  EXPECT_EQ(2u, n);
  // Reset, because the 2 left by GeneMean would satisfy the next check even if GeneStd wrote
  // nothing.
  n = kSentinel;
  EXPECT_BITS_EQ(sqrtf(2.0f), vantor::GeneStd(&g, n));
  EXPECT_EQ(2u, n);
}

TEST(StatsGene, DegenerateGenes) {
  std::vector<DValue> missing = {vantor::DV_NAN, vantor::DV_NAN, vantor::DV_NAN};
  std::vector<DValue> oneFinite = {vantor::DV_NAN, 4.5f};
  std::vector<DValue> single = {6.0f};
  const vantor::Gene gMissing = MakeGene(missing), gOne = MakeGene(oneFinite, 1),
                     gSingle = MakeGene(single, 1);
  UValue n = kSentinel;
  // With no finite value the mean is infinity rather than NaN, and n is still written, as 0.
  EXPECT_BITS_EQ(vantor::DV_INF, vantor::GeneMean(&gMissing, n));
  EXPECT_EQ(0u, n);
  n = kSentinel;
  EXPECT_BITS_EQ(vantor::DV_INF, vantor::GeneStd(&gMissing, n));
  EXPECT_EQ(0u, n);

  n = kSentinel;
  EXPECT_BITS_EQ(4.5f, vantor::GeneMean(&gOne, n));
  EXPECT_EQ(1u, n);
  n = kSentinel;
  EXPECT_BITS_EQ(vantor::DV_INF, vantor::GeneStd(&gOne, n));
  EXPECT_EQ(1u, n);

  n = kSentinel;
  // The count itself is 1, and n is left alone. gOne also has a single finite value but two slots,
  // and there n is written.
  EXPECT_BITS_EQ(vantor::DV_INF, vantor::GeneStd(&gSingle, n));
  EXPECT_EQ(kSentinel, n) << "count 1: n must stay untouched";
  n = kSentinel;
  EXPECT_BITS_EQ(6.0f, vantor::GeneMean(&gSingle, n));
  EXPECT_EQ(1u, n);
}

TEST(StatsGene, GoesByFinitenessNotByFlags) {
  // infinities flagged valid, as a table built from arrays may hold them (the
  // reader reads an infinity as missing)
  std::vector<DValue> v1 = {1.0f, vantor::DV_INF, 3.0f, vantor::DV_NAN};
  std::vector<DValue> v2 = {5.0f, 2.0f, -vantor::DV_INF, 7.0f};
  unsigned char valid1[] = {1, 1, 1, 0}, valid2[] = {1, 1, 1, 1};
  vantor::Gene genes[3] = {MakeGene(v1, 3), MakeGene(v2, 4), vantor::Gene{}};
  genes[0].valid = valid1;
  genes[1].valid = valid2;
  const vantor::Gene& g1 = genes[0];

  UValue n = kSentinel;
  EXPECT_BITS_EQ(2.0f, vantor::GeneMean(&g1, n));
  EXPECT_EQ(2u, n);
  n = kSentinel;
  EXPECT_BITS_EQ(sqrtf(2.0f), vantor::GeneStd(&g1, n));
  EXPECT_EQ(2u, n);

  // g2: 5, 2, -inf, 7 -> the three finite values
  n = kSentinel;
  const DValue s = 0.0f + 5.0f + 2.0f + 7.0f;
  EXPECT_BITS_EQ(s / 3.0f, vantor::GeneMean(&genes[1], n));
  EXPECT_EQ(3u, n);

  // column S2 holds inf and 2; column S3 holds 3 and -inf
  const UValue two = 2, c1 = 1, c2 = 2;
  EXPECT_BITS_EQ(2.0f, vantor::ColumnMean(genes, two, c1));
  EXPECT_BITS_EQ(3.0f, vantor::ColumnMean(genes, two, c2));
  EXPECT_BITS_EQ(vantor::DV_INF, vantor::ColumnStd(genes, two, c1));
}

class StatsColumn : public ::testing::Test {
 protected:
  // column 0: 9, 1, -5; column 1: 2, missing, 4; column 2: 0, 8, 7
  std::vector<DValue> v0{9.0f, 2.0f, 0.0f};
  std::vector<DValue> v1{1.0f, vantor::DV_NAN, 8.0f};
  std::vector<DValue> v2{-5.0f, 4.0f, 7.0f};
  // Members are initialised in declaration order, so the vectors must stay above this array, which
  // takes pointers into them. The empty fourth record closes it.
  vantor::Gene genes[4] = {MakeGene(v0, 3), MakeGene(v1, 2), MakeGene(v2, 3), vantor::Gene{}};
};

TEST_F(StatsColumn, MeanAndStdOfOneColumn) {
  const UValue three = 3, c0 = 0, c1 = 1, c2 = 2;
  EXPECT_BITS_EQ(3.0f, vantor::ColumnMean(genes, three, c1));
  EXPECT_BITS_EQ(sqrtf(2.0f), vantor::ColumnStd(genes, three, c1));
  EXPECT_BITS_EQ(5.0f / 3.0f, vantor::ColumnMean(genes, three, c0));  // (9 + 1 - 5) / 3

  const DValue col2[] = {0.0f, 8.0f, 7.0f};
  // The mean is 15 / 3 = 5, the squared deviations are 25 + 9 + 4 = 38, and the variance is 38 / 2
  // = 19.
  DValue m = (0.0f + col2[0] + col2[1] + col2[2]) / 3.0f;
  DValue acc = 0;
  for (DValue x : col2) acc = acc + (x - m) * (x - m);
  EXPECT_BITS_EQ(m, vantor::ColumnMean(genes, three, c2));
  EXPECT_BITS_EQ(std::sqrt(acc / 2.0f), vantor::ColumnStd(genes, three, c2));
}

TEST_F(StatsColumn, FewGenes) {
  const UValue zero = 0, one = 1, two = 2, c1 = 1;
  // No genes at all gives NaN, unlike GeneMean over missing values only, which gives infinity.
  EXPECT_BITS_EQ(vantor::DV_NAN, vantor::ColumnMean(genes, zero, c1));
  EXPECT_BITS_EQ(vantor::DV_INF, vantor::ColumnStd(genes, zero, c1));
  EXPECT_BITS_EQ(vantor::DV_INF, vantor::ColumnStd(genes, one, c1));
  EXPECT_BITS_EQ(2.0f, vantor::ColumnMean(genes, one, c1));
  // gene 1 is missing in column 1: one finite value
  EXPECT_BITS_EQ(2.0f, vantor::ColumnMean(genes, two, c1));
  EXPECT_BITS_EQ(vantor::DV_INF, vantor::ColumnStd(genes, two, c1));
}

// ---------------------------------------------------------------------------
// Asserted preconditions: the diagnostic names the source file, the function
// and the expression.

TEST(StatsDeathTest, NullGene) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  UValue n = 0;
  // The pattern wants file, function and expression in that order. The escaped bracket ends the
  // function name, so a longer name does not match.
  EXPECT_DEATH(vantor::GeneMean(nullptr, n), "vantor_libdata.*GeneMean\\(.*0 != g");
  EXPECT_DEATH(vantor::GeneStd(nullptr, n), "vantor_libdata.*GeneStd\\(.*0 != g");
}

}  // namespace
