// micalc's option table as the help prints it.
#include <gtest/gtest.h>

#include <string>

#include "micalc_options.h"
#include "support/help_text.h"

namespace {

using vantor::testing_support::ExpectHelp;
using vantor::testing_support::kFileRowsHelp;
using vantor::testing_support::kHelpRowHelp;

const std::string kMicalcHelp =
    kHelpRowHelp +
    " -t, --threads=[val]      Set number of threads will be used to calculate the\n"
    "                          mutual information matrix. by default 2\n"
    " -p, --power=[val]        Not used\n"
    " -s, --threshold=[val]    Not used\n" +
    kFileRowsHelp;

TEST(PrintHelpTest, MicalcTable) { ExpectHelp(vantor::micalcOptions, kMicalcHelp); }

}  // namespace
