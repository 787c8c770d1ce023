// A program of the shared flow with options of its own: its own table (no
// -t, -p or -s rows), its own settings and its own checks, through the
// shared parse, diagnostics, help, settings steps and the whole run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "driver.h"
#include "options.h"
#include "support/files.h"
#include "support/help_text.h"
#include "support/option_table.h"
#include "vantor_table.h"

namespace {

using namespace vantor;
using vantor::testing_support::ArgVector;
using vantor::testing_support::OptionTable;
using vantor::testing_support::TempFile;

// Tally's option rows, read by position: the TallyRow numbers index this table, so adding or
// moving a row means renumbering them. The help and input rows are shared constants, and
// kEndOfOptions closes the list. The tests that parse work on an OptionTable made from this array,
// while the help checks pass the array itself.
OptionEntry tallyOptions[] = {
    kHelpOption,
    ValueOption("-l", "--levels=", "Levels to tally, whole numbers from 1. by default 2,4"),
    ValueOption("-c", "--cuts=", "Cuts, numbers"),
    ValueOption("-k", "--kind=", "signed or unsigned"),
    kInfileOption,
    ValueOption("-g", "--graph=", "Graph file name"),
    kEndOfOptions,
};
// Positions in tallyOptions, counted from the help row at 0, which has no name here. A number that
// is off by one makes DiagnoseTally and Fill read a neighbouring option's value.
enum TallyRow { kLevels = 1, kCuts = 2, kKind = 3, kInput = 4, kGraph = 5 };

// Returns one line per problem, without the "tally: " prefix; an empty result means that nothing
// stops the run. The two lists go through the shared CheckValues, and the line about the kind is
// added after theirs.
std::vector<std::string> DiagnoseTally(const OptionEntry* table) {
  // The 1 is the least number allowed in the levels list, so '3,0' is refused with "has a number
  // below 1". The cuts name no least value.
  const ValueCheck checks[] = {{kLevels, ValueKind::kWholeList, 1},
                               {kCuts, ValueKind::kNumberList}};
  // The 2 is the length of `checks` and has to grow with it.
  std::vector<std::string> lines = CheckValues(table, checks, 2);
  // HasValue comes first because building a std::string from a null value is undefined. The
  // std::string then makes the comparison one of text, not of pointers: 'both' matches neither
  // word and gives a line.
  const OptionEntry& kind = table[kKind];
  if (HasValue(kind) && std::string(kind.value) != "signed" &&
      std::string(kind.value) != "unsigned")
    lines.push_back("kind " + Quoted(kind.value) + " is neither signed nor unsigned");
  return lines;
}

// RunJob is const and its settings object is made inside the run, so the count reaches the test
// through this global. The test zeroes it before each run, and a 0 afterwards means that the job
// did not start.
UValue tallied = 0;  // the genes of the last job

// The settings start from the defaults in the member initializers, and Fill replaces those whose
// options have a value. Fill has to succeed before the other methods mean anything: without it the
// input and graph names are empty. The pointers from Input and Results lead into this object's own
// strings, so they last no longer than the object and its names do.
class TallySettings : public ProgramSettings {
 public:
  // Returns false when no input is named, before any member is changed. The numbers are converted
  // with atoi and atof, which do not report bad text, so refusing such text is left to
  // DiagnoseTally.
  bool Fill(const OptionEntry* table) override {
    if (!HasValue(table[kInput])) return false;
    input_ = table[kInput].value;
    if (HasValue(table[kLevels])) {
      // The list given replaces the default {2, 4}. Without the clear, " 1,3 ,8" would leave five
      // levels instead of the three that the OwnRows case expects.
      levels_.clear();
      // Items keep their blanks, which atoi tolerates: " 1,3 ,8" splits into " 1", "3 " and "8"
      // and gives 1, 3 and 8.
      for (const std::string& item : ListItems(table[kLevels].value))
        levels_.push_back(std::atoi(item.c_str()));
    }
    if (HasValue(table[kCuts]))
      for (const std::string& item : ListItems(table[kCuts].value))
        cuts_.push_back(std::atof(item.c_str()));
    if (HasValue(table[kKind])) kind_ = table[kKind].value;
    // Whether -g was given is kept apart from the name, because Results reports it with the path.
    // Without -g the name is the input's with ".png" added: t.txt gives t.txt.png.
    graphNamed_ = HasValue(table[kGraph]);
    graph_ = graphNamed_ ? table[kGraph].value : input_ + ".png";
    return true;
  }
  // Warnings do not stop a run: the OwnWarning case prints its line and still runs. The bound is
  // strict, so a cut of exactly 1 passes silently. The cast makes a cut of 2 read "cut 2", where
  // std::to_string of the double would give "2.000000".
  std::vector<std::string> Warnings(const OptionEntry*) const override {
    std::vector<std::string> lines;
    for (double cut : cuts_)
      if (cut > 1) lines.push_back("cut " + std::to_string(static_cast<int>(cut)) + " is above 1");
    return lines;
  }
  // The flow test compares this line with the very end of standard output, so anything printed
  // after it would fail the kRun cases.
  void Print() const override {
    std::printf("levels %zu, cuts %zu, %s -> %s\n", levels_.size(), cuts_.size(), kind_.c_str(),
                graph_.c_str());
  }
  const char* Input() const override { return input_.c_str(); }
  std::vector<ResultPath> Results() const override {
    // The "-g" is the option that the refusal of /dev/null tells the user to name the result with.
    return {{graph_.c_str(), graphNamed_, "-g", "graph"}};
  }
  UValue LoadThreads() const override { return 1; }
  // Writes the number of genes and a newline to the graph file: "3" for the three genes of
  // RunsTheWholeFlow. False means that the file could not be opened or closed.
  bool RunJob(const GeneTable& table) const override {
    // Set before the file is opened, so a job that starts and then fails to write still counts as
    // started.
    tallied = table.n();
    std::FILE* out = std::fopen(graph_.c_str(), "w");
    if (out == nullptr) return false;
    std::fprintf(out, "%u\n", static_cast<unsigned>(table.n()));
    // fclose flushes the buffered text, so a full disk may show up first here; its result decides
    // whether the job succeeded.
    return std::fclose(out) == 0;
  }

 private:
  std::string input_, kind_ = "unsigned", graph_;
  // These are the "by default 2,4" of the help row for --levels; the two have to change together.
  std::vector<int32_t> levels_{2, 4};
  std::vector<double> cuts_;
  bool graphNamed_ = false;
};

// The program keeps the table's pointer, not a copy of the rows, so the caller's OptionTable has
// to outlive it. The name is the prefix of the diagnostics, and the title is the banner that the
// flow test expects first on standard output.
Program TallyProgram(OptionEntry* table) {
  Program program;
  program.name = "tally";
  program.title = "Tally program. Ver 0.1";
  program.table = table;
  program.diagnoseValues = DiagnoseTally;
  // Each call makes a new object, so values filled in for one run cannot leak into the next.
  program.newSettings = [] { return std::unique_ptr<ProgramSettings>(new TallySettings); };
  return program;
}

TEST(ProgramTableTest, HelpShowsTheProgramsRows) {
  vantor::testing_support::ExpectHelp(
      tallyOptions,
      " -h, --help               Show this help message\n"
      " -l, --levels=[val]       Levels to tally, whole numbers from 1. by default 2,4\n"
      " -c, --cuts=[val]         Cuts, numbers\n"
      " -k, --kind=[val]         signed or unsigned\n"
      " -i, --infile=[val]       Input file name\n"
      " -g, --graph=[val]        Graph file name\n");
}

// The flow test checks all three outcomes for each case: help on standard output, OptionsStopped,
// and settings taken. Just the one named may hold.
enum class Outcome { kHelp, kStop, kRun };

struct TallyCase {
  const char* name;
  std::vector<std::string> args;  // after the program's name
  Outcome outcome;
  std::string diagnostics;  // standard error, every line
  std::string block;        // the settings block, for a run
};

// gtest finds this by argument-dependent lookup and prints the case's name in failures instead of
// its bytes. It has to stay in the namespace of TallyCase.
void PrintTo(const TallyCase& c, std::ostream* os) { *os << c.name; }

// Closes the diagnostics of each kStop case; the kHelp and kRun cases expect no such line.
const char kNothing[] = "tally: nothing was run (see tally -h)\n";

// Help wins over problems: with -h, the bad "-l x" is not even reported. An unknown option does
// not take the next argument with it, so "-t 4" gives two lines, one for '-t' and one for '4'.
const TallyCase kTallyCases[] = {
    {"NoArgumentsHelp", {}, Outcome::kHelp, "", ""},
    {"Defaults", {"-i", "t.txt"}, Outcome::kRun, "", "levels 2, cuts 0, unsigned -> t.txt.png\n"},
    {"OwnRows",
     {"-i", "t.txt", "-l", " 1,3 ,8", "--cuts=0.5,0.9", "-k", "signed", "-g", "g.png"},
     Outcome::kRun,
     "",
     "levels 3, cuts 2, signed -> g.png\n"},
    {"OwnWarning",
     {"-i", "t.txt", "-c", "0.5,2"},
     Outcome::kRun,
     "tally: cut 2 is above 1\n",
     "levels 2, cuts 2, unsigned -> t.txt.png\n"},
    {"ListNotWhole",
     {"-i", "t.txt", "-l", "2,x"},
     Outcome::kStop,
     std::string("tally: levels '2,x' is not a list of whole numbers\n") + kNothing,
     ""},
    {"ListBelowLeast",
     {"-i", "t.txt", "-l", "3,0"},
     Outcome::kStop,
     std::string("tally: levels '3,0' has a number below 1\n") + kNothing,
     ""},
    {"NumberListEmptyItem",
     {"-i", "t.txt", "--cuts=0.5,,1"},
     Outcome::kStop,
     std::string("tally: cuts '0.5,,1' is not a list of numbers\n") + kNothing,
     ""},
    {"OwnCheck",
     {"-i", "t.txt", "-k", "both"},
     Outcome::kStop,
     std::string("tally: kind 'both' is neither signed nor unsigned\n") + kNothing,
     ""},
    {"NearRowOfItsTable",
     {"-i", "t.txt", "--level=3"},
     Outcome::kStop,
     std::string("tally: '--level=3': unknown option (did you mean '--levels=3'?)\n") + kNothing,
     ""},
    {"OtherProgramsRowsUnknown",
     {"-i", "t.txt", "-t", "4"},
     Outcome::kStop,
     std::string("tally: '-t': unknown option\ntally: '4': not an option\n") + kNothing,
     ""},
    {"BareInput",
     {"t.txt"},
     Outcome::kStop,
     std::string("tally: 't.txt': not an option (did you mean '-i t.txt'?)\n") + kNothing,
     ""},
    {"HelpBesideProblems", {"-h", "-l", "x"}, Outcome::kHelp, "", ""},
};

class TallyFlowTest : public ::testing::TestWithParam<TallyCase> {};

TEST_P(TallyFlowTest, Outcome) {
  const TallyCase& c = GetParam();
  // A table for this case alone, so what parsing records in its rows does not reach the next case.
  OptionTable table(tallyOptions);
  const Program program = TallyProgram(table.get());
  std::vector<std::string> all{"tally"};
  all.insert(all.end(), c.args.begin(), c.args.end());
  ArgVector args(all);

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const bool parsed = ParseCommandLine(args.argc(), args.argv(), program);
  const std::unique_ptr<ProgramSettings> settings = program.newSettings();
  // Settings are taken only when parsing allows a run, so `taken` stays false for help and for a
  // stop.
  const bool taken = parsed && TakeSettings(program, *settings);
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(c.diagnostics, err);
  const std::string banner = std::string(program.title) + "\n";
  // Position 0: the banner opens standard output whatever the outcome, even when nothing is run.
  EXPECT_EQ(0u, out.find(banner));
  const std::string help = vantor::testing_support::CaptureHelp(tallyOptions);
  // Comparing two booleans tests both directions: the help has to appear for kHelp and has to be
  // absent otherwise.
  EXPECT_EQ(c.outcome == Outcome::kHelp, out.find(help) != std::string::npos) << out;
  EXPECT_EQ(c.outcome == Outcome::kStop, OptionsStopped(table.get()));
  EXPECT_EQ(c.outcome == Outcome::kRun, taken);
  if (c.outcome == Outcome::kRun) {  // the program's own block, last
    // Guards the subtraction below: with output shorter than the block, the unsigned difference
    // would wrap and substr would throw.
    ASSERT_GE(out.size(), c.block.size());
    EXPECT_EQ(c.block, out.substr(out.size() - c.block.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TallyFlowTest, ::testing::ValuesIn(kTallyCases),
                         [](const ::testing::TestParamInfo<TallyCase>& info) {
                           // gtest wants these names unique and made of letters and digits, so a
                           // new case needs a name of that form.
                           return std::string(info.param.name);
                         });

// The whole flow: the table loaded, the job run on it, its result locked
// and checked as the other programs' are.
TEST(ProgramTableTest, RunsTheWholeFlow) {
  // Three genes over three samples, which is where the "3\n" in the graph file and the 3 in
  // `tallied` come from.
  TempFile input("ID\tName\tS1\tS2\tS3\ng1\tA\t1\t2\t3\ng2\tB\t3\t1\t2\ng3\tC\t2\t2\t1\n", "tally");
  const std::string graph = vantor::testing_support::TempPath("tally_graph");
  struct Run {
    std::vector<std::string> args;
    int status;
    std::string graph;  // the result file afterwards
    std::string said;   // a line on standard error
  } runs[] = {
      {{"tally", "-i", input.path(), "-g", graph}, 0, "3\n", ""},
      // a result over the input is refused before the job
      {{"tally", "-i", input.path(), "-g", input.path()}, kExitFailure, "", ""},
      {{"tally", "-i", graph + ".none"}, kExitFailure, "", ""},
      // the result is named by the program's own option
      {{"tally", "-i", "/dev/null"},
       kExitFailure,
       "",
       "tally: the input '/dev/null' is not a regular file: name the result with -g\n"},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.args.back());
    // Removes the graph of the run before. Otherwise the "3\n" of the first run would still be
    // there when the refused runs expect to read nothing.
    std::remove(graph.c_str());
    tallied = 0;
    OptionTable table(tallyOptions);
    ArgVector args(run.args);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int status = RunProgram(args.argc(), args.argv(), TallyProgram(table.get()));
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(run.status, status) << out;
    // An empty `said` is found at position 0 in any text, so just the /dev/null run pins its
    // message.
    EXPECT_NE(std::string::npos, err.find(run.said)) << err;
    EXPECT_EQ(run.graph, vantor::testing_support::ReadFile(graph));
    // RunJob sets the count first, so 0 shows that a refused run stopped before its job, not
    // within it.
    EXPECT_EQ(run.status == 0 ? 3u : 0u, tallied);
  }
  // The second run names the input as its result. Had its job started, fopen with "w" would have
  // emptied this file.
  EXPECT_EQ(0u, input.Read().find("ID\tName"));  // the input as it was
  std::remove(graph.c_str());
}

// ---------------------------------------------------------------------------
// The value checks, row by row

struct CheckCase {
  ValueKind kind;
  // For a list the bound holds for each item. INT32_MIN stands where a case sets no bound of its
  // own.
  int64_t least;
  const char* value;  // null: given without one
  // Empty when the value is accepted. The word "levels" in the messages comes from the row's long
  // name, "--levels=".
  const char* problem;
};

// 2147483648 is one more than INT32_MAX, so it is a whole number but out of range, alone or in a
// list. Blanks around a number are accepted, while an empty item, as after the comma of "4,",
// spoils the list.
const CheckCase kCheckCases[] = {
    {ValueKind::kWhole, INT32_MIN, "12", ""},
    {ValueKind::kWhole, INT32_MIN, "1.5", "levels '1.5' is not a whole number"},
    {ValueKind::kWhole, 0, "-1", "levels '-1' is below 0"},
    {ValueKind::kWhole, INT32_MIN, "2147483648", "levels '2147483648' is out of range"},
    {ValueKind::kNumber, INT32_MIN, " 0.5 ", ""},
    {ValueKind::kNumber, INT32_MIN, "nan", "levels 'nan' is not a number"},
    {ValueKind::kWholeList, 1, "4", ""},
    {ValueKind::kWholeList, 1, " 4, 6 ,8 ", ""},
    {ValueKind::kWholeList, 1, "4,", "levels '4,' is not a list of whole numbers"},
    {ValueKind::kWholeList, 1, "4;6", "levels '4;6' is not a list of whole numbers"},
    {ValueKind::kWholeList, 1, "4,2147483648", "levels '4,2147483648' is out of range"},
    {ValueKind::kWholeList, 1, "4,-6", "levels '4,-6' has a number below 1"},
    {ValueKind::kNumberList, INT32_MIN, "0.5,1e-3,-2", ""},
    {ValueKind::kNumberList, INT32_MIN, "", "levels '' is not a list of numbers"},
    {ValueKind::kNumberList, INT32_MIN, "0.5,nan", "levels '0.5,nan' is not a list of numbers"},
    {ValueKind::kNumberList, INT32_MIN, nullptr, "levels given without a value"},
};

TEST(ValueProblemTest, EachKind) {
  for (const CheckCase& c : kCheckCases) {
    SCOPED_TRACE(c.value == nullptr ? "(none)" : c.value);
    OptionEntry row = ValueOption("-l", "--levels=", "");
    row.found = 1;
    // The field is a plain char*, hence the cast. The value is a string literal, so nothing may
    // write through it.
    row.value = const_cast<char*>(c.value);
    // The 0 is the row number of a ValueCheck; the row itself is passed here, so it selects
    // nothing.
    EXPECT_EQ(c.problem, ValueProblem(row, {0, c.kind, c.least}));
    row.found = 0;
    EXPECT_EQ("", ValueProblem(row, {0, c.kind, c.least}));  // a row not given is not read
  }
}

TEST(ListItemsTest, SplitsAtEveryComma) {
  // Blanks and empty items are kept: the comma at the end yields a third, empty item, and an empty
  // string yields one empty item, not an empty list.
  EXPECT_EQ(std::vector<std::string>({"4", " 6", ""}), ListItems("4, 6,"));
  EXPECT_EQ(std::vector<std::string>({""}), ListItems(""));
}

// ---------------------------------------------------------------------------
// The table as one value

TEST(GeneTableTest, MovesItsGenesAndFreesThemOnce) {
  TempFile input("ID\tName\tS1\tS2\ng1\tA\t1\t2\ng2\tB\t2\t1\n", "table");
  Gene* genes = nullptr;
  ASSERT_GE(LoadGenes(input.path(), genes), 0);
  // The table takes over the genes from the raw pointer, so the test does not free them itself.
  GeneTable table(genes);
  EXPECT_EQ(2u, table.n());
  GeneTable moved(std::move(table));
  // A move hands over the pointer and leaves the source empty; if both kept it, the genes would be
  // released twice.
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(nullptr, table.genes());
  EXPECT_EQ(genes, moved.genes());
  GeneTable assigned;
  assigned = std::move(moved);
  EXPECT_EQ(2u, assigned.n());
  EXPECT_TRUE(moved.empty());
  assigned.Reset();
  EXPECT_TRUE(assigned.empty());  // the sanitizers see the one release
}

}  // namespace
