// The run settings: from the option rows to RunSettings, and the settings block.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cecalc_options.h"
#include "driver.h"
#include "micalc_options.h"
#include "options.h"
#include "settings.h"
#include "support/option_table.h"

namespace {

using vantor::RunSettings;
using vantor::testing_support::ArgVector;
using vantor::testing_support::OptionTable;

// Parses "prog" followed by the given arguments into a fresh copy of
// micalc's table and fills a RunSettings from it.
class FillSettingsTest : public ::testing::Test {
 protected:
  // Frees the output names that FillSettings allocated. It also runs after a Fill that failed,
  // when those pointers are still null, so FreeSettings has to accept that.
  void TearDown() override { vantor::FreeSettings(settings_); }

  // Returns what FillSettings returns. DiagnoseValues is not called here, so the tests can show
  // what becomes of text that it would refuse, such as "-t abc".
  bool Fill(std::vector<std::string> args, const char* suffix) {
    args.insert(args.begin(), "prog");
    // The argument strings are held by a member so that they outlast this call: settings_.infile
    // is borrowed, not copied, and the tests read it afterwards.
    args_.reset(new ArgVector(args));
    vantor::ParseOptions(args_->argc(), args_->argv(), table_.get());
    return vantor::FillSettings(table_.get(), suffix, settings_);
  }

  OptionTable table_{vantor::micalcOptions};
  std::unique_ptr<ArgVector> args_;
  RunSettings settings_;
};

struct SettingsCase {
  const char* name;
  std::vector<std::string> args;  // "-i data.txt" is put in front
  // Added to the input's name when no -o value is given. The filtered file's default takes ".flt"
  // whichever suffix is passed.
  const char* suffix;
  int32_t threads;
  int32_t power;
  float threshold;
  const char* outfile;
  const char* outffile;
};

void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

// Whole numbers are read wide, cut to their low 32 bits, and a 0 then means the default. So
// 4294967296 (2^32) becomes 0 and gives 2 threads, 4294967297 gives 1, and 4294967295 gives -1.
// Too many digits saturate first: the largest 64-bit value has all its low bits set and gives -1,
// the smallest has them clear and gives the default. A threshold of 0 is kept as 0; an empty one
// leaves 0.95, but "abc" gives 0.
const SettingsCase kSettingsCases[] = {
    {"DefaultsMicalc", {}, ".mi", 2, 1, 0.95f, "data.txt.mi", "data.txt.flt"},
    {"DefaultsCecalc", {}, ".ce", 2, 1, 0.95f, "data.txt.ce", "data.txt.flt"},
    {"ZeroThreadsAndPowerGiveDefaults", {"-t", "0", "-p", "0"}, ".mi", 2, 1, 0.95f,
     "data.txt.mi", "data.txt.flt"},
    {"NegativeThreadsPass", {"-t", "-3"}, ".mi", -3, 1, 0.95f, "data.txt.mi", "data.txt.flt"},
    {"NegativePowerPasses", {"-p", "-2"}, ".mi", 2, -2, 0.95f, "data.txt.mi", "data.txt.flt"},
    {"ThreadsAndPowerSet", {"--threads=8", "--power=6"}, ".ce", 8, 6, 0.95f, "data.txt.ce",
     "data.txt.flt"},
    {"LowBitsZeroGiveDefault", {"-t", "4294967296"}, ".mi", 2, 1, 0.95f, "data.txt.mi",
     "data.txt.flt"},
    {"LowBitsOne", {"-t", "4294967297"}, ".mi", 1, 1, 0.95f, "data.txt.mi", "data.txt.flt"},
    {"LowBitsAllOnes", {"-p", "4294967295"}, ".mi", 2, -1, 0.95f, "data.txt.mi", "data.txt.flt"},
    {"LowBitsSignBit", {"-t", "2147483648"}, ".mi", INT32_MIN, 1, 0.95f, "data.txt.mi",
     "data.txt.flt"},
    {"OverflowSaturatesThenNarrows", {"-t", "99999999999999999999"}, ".mi", -1, 1, 0.95f,
     "data.txt.mi", "data.txt.flt"},
    {"NegativeOverflowNarrowsToZero", {"-p", "-99999999999999999999"}, ".mi", 2, 1, 0.95f,
     "data.txt.mi", "data.txt.flt"},
    {"TrailingTextIgnored", {"-t", "12abc"}, ".mi", 12, 1, 0.95f, "data.txt.mi", "data.txt.flt"},
    {"LeadingBlanksAndSign", {"-t", "  +7", "-p", " -4"}, ".mi", 7, -4, 0.95f, "data.txt.mi",
     "data.txt.flt"},
    {"NoDigitsGiveDefault", {"-t", "abc", "-p", "x1"}, ".mi", 2, 1, 0.95f, "data.txt.mi",
     "data.txt.flt"},
    {"EmptyValuesKeepDefaults", {"-t", "", "-p", "", "-s", ""}, ".mi", 2, 1, 0.95f,
     "data.txt.mi", "data.txt.flt"},
    {"ThresholdNoNumberGivesZero", {"-s", "abc"}, ".mi", 2, 1, 0.0f, "data.txt.mi",
     "data.txt.flt"},
    {"ThresholdHalf", {"-s", "0.5"}, ".mi", 2, 1, 0.5f, "data.txt.mi", "data.txt.flt"},
    {"ThresholdZeroKept", {"--threshold=0"}, ".mi", 2, 1, 0.0f, "data.txt.mi", "data.txt.flt"},
    {"ThresholdNoRangeCheck", {"-s", "-0.25"}, ".mi", 2, 1, -0.25f, "data.txt.mi",
     "data.txt.flt"},
    {"ThresholdTrailingText", {"-s", "0.75xyz"}, ".mi", 2, 1, 0.75f, "data.txt.mi",
     "data.txt.flt"},
    // Just above the midpoint of 1 and the next float: strtod lands on the
    // midpoint, which then rounds to even (1); a direct float conversion
    // would give the float above 1.
    {"ThresholdRoundedFromDouble", {"-s", "1.000000059604644775390625000001"}, ".mi", 2, 1, 1.0f,
     "data.txt.mi", "data.txt.flt"},
    {"OutputNamesCopied", {"-o", "out.txt", "-f", "kept.txt"}, ".ce", 2, 1, 0.95f, "out.txt",
     "kept.txt"},
    {"EmptyOutputNamesGiveDefaults", {"-o", "", "--outffile="}, ".ce", 2, 1, 0.95f,
     "data.txt.ce", "data.txt.flt"},
};

// FillSettingsTest already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class FillSettingsCaseTest : public FillSettingsTest,
                             public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(FillSettingsCaseTest, Fields) {
  const SettingsCase& c = GetParam();
  std::vector<std::string> args{"-i", "data.txt"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  // Fatal, because after a false return the names checked below would be null.
  ASSERT_TRUE(Fill(args, c.suffix));
  EXPECT_EQ(c.threads, settings_.threads);
  EXPECT_EQ(c.power, settings_.power);
  EXPECT_EQ(c.threshold, settings_.threshold);  // exact: the same float
  // Compares addresses, not text: the input name is the option's own string, which FreeSettings
  // therefore must not free.
  EXPECT_EQ(table_[vantor::OPT_INFILE].value, settings_.infile);  // borrowed
  EXPECT_STREQ("data.txt", settings_.infile);
  ASSERT_NE(nullptr, settings_.outfile);
  ASSERT_NE(nullptr, settings_.outffile);
  EXPECT_STREQ(c.outfile, settings_.outfile);
  EXPECT_STREQ(c.outffile, settings_.outffile);
  // Owned copies, not the option values.
  EXPECT_NE(table_[vantor::OPT_OUTFILE].value, settings_.outfile);
  EXPECT_NE(table_[vantor::OPT_OUTFFILE].value, settings_.outffile);
}

INSTANTIATE_TEST_SUITE_P(Cases, FillSettingsCaseTest, ::testing::ValuesIn(kSettingsCases),
                         [](const ::testing::TestParamInfo<SettingsCase>& info) {
                           return std::string(info.param.name);
                         });

// The option's name matches in any case, but its value is kept letter by letter. Lowering the
// whole argument would name another file on a case-sensitive file system.
TEST_F(FillSettingsTest, LongInputValueKeepsCaseInDerivedNames) {
  ASSERT_TRUE(Fill({"--INFILE=Dir/Data.TXT"}, ".mi"));
  EXPECT_STREQ("Dir/Data.TXT", settings_.infile);
  EXPECT_STREQ("Dir/Data.TXT.mi", settings_.outfile);
  EXPECT_STREQ("Dir/Data.TXT.flt", settings_.outffile);
}

// The later value replaces the earlier one, so a default on the command line can be overridden by
// adding to its end.
TEST_F(FillSettingsTest, RepeatedThreadsKeepLastValue) {
  ASSERT_TRUE(Fill({"-i", "data.txt", "-t", "4", "-t", "8"}, ".ce"));
  EXPECT_EQ(8, settings_.threads);
}

TEST_F(FillSettingsTest, ThreadsLastWithoutValueKeepsDefault) {
  ASSERT_TRUE(Fill({"-i", "data.txt", "-t"}, ".ce"));
  // The row counts as given although it has no value. This difference lets DiagnoseValues report
  // "threads given without a value" while FillSettings keeps the default 2.
  EXPECT_EQ(1, table_[vantor::OPT_THREADS].found);
  EXPECT_EQ(2, settings_.threads);
}

class FillSettingsMissingInputTest
    : public FillSettingsTest,
      public ::testing::WithParamInterface<std::vector<std::string>> {};

// The input is required, and its absence has to be noticed before the output names are allocated.
// Two of the cases give "-o out.txt" and still expect a null outfile, so a caller that gets false
// has nothing to release.
TEST_P(FillSettingsMissingInputTest, FailsAndAllocatesNothing) {
  EXPECT_FALSE(Fill(GetParam(), ".mi"));
  EXPECT_EQ(nullptr, settings_.infile);
  EXPECT_EQ(nullptr, settings_.outfile);
  EXPECT_EQ(nullptr, settings_.outffile);
}

// The input is missing in four ways: an empty long value, an empty separate value, -i as the last
// argument with nothing after it, and no input option.
INSTANTIATE_TEST_SUITE_P(Cases, FillSettingsMissingInputTest,
                         ::testing::Values(std::vector<std::string>{"--infile="},
                                           std::vector<std::string>{"-i", ""},
                                           std::vector<std::string>{"-o", "out.txt", "-i"},
                                           std::vector<std::string>{"-o", "out.txt"}));

// ---------------------------------------------------------------------------
// Values that stop the run

struct ValueNoteCase {
  const char* name;
  std::vector<std::string> args;  // after "prog"
  // In the order of the table's rows, not of the command line, and without the program's name.
  // Empty when nothing stops the run.
  std::vector<std::string> lines;
};

void PrintTo(const ValueNoteCase& c, std::ostream* os) { *os << c.name; }

// Here the text is judged before any narrowing: 4294967297 is out of range, although FillSettings
// would turn it into 1 thread. The 32-bit ends differ by sign, so -2147483648 passes as a power
// and 2147483648 does not. Threads go down to -1, which means every core. An empty separate value
// is reported as '', but "--power=" counts as given without a value, and "--threshold=" after "-s
// 0.5" leaves the 0.5 in place. 1e39 exceeds a float but is still a number; SettingsWarnings
// speaks about it instead.
const ValueNoteCase kValueNoteCases[] = {
    {"Numbers", {"-t", "4", "-p", "-6", "-s", "0.5", "-i", "x"}, {}},
    {"NotGiven", {"-i", "x"}, {}},
    {"BlanksAtEitherEnd", {"-t", " 7 ", "-p", "\t+2\n", "-s", " .5 "}, {}},
    {"ThresholdBeyondFloat", {"-s", "1e39"}, {}},
    {"ThresholdHex", {"-s", "0x1p-1"}, {}},
    {"ThresholdInfinity", {"-s", "-inf"}, {}},
    {"ThresholdNan", {"--threshold=nan"}, {"threshold 'nan' is not a number"}},
    {"EveryCore", {"-t", "-1"}, {}},
    {"ThreadsBelowMinusOne", {"-t", "-2"}, {"threads '-2' is below -1"}},
    {"PowerNegative", {"-p", "-2147483648"}, {}},
    {"PowerBeyond32Bits", {"-p", "2147483648"}, {"power '2147483648' is out of range"}},
    {"ThreadsBeyond32Bits", {"-t", "4294967297"}, {"threads '4294967297' is out of range"}},
    {"ThreadsFarBelow", {"-t", "-99999999999999999999"},
     {"threads '-99999999999999999999' is out of range"}},
    {"EmptyValues", {"-t", "", "--power=", "-s", ""},
     {"threads '' is not a whole number", "power given without a value",
      "threshold '' is not a number"}},
    {"WithoutValue", {"-t"}, {"threads given without a value"}},
    {"EmptyLongKeepsEarlierValue", {"-s", "0.5", "--threshold="}, {}},
    {"TrailingText", {"-t", "12abc"}, {"threads '12abc' is not a whole number"}},
    {"OnlyBlanks", {"-t", "  "}, {"threads '  ' is not a whole number"}},
    {"HexIsNoInteger", {"--threads=0x10"}, {"threads '0x10' is not a whole number"}},
    {"PowerFraction", {"-p", "2.5"}, {"power '2.5' is not a whole number"}},
    {"ThresholdComma", {"-s", "0,8"}, {"threshold '0,8' is not a number"}},
    {"ThresholdTrailingText", {"-s", "0.75xyz"}, {"threshold '0.75xyz' is not a number"}},
    {"RowOrder", {"-s", "a", "-p", "b", "-t", "c"},
     {"threads 'c' is not a whole number", "power 'b' is not a whole number",
      "threshold 'a' is not a number"}},
    {"LastValueCounts", {"-t", "x", "-t", "4", "-s", "1", "-s", "y"},
     {"threshold 'y' is not a number"}},
    {"ControlBytesEscaped", {"-s", "0.5\x01"}, {"threshold '0.5\\x01' is not a number"}},
};

class DiagnoseValuesTest : public ::testing::TestWithParam<ValueNoteCase> {};

TEST_P(DiagnoseValuesTest, Lines) {
  std::vector<std::string> all{"prog"};
  all.insert(all.end(), GetParam().args.begin(), GetParam().args.end());
  ArgVector args(all);
  OptionTable table(vantor::micalcOptions);
  vantor::ParseOptions(args.argc(), args.argv(), table.get());
  // Keeps each row's value pointer from before the check. FillSettings reads the same rows, so a
  // check that cut or replaced a value would change the settings.
  std::vector<const char*> values;
  for (size_t r = 0; r < table.rows(); ++r) values.push_back(table[r].value);
  EXPECT_EQ(GetParam().lines, vantor::DiagnoseValues(table.get()));
  for (size_t r = 0; r < table.rows(); ++r) EXPECT_EQ(values[r], table[r].value);  // untouched
}

INSTANTIATE_TEST_SUITE_P(Cases, DiagnoseValuesTest, ::testing::ValuesIn(kValueNoteCases),
                         [](const ::testing::TestParamInfo<ValueNoteCase>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Settings that make a run of little meaning

struct WarningCase {
  const char* name;
  // Picks the option table, cecalc's or micalc's. The same "-p -2" gives a warning under the first
  // and none under the second.
  bool cecalc;
  std::vector<std::string> args;  // "-i data.txt" is put in front
  // Complete and in order, so an unexpected extra warning fails the case as a missing one does.
  std::vector<std::string> lines;
};

void PrintTo(const WarningCase& c, std::ostream* os) { *os << c.name; }

// The number compared is the float, but the text shown is the one given. 1.0000001 rounds to the
// next float above 1 and is warned about; 1.00000001 rounds to 1 itself and is not. 1e39 becomes
// infinity, which is above 1, and is quoted with its blanks. Both ends are allowed: 1, 0 and -0
// give no warning.
const WarningCase kWarningCases[] = {
    {"Defaults", true, {}, {}},
    {"RangeEnds", true, {"-s", "1", "-p", "2147483647"}, {}},
    {"ZeroThreshold", true, {"-s", "-0"}, {}},
    {"AboveOne", true, {"-s", "1.5"}, {"threshold '1.5' is above 1: no score exceeds it"}},
    {"JustAboveOneNamedAsGiven", true, {"-s", "1.0000001"},
     {"threshold '1.0000001' is above 1: no score exceeds it"}},
    {"NarrowedToOne", true, {"-s", "1.00000001"}, {}},
    {"BeyondFloat", true, {"--threshold= 1e39 "},
     {"threshold ' 1e39 ' is above 1: no score exceeds it"}},
    {"BelowZero", true, {"-s", "-0.5"}, {"threshold '-0.5' is below 0: every score exceeds it"}},
    {"NegativePower", true, {"-p", "-2"}, {"power '-2' is negative: every |r|^power is 1 or more"}},
    // under a negative power the cut is threshold^(1/power): -s 80 -p -2
    // links |r| > 0.11, so only the power is named
    {"NegativePowerSpeaksForTheThreshold", true, {"-p", "-2", "-s", "80"},
     {"power '-2' is negative: every |r|^power is 1 or more"}},
    // micalc takes -p but does not use it
    {"MicalcThreshold", false, {"-s", "2", "-p", "-2"},
     {"threshold '2' is above 1: no score exceeds it"}},
    {"MicalcPowerNotUsed", false, {"-p", "-2"}, {}},
};

class SettingsWarningsTest : public ::testing::TestWithParam<WarningCase> {};

TEST_P(SettingsWarningsTest, Lines) {
  const WarningCase& c = GetParam();
  std::vector<std::string> all{"prog", "-i", "data.txt"};
  all.insert(all.end(), c.args.begin(), c.args.end());
  ArgVector args(all);
  // The table has to match the program, since the warnings depend on whether its power is used.
  OptionTable table(c.cecalc ? vantor::cecalcOptions : vantor::micalcOptions);
  vantor::ParseOptions(args.argc(), args.argv(), table.get());
  RunSettings s;
  // The suffix is ".ce" for micalc's cases too, since no expected warning names an output file.
  ASSERT_TRUE(vantor::FillSettings(table.get(), ".ce", s));
  // Takes both: the numbers come from the settings, and the quoted text from the table's rows.
  EXPECT_EQ(c.lines, vantor::SettingsWarnings(s, table.get()));
  // This suite has no TearDown, so the output names are freed by hand.
  vantor::FreeSettings(s);
}

// The table is not parsed, so no row holds any text and the warning prints the number itself
// without quotes: -0.25, not '-0.25'. The parameterized tests are registered under the prefix
// "Cases/", so this plain test can share their suite name.
TEST(SettingsWarningsTest, NumbersWithoutTheirText) {
  OptionTable table(vantor::cecalcOptions);
  RunSettings s;
  s.threshold = -0.25f;
  EXPECT_EQ((std::vector<std::string>{"threshold -0.25 is below 0: every score exceeds it"}),
            vantor::SettingsWarnings(s, table.get()));
  // Back within the range, so that the negative power is all there is to warn about.
  s.threshold = 0.5f;
  s.power = -3;
  EXPECT_EQ((std::vector<std::string>{"power -3 is negative: every |r|^power is 1 or more"}),
            vantor::SettingsWarnings(s, table.get()));
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsWarningsTest, ::testing::ValuesIn(kWarningCases),
                         [](const ::testing::TestParamInfo<WarningCase>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Thread counts

TEST(RunThreadsTest, MinusOneIsEveryCoreOfTheAffinity) {
  // The affinity mask as it was: it gives the expected count and is put back at the end.
  cpu_set_t saved;
  // A pid of 0 means the calling thread, whose mask is what RunThreads is measured against.
  ASSERT_EQ(0, sched_getaffinity(0, sizeof saved, &saved));
  RunSettings s;
  s.threads = -1;
  EXPECT_EQ(static_cast<vantor::UValue>(CPU_COUNT(&saved)), vantor::RunThreads(s));
  // narrowed to one core, the count follows: it is the mask, not the machine
  int first = 0;
  while (!CPU_ISSET(first, &saved)) ++first;
  // The single core is the lowest one in the saved mask, because asking for a core the process may
  // not use can fail. The search for it ends, since a running thread has at least one core.
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(0, sched_setaffinity(0, sizeof one, &one));
  // The count is stored and checked after the mask is restored; otherwise the narrowed mask would
  // stay with this thread and reach the tests that follow.
  const vantor::UValue narrowed = vantor::RunThreads(s);
  ASSERT_EQ(0, sched_setaffinity(0, sizeof saved, &saved));
  EXPECT_EQ(1u, narrowed);
}

// The first check relies on the default of 2 threads in a fresh RunSettings.
TEST(RunThreadsTest, OtherCountsAsGiven) {
  RunSettings s;
  EXPECT_EQ(2u, vantor::RunThreads(s));
  s.threads = 300;
  EXPECT_EQ(300u, vantor::RunThreads(s));
  // The reader's count stops at 256 where RunThreads passes on the full 300.
  EXPECT_EQ(256u, vantor::ReaderThreads(s));
  s.threads = -3;  // refused on the command line; a huge count for the pools
  EXPECT_EQ(static_cast<vantor::UValue>(-3), vantor::RunThreads(s));
}

// ---------------------------------------------------------------------------
// Settings block

std::string CaptureSettings(const RunSettings* s) {
  ::testing::internal::CaptureStdout();
  // gtest redirects the standard output of the whole process, so the block is caught without
  // PrintSettings knowing about it.
  vantor::PrintSettings(s);
  return ::testing::internal::GetCapturedStdout();
}

TEST(PrintSettingsTest, DefaultsWithDataTxt) {
  // Writable arrays, because outfile and outffile are plain char pointers. They live on the stack,
  // so these settings must not go to FreeSettings.
  char outfile[] = "data.txt.mi";
  char outffile[] = "data.txt.flt";
  RunSettings s;
  s.infile = "data.txt";
  s.outfile = outfile;
  s.outffile = outffile;
  // The whole block is compared, blank lines included. The labels are padded on the left so that
  // their colons line up; a longer label would shift the rest. Threads, power and threshold are
  // the defaults of RunSettings.
  EXPECT_EQ(
      "                  threads: 2\n"
      "          input data file: data.txt\n"
      " output coexpression file: data.txt.mi\n"
      "     output filtered file: data.txt.flt\n"
      "          correlation pwr: 1\n"
      "                threshold: 0.95\n"
      "\n"
      "            [please, wait...]\n"
      "\n",
      CaptureSettings(&s));
}

// A null pointer gives no output at all, not even the line asking to wait.
TEST(PrintSettingsTest, NullPrintsNothing) { EXPECT_EQ("", CaptureSettings(nullptr)); }

TEST(PrintSettingsTest, NumbersAsGiven) {
  char outfile[] = "links.txt";
  char outffile[] = "kept.txt";
  RunSettings s;
  // The block shows the field itself, not the count from RunThreads, which turns -3 into a huge
  // number.
  s.threads = -3;
  s.power = 6;
  s.threshold = 0.5f;
  s.infile = "in.txt";
  s.outfile = outfile;
  s.outffile = outffile;
  EXPECT_EQ(
      "                  threads: -3\n"
      "          input data file: in.txt\n"
      " output coexpression file: links.txt\n"
      "     output filtered file: kept.txt\n"
      "          correlation pwr: 6\n"
      "                threshold: 0.5\n"
      "\n"
      "            [please, wait...]\n"
      "\n",
      CaptureSettings(&s));
}

struct ThresholdText {
  float threshold;
  // Six significant digits, as %g prints them: 123456789 gives 1.23457e+08, 0.0001 stays in plain
  // digits, and 1e-05 takes an exponent.
  const char* text;
};

// The expected text also serves as the name in failure messages, since these cases have none of
// their own.
void PrintTo(const ThresholdText& c, std::ostream* os) { *os << c.text; }

class PrintSettingsThresholdTest : public ::testing::TestWithParam<ThresholdText> {};

TEST_P(PrintSettingsThresholdTest, ThresholdLine) {
  char outfile[] = "d.mi";
  char outffile[] = "d.flt";
  RunSettings s;
  s.threshold = GetParam().threshold;
  s.infile = "d";
  s.outfile = outfile;
  s.outffile = outffile;
  const std::string block = CaptureSettings(&s);
  // The label before the number and the blank line after it pin both ends. Without the line break,
  // the expected "0" would also be found in a block that says 0.5.
  const std::string line = std::string("                threshold: ") + GetParam().text + "\n\n";
  EXPECT_NE(std::string::npos, block.find(line)) << block;
}

// No name function is given, so gtest numbers these cases from 0; inserting one renumbers those
// after it.
INSTANTIATE_TEST_SUITE_P(Cases, PrintSettingsThresholdTest,
                         ::testing::Values(ThresholdText{0.5f, "0.5"}, ThresholdText{0.0f, "0"},
                                           ThresholdText{0.95f, "0.95"},
                                           ThresholdText{-0.25f, "-0.25"},
                                           ThresholdText{0.0001f, "0.0001"},
                                           ThresholdText{1e-05f, "1e-05"},
                                           ThresholdText{123456789.0f, "1.23457e+08"}));

}  // namespace
