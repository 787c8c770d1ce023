// The option parser and the help printer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cecalc_options.h"
#include "micalc_options.h"
#include "options.h"

namespace {

using vantor::OptionEntry;

// Counts the option rows without the all-null terminator. Tables are declared with kRows + 1
// elements, so table_[kRows] is the terminator itself.
const int kRows = 7;

// Builds a modifiable argument vector; element 0 is the program's name.
class ArgVector {
 public:
  // Copies every argument into its own writable, '\0'-terminated buffer, because the parser lowers
  // option names in place and string literals must not be written to. The pointers are collected
  // in a second loop, once text_ has its final size.
  explicit ArgVector(const std::vector<std::string>& args) {
    text_.reserve(args.size());
    for (const std::string& a : args) {
      text_.emplace_back(a.begin(), a.end());
      text_.back().push_back('\0');
    }
    for (std::vector<char>& t : text_) ptrs_.push_back(t.data());
    // Ends the vector with a null pointer, as the argv of main does. argc() counts text_, so this
    // extra element is not part of the count.
    ptrs_.push_back(nullptr);
  }
  int32_t argc() const { return static_cast<int32_t>(text_.size()); }
  char** argv() { return ptrs_.data(); }
  // Reads the buffer up to its first '\0', so after a parse it shows the text as the parser left
  // it, not as the test passed it in.
  std::string at(size_t i) const { return text_[i].data(); }

 private:
  std::vector<std::vector<char>> text_;
  // Points into the buffers of text_. Use the object in place: the pointers in a copy would still
  // lead to the buffers of the original.
  std::vector<char*> ptrs_;
};

// A fresh table with the seven rows and the terminator, so no test sees the
// state another test left behind.
class ParseOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const OptionEntry rows[kRows + 1] = {
        {"-h", "--help", 0, nullptr, 0, "help"},
        {"-t", "--threads=", 1, nullptr, 0, "threads"},
        {"-p", "--power=", 1, nullptr, 0, "power"},
        {"-s", "--threshold=", 1, nullptr, 0, "threshold"},
        {"-i", "--infile=", 1, nullptr, 0, "input"},
        {"-o", "--outfile=", 1, nullptr, 0, "output"},
        {"-f", "--outffile=", 1, nullptr, 0, "filtered output"},
        {nullptr, nullptr, 0, nullptr, 0, nullptr},
    };
    // An array member cannot be assigned, so the rows are copied as bytes, terminator included.
    // The name pointers refer to string literals and stay valid after rows goes out of scope.
    std::memcpy(table_, rows, sizeof rows);
  }
  // The table holds copies of the parsed values, so it goes to FreeOptions after each test, also
  // when an ASSERT ended the test early.
  void TearDown() override { vantor::FreeOptions(table_); }

  // Parses "prog" followed by `args`.
  ArgVector& Parse(const std::vector<std::string>& args) {
    // Puts a program name first, so args[0] becomes element 1. "prog" has no dash and matches no
    // row.
    std::vector<std::string> all{"prog"};
    all.insert(all.end(), args.begin(), args.end());
    // The fixture keeps the vector alive, so the returned reference holds until the next Parse or
    // the end of the test. A second Parse would replace the vector but go on with the same table_,
    // values already found included.
    args_.reset(new ArgVector(all));
    vantor::ParseOptions(args_->argc(), args_->argv(), table_);
    return *args_;
  }

  OptionEntry table_[kRows + 1];
  std::unique_ptr<ArgVector> args_;
};

// One row the parser is expected to find, given by its index in table_: 0 is help, 4 the input
// file, 6 the filtered output.
struct FoundRow {
  int row;
  const char* value;  // null: found without a value
};

struct ParseCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<FoundRow> found;  // every other row must be untouched
};

// gtest finds this overload through the namespace of ParseCase, so it has to stay beside the type.
// Failure messages then show the case's name.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

// The cases pin down two ways of matching. A short name must equal the whole element, so "-hx" and
// "-i=data.txt" find nothing, and its value is the next element whatever that holds: "-i", "-o"
// gives row 4 the value "-o" and leaves row 5 alone. A long name is matched as a prefix, so
// "--helpme" finds row 0, while "--infile" lacks the '=' of "--infile=" and finds nothing.
// "--outfile=" and "--outffile=" part at their seventh character, so neither can match the other's
// row.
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

// Each case runs in its own fixture object, so it starts from the fresh table of SetUp.
class ParseOptionsCaseTest : public ParseOptionsTest,
                             public ::testing::WithParamInterface<ParseCase> {};

TEST_P(ParseOptionsCaseTest, FoundRowsAndValues) {
  const ParseCase& c = GetParam();
  Parse(c.args);
  // Goes over the table and not over c.found, so that a row the case does not list is checked too:
  // it must have kept found 0 and a null value.
  for (int row = 0; row < kRows; ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    const FoundRow* expected = nullptr;
    for (const FoundRow& f : c.found)
      if (f.row == row) expected = &f;
    if (expected == nullptr) {
      EXPECT_EQ(0, table_[row].found);
      EXPECT_EQ(nullptr, table_[row].value);
    } else if (expected->value == nullptr) {
      // found is a flag and not a count: "-t 4 -t 8" sets the row twice and still leaves 1.
      EXPECT_EQ(1, table_[row].found);
      EXPECT_EQ(nullptr, table_[row].value);
    } else {
      EXPECT_EQ(1, table_[row].found);
      ASSERT_NE(nullptr, table_[row].value);
      EXPECT_STREQ(expected->value, table_[row].value);
    }
  }
  // The terminator must come through the parse unchanged, since it marks where the table ends.
  EXPECT_EQ(nullptr, table_[kRows].shortName);
  EXPECT_EQ(0, table_[kRows].found);
}

INSTANTIATE_TEST_SUITE_P(Cases, ParseOptionsCaseTest, ::testing::ValuesIn(kParseCases),
                         [](const ::testing::TestParamInfo<ParseCase>& info) {
                           // The name becomes part of the test's name, so it must be unique among
                           // the cases and free of blanks and punctuation.
                           return std::string(info.param.name);
                         });

TEST_F(ParseOptionsTest, LowersOptionNamesInPlaceButNotValues) {
  // "--HeLp" takes no value, so the scan goes on to "POS" as an element of its own. "-O" does take
  // one, so the last "-X" is skipped as its value and keeps its case, while the "-X" before "-O"
  // is read as an option and lowered.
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
  EXPECT_NE(a.argv()[2], in);
  // Overwrites the first character of each value in the argument vector. "--outfile=" is 10
  // characters long, so index 10 is the 'o' of "out.txt". Values that pointed into the vector
  // would change with it.
  a.argv()[2][0] = 'X';
  a.argv()[3][10] = 'X';
  EXPECT_STREQ("in.txt", in);
  EXPECT_STREQ("out.txt", out);
}

TEST_F(ParseOptionsTest, StopsAtArgumentCount) {
  // argc covers "prog" and "-i" only: the element after them is not consumed.
  ArgVector a({"prog", "-i", "data.txt", "-h"});
  // With a count of 2, "-i" is the last element in range. Its row is marked found but gets no
  // value, although "data.txt" follows in memory, and "-h" is never reached.
  vantor::ParseOptions(2, a.argv(), table_);
  EXPECT_EQ(1, table_[vantor::OPT_INFILE].found);
  EXPECT_EQ(nullptr, table_[vantor::OPT_INFILE].value);
  EXPECT_EQ(0, table_[vantor::OPT_HELP].found);
  EXPECT_EQ("-h", a.at(3));
}

TEST_F(ParseOptionsTest, ScanStartsWithFirstElement) {
  // Built directly and not through Parse, so the option itself is element 0. The parser does not
  // skip the first element as a program name.
  ArgVector a({"-H"});
  vantor::ParseOptions(a.argc(), a.argv(), table_);
  EXPECT_EQ(1, table_[vantor::OPT_HELP].found);
  EXPECT_EQ("-h", a.at(0));
}

// ---------------------------------------------------------------------------
// Help printer

std::string CaptureHelp(const OptionEntry* table) {
  ::testing::internal::CaptureStdout();
  vantor::PrintHelp(table);
  // Ends the capture and returns what was printed since it began. gtest allows one stdout capture
  // at a time, so each start needs this call before the next one.
  return ::testing::internal::GetCapturedStdout();
}

// getline drops the '\n', so the sizes checked against 80 are those of the visible text, and the
// final newline adds no empty line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Compared byte for byte, padding included. In the threads row the first line stops after 51
// characters of description: the blank at position 51 is the last one up to position 55, as the
// next comes at 58.
const char kMicalcHelp[] =
    " -h, --help               Show this help message\n"
    " -t, --threads=[val]      Set number of threads will be used to calculate the\n"
    "                          mutual information matrix. by default 2\n"
    " -p, --power=[val]        Not used\n"
    " -s, --threshold=[val]    Not used\n"
    " -i, --infile=[val]       Input file name\n"
    " -o, --outfile=[val]      Output file name. by default output file name will be\n"
    "                          the same as input, but with ending '.ce'\n"
    " -f, --outffile=[val]     Output filtered-file name. by default output\n"
    "                          filtered-file name will be the same as input, but with\n"
    "                          ending '.flt'\n";

// The spelling is part of the expected bytes, so a change to a description in cecalcOptions needs
// the same change here, with the line breaks worked out again.
const char kCecalcHelp[] =
    " -h, --help               Show this help message\n"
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
    "                          filtering. by default 0.5\n"
    " -i, --infile=[val]       Input file name\n"
    " -o, --outfile=[val]      Output file name. by default output file name will be\n"
    "                          the same as input, but with ending '.ce'\n"
    " -f, --outffile=[val]     Output filtered-file name. by default output\n"
    "                          filtered-file name will be the same as input, but with\n"
    "                          ending '.flt'\n";

TEST(PrintHelpTest, MicalcTable) {
  const std::string help = CaptureHelp(vantor::micalcOptions);
  EXPECT_EQ(kMicalcHelp, help);
  // Checks the width apart from the exact text, so the limit of 80 columns still holds when table
  // and expected text are changed together.
  for (const std::string& line : Lines(help)) EXPECT_LE(line.size(), 80u) << line;
}

TEST(PrintHelpTest, CecalcTable) {
  const std::string help = CaptureHelp(vantor::cecalcOptions);
  EXPECT_EQ(kCecalcHelp, help);
  for (const std::string& line : Lines(help)) EXPECT_LE(line.size(), 80u) << line;
}

TEST(PrintHelpTest, PrintingLeavesTableUntouched) {
  // The name ends in '=', the case in which the printed label gains "[val]". The row's own name
  // must not pick up that suffix.
  OptionEntry table[2] = {{"-i", "--infile=", 1, nullptr, 0, "Input file name"},
                          {nullptr, nullptr, 0, nullptr, 0, nullptr}};
  CaptureHelp(table);
  EXPECT_EQ(0, table[0].found);
  EXPECT_EQ(nullptr, table[0].value);
  EXPECT_STREQ("--infile=", table[0].longName);
}

struct HelpCase {
  const char* name;
  const char* shortName;
  // A name ending in '=' is shown with "[val]" after it, and the label is cut at 63 characters. A
  // name of 58 characters plus the 5 of "[val]" just fits, while one of 73 loses its '=' and shows
  // no "[val]" at all.
  std::string longName;
  std::string description;  // used only when hasDescription
  // A std::string cannot be null, so this flag tells a null description from an empty one. Both
  // print just the padded label.
  bool hasDescription;
  std::string expected;
};

// names only: the default printer would dump the bytes, padding included
void PrintTo(const HelpCase& c, std::ostream* os) { *os << c.name; }

// The label takes 25 columns: 3 for the short name, 2 for the comma and blank, 20 for the long
// name. The blank at which the text was broken is printed after this indent, so continued text
// starts in the same column as on the first line. Must be defined before kHelpCases, whose
// initialisers use it.
const std::string kIndent(25, ' ');

// A description of up to 55 characters stays on one line; a longer one breaks at its last blank in
// positions 1 to 55. In LastBlankWithinFiftyFiveWins the blanks are at 2, 43, 50 and 61, so the
// break falls at 50. Without a blank in that range the rest is printed uncut. Position 0 is left
// out because a continuation begins with the blank it was broken at: breaking there again would
// make no progress.
const HelpCase kHelpCases[] = {
    {"NullDescription", "-x", "--xopt", "", false, " -x, --xopt               \n"},
    {"EmptyDescription", "-x", "--xopt=", "", true, " -x, --xopt=[val]         \n"},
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
  // The third field is 1 in every case, yet "--xopt" and "--verbose" print no "[val]": the '=' at
  // the end of the name decides, not this field. The c_str() pointers stay valid because c refers
  // to the parameter, which outlives the call.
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

TEST(PrintHelpTest, NullLongNameGivesEmptyLabel) {
  OptionEntry table[2] = {{"-x", nullptr, 0, nullptr, 0, "Talk"},
                          {nullptr, nullptr, 0, nullptr, 0, nullptr}};
  // A null long name prints like an empty one: its field is 20 blanks, so the description keeps
  // its column.
  EXPECT_EQ(" -x,                      Talk\n", CaptureHelp(table));
}

TEST(PrintHelpTest, EmptyTablePrintsNothing) {
  OptionEntry table[1] = {{nullptr, nullptr, 0, nullptr, 0, nullptr}};
  // The first row is already the terminator, so not even a newline is printed.
  EXPECT_EQ("", CaptureHelp(table));
}

}  // namespace
