// cecalc's option table as the help prints it.
#include <gtest/gtest.h>

#include <string>

#include "cecalc_options.h"
#include "coexpression_job.h"
#include "support/help_text.h"

namespace {

using vantor::testing_support::ExpectHelp;
using vantor::testing_support::kFileRowsHelp;
using vantor::testing_support::kHelpRowHelp;

// The expected help in the order it is printed: the shared help row, cecalc's own -t, -p and -s
// rows, then the shared file rows. The spellings and the column breaks are part of the expected
// text, so a reworded or rewrapped option in the table needs the same edit here.
const std::string kCecalcHelp =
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

// Passes the table cecalc itself exports, not a copy.
TEST(PrintHelpTest, CecalcTable) { ExpectHelp(vantor::cecalcOptions, kCecalcHelp); }

// the version line names the version of the banner title
TEST(PrintVersionTest, Cecalc) {
  ::testing::internal::CaptureStdout();
  // Capture has to start before this call, as the text goes to stdout. A new version in the title
  // needs a new expected string below.
  vantor::PrintVersion(vantor::CecalcProgram().name, vantor::CecalcProgram().title);
  EXPECT_EQ("cecalc 1.0.0\n", ::testing::internal::GetCapturedStdout());
}

}  // namespace
