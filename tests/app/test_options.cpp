// The option parser and the help printer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cecalc_options.h"
#include "coexpression_job.h"
#include "driver.h"
#include "matrix_job.h"
#include "micalc_options.h"
#include "options.h"
#include "support/help_text.h"
#include "support/option_table.h"

namespace {

using vantor::OptionEntry;
using vantor::testing_support::ArgVector;
using vantor::testing_support::CaptureHelp;
using vantor::testing_support::OptionTable;

// The rows that the tests compare, not counting the terminator: row kRows is the terminator
// itself. The expected rows are plain indexes into micalc's table, in the order AllLongForms
// shows: 0 help, 1 threads, 2 power, 3 threshold, 4 infile, 5 outfile, 6 outffile. A row added to
// or moved in that table changes this number and the indexes in kParseCases.
const int kRows = 7;

// A fresh copy of micalc's table (its seven rows and the terminator), so no
// test sees the state another test left behind.
class ParseOptionsTest : public ::testing::Test {
 protected:
  // Parses "prog" followed by `args`.
  ArgVector& Parse(const std::vector<std::string>& args) {
    // "prog" takes index 0, so args[k] is found at at(k + 1) of the returned vector.
    std::vector<std::string> all{"prog"};
    all.insert(all.end(), args.begin(), args.end());
    // The vector is kept in the fixture so that the returned reference stays valid after this
    // call. A second Parse in one test would destroy the first vector and add to the same table_,
    // which is not reset between calls.
    args_.reset(new ArgVector(all));
    vantor::ParseOptions(args_->argc(), args_->argv(), table_.get());
    return *args_;
  }

  OptionTable table_{vantor::micalcOptions};
  std::unique_ptr<ArgVector> args_;
};

// What one row must hold after the parse. A row that a case doesn't list must have found 0 and a
// null value; a listed row must have found 1, with a null value or an equal string. For "-t 4 -t"
// the entry is {1, "4"}: the last -t has no element to take, and the earlier value stays.
struct FoundRow {
  int row;
  const char* value;  // null: found without a value
};

// One command line and the rows it must set. The name becomes part of the test's name, so it has
// to be unique within its array and made of letters, digits and underscores. The arguments leave
// out the program's name, which the tests put in front.
struct ParseCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<FoundRow> found;  // every other row must be untouched
};

// GoogleTest finds this by argument-dependent lookup when it shows a parameter, so it has to stay
// in the namespace of ParseCase.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

// Short names must match whole ("-hx" finds nothing), while long ones match as a prefix:
// "--helpme" finds help, and the value names need their '=', so "--infile" alone finds nothing.
// The two forms differ on empty values: "--infile=" leaves the value null, or keeps an earlier
// one, but "-i" followed by an empty element stores an empty string. A short option takes the next
// element whatever it looks like, so "-i -o" sets row 4 to "-o" and leaves row 5 unfound.
const ParseCase kParseCases[] = {
    {"NoArguments", {}, {}},
    {"ShortUpperCaseNameValueKeepsCase", {"-I", "Data.TXT"}, {{4, "Data.TXT"}}},
    {"LongUpperCaseNameValueKeepsCase", {"--INFILE=Data.TXT"}, {{4, "Data.TXT"}}},
    {"LongValueWithEqualSignKeepsCase", {"--InFile=/Tmp/A=B.TXT"}, {{4, "/Tmp/A=B.TXT"}}},
    {"LongThresholdValueKeepsCase", {"--THRESHOLD=5E-1"}, {{3, "5E-1"}}},
    {"ShortUpperCaseThreshold", {"-S", "0.5"}, {{3, "0.5"}}},
    {"AllShortForms",
     {"-t", "4", "-p", "6", "-s", "0.7", "-i", "in.txt", "-o", "out.txt", "-f", "flt.txt", "-h"},
     {{0, nullptr}, {1, "4"}, {2, "6"}, {3, "0.7"}, {4, "in.txt"}, {5, "out.txt"}, {6, "flt.txt"}}},
    {"AllLongForms",
     {"--help", "--threads=4", "--power=6", "--threshold=0.7", "--infile=in.txt",
      "--outfile=out.txt", "--outffile=flt.txt"},
     {{0, nullptr}, {1, "4"}, {2, "6"}, {3, "0.7"}, {4, "in.txt"}, {5, "out.txt"}, {6, "flt.txt"}}},
    {"LongEmptyValueStaysNull", {"--infile="}, {{4, nullptr}}},
    {"LongEmptyValueKeepsEarlierValue", {"-t", "8", "--threads="}, {{1, "8"}}},
    {"LongNameWithoutEqualSignMatchesNothing", {"--infile", "data.txt"}, {}},
    {"ShortValueTakesNextElementWhateverItIs", {"-i", "-o"}, {{4, "-o"}}},
    {"ShortValueNotExaminedAsOption", {"-o", "--HELP"}, {{5, "--HELP"}}},
    {"ShortValueMayBeEmpty", {"-i", ""}, {{4, ""}}},
    {"RepeatedOptionKeepsLastValue", {"-t", "4", "-t", "8"}, {{1, "8"}}},
    {"RepeatedMixedFormsKeepLastValue", {"--threads=4", "-t", "8", "--threads=16"}, {{1, "16"}}},
    {"ShortValueLastIsFoundWithoutValue", {"-i"}, {{4, nullptr}}},
    {"ShortValueLastKeepsEarlierValue", {"-t", "4", "-t"}, {{1, "4"}}},
    {"FlagDoesNotConsumeNextElement", {"-h", "-i"}, {{0, nullptr}, {4, nullptr}}},
    {"LongPrefixMatchesHelp", {"--helpme"}, {{0, nullptr}}},
    {"LongFlagIgnoresTextAfterName", {"--help=yes"}, {{0, nullptr}}},
    {"ShortNameWithTrailingTextMatchesNothing", {"-hx"}, {}},
    {"LoneDashMatchesNothing", {"-"}, {}},
    {"ShortNameWithEqualSignMatchesNothing", {"-i=data.txt"}, {}},
    {"ShortPrefixOfLongNameMatchesNothing", {"--h", "--thr=3"}, {}},
    {"UnknownOptionsIgnored", {"-x", "--verbose", "-Z"}, {}},
    {"OutffileSetsRowSixOnly", {"--outffile=x"}, {{6, "x"}}},
    {"OutfileSetsRowFiveOnly", {"--outfile=y"}, {{5, "y"}}},
    {"ElementsWithoutDashSkipped", {"data.txt", "-H", "T", "", "p", "-P", "3"}, {{0, nullptr}, {2, "3"}}},
};

// Adding the parameter interface to the fixture gives the parameterized tests table_ and Parse.
// Two TEST_P bodies use this class, so each entry of kParseCases runs twice: once for the rows it
// sets and once for the effect of a diagnosis before the parse.
class ParseOptionsCaseTest : public ParseOptionsTest,
                             public ::testing::WithParamInterface<ParseCase> {};

TEST_P(ParseOptionsCaseTest, FoundRowsAndValues) {
  const ParseCase& c = GetParam();
  Parse(c.args);
  for (int row = 0; row < kRows; ++row) {
    // Adds the row to the message of a failure below, which would otherwise only show the two
    // values.
    SCOPED_TRACE("row " + std::to_string(row));
    // Null stands for a row that the case doesn't list. If a case listed a row twice, its last
    // entry would count, since the loop doesn't stop at the first match.
    const FoundRow* expected = nullptr;
    for (const FoundRow& f : c.found)
      if (f.row == row) expected = &f;
    if (expected == nullptr) {
      EXPECT_EQ(0, table_[row].found);
      EXPECT_EQ(nullptr, table_[row].value);
    } else if (expected->value == nullptr) {
      EXPECT_EQ(1, table_[row].found);
      EXPECT_EQ(nullptr, table_[row].value);
    } else {
      // found is a mark and not a count: "-t 4 -t 8" leaves it at 1, with the value "8".
      EXPECT_EQ(1, table_[row].found);
      // A missing value ends the test at this row, so the later rows and the terminator are then
      // not checked.
      ASSERT_NE(nullptr, table_[row].value);
      EXPECT_STREQ(expected->value, table_[row].value);
    }
  }
  // The null short name is what ends the table, and found must still be 0: a parse that ran one
  // row too far and marked the terminator would be seen here.
  EXPECT_EQ(nullptr, table_[kRows].shortName);
  EXPECT_EQ(0, table_[kRows].found);
}

// The tests are named by case, such as Cases/ParseOptionsCaseTest.FoundRowsAndValues/NoArguments,
// so that one can be picked with a filter. Without the name function they would be numbered, and
// adding a case in the middle would shift the numbers.
INSTANTIATE_TEST_SUITE_P(Cases, ParseOptionsCaseTest, ::testing::ValuesIn(kParseCases),
                         [](const ::testing::TestParamInfo<ParseCase>& info) {
                           return std::string(info.param.name);
                         });

// The parser writes into argv itself, so the elements are read back after the parse. "-X" stands
// in the line twice on purpose: scanned as an option it becomes "-x", but taken as the value of
// the option before it, it keeps its case.
TEST_F(ParseOptionsTest, LowersOptionNamesInPlaceButNotValues) {
  ArgVector& a = Parse({"-I", "Data.TXT", "--INFILE=Data.TXT", "--HeLp", "POS", "-X", "-O", "-X"});
  EXPECT_EQ("prog", a.at(0));
  EXPECT_EQ("-i", a.at(1));
  EXPECT_EQ("Data.TXT", a.at(2));           // a short-form value is never lowered
  EXPECT_EQ("--infile=Data.TXT", a.at(3));  // only the name part before '='
  EXPECT_EQ("--help", a.at(4));
  EXPECT_EQ("POS", a.at(5));                // not an option
  EXPECT_EQ("-x", a.at(6));                 // lowered although it matches nothing
  EXPECT_EQ("-o", a.at(7));
  EXPECT_EQ("-X", a.at(8));                 // consumed as the value of -o
  EXPECT_STREQ("Data.TXT", table_[vantor::OPT_INFILE].value);
  EXPECT_STREQ("-X", table_[vantor::OPT_OUTFILE].value);
}

TEST_F(ParseOptionsTest, ValuesAreFreshCopies) {
  ArgVector& a = Parse({"-i", "in.txt", "--outfile=out.txt"});
  char* in = table_[vantor::OPT_INFILE].value;
  char* out = table_[vantor::OPT_OUTFILE].value;
  ASSERT_NE(nullptr, in);
  ASSERT_NE(nullptr, out);
  // The address is compared first, then argv is overwritten: a value that only pointed into argv
  // would change with it.
  EXPECT_NE(a.argv()[2], in);
  a.argv()[2][0] = 'X';
  // "--outfile=" is ten characters long, so index 10 is the first character of the value, the 'o'
  // of "out.txt".
  a.argv()[3][10] = 'X';
  EXPECT_STREQ("in.txt", in);
  EXPECT_STREQ("out.txt", out);
}

TEST_F(ParseOptionsTest, StopsAtArgumentCount) {
  // argc covers "prog" and "-i" only: the element after them is not consumed.
  ArgVector a({"prog", "-i", "data.txt", "-h"});
  // The limit is the count passed in, not the end of the array: -i is found without a value
  // although an element follows it, and the -h further on is not scanned.
  vantor::ParseOptions(2, a.argv(), table_.get());
  EXPECT_EQ(1, table_[vantor::OPT_INFILE].found);
  EXPECT_EQ(nullptr, table_[vantor::OPT_INFILE].value);
  EXPECT_EQ(0, table_[vantor::OPT_HELP].found);
  EXPECT_EQ("-h", a.at(3));
}

// Element 0 is parsed like the others, so a program name that looks like an option sets its row
// and is lowered in place. This is why the other parse tests put "prog" first, which matches
// nothing.
TEST_F(ParseOptionsTest, ScanStartsWithFirstElement) {
  ArgVector a({"-H"});
  vantor::ParseOptions(a.argc(), a.argv(), table_.get());
  EXPECT_EQ(1, table_[vantor::OPT_HELP].found);
  EXPECT_EQ("-h", a.at(0));
}

// ---------------------------------------------------------------------------
// Diagnostics of the command line

// The diagnosis reads argv and the table's names only: the parse after it
// is the parse without it.
TEST_P(ParseOptionsCaseTest, DiagnosisChangesNothing) {
  const ParseCase& c = GetParam();
  std::vector<std::string> all{"prog"};
  all.insert(all.end(), c.args.begin(), c.args.end());
  // Two equal command lines: the first is diagnosed and then parsed into `other`, the second is
  // only parsed, into table_. Afterwards the tables and both argument vectors must agree.
  ArgVector diagnosed(all), plain(all);
  OptionTable other(vantor::micalcOptions);
  vantor::DiagnoseOptions(diagnosed.argc(), diagnosed.argv(), other.get());
  vantor::AsksVersion(diagnosed.argc(), diagnosed.argv(), other.get());
  // This has to come before the parse below, which lowers option names in place; until then the
  // elements must still have the case they were given in.
  for (int32_t i = 0; i < diagnosed.argc(); ++i) EXPECT_EQ(all[i], diagnosed.at(i));
  for (int row = 0; row < kRows; ++row) {
    EXPECT_EQ(0, other[row].found);
    EXPECT_EQ(nullptr, other[row].value);
  }
  vantor::ParseOptions(diagnosed.argc(), diagnosed.argv(), other.get());
  vantor::ParseOptions(plain.argc(), plain.argv(), table_.get());
  for (int row = 0; row < kRows; ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    EXPECT_EQ(table_[row].found, other[row].found);
    // Whether there is a value is compared apart from its text, so a value that only one table
    // holds is reported as such; the texts are compared only when both exist.
    EXPECT_EQ(table_[row].value == nullptr, other[row].value == nullptr);
    if (table_[row].value != nullptr && other[row].value != nullptr) {
      EXPECT_STREQ(table_[row].value, other[row].value);
    }
  }
  // Both vectors have been parsed by now, so they are compared with each other and not with `all`,
  // whose names may still be in upper case.
  for (int32_t i = 0; i < plain.argc(); ++i) EXPECT_EQ(plain.at(i), diagnosed.at(i));
}

// `args` is the number of elements the note covers. For "--threshold 0.8" it is 2: the suggestion
// '--threshold=0.8' uses up the next element, which then gets no note of its own. For "-x 5" there
// are two notes of one element each, since nothing is known of what -x would take.
struct ExpectedNote {
  int32_t arg;  // in the vector with "prog" first
  int32_t args;
  std::string text;
};

// Used for both programs; an empty list of notes means that the command line must pass without
// remark.
struct NoteCase {
  const char* name;
  std::vector<std::string> args;  // after "prog"
  std::vector<ExpectedNote> notes;
};

void PrintTo(const NoteCase& c, std::ostream* os) { *os << c.name; }

// Longer than the 160 characters a note shows of an argument. It has to stay above kNoteCases,
// whose initializers read it: objects of one source file are initialized in the order of their
// definitions.
const std::string kLong(200, 'a');

// A suggestion needs one clear reading. "--thresh" can only be --threshold, but "--thr" also
// begins --threads, and "--outf" begins both --outfile and --outffile, so these two get none. A
// bare argument is suggested as the input once, if it is no number and no input is given anywhere
// in the line, even later. The cut counts the suggestion as a whole: 160 characters of kLong are
// shown as the argument, but 157 in the suggestion, because "-i " takes three.
const NoteCase kNoteCases[] = {
    {"NoArguments", {}, {}},
    {"KnownOptionsAndValues",
     {"-i", "t.tsv", "--THREADS=4", "-H", "--helpme", "--help=yes", "-o", "--x", "-t"},
     {}},
    {"BareSuggestsInput", {"t.tsv"}, {{1, 1, "'t.tsv': not an option (did you mean '-i t.tsv'?)"}}},
    {"BareBesideInput", {"-i", "a", "b"}, {{3, 1, "'b': not an option"}}},
    {"InputLaterCounts", {"b", "--infile=a"}, {{1, 1, "'b': not an option"}}},
    {"OneBareIsTheInput", {"a", "b"},
     {{1, 1, "'a': not an option (did you mean '-i a'?)"}, {2, 1, "'b': not an option"}}},
    {"NumberIsNoInput", {"4"}, {{1, 1, "'4': not an option"}}},
    {"EmptyArgument", {""}, {{1, 1, "'': not an option"}}},
    {"ControlBytesEscaped", {"a\tb\x7f"},
     {{1, 1, "'a\\x09b\\x7f': not an option (did you mean '-i a\\x09b\\x7f'?)"}}},
    {"LongArgumentCut", {kLong},
     {{1, 1,
       "'" + kLong.substr(0, 160) + "...': not an option (did you mean '-i " +
           kLong.substr(0, 157) + "...'?)"}}},
    {"UnknownShort", {"-X"}, {{1, 1, "'-X': unknown option"}}},
    {"UnknownValueApart", {"-x", "5"},
     {{1, 1, "'-x': unknown option"}, {2, 1, "'5': not an option"}}},
    {"LoneDashes", {"-", "--"}, {{1, 1, "'-': unknown option"}, {2, 1, "'--': unknown option"}}},
    {"ShortGlued", {"-s0.8"}, {{1, 1, "'-s0.8': unknown option (did you mean '-s 0.8'?)"}}},
    {"ShortGluedWithEqualSign", {"-I=Data.TXT"},
     {{1, 1, "'-I=Data.TXT': unknown option (did you mean '-i Data.TXT'?)"}}},
    {"ShortWithBlankInside", {"-s 0.8"}, {{1, 1, "'-s 0.8': unknown option"}}},
    {"FlagGlued", {"-hx"}, {{1, 1, "'-hx': unknown option"}}},
    {"LongWithoutEqualSignTakesNext", {"--threshold", "0.8"},
     {{1, 2, "'--threshold': long options take '=value' (did you mean '--threshold=0.8'?)"}}},
    {"LongWithoutEqualSignLast", {"--infile"}, {{1, 1, "'--infile': long options take '=value'"}}},
    {"LongWithoutEqualSignBeforeOption", {"--infile", "-t", "3"},
     {{1, 1, "'--infile': long options take '=value'"}}},
    {"LongWithoutEqualSignBeforeEmpty", {"--infile", ""},
     {{1, 1, "'--infile': long options take '=value'"}, {2, 1, "'': not an option"}}},
    {"LongWithBlankInside", {"--threshold 0.8"},
     {{1, 1,
       "'--threshold 0.8': long options take '=value' (did you mean '--threshold=0.8'?)"}}},
    {"LongWithBlankInsideKeepsValueCase", {"--INFILE  Data.TXT"},
     {{1, 1,
       "'--INFILE  Data.TXT': long options take '=value' (did you mean "
       "'--infile=Data.TXT'?)"}}},
    {"LongAbridged", {"--thresh=0.8"},
     {{1, 1, "'--thresh=0.8': unknown option (did you mean '--threshold=0.8'?)"}}},
    {"LongAbridgedTakesNext", {"--Thresh", "0.8"},
     {{1, 2, "'--Thresh': unknown option (did you mean '--threshold=0.8'?)"}}},
    {"LongAbridgedLast", {"--outfi"},
     {{1, 1, "'--outfi': unknown option (did you mean '--outfile='?)"}}},
    {"LongAbridgedFlag", {"--hel", "x"},
     {{1, 1, "'--hel': unknown option (did you mean '--help'?)"},
      {2, 1, "'x': not an option (did you mean '-i x'?)"}}},
    {"LongAbridgementOfTwo", {"--thr=3", "--outf=x"},
     {{1, 1, "'--thr=3': unknown option"}, {2, 1, "'--outf=x': unknown option"}}},
    {"LongRunsPastName", {"--thresholds=0.8"},
     {{1, 1, "'--thresholds=0.8': unknown option (did you mean '--threshold=0.8'?)"}}},
    {"SingleDashLong", {"-threshold=0.8", "-Help", "-in=x"},
     {{1, 1, "'-threshold=0.8': unknown option (did you mean '--threshold=0.8'?)"},
      {2, 1, "'-Help': unknown option (did you mean '--help'?)"},
      {3, 1, "'-in=x': unknown option (did you mean '--infile=x'?)"}}},
    {"SingleDashLongTakesNext", {"-threshold", "0.8"},
     {{1, 2, "'-threshold': unknown option (did you mean '--threshold=0.8'?)"}}},
    {"VerboseIsNoOption", {"--verbose"}, {{1, 1, "'--verbose': unknown option"}}},
    {"VersionAbridged", {"--ver"}, {{1, 1, "'--ver': unknown option (did you mean '--version'?)"}}},
    {"VersionRequestsNotNamed", {"-V", "--version", "-vx"}, {{3, 1, "'-vx': unknown option"}}},
};

// cecalc's table has a row without a short name: no argument takes it as
// one, glued to a value or not, and its long name is read as every other's.
const NoteCase kCecalcNoteCases[] = {
    {"KnownRows", {"-i", "t.tsv", "-M", "bicor", "--MaxPOutliers=0.1"}, {}},
    {"DashAloneIsNoRow", {"-", "-x5"},
     {{1, 1, "'-': unknown option"}, {2, 1, "'-x5': unknown option"}}},
    {"NoShortNameApart", {"--maxpoutliers", "0.1"},
     {{1, 2, "'--maxpoutliers': long options take '=value' (did you mean "
             "'--maxpoutliers=0.1'?)"}}},
    {"NoShortNameAbridged", {"--maxp=0.1"},
     {{1, 1, "'--maxp=0.1': unknown option (did you mean '--maxpoutliers=0.1'?)"}}},
    {"NoShortNameOneDash", {"-maxpoutliers=0.1"},
     {{1, 1, "'-maxpoutliers=0.1': unknown option (did you mean '--maxpoutliers=0.1'?)"}}},
    {"MethodGlued", {"-mbicor"}, {{1, 1, "'-mbicor': unknown option (did you mean '-m bicor'?)"}}},
};

// A class of its own because the body reads cecalc's table; the cases have the same form as
// micalc's.
class DiagnoseCecalcOptionsTest : public ::testing::TestWithParam<NoteCase> {};

TEST_P(DiagnoseCecalcOptionsTest, Notes) {
  const NoteCase& c = GetParam();
  std::vector<std::string> all{"prog"};
  all.insert(all.end(), c.args.begin(), c.args.end());
  ArgVector args(all);
  OptionTable table(vantor::cecalcOptions);
  const std::vector<vantor::OptionNote> notes =
      vantor::DiagnoseOptions(args.argc(), args.argv(), table.get());
  // The loop below indexes both lists with the same k, so a difference in length has to end the
  // test first.
  ASSERT_EQ(c.notes.size(), notes.size());
  for (size_t k = 0; k < notes.size(); ++k) {
    EXPECT_EQ(c.notes[k].arg, notes[k].arg);
    EXPECT_EQ(c.notes[k].args, notes[k].args);
    EXPECT_EQ(c.notes[k].text, notes[k].text);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DiagnoseCecalcOptionsTest, ::testing::ValuesIn(kCecalcNoteCases),
                         [](const ::testing::TestParamInfo<NoteCase>& info) {
                           return std::string(info.param.name);
                         });

// "-" is the argument that could be mistaken for a row without a short name, since nothing follows
// its dash.
TEST(ParseOptionsNoShortNameTest, TakesOnlyItsLongName) {
  ArgVector args({"prog", "-", "--MAXPOUTLIERS=0.1", "-m", "Bicor"});
  OptionTable table(vantor::cecalcOptions);
  vantor::ParseOptions(args.argc(), args.argv(), table.get());
  // The first seven rows must stay unfound: "-" may not set one of them, and the other arguments
  // belong to the two rows read below.
  for (size_t r = 0; r < 7; ++r) EXPECT_EQ(0, table[r].found) << r;
  EXPECT_STREQ("Bicor", table[vantor::OPT_METHOD].value);  // the value keeps its case
  EXPECT_STREQ("0.1", table[vantor::OPT_MAXPOUTLIERS].value);
}

// A name of the list in any case, blanks at either end taken.
TEST(NameIndexTest, NamesInAnyCase) {
  // The list carries its own end as a null pointer, since no length is passed. The result is the
  // position in this list, or -1 when no name matches.
  const char* const names[] = {"pearson", "spearman", "bicor", nullptr};
  // A name has to match whole, unlike a long option: "bicor2" and "bico" both give -1. Only blanks
  // at the ends are dropped, so " Bicor\t" gives 2, while "pearson spearman" is one text that
  // matches neither name.
  const struct {
    const char* text;
    int32_t index;
  } kCases[] = {{"pearson", 0}, {"SPEARMAN", 1}, {" Bicor\t", 2}, {"bicor2", -1},
                {"bico", -1},   {"", -1},        {"pearson spearman", -1}};
  for (const auto& c : kCases) EXPECT_EQ(c.index, vantor::NameIndex(c.text, names)) << c.text;
}

class DiagnoseOptionsTest : public ::testing::TestWithParam<NoteCase> {};

// Each case gets a fresh table and a vector with "prog" in front, so the first argument of a case
// is number 1 in its notes.
TEST_P(DiagnoseOptionsTest, Notes) {
  const NoteCase& c = GetParam();
  std::vector<std::string> all{"prog"};
  all.insert(all.end(), c.args.begin(), c.args.end());
  ArgVector args(all);
  OptionTable table(vantor::micalcOptions);
  const std::vector<vantor::OptionNote> notes =
      vantor::DiagnoseOptions(args.argc(), args.argv(), table.get());
  ASSERT_EQ(c.notes.size(), notes.size());
  for (size_t k = 0; k < notes.size(); ++k) {
    EXPECT_EQ(c.notes[k].arg, notes[k].arg);
    EXPECT_EQ(c.notes[k].args, notes[k].args);
    EXPECT_EQ(c.notes[k].text, notes[k].text);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DiagnoseOptionsTest, ::testing::ValuesIn(kNoteCases),
                         [](const ::testing::TestParamInfo<NoteCase>& info) {
                           return std::string(info.param.name);
                         });

// The program's name is read as the parser reads it, but never named.
TEST(DiagnoseOptionsNameTest, ProgramNameNeverNamed) {
  OptionTable table(vantor::micalcOptions);
  ArgVector unknown({"-x", "-y"});
  const std::vector<vantor::OptionNote> notes =
      vantor::DiagnoseOptions(unknown.argc(), unknown.argv(), table.get());
  // Both elements are unknown options, yet one note comes back: the one for element 0 is left out.
  ASSERT_EQ(1u, notes.size());
  EXPECT_EQ("'-y': unknown option", notes[0].text);
  ArgVector taking({"-t", "4"});  // 4 is the value of the name's -t
  // If element 0 were skipped and not read, the 4 would be noted as no option.
  EXPECT_TRUE(vantor::DiagnoseOptions(taking.argc(), taking.argv(), table.get()).empty());
}

// The arguments include the program's name because one case needs to set it: a name of "-V" is no
// request.
struct VersionCase {
  const char* name;
  std::vector<std::string> args;  // with the program's name
  bool asks;
};

void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

// The request follows the parser's rules: the short form must match whole ("-Vx" doesn't ask), the
// long form matches as a prefix ("--VERSIONS=x" asks, the shorter "--ver" doesn't), and case
// doesn't count. A -V that another option takes as its value doesn't ask either, so the scan has
// to step over values.
const VersionCase kVersionCases[] = {
    {"None", {"prog"}, false},
    {"Short", {"prog", "-V"}, true},
    {"ShortLowerCase", {"prog", "-v"}, true},
    {"Long", {"prog", "--version"}, true},
    {"LongAnyCaseAndTail", {"prog", "--VERSIONS=x"}, true},
    {"AmongOthers", {"prog", "-i", "a", "-h", "-V", "-x"}, true},
    {"ValueOfShortOption", {"prog", "-i", "-V"}, false},
    {"ValueOfLongOption", {"prog", "--infile=--version"}, false},
    {"Verbose", {"prog", "--verbose"}, false},
    {"Abridged", {"prog", "--ver"}, false},
    {"ShortWithTail", {"prog", "-Vx"}, false},
    {"ProgramName", {"-V"}, false},
};

class AsksVersionTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(AsksVersionTest, Request) {
  ArgVector args(GetParam().args);
  OptionTable table(vantor::micalcOptions);
  EXPECT_EQ(GetParam().asks, vantor::AsksVersion(args.argc(), args.argv(), table.get()));
}

INSTANTIATE_TEST_SUITE_P(Cases, AsksVersionTest, ::testing::ValuesIn(kVersionCases),
                         [](const ::testing::TestParamInfo<VersionCase>& info) {
                           return std::string(info.param.name);
                         });

// An argument is shown as a name is: controls, C1 controls and bytes that
// are no UTF-8 escaped, UTF-8 kept; a long one cut between characters.
TEST(QuotedTest, EscapesAsNamesAreAndCutsBetweenCharacters) {
  EXPECT_EQ("'-s0.8'", vantor::Quoted("-s0.8"));
  EXPECT_EQ("'a\\x0ab\\x1b[31m'", vantor::Quoted("a\nb\x1b[31m"));
  // Three kinds of bytes in one text: e9 before a blank begins a UTF-8 sequence that is not
  // completed, so it is escaped; c2 9b is valid UTF-8 but encodes a C1 control, so both its bytes
  // are escaped; c3 a9 is a printable character and is kept.
  EXPECT_EQ("'caf\\xe9 \\xc2\\x9b caf\xc3\xa9'", vantor::Quoted("caf\xe9 \xc2\x9b caf\xc3\xa9"));
  EXPECT_EQ("'" + std::string(160, 'x') + "...'", vantor::Quoted(std::string(200, 'x')));
  // 159 bytes, then a two-byte character that is shown whole
  EXPECT_EQ("'" + std::string(159, 'x') + "\xc3\xa9...'",
            vantor::Quoted(std::string(159, 'x') + "\xc3\xa9" + "yy"));
  // An escape isn't split either. After 158 characters the first control byte still starts below
  // the limit of 160 and adds its four characters, which makes 162; the second byte is then
  // dropped for the dots.
  EXPECT_EQ("'" + std::string(158, 'x') + "\\x01...'",
            vantor::Quoted(std::string(158, 'x') + "\x01\x01"));
}

TEST(PrintVersionTest, NameAndVersionOfTitle) {
  // The version is what follows the last "Ver " of the title: "Ver 1 Ver 7" gives 7. A title
  // without one prints the name alone, with no blank after it.
  const std::pair<const char*, const char*> kTitles[] = {
      {"Some program. Ver 2.1.3", "prog 2.1.3\n"},
      {"Ver 1 Ver 7", "prog 7\n"},
      {"No version", "prog\n"},
  };
  for (const auto& t : kTitles) {
    ::testing::internal::CaptureStdout();
    vantor::PrintVersion("prog", t.first);
    EXPECT_EQ(t.second, ::testing::internal::GetCapturedStdout());
  }
}

// ---------------------------------------------------------------------------
// Command lines that run, stop or show the help

enum class Outcome { kHelp, kStop, kRun };

// The diagnostics are compared as a whole, so their order and the closing line count as much as
// their wording. An empty text means that nothing may be written to standard error.
struct FlowCase {
  const char* name;
  bool cecalc;
  std::vector<std::string> args;  // after the program's name
  Outcome outcome;
  std::string diagnostics;  // standard error, whole
};

void PrintTo(const FlowCase& c, std::ostream* os) { *os << c.name; }

// Problems of the command line come first, then those of the values in the table's row order,
// whatever order they were typed in, then one closing line. So "--maxpoutliers=2 -m x -s abc"
// reports threshold, method and maxpoutliers. Help ends things before the values are read: with
// "-h -x -s abc" only '-x' is named. Values that are merely odd, such as a threshold of 1.5, give
// a warning and still run; micalc says nothing about a negative power.
const FlowCase kFlowCases[] = {
    {"Runs", false, {"-i", "d.txt"}, Outcome::kRun, ""},
    {"NoArgumentsShowHelp", false, {}, Outcome::kHelp, ""},
    {"HelpWinsBesideBadArguments", false, {"-h", "-x", "-s", "abc"}, Outcome::kHelp,
     "micalc: '-x': unknown option\n"},
    {"HelpByLongPrefix", true, {"-i", "d.txt", "--helpme"}, Outcome::kHelp, ""},
    {"BareArgumentStops", false, {"d.txt"}, Outcome::kStop,
     "micalc: 'd.txt': not an option (did you mean '-i d.txt'?)\n"
     "micalc: nothing was run (see micalc -h)\n"},
    {"UnknownStops", true, {"-i", "d.txt", "-x"}, Outcome::kStop,
     "cecalc: '-x': unknown option\ncecalc: nothing was run (see cecalc -h)\n"},
    {"GluedStops", true, {"-i", "d.txt", "-s0.8"}, Outcome::kStop,
     "cecalc: '-s0.8': unknown option (did you mean '-s 0.8'?)\n"
     "cecalc: nothing was run (see cecalc -h)\n"},
    {"AbridgedStops", true, {"-i", "d.txt", "--thresh=0.8"}, Outcome::kStop,
     "cecalc: '--thresh=0.8': unknown option (did you mean '--threshold=0.8'?)\n"
     "cecalc: nothing was run (see cecalc -h)\n"},
    {"LongApartStops", true, {"-i", "d.txt", "--threshold", "0.8"}, Outcome::kStop,
     "cecalc: '--threshold': long options take '=value' (did you mean '--threshold=0.8'?)\n"
     "cecalc: nothing was run (see cecalc -h)\n"},
    {"LongPrefixTakesTheRest", true, {"-i", "d.txt", "--threshold=0.8x"}, Outcome::kStop,
     "cecalc: threshold '0.8x' is not a number\ncecalc: nothing was run (see cecalc -h)\n"},
    {"ThreadsTextStops", false, {"-i", "d.txt", "-t", "3x"}, Outcome::kStop,
     "micalc: threads '3x' is not a whole number\nmicalc: nothing was run (see micalc -h)\n"},
    {"ThresholdCommaStops", true, {"-i", "d.txt", "-s", "0,8"}, Outcome::kStop,
     "cecalc: threshold '0,8' is not a number\ncecalc: nothing was run (see cecalc -h)\n"},
    {"PowerFractionStops", true, {"-i", "d.txt", "-p", "2.5"}, Outcome::kStop,
     "cecalc: power '2.5' is not a whole number\ncecalc: nothing was run (see cecalc -h)\n"},
    {"ThreadsBelowMinusOneStop", true, {"-i", "d.txt", "-t", "-2"}, Outcome::kStop,
     "cecalc: threads '-2' is below -1\ncecalc: nothing was run (see cecalc -h)\n"},
    {"ValueWithoutInputStops", false, {"-s", "abc"}, Outcome::kStop,
     "micalc: threshold 'abc' is not a number\nmicalc: nothing was run (see micalc -h)\n"},
    {"EveryProblemThenOneStop", true, {"-x", "-t", "3x", "-s", "abc", "-i", "d.txt"},
     Outcome::kStop,
     "cecalc: '-x': unknown option\ncecalc: threads '3x' is not a whole number\n"
     "cecalc: threshold 'abc' is not a number\ncecalc: nothing was run (see cecalc -h)\n"},
    {"EveryCoreRuns", true, {"-i", "d.txt", "-t", "-1"}, Outcome::kRun, ""},
    {"ZeroCountsRun", true, {"-i", "d.txt", "-t", "0", "-p", "0"}, Outcome::kRun, ""},
    {"ThresholdAboveOneWarns", true, {"-i", "d.txt", "-s", "1.5"}, Outcome::kRun,
     "cecalc: threshold '1.5' is above 1: no score exceeds it\n"},
    {"NegativePowerWarns", true, {"-i", "d.txt", "-p", "-2"}, Outcome::kRun,
     "cecalc: power '-2' is negative: every |r|^power is 1 or more\n"},
    {"MicalcThresholdBelowZeroWarns", false, {"-i", "d.txt", "-s", "-1"}, Outcome::kRun,
     "micalc: threshold '-1' is below 0: every score exceeds it\n"},
    {"MicalcPowerNotUsed", false, {"-i", "d.txt", "-p", "-2"}, Outcome::kRun, ""},
    // cecalc's method rows: refused before the table is read, like the numbers
    {"UnknownMethodStops", true, {"-i", "d.txt", "-m", "kendall"}, Outcome::kStop,
     "cecalc: method 'kendall' is not one of pearson, spearman, bicor\n"
     "cecalc: nothing was run (see cecalc -h)\n"},
    {"MethodAfterNumbersInRowOrder", true,
     {"--maxpoutliers=2", "-m", "x", "-s", "abc", "-i", "d.txt"}, Outcome::kStop,
     "cecalc: threshold 'abc' is not a number\n"
     "cecalc: method 'x' is not one of pearson, spearman, bicor\n"
     "cecalc: maxpoutliers '2' is not in (0, 1]\ncecalc: nothing was run (see cecalc -h)\n"},
    {"MethodApartStops", true, {"-i", "d.txt", "--method", "bicor"}, Outcome::kStop,
     "cecalc: '--method': long options take '=value' (did you mean '--method=bicor'?)\n"
     "cecalc: nothing was run (see cecalc -h)\n"},
    {"BicorRuns", true, {"-i", "d.txt", "--method=BiCor", "--maxpoutliers=0.05"}, Outcome::kRun,
     ""},
    {"MaxPOutliersWithoutBicorWarns", true, {"-i", "d.txt", "--maxpoutliers=0.05"}, Outcome::kRun,
     "cecalc: maxpoutliers '0.05' has no effect: the method is pearson, not bicor\n"},
    {"MicalcHasNoMethod", false, {"-i", "d.txt", "-m", "bicor"}, Outcome::kStop,
     "micalc: '-m': unknown option\nmicalc: 'bicor': not an option\n"
     "micalc: nothing was run (see micalc -h)\n"},
};

class CommandLineTest : public ::testing::TestWithParam<FlowCase> {};

// Takes one command line through both steps, ParseCommandLine and then TakeSettings, and checks
// what was printed, what the two returned and whether the table counts as stopped. These have to
// agree on a single outcome.
TEST_P(CommandLineTest, Outcome) {
  const FlowCase& c = GetParam();
  vantor::Program program = c.cecalc ? vantor::CecalcProgram() : vantor::MicalcProgram();
  OptionTable table(program.table);  // the program's own table stays fresh
  program.table = table.get();
  // The expected diagnostics begin with micalc or cecalc although element 0 is "prog": the name in
  // them comes from the program's description and not from argv.
  std::vector<std::string> all{"prog"};
  all.insert(all.end(), c.args.begin(), c.args.end());
  ArgVector args(all);

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const bool parsed = vantor::ParseCommandLine(args.argc(), args.argv(), program);
  const std::unique_ptr<vantor::ProgramSettings> settings = program.newSettings();
  // After help the parse returns false and the settings must not be taken. A bad command line
  // still parses as true; it is TakeSettings that refuses it, which lets the problems of the
  // values be reported along with those of the arguments.
  const bool taken = parsed && vantor::TakeSettings(program, *settings);
  // Both captures end before the first check, so that the messages of a failing check are not
  // swallowed with the program's output.
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(c.diagnostics, err);
  // Position 0 means that the output starts with the title line; a title found further on would
  // not do.
  EXPECT_EQ(0u, out.find(std::string(program.title) + "\n"));  // the banner first
  // The help row marks that the help was printed, and the waiting line below marks a run. A stop
  // must show neither.
  const bool help = out.find(" -h, --help") != std::string::npos;
  const bool block = out.find("[please, wait...]") != std::string::npos;
  EXPECT_EQ(c.outcome == Outcome::kHelp, help) << out;
  EXPECT_EQ(c.outcome == Outcome::kRun, block) << out;
  // Only help makes the parse return false. Stop and run both parse and differ in `taken`, and a
  // stop also has to be readable from the table afterwards.
  EXPECT_EQ(c.outcome != Outcome::kHelp, parsed);
  EXPECT_EQ(c.outcome == Outcome::kRun, taken);
  EXPECT_EQ(c.outcome == Outcome::kStop, vantor::OptionsStopped(table.get()));
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandLineTest, ::testing::ValuesIn(kFlowCases),
                         [](const ::testing::TestParamInfo<FlowCase>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Help printer

TEST(PrintHelpTest, PrintingLeavesTableUntouched) {
  OptionEntry table[2] = {{"-i", "--infile=", 1, nullptr, 0, "Input file name"},
                          {nullptr, nullptr, 0, nullptr, 0, nullptr}};
  CaptureHelp(table);
  EXPECT_EQ(0, table[0].found);
  EXPECT_EQ(nullptr, table[0].value);
  // The help shows this name as "--infile=[val]", so the label has to be built apart from the
  // table's text, which the parser still needs with its plain '=' at the end.
  EXPECT_STREQ("--infile=", table[0].longName);
}

// The texts are strings and not pointers because many are put together from repeated characters.
// hasDescription tells a null description from an empty one, which a string alone cannot.
struct HelpCase {
  const char* name;
  const char* shortName;
  std::string longName;
  std::string description;  // used only when hasDescription
  bool hasDescription;
  std::string expected;
};

// names only: the default printer would dump the bytes, padding included
void PrintTo(const HelpCase& c, std::ostream* os) { *os << c.name; }

// The width of the label column: five characters for the short name with its comma and blank, then
// twenty for the long name. One blank separates it from the description. It has to be defined
// above kHelpCases, which uses it while being initialized.
const std::string kIndent(25, ' ');

// A description of up to 55 characters stays on one line; a longer one breaks at its last blank in
// positions 1 to 55, counted from 0. "aa ", 40 a's, blank, 6 a's, blank has blanks at 2, 43 and
// 50, so it breaks at 50. That blank opens the next line, which aligns the text and is why
// position 0 is not examined again. Without such a blank the text runs on. Long names are cut at
// 63 characters: 58 with the '=' still leave room for "[val]", but a name of 73 loses its '=' and
// gets none.
const HelpCase kHelpCases[] = {
    {"NullDescription", "-x", "--xopt", "", false, " -x, --xopt               \n"},
    {"EmptyDescription", "-x", "--xopt=", "", true, " -x, --xopt=[val]         \n"},
    {"NoShortNameKeepsTheLongColumn", "", "--maxpoutliers=", "Talk", true,
     "     --maxpoutliers=[val] Talk\n"},
    {"NoShortNameLongTextWraps", "", "--x=", std::string(50, 'a') + " bbbbb", true,
     "     --x=[val]            " + std::string(50, 'a') + "\n" + kIndent + " bbbbb\n"},
    {"LongNameWithoutEqualSignUnchanged", "-v", "--verbose", "Talk", true,
     " -v, --verbose            Talk\n"},
    {"EqualSignNotLastUnchanged", "-v", "--a=b", "Talk", true, " -v, --a=b                Talk\n"},
    {"EmptyLongName", "-v", "", "Talk", true, " -v,                      Talk\n"},
    {"LabelLongerThanFieldNotCut", "-v", "--a-very-long-option-name=", "Talk", true,
     " -v, --a-very-long-option-name=[val] Talk\n"},
    {"ShortNameLongerThanFieldNotCut", "-xyzw", "--x", "Talk", true,
     "-xyzw, --x                  Talk\n"},
    {"FiftyFiveCharactersStayOnHeadLine", "-x", "--x", std::string(49, 'a') + " bbbbb", true,
     " -x, --x                  " + std::string(49, 'a') + " bbbbb\n"},
    {"FiftySixCharactersBreak", "-x", "--x", std::string(50, 'a') + " bbbbb", true,
     " -x, --x                  " + std::string(50, 'a') + "\n" + kIndent + " bbbbb\n"},
    {"BlankAtPositionFiftyFiveBreaksThere", "-x", "--x",
     std::string(55, 'a') + " " + std::string(10, 'b'), true,
     " -x, --x                  " + std::string(55, 'a') + "\n" + kIndent + " " +
         std::string(10, 'b') + "\n"},
    {"LastBlankWithinFiftyFiveWins", "-x", "--x",
     "aa " + std::string(40, 'a') + " " + std::string(6, 'a') + " " + std::string(10, 'a') + " cc",
     true,
     " -x, --x                  aa " + std::string(40, 'a') + " " + std::string(6, 'a') + "\n" +
         kIndent + " " + std::string(10, 'a') + " cc\n"},
    {"BlankAtPositionFiftySixNotExamined", "-x", "--x", std::string(56, 'a') + " tail", true,
     " -x, --x                  " + std::string(56, 'a') + " tail\n"},
    {"ContinuationBlankAtPositionZeroNotExamined", "-x", "--x",
     std::string(55, 'a') + " " + std::string(60, 'b'), true,
     " -x, --x                  " + std::string(55, 'a') + "\n" + kIndent + " " +
         std::string(60, 'b') + "\n"},
    {"TabAndHyphenAreNoBreakPoints", "-x", "--x",
     std::string(30, 'a') + "\t" + std::string(15, 'b') + "-" + std::string(15, 'c'), true,
     " -x, --x                  " + std::string(30, 'a') + "\t" + std::string(15, 'b') + "-" +
         std::string(15, 'c') + "\n"},
    {"VeryLongNameWithEqualSignCutTo63", "-x", "--" + std::string(70, 'n') + "=", "Talk", true,
     " -x, --" + std::string(61, 'n') + " Talk\n"},
    {"VeryLongNameCutTo63", "-x", "--" + std::string(100, 'n'), "Talk", true,
     " -x, --" + std::string(61, 'n') + " Talk\n"},
    {"FiftyEightCharacterNameWithEqualSignShownWhole", "-x", "--" + std::string(55, 'n') + "=",
     "Talk", true, " -x, --" + std::string(55, 'n') + "=[val] Talk\n"},
};

class PrintHelpCaseTest : public ::testing::TestWithParam<HelpCase> {};

TEST_P(PrintHelpCaseTest, OneRow) {
  const HelpCase& c = GetParam();
  // The row only borrows the texts: the pointers lead into the case, which outlives the table. The
  // second row, with a null short name, ends the table for the printer.
  OptionEntry table[2] = {
      {c.shortName, c.longName.c_str(), 1, nullptr, 0,
       c.hasDescription ? c.description.c_str() : nullptr},
      {nullptr, nullptr, 0, nullptr, 0, nullptr},
  };
  EXPECT_EQ(c.expected, CaptureHelp(table));
}

INSTANTIATE_TEST_SUITE_P(Cases, PrintHelpCaseTest, ::testing::ValuesIn(kHelpCases),
                         [](const ::testing::TestParamInfo<HelpCase>& info) {
                           return std::string(info.param.name);
                         });

// A null long name has to print the same line as an empty one does in EmptyLongName: the short
// name, its comma and a blank label field.
TEST(PrintHelpTest, NullLongNameGivesEmptyLabel) {
  OptionEntry table[2] = {{"-x", nullptr, 0, nullptr, 0, "Talk"},
                          {nullptr, nullptr, 0, nullptr, 0, nullptr}};
  EXPECT_EQ(" -x,                      Talk\n", CaptureHelp(table));
}

// The terminator is the first row, so the printer has to test for it before it prints anything.
TEST(PrintHelpTest, EmptyTablePrintsNothing) {
  OptionEntry table[1] = {{nullptr, nullptr, 0, nullptr, 0, nullptr}};
  EXPECT_EQ("", CaptureHelp(table));
}

}  // namespace
