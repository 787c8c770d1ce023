// cecalc's option table as the help prints it, and its method rows: their
// checks, their settings, their warnings and the settings block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cecalc_options.h"
#include "coexpression_job.h"
#include "support/help_text.h"
#include "support/option_table.h"

namespace {

using vantor::CecalcSettings;
using vantor::CorrMethod;
using vantor::testing_support::ArgVector;
using vantor::testing_support::ExpectHelp;
using vantor::testing_support::kFileRowsHelp;
using vantor::testing_support::kHelpRowHelp;
using vantor::testing_support::OptionTable;

// The seven rows that cecalc has always had, as users know them.
const std::string kSevenRowsHelp =
    kHelpRowHelp +
    " -t, --threads=[val]      Set number of threads will be used to calculate the\n"
    "                          correlation matrix. It is good idea to use number of\n"
    "                          threads, equal or bigger by one than number of CPU's\n"
    "                          in your system. Usually one thread will be executed on\n"
    "                          one CPU, and in result you will get your data faster.\n"
    "                          PC with separate multiple CPU usually will work\n"
    "                          faster, than Duo or Quad processored system\n"
    " -p, --power=[val]        Soft treshold. power component in the treshold. by\n"
    "                          default 6\n"
    " -s, --threshold=[val]    Hard treshold. thrshold value for corellation\n"
    "                          filtering. by default 0.5\n" +
    kFileRowsHelp;

// Kept apart from the seven older rows so that a change here leaves their expected text alone. An
// option without a short letter is indented by five blanks, the width of " -m, ", so the long
// names share one column and the descriptions start at column 26.
const std::string kMethodRowsHelp =
    " -m, --method=[val]       Correlation method: pearson, spearman (ranks) or bicor\n"
    "                          (biweight midcorrelation, robust to outlying samples).\n"
    "                          by default pearson\n"
    "     --maxpoutliers=[val] bicor only: the largest share of a gene's values on\n"
    "                          either side of its median that may count as outliers,\n"
    "                          above 0 and at most 1. by default 1 (no limit)\n";

// the new rows come after the seven, which print byte for byte as before
TEST(PrintHelpTest, CecalcTable) {
  ExpectHelp(vantor::cecalcOptions, kSevenRowsHelp + kMethodRowsHelp);
}

// the version line names the version of the banner title
TEST(PrintVersionTest, Cecalc) {
  ::testing::internal::CaptureStdout();
  vantor::PrintVersion(vantor::CecalcProgram().name, vantor::CecalcProgram().title);
  EXPECT_EQ("cecalc 1.0.0\n", ::testing::internal::GetCapturedStdout());
}

// -m takes the engine's own names, and nothing else
TEST(MethodNamesTest, TheEnginesNames) {
  // Filled in the order of the name table, so the comparison after the loop checks the order and
  // number of the names as well as each round trip.
  std::vector<CorrMethod> methods;
  // The table has no count; its null entry ends the walk.
  for (const char* const* name = vantor::kMethodNames; *name != nullptr; ++name) {
    // Starts as Pearson, so for the other two names only a write by CorrMethodOf can give the
    // right method.
    CorrMethod method = CorrMethod::kPearson;
    ASSERT_TRUE(vantor::CorrMethodOf(*name, method)) << *name;
    EXPECT_STREQ(*name, vantor::CorrMethodName(method));
    methods.push_back(method);
  }
  // The outer parentheses keep the commas of the braced list from splitting it into several macro
  // arguments.
  EXPECT_EQ((std::vector<CorrMethod>{CorrMethod::kPearson, CorrMethod::kSpearman,
                                     CorrMethod::kBicor}),
            methods);
}

// A command line read into a fresh table: its problems, and its settings
// once they are none.
struct MethodCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  std::vector<std::string> args;  // after "prog -i data.txt"
  // Compared as a whole, so wording and order both count. A row with problems is checked no
  // further.
  std::vector<std::string> problems;
  // The defaults from here on let a row that expects problems end after its third field.
  CorrMethod method = CorrMethod::kPearson;  // the rest when there is no problem
  // Compared exactly, not within a tolerance: the literal must be the same double as the option's
  // text gives.
  double maxPOutliers = 1.0;
  std::vector<std::string> warnings = {};
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MethodCase. Without it a failure would show the case as raw bytes.
void PrintTo(const MethodCase& c, std::ostream* os) { *os << c.name; }

// Rows that use this wrap their first piece in std::string, since two character arrays cannot be
// joined with +.
const char kNotOne[] = " is not one of pearson, spearman, bicor";

// The share is checked whatever the method: 1.5 is refused without -m bicor. "inf" reads as a
// number and fails the range, while "nan" counts as no number. InRowOrder gives maxpoutliers first
// and threads last, yet expects threads, method, maxpoutliers.
const MethodCase kMethodCases[] = {
    {"Default", {}, {}, CorrMethod::kPearson, 1.0, {}},
    {"Spearman", {"-m", "spearman"}, {}, CorrMethod::kSpearman, 1.0, {}},
    {"BicorInAnyCase", {"--METHOD=BiCor"}, {}, CorrMethod::kBicor, 1.0, {}},
    {"BlanksAtEitherEnd", {"-m", " bicor\t", "--maxpoutliers= 0.25 "}, {}, CorrMethod::kBicor,
     0.25, {}},
    {"PearsonNamed", {"-m", "pearson"}, {}, CorrMethod::kPearson, 1.0, {}},
    {"LastGivenWins", {"-m", "bicor", "-m", "spearman"}, {}, CorrMethod::kSpearman, 1.0, {}},
    {"ShareOfOne", {"-m", "bicor", "--maxpoutliers=1"}, {}, CorrMethod::kBicor, 1.0, {}},
    {"SmallShare", {"-m", "bicor", "--maxpoutliers=1e-3"}, {}, CorrMethod::kBicor, 1e-3, {}},
    {"ShareWithoutBicorWarns",
     {"-m", "spearman", "--maxpoutliers=0.05"},
     {},
     CorrMethod::kSpearman,
     0.05,
     {"maxpoutliers '0.05' has no effect: the method is spearman, not bicor"}},
    {"ShareWarnsAfterThreshold",
     {"-s", "2", "--maxpoutliers=1"},
     {},
     CorrMethod::kPearson,
     1.0,
     {"threshold '2' is above 1: no score exceeds it",
      "maxpoutliers '1' has no effect: the method is pearson, not bicor"}},
    {"UnknownMethod", {"-m", "kendall"}, {std::string("method 'kendall'") + kNotOne}},
    {"PrefixOfAName", {"-m", "spear"}, {std::string("method 'spear'") + kNotOne}},
    {"EmptyMethod", {"-m", ""}, {std::string("method ''") + kNotOne}},
    {"MethodWithoutValue", {"--method="}, {"method given without a value"}},
    {"MethodLast", {"-m"}, {"method given without a value"}},
    {"ShareZero", {"-m", "bicor", "--maxpoutliers=0"}, {"maxpoutliers '0' is not in (0, 1]"}},
    {"ShareAboveOne", {"--maxpoutliers=1.5"}, {"maxpoutliers '1.5' is not in (0, 1]"}},
    {"ShareNegative", {"--maxpoutliers=-0.1"}, {"maxpoutliers '-0.1' is not in (0, 1]"}},
    {"ShareInfinite", {"--maxpoutliers=inf"}, {"maxpoutliers 'inf' is not in (0, 1]"}},
    {"ShareNaN", {"--maxpoutliers=nan"}, {"maxpoutliers 'nan' is not a number"}},
    {"ShareText", {"--maxpoutliers=5%"}, {"maxpoutliers '5%' is not a number"}},
    {"ShareWithoutValue", {"--maxpoutliers="}, {"maxpoutliers given without a value"}},
    {"InRowOrder",
     {"--maxpoutliers=2", "-m", "x", "-t", "y"},
     {"threads 'y' is not a whole number", std::string("method 'x'") + kNotOne,
      "maxpoutliers '2' is not in (0, 1]"}},
};

class CecalcMethodTest : public ::testing::TestWithParam<MethodCase> {};

TEST_P(CecalcMethodTest, ProblemsSettingsAndWarnings) {
  const MethodCase& c = GetParam();
  // The first entry stands where a program's own name does, so options start at index 1.
  std::vector<std::string> all{"prog", "-i", "data.txt"};
  all.insert(all.end(), c.args.begin(), c.args.end());
  ArgVector args(all);
  OptionTable table(vantor::cecalcOptions);
  vantor::ParseOptions(args.argc(), args.argv(), table.get());
  EXPECT_EQ(c.problems, vantor::DiagnoseCecalcValues(table.get()));
  // Fill is tried only on values that passed the diagnosis; the remaining fields of such a row are
  // just defaults.
  if (!c.problems.empty()) return;
  CecalcSettings settings;
  ASSERT_TRUE(settings.Fill(table.get()));
  EXPECT_EQ(c.method, settings.corr.method);
  EXPECT_EQ(c.maxPOutliers, settings.corr.maxPOutliers);
  // The warnings need the table as well as the settings, as they quote the value as typed. A share
  // of 1 equals the default and still warns when given without bicor, so what counts is that the
  // option was given.
  EXPECT_EQ(c.warnings, settings.Warnings(table.get()));
}

INSTANTIATE_TEST_SUITE_P(Cases, CecalcMethodTest, ::testing::ValuesIn(kMethodCases),
                         [](const ::testing::TestParamInfo<MethodCase>& info) {
                           // Without this function GoogleTest would number the cases, and a
                           // failure or a filter would show an index instead of "ShareZero".
                           return std::string(info.param.name);
                         });

// The block of the shared settings, with the method's lines before the wait
// line; a Pearson run's is PrintSettings' own, byte for byte.
TEST(CecalcSettingsTest, BlockNamesTheMethodUnlessPearson) {
  // Only -i is given below, so the other values are those of a run that leaves them out; the
  // output names are the input's with .ce and .flt added. Labels are right-aligned, with the colon
  // after 25 characters.
  const std::string head =
      "                  threads: 2\n"
      "          input data file: data.txt\n"
      " output coexpression file: data.txt.ce\n"
      "     output filtered file: data.txt.flt\n"
      "          correlation pwr: 1\n"
      "                threshold: 0.95\n";
  const std::string wait = "\n            [please, wait...]\n\n";
  const struct {
    CorrMethod method;
    double maxPOutliers;
    // What stands between the threshold and the wait line. Pearson adds nothing, even with a share
    // of 0.05; Spearman names itself but not the share; bicor shows the share at 0.05 and leaves
    // it out at 1, where it sets no limit.
    std::string lines;
  } kCases[] = {
      {CorrMethod::kPearson, 1.0, ""},
      {CorrMethod::kPearson, 0.05, ""},
      {CorrMethod::kSpearman, 0.05, "       correlation method: spearman\n"},
      {CorrMethod::kBicor, 1.0, "       correlation method: bicor\n"},
      {CorrMethod::kBicor, 0.05,
       "       correlation method: bicor\n"
       "             maxpoutliers: 0.05\n"},
  };
  ArgVector args({"prog", "-i", "data.txt"});
  OptionTable table(vantor::cecalcOptions);
  // Parsed once; each case below fills new settings from this same table, so nothing carries over
  // from the case before.
  vantor::ParseOptions(args.argc(), args.argv(), table.get());
  for (const auto& c : kCases) {
    CecalcSettings settings;
    ASSERT_TRUE(settings.Fill(table.get()));
    // Set directly instead of through options, so that the head stays the same for all cases and
    // only these two fields vary.
    settings.corr.method = c.method;
    settings.corr.maxPOutliers = c.maxPOutliers;
    ::testing::internal::CaptureStdout();
    settings.Print();
    EXPECT_EQ(head + c.lines + wait, ::testing::internal::GetCapturedStdout());
    // The shared printer knows no method line, so only a Pearson block can be compared with it.
    if (c.method != CorrMethod::kPearson) continue;
    ::testing::internal::CaptureStdout();
    vantor::PrintSettings(&settings.run);
    EXPECT_EQ(head + wait, ::testing::internal::GetCapturedStdout());
  }
}

// The pool's run takes the method with the shared numbers
TEST(CoexpressionRunTest, CarriesTheMethod) {
  vantor::RunSettings s;
  s.threads = 3;
  s.power = 2;
  s.threshold = 0.7f;
  vantor::CorrChoice corr;
  corr.method = CorrMethod::kBicor;
  corr.maxPOutliers = 0.1;
  // A null pointer and a zero count will do, as only the copied settings are looked at.
  const vantor::CorrRun run = vantor::CoexpressionRun(s, corr, nullptr, 0);
  EXPECT_EQ(CorrMethod::kBicor, run.method);
  EXPECT_EQ(0.1, run.maxPOutliers);
  EXPECT_EQ(3u, run.threads);
  EXPECT_EQ(2, run.power);
  // The f matters: 0.7f widened to double is not equal to 0.7.
  EXPECT_EQ(0.7f, run.threshold);
  // The same shared settings with a default choice: method and share must come from the CorrChoice
  // argument, here Pearson and no limit.
  const vantor::CorrRun plain = vantor::CoexpressionRun(s, vantor::CorrChoice(), nullptr, 0);
  EXPECT_EQ(CorrMethod::kPearson, plain.method);
  EXPECT_EQ(1.0, plain.maxPOutliers);
}

}  // namespace
