// micalc's option table as the help prints it.
#include <gtest/gtest.h>

#include <string>

#include "matrix_job.h"
#include "micalc_options.h"
#include "support/help_text.h"

namespace {

using vantor::testing_support::ExpectHelp;
using vantor::testing_support::kFileRowsHelp;
using vantor::testing_support::kHelpRowHelp;

// The rows between the two shared constants are micalc's own, defaults 2 and 0.95 included,
// spelled out as literals so that a change to the option table's wording or column alignment has
// to be repeated here.
const std::string kMicalcHelp =
    kHelpRowHelp +
    " -t, --threads=[val]      Set number of threads will be used to calculate the\n"
    "                          mutual information matrix. by default 2\n"
    " -p, --power=[val]        Not used\n"
    " -s, --threshold=[val]    A cell whose normalised value (0 to 1) exceeds it is\n"
    "                          copied below the diagonal. by default 0.95\n" +
    kFileRowsHelp;

TEST(PrintHelpTest, MicalcTable) { ExpectHelp(vantor::micalcOptions, kMicalcHelp); }

// the version line names the version of the banner title
TEST(PrintVersionTest, Micalc) {
  ::testing::internal::CaptureStdout();
  vantor::PrintVersion(vantor::MicalcProgram().name, vantor::MicalcProgram().title);
  // Fetching the text also ends the capture. The match is exact, newline included, so a new
  // version in the title needs a new literal here.
  EXPECT_EQ("micalc 1.0.0\n", ::testing::internal::GetCapturedStdout());
}

}  // namespace
