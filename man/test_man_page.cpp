// The manual pages' generated parts, and the manual lines' defaults against
// what a run without those options uses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "cecalc_options.h"
#include "coexpression_job.h"
#include "man_page.h"
#include "matrix_job.h"
#include "micalc_options.h"

namespace {

using vantor::OptionEntry;

// Covers both sides of each rule: a hyphen that starts a word and one inside it, a dot that leads
// the text and one further on, and the empty text, which must not get the \& guard.
TEST(RoffTextTest, EscapesWhatRoffWouldRead) {
  const struct {
    const char* text;
    const char* roff;
  } cases[] = {
      {"--threads=", "\\-\\-threads="},
      {"-1 every core", "\\-1 every core"},
      {"(-t) and |r|^power", "(\\-t) and |r|^power"},
      {"soft-threshold, cecalc-mpi", "soft-threshold, cecalc-mpi"},
      {"a \\ b", "a \\e b"},
      {".gz names", "\\&.gz names"},
      {"'x' quoted", "\\&'x' quoted"},
      {"a .gz name", "a .gz name"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.roff, vantor::RoffText(c.text)) << c.text;
}

// The second row has both names and a value, the third an empty short name, so its tag must start
// with the long name and no comma. Its null help text shows that ManOptions reads the wording from
// the manual lines alone.
TEST(ManOptionsTest, RowsAsTaggedParagraphs) {
  const OptionEntry table[] = {
      vantor::kHelpOption,
      vantor::ValueOption("-s", "--threshold=", "help text, not shown"),
      vantor::ValueOption("", "--maxpoutliers=", nullptr),
      vantor::kEndOfOptions,
  };
  // One line for each table row before the end marker, in the same order. The empty default of the
  // first must leave out "Default:", and the ".5" and "-1" texts need escaping.
  const char* const manual[][3] = {
      {"", "Show the help.", ""},
      {"X", "The cut; -1 is the lowest.", "0.95"},
      {"P", ".5 at most.", "1 (no limit)"},
  };
  EXPECT_EQ(
      ".TP\n\\fB\\-h\\fR, \\fB\\-\\-help\\fR\nShow the help.\n"
      ".TP\n\\fB\\-s\\fR, \\fB\\-\\-threshold=\\fR\\fIX\\fR\nThe cut; \\-1 is the lowest.\n"
      ".br\nDefault: 0.95.\n"
      ".TP\n\\fB\\-\\-maxpoutliers=\\fR\\fIP\\fR\n\\&.5 at most.\n.br\nDefault: 1 (no limit).\n",
      vantor::ManOptions(table, manual));
}

// The replacement for the options ends in its own newline, so "@OPTIONS@" gives the same rows with
// or without a newline after it, while other text without a final newline stays without one.
TEST(FillTemplateTest, OptionsLineAndVersions) {
  const struct {
    const char* text;
    const char* page;
  } cases[] = {
      {".SH OPTIONS\n@OPTIONS@\n.SH END\n", ".SH OPTIONS\n.TP\nrows\n.SH END\n"},
      {".TH X 1 \"vantor @VERSION@\"\nx @VERSION@.\n", ".TH X 1 \"vantor 2.1\"\nx 2.1.\n"},
      // only a line of its own is the options' place
      {"see @OPTIONS@ here\n @OPTIONS@\n", "see @OPTIONS@ here\n @OPTIONS@\n"},
      {"no newline @VERSION@", "no newline 2.1"},
      {"@OPTIONS@", ".TP\nrows\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.page, vantor::FillTemplate(c.text, ".TP\nrows\n", "2.1")) << c.text;
}

// the page's version is the one -V prints
TEST(BannerVersionTest, AsTheVersionLine) {
  for (const vantor::Program& program : {vantor::MicalcProgram(), vantor::CecalcProgram()}) {
    ::testing::internal::CaptureStdout();
    // PrintVersion writes to standard output, so the capture has to start before it and be
    // collected in each round before the next one starts.
    vantor::PrintVersion(program.name, program.title);
    EXPECT_EQ(std::string(program.name) + " " + vantor::BannerVersion(program.title) + "\n",
              ::testing::internal::GetCapturedStdout());
  }
  // "version" does not match: the search is case-sensitive and wants "Ver" with a space after it.
  EXPECT_EQ("", vantor::BannerVersion("A program without a version"));
}

// The settings of a run given only its input, as the program fills them.
class Filled {
 public:
  explicit Filled(const vantor::Program& program) : program_(program) {
    // Writable arrays, because argv holds char* and a string literal does not convert to that.
    char name[] = "prog", option[] = "-i", input[] = "x";
    char* argv[] = {name, option, input, nullptr};
    vantor::ParseOptions(3, argv, program.table);
    settings_ = program.newSettings();
    // A non-fatal check, since gtest's ASSERT macros return from the function and cannot be used
    // in a constructor.
    EXPECT_TRUE(settings_->Fill(program.table));
  }
  ~Filled() {
    // Reset by hand, because members are destroyed only after the destructor's body, which would
    // put the settings after the options they were filled from.
    settings_.reset();
    vantor::FreeOptions(program_.table);
  }
  // The cast is to a reference, so settings of another type throw std::bad_cast instead of giving
  // a null pointer. The result is valid only while this object lives.
  const vantor::RunSettings& run() const {
    return dynamic_cast<const vantor::CalcSettings&>(*settings_).run;
  }
  const vantor::ProgramSettings& settings() const { return *settings_; }

 private:
  vantor::Program program_;
  std::unique_ptr<vantor::ProgramSettings> settings_;
};

// "the input path with .mi appended" for the input "x" and the name "x.mi"
void ExpectDerivedName(const char* manual, const char* path) {
  // Dropping the one-letter input name leaves the suffix: "x.mi" gives ".mi".
  const std::string suffix = std::string(path).substr(1);
  EXPECT_EQ("the input path with " + suffix + " appended", std::string(manual));
}

// Holds for both programs because the OPT_ constants used here index either manual. The thread
// count and the power are compared as text, so those defaults must be written exactly as
// std::to_string prints them, with no words added.
void ExpectSharedDefaults(const char* const (*manual)[3], const vantor::RunSettings& run) {
  EXPECT_EQ(std::to_string(run.threads), manual[vantor::OPT_THREADS][2]);
  EXPECT_EQ(std::to_string(run.power), manual[vantor::OPT_POWER][2]);
  // Parsed with strtof so that a decimal such as 0.95, which has no exact binary form, is rounded
  // to float precision before the exact comparison.
  EXPECT_EQ(run.threshold, std::strtof(manual[vantor::OPT_THRESHOLD][2], nullptr));
  ExpectDerivedName(manual[vantor::OPT_OUTFILE][2], run.outfile);
  ExpectDerivedName(manual[vantor::OPT_OUTFFILE][2], run.outffile);
}

TEST(ManualDefaultsTest, MicalcAsARunUsesThem) {
  Filled filled(vantor::MicalcProgram());
  ExpectSharedDefaults(vantor::kMicalcManual, filled.run());
  // at() makes an empty result list throw rather than read out of bounds.
  EXPECT_STREQ("x.mi", filled.settings().Results().at(0).path);
}

TEST(ManualDefaultsTest, CecalcAsARunUsesThem) {
  Filled filled(vantor::CecalcProgram());
  ExpectSharedDefaults(vantor::kCecalcManual, filled.run());
  const auto& corr = dynamic_cast<const vantor::CecalcSettings&>(filled.settings()).corr;
  // The enum's value is the index into the names, so the order of kMethodNames matters here.
  EXPECT_STREQ(vantor::kMethodNames[static_cast<int>(corr.method)],
               vantor::kCecalcManual[vantor::OPT_METHOD][2]);
  // strtod stops where the number ends, so a default written like "1 (no limit)" still compares as
  // 1.
  EXPECT_EQ(corr.maxPOutliers,
            std::strtod(vantor::kCecalcManual[vantor::OPT_MAXPOUTLIERS][2], nullptr));
}

// every row that takes a value names it, and no row is without its text
TEST(ManualLinesTest, EveryRowDescribed) {
  const struct {
    const OptionEntry* table;
    const char* const (*manual)[3];
  } programs[] = {{vantor::micalcOptions, vantor::kMicalcManual},
                  {vantor::cecalcOptions, vantor::kCecalcManual}};
  for (const auto& p : programs) {
    // A null short name ends the table; an empty one is an ordinary row with only a long name and
    // is checked too.
    for (size_t k = 0; p.table[k].shortName != nullptr; ++k) {
      // Comparing the two conditions fails both ways: for an option whose value has no name, and
      // for a value name on an option that takes none.
      EXPECT_EQ(p.table[k].takesValue != 0, p.manual[k][0][0] != '\0') << p.table[k].longName;
      EXPECT_NE('\0', p.manual[k][1][0]) << p.table[k].longName;
    }
  }
}

}  // namespace
