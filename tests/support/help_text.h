// The help text the printer writes for an option table.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "options.h"

namespace vantor {
namespace testing_support {

// The help of the rows that both programs' tables share: -h first, and -i,
// -o and -f last.
const std::string kHelpRowHelp = " -h, --help               Show this help message\n";
const std::string kFileRowsHelp =
    " -i, --infile=[val]       Input file name\n"
    " -o, --outfile=[val]      Output file name. by default output file name will be\n"
    "                          the same as input, but with ending '.ce'\n"
    " -f, --outffile=[val]     Output filtered-file name. by default output\n"
    "                          filtered-file name will be the same as input, but with\n"
    "                          ending '.flt'\n";

inline std::string CaptureHelp(const OptionEntry* table) {
  ::testing::internal::CaptureStdout();
  PrintHelp(table);
  return ::testing::internal::GetCapturedStdout();
}

// A program's help: the expected text, and no line wider than a terminal.
inline void ExpectHelp(const OptionEntry* table, const std::string& expected) {
  const std::string help = CaptureHelp(table);
  EXPECT_EQ(expected, help);
  std::istringstream in(help);
  for (std::string line; std::getline(in, line);) EXPECT_LE(line.size(), 80u) << line;
}

}  // namespace testing_support
}  // namespace vantor
