// cescan's option table: its help, every refusal of a value, the lists of
// --powers and --thresholds, the settings read from a command line and the
// settings block.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cescan_options.h"
#include "scan_job.h"
#include "scan_lists.h"
#include "scan_settings.h"
#include "support/help_text.h"
#include "support/option_table.h"

namespace {

using vantor::CorrMethod;
using vantor::DValue;
using vantor::NetworkType;
using vantor::ScanSettings;
using vantor::testing_support::ArgVector;
using vantor::testing_support::OptionTable;

// The problems of "prog -i data.txt ARGS" on a fresh copy of the table.
std::vector<std::string> Problems(const std::vector<std::string>& args, OptionTable& table) {
  // The input file is part of each command line, so a case lists only the problems of its own
  // arguments.
  std::vector<std::string> all{"prog", "-i", "data.txt"};
  all.insert(all.end(), args.begin(), args.end());
  ArgVector argv(all);
  // Parsing writes the values into the caller's table, and the diagnosis reads them from there.
  // The table stays filled afterwards, so a test can call Fill on it once this returns no
  // problems.
  vantor::ParseOptions(argv.argc(), argv.argv(), table.get());
  return vantor::DiagnoseCescanValues(table.get());
}

// One command line and the exact lines it must be answered with; an empty problem list means that
// the values are accepted.
struct RefusalCase {
  // Becomes the suffix of the test's name, so it must be unique in the table and hold only letters
  // and digits, as GoogleTest requires.
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> problems;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RefusalCase; without it a failing case would be printed as raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// A list is refused at its first value out of range: 90-120:5 runs 90, 95, 100, 105, so 105 is
// named and not the end, 120. A decimal comma splits the item, so 0,8 is refused for its 0. 1e-60
// is refused although it is above 0 as written. The last row gives its options in reverse and
// still expects the problems in the table's order, threads first and plot last.
const RefusalCase kRefusals[] = {
    {"Defaults", {}, {}},
    {"AllGood",
     {"-t", "-1", "-m", "BICOR", "--maxpoutliers=0.1", "-n", "Signed", "--powers=3,1-2",
      "--thresholds=0.9,0.1-0.3:0.1", "--breaks=2", "--rsquared=1", "--plot=x.svg"},
     {}},
    {"ThreadsBelow", {"-t", "-3"}, {"threads '-3' is below -1"}},
    {"ThreadsText", {"-t", "many"}, {"threads 'many' is not a whole number"}},
    {"Method", {"-m", "kendall"}, {"method 'kendall' is not one of pearson, spearman, bicor"}},
    {"Share", {"--maxpoutliers=2"}, {"maxpoutliers '2' is not in (0, 1]"}},
    {"Network", {"-n", "x"}, {"network 'x' is not one of unsigned, signed, hybrid"}},
    {"NetworkEmpty", {"-n", ""}, {"network '' is not one of unsigned, signed, hybrid"}},
    {"NetworkWithoutValue", {"--network="}, {"network given without a value"}},
    {"PowerZero", {"--powers=0-3"}, {"powers '0-3' holds 0: powers are 1 to 100"}},
    {"PowerNegative", {"--powers=-2"}, {"powers '-2' holds -2: powers are 1 to 100"}},
    {"PowerAbove", {"--powers=90-120:5"}, {"powers '90-120:5' holds 105: powers are 1 to 100"}},
    {"PowerHuge", {"--powers=99999999999999999999"},
     {"powers '99999999999999999999' holds 1000000000000: powers are 1 to 100"}},
    {"PowersBlank", {"--powers= "}, {"powers ' ' is empty"}},
    {"PowersWithoutValue", {"--powers="}, {"powers given without a value"}},
    {"PowersEmptyItem", {"--powers=1,,2"}, {"powers '1,,2' has an empty item"}},
    {"PowersTrailingComma", {"--powers=1,"}, {"powers '1,' has an empty item"}},
    {"PowerFraction", {"--powers=2.5"}, {"powers '2.5' has '2.5', which is not N, A-B or A-B:S"}},
    {"PowerJunk", {"--powers=1,2x"}, {"powers '1,2x' has '2x', which is not N, A-B or A-B:S"}},
    {"PowerDown", {"--powers=5-3"}, {"powers '5-3' has '5-3', whose end is below its start"}},
    {"PowerStepZero", {"--powers=1-5:0"}, {"powers '1-5:0' has '1-5:0', whose step is below 1"}},
    {"ThresholdsEmpty", {"--thresholds=,"}, {"thresholds ',' has an empty item"}},
    {"ThresholdZero", {"--thresholds=0"},
     {"thresholds '0' holds 0: thresholds are above 0 and at most 1"}},
    {"ThresholdAbove", {"--thresholds=0.5-1.2:0.1"},
     {"thresholds '0.5-1.2:0.1' holds 1.1: thresholds are above 0 and at most 1"}},
    {"ThresholdNegative", {"--thresholds=-0.5"},
     {"thresholds '-0.5' holds -0.5: thresholds are above 0 and at most 1"}},
    {"ThresholdTiny", {"--thresholds=1e-60"},
     {"thresholds '1e-60' holds 1e-60: thresholds are above 0 and at most 1"}},
    {"ThresholdNaN", {"--thresholds=nan"},
     {"thresholds 'nan' has 'nan', which is not X, A-B or A-B:S"}},
    {"ThresholdComma", {"--thresholds=0,8"},
     {"thresholds '0,8' holds 0: thresholds are above 0 and at most 1"}},
    {"ThresholdStep", {"--thresholds=0.1-0.5:-1"},
     {"thresholds '0.1-0.5:-1' has '0.1-0.5:-1', which is not X, A-B or A-B:S"}},
    {"ThresholdStepZero", {"--thresholds=0.1-0.5:0"},
     {"thresholds '0.1-0.5:0' has '0.1-0.5:0', whose step is not above 0"}},
    {"ThresholdsTooMany", {"--thresholds=0.1-1:1e-9"},
     {"thresholds '0.1-1:1e-9' has '0.1-1:1e-9', which gives more than 1000 thresholds"}},
    {"BreaksBelow", {"--breaks=1"}, {"breaks '1' is below 2"}},
    {"BreaksAbove", {"--breaks=100001"}, {"breaks '100001' is above 100000"}},
    {"BreaksText", {"--breaks=ten"}, {"breaks 'ten' is not a whole number"}},
    {"RsquaredZero", {"--rsquared=0"}, {"rsquared '0' is not in (0, 1]"}},
    {"RsquaredText", {"--rsquared=high"}, {"rsquared 'high' is not a number"}},
    {"PlotWithoutValue", {"--plot="}, {"plot given without a value"}},
    {"InRowOrder",
     {"--plot=", "--breaks=0", "--powers=0", "-n", "y", "-t", "x"},
     {"threads 'x' is not a whole number", "network 'y' is not one of unsigned, signed, hybrid",
      "powers '0' holds 0: powers are 1 to 100", "breaks '0' is below 2",
      "plot given without a value"}},
};

class CescanRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// Whole vectors are compared, so a missing line, an extra one or a changed order fails as much as
// a changed word. Each case makes its own table, because parsing leaves values in it.
TEST_P(CescanRefusalTest, ExactLines) {
  OptionTable table(vantor::cescanOptions);
  EXPECT_EQ(GetParam().problems, Problems(GetParam().args, table));
}

INSTANTIATE_TEST_SUITE_P(Cases, CescanRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                           // The name generator must return a std::string, hence the conversion
                           // from the plain character pointer.
                           return std::string(info.param.name);
                         });

// The DValue that cecalc -s TEXT runs with.
DValue AsCecalcReads(const char* text) { return vantor::NarrowToDValue(std::strtod(text, nullptr)); }

// Items may overlap and come in any order: " 7 , 3,3-4" names 3 twice and ends as 3, 4, 7. A step
// that jumps over the end leaves it out: 1-10:4 gives 1, 5, 9, since 13 would be past 10.
TEST(ScanListsTest, PowersSortedAndDistinct) {
  const struct {
    const char* text;
    std::vector<int> powers;
  } kCases[] = {
      {"1-10,12-20:2", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 14, 16, 18, 20}},
      {" 7 , 3,3-4", {3, 4, 7}},
      {"1-10:4", {1, 5, 9}},
      {"100", {100}},
      {"5-5", {5}},
      {"1-100:99", {1, 100}},
  };
  for (const auto& c : kCases) {
    std::vector<int> powers;
    std::string problem;
    EXPECT_TRUE(vantor::ReadPowerList(c.text, powers, problem)) << c.text << ": " << problem;
    EXPECT_EQ(c.powers, powers) << c.text;
  }
}

// each threshold is the DValue cecalc -s gives for its decimal
TEST(ScanListsTest, ThresholdsAsCecalcReadsThem) {
  // The same vector serves every read in this test, and each expectation holds the values of the
  // latest text alone, so a read has to replace the old contents and not append to them.
  std::vector<DValue> got;
  std::string problem;
  ASSERT_TRUE(vantor::ReadThresholdList("0.5-0.95:0.05", got, problem)) << problem;
  const char* const kDecimals[] = {"0.5",  "0.55", "0.6", "0.65", "0.7",
                                   "0.75", "0.8",  "0.85", "0.9", "0.95"};
  // This must stop the test on a wrong count, since the loop below uses the list's size to index
  // the ten decimals.
  ASSERT_EQ(10u, got.size());
  // The comparison is exact, not within a tolerance: the fourth value, 0.5 plus three steps of
  // 0.05, has to be the very DValue that the text 0.65 reads as, with no rounding left over from
  // the steps.
  for (size_t k = 0; k < got.size(); ++k) EXPECT_EQ(AsCecalcReads(kDecimals[k]), got[k]) << k;
  EXPECT_EQ(vantor::ScanGrid::Defaults().thresholds, got);
  // without a step: by 0.05; a single value as given, not cut to 10 digits
  ASSERT_TRUE(vantor::ReadThresholdList("0.8-0.9,0.123456789012", got, problem));
  // The single value stands last in the text but first here, because the whole list is sorted and
  // not just each range.
  EXPECT_EQ((std::vector<DValue>{AsCecalcReads("0.123456789012"), AsCecalcReads("0.8"),
                                 AsCecalcReads("0.85"), AsCecalcReads("0.9")}),
            got);
  // the end counts within 1e-9 of a step, and no further
  ASSERT_TRUE(vantor::ReadThresholdList("0.1-0.3000000001:0.1", got, problem));
  // The end lies 2.000000001 steps above the start, which counts as two whole steps: 0.1, 0.2 and
  // 0.3.
  EXPECT_EQ(3u, got.size());
  ASSERT_TRUE(vantor::ReadThresholdList("0.1-0.2999:0.1", got, problem));
  // Here the end is only 1.999 steps away, so 0.3 is left out and 0.1 and 0.2 remain.
  EXPECT_EQ(2u, got.size());
  ASSERT_TRUE(vantor::ReadThresholdList("1e-1,1", got, problem));
  // The minus in 1e-1 belongs to the exponent and does not open a range; 1 is the largest
  // threshold allowed.
  EXPECT_EQ((std::vector<DValue>{0.1f, 1.0f}), got);
}

// the compact texts read back to the same lists
TEST(ScanListsTest, CompactTextsReadBack) {
  EXPECT_EQ("1-10,12-20:2", vantor::PowerListText(vantor::ScanGrid::Defaults().powers));
  EXPECT_EQ("0.5-0.95:0.05", vantor::ThresholdListText(vantor::ScanGrid::Defaults().thresholds));
  // Two neighbours stay separate items, as 1,2 does; the three values 7, 8, 9 are joined into a
  // range.
  EXPECT_EQ("1,2,4,7-9,20", vantor::PowerListText({1, 2, 4, 7, 8, 9, 20}));
  for (const char* text : {"0.1,0.7-0.9:0.1", "0.123456789", "0.33,0.5,0.99-1:0.01", "1"}) {
    std::vector<DValue> first, again;
    std::string problem;
    ASSERT_TRUE(vantor::ReadThresholdList(text, first, problem)) << text;
    const std::string compact = vantor::ThresholdListText(first);
    ASSERT_TRUE(vantor::ReadThresholdList(compact.c_str(), again, problem)) << compact;
    // The compact text may differ from the one given, but it must keep enough digits to read back
    // to exactly the same values.
    EXPECT_EQ(first, again) << text << " -> " << compact;
  }
}

// Odd texts: each is read or refused with a line, never more or out of
// range; a list read holds only values in range, ascending, distinct.
TEST(ScanListsTest, AnyTextIsSafe) {
  const std::string kAlphabet = "0123456789.-:,eE+ x\t";
  // A fixed start makes the same texts on every run, so a failure can be repeated; the assertions
  // print the text at fault.
  uint32_t state = 12345;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    // Lengths run from 0 to 13, so every fourteenth round tries the empty text.
    const size_t length = round % 14;
    for (size_t k = 0; k < length; ++k) {
      state = state * 1664525u + 1013904223u;
      // The upper bits choose the character, because the low bits of a generator that wraps at a
      // power of two repeat after a short period.
      text += kAlphabet[(state >> 16) % kAlphabet.size()];
    }
    std::vector<int> powers;
    std::vector<DValue> thresholds;
    std::string problem;
    if (vantor::ReadPowerList(text.c_str(), powers, problem)) {
      ASSERT_FALSE(powers.empty()) << text;
      for (size_t k = 0; k < powers.size(); ++k) {
        ASSERT_TRUE(powers[k] >= 1 && powers[k] <= vantor::kScanMaxPower) << text;
        if (k > 0) {
          // Strictly less covers both rules at once: a value out of order fails, and so does a
          // duplicate.
          ASSERT_LT(powers[k - 1], powers[k]) << text;
        }
      }
    } else {
      ASSERT_FALSE(problem.empty()) << text;
    }
    // Without this, a message left by the power list could satisfy the check that a refused
    // threshold list explains itself.
    problem.clear();
    if (vantor::ReadThresholdList(text.c_str(), thresholds, problem)) {
      ASSERT_FALSE(thresholds.empty()) << text;
      // The factor leaves room for a limit that holds for each item: 13 characters fit at most
      // seven items that are not empty.
      ASSERT_LE(thresholds.size(), vantor::kScanMostThresholds * 8) << text;
      for (size_t k = 0; k < thresholds.size(); ++k) {
        // A NaN fails these comparisons too, so it could not pass as a threshold.
        ASSERT_TRUE(thresholds[k] > 0 && thresholds[k] <= 1) << text;
        if (k > 0) {
          ASSERT_LT(thresholds[k - 1], thresholds[k]) << text;
        }
      }
    } else {
      ASSERT_FALSE(problem.empty()) << text;
    }
  }
}

TEST(CescanSettingsTest, ReadFromTheTable) {
  OptionTable table(vantor::cescanOptions);
  // This call does the parsing as well as the check: Fill below reads the table that it leaves
  // behind.
  ASSERT_TRUE(Problems({"-t", "0", "-m", "spearman", "-n", "HYBRID", "--powers=4,2",
                        "--thresholds=0.7", "--breaks=20", "--rsquared=0.9", "-o", "a.fit",
                        "--plot=p.svg", "--maxpoutliers=0.2"},
                       table)
                  .empty());
  ScanSettings s;
  ASSERT_TRUE(s.Fill(table.get()));
  // A thread count of 0 becomes 2, the same number that the settings block shows when -t is not
  // given.
  EXPECT_EQ(2, s.run.threads);
  EXPECT_EQ(CorrMethod::kSpearman, s.corr.method);
  EXPECT_EQ(NetworkType::kHybrid, s.grid.network);
  EXPECT_EQ((std::vector<int>{2, 4}), s.grid.powers);
  EXPECT_EQ((std::vector<DValue>{0.7f}), s.grid.thresholds);
  EXPECT_EQ(20u, s.grid.breaks);
  // Compared with the double 0.9, so the cut must not be narrowed to single precision on the way.
  EXPECT_EQ(0.9, s.grid.rsquaredCut);
  EXPECT_EQ("a.fit", s.fitPath);
  // No option named this file, so its path is the input path with .cuts added.
  EXPECT_EQ("data.txt.cuts", s.cutsPath);
  EXPECT_EQ("p.svg", s.plotPath);
  // A valid value that the chosen method does not use is only warned about; the diagnosis above
  // returned no problem for it.
  EXPECT_EQ(std::vector<std::string>{"maxpoutliers '0.2' has no effect: the method is spearman, "
                                     "not bicor"},
            s.Warnings(table.get()));
  const std::vector<vantor::ResultPath> results = s.Results();
  ASSERT_EQ(3u, results.size());
  // The results come as fit, cuts, plot. The flag tells a path given on the command line, here by
  // -o, from one derived from the input file.
  EXPECT_TRUE(results[0].named);
  EXPECT_FALSE(results[1].named);
  EXPECT_STREQ("--plot", results[2].option);
}

TEST(CescanSettingsTest, Block) {
  const std::string wait = "\n            [please, wait...]\n\n";
  // The plot file and maxpoutliers lines stand only in the second block, where --plot is given and
  // the method is bicor. Lists are printed from the values read, not from the text typed: 6,1-3
  // shows as 1-3,6. A thread count of -1 is shown as it was given.
  const struct {
    std::vector<std::string> args;
    std::string block;
  } kCases[] = {
      {{},
       "                  threads: 2\n"
       "          input data file: data.txt\n"
       "          output fit file: data.txt.fit\n"
       "         output cuts file: data.txt.cuts\n"
       "       correlation method: pearson\n"
       "             network type: unsigned\n"
       "                   powers: 1-10,12-20:2\n"
       "               thresholds: 0.5-0.95:0.05\n"
       "                   breaks: 10\n"
       "             rsquared cut: 0.85\n"},
      {{"-t", "-1", "-m", "bicor", "--maxpoutliers=0.05", "-n", "signed", "--powers=6,1-3",
        "--thresholds=0.8,0.3", "--breaks=5", "--rsquared=0.8", "-f", "c.tsv", "--plot=s.svg"},
       "                  threads: -1\n"
       "          input data file: data.txt\n"
       "          output fit file: data.txt.fit\n"
       "         output cuts file: c.tsv\n"
       "                plot file: s.svg\n"
       "       correlation method: bicor\n"
       "             maxpoutliers: 0.05\n"
       "             network type: signed\n"
       "                   powers: 1-3,6\n"
       "               thresholds: 0.3,0.8\n"
       "                   breaks: 5\n"
       "             rsquared cut: 0.8\n"},
  };
  for (const auto& c : kCases) {
    // A fresh table for each case keeps the options of one command line from showing up in the
    // next block.
    OptionTable table(vantor::cescanOptions);
    ASSERT_TRUE(Problems(c.args, table).empty());
    ScanSettings s;
    ASSERT_TRUE(s.Fill(table.get()));
    ::testing::internal::CaptureStdout();
    s.Print();
    EXPECT_EQ(c.block + wait, ::testing::internal::GetCapturedStdout());
  }
}

TEST(CescanHelpTest, FitsATerminalAndNamesTheDefaults) {
  const std::string help = vantor::testing_support::CaptureHelp(vantor::cescanOptions);
  vantor::testing_support::ExpectHelp(vantor::cescanOptions, help);
  // the texts as one line each: a continuation starts with its blank
  std::string joined = help;
  // A line break and 25 blanks are removed; the blank that follows them stays and separates the
  // words, so a phrase wrapped across two lines can be found whole.
  const std::string kContinuation = "\n" + std::string(25, ' ');
  // Each search starts again at the front, and each removal shortens the text, so the loop ends
  // once no continuation is left.
  for (size_t at; (at = joined.find(kContinuation)) != std::string::npos;)
    joined.erase(at, kContinuation.size());
  for (const char* text : {"--powers=[val]", "by default 1-10,12-20:2",
                           "0.5-0.95:0.05", "by default 0.85", "'.fit'", "'.cuts'"})
    EXPECT_NE(std::string::npos, joined.find(text)) << text;
  ::testing::internal::CaptureStdout();
  vantor::PrintVersion(vantor::CescanProgram().name, vantor::CescanProgram().title);
  EXPECT_EQ("cescan 1.0.0\n", ::testing::internal::GetCapturedStdout());
}

}  // namespace
