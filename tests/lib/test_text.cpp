// The library's texts for users: the two escaped forms, the folder of a
// path, and the failure lines that the programs print and the packages
// raise, pinned here once for all of them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "vantor_messages.h"
#include "vantor_text.h"

using namespace vantor;

// One byte string in both forms: a name keeps its UTF-8 and its quotes, a
// quoted table text keeps ASCII only and escapes what would end the quotes.
TEST(EscapedTextTest, NameAndQuotedFormsDifferOnlyWhereTheyShould) {
  const struct {
    std::string bytes, asName, asQuoted;
  } kCases[] = {
      {"plain id_1", "plain id_1", "plain id_1"},
      {"it's", "it's", "it\\'s"},
      {"a\\b", "a\\b", "a\\\\b"},
      {"caf\xc3\xa9", "caf\xc3\xa9", "caf\\xc3\\xa9"},
      {"caf\xe9", "caf\\xe9", "caf\\xe9"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", "\\xf0\\x9f\\x98\\x80"},
      {std::string("\t\0\x7f", 3), "\\x09\\x00\\x7f", "\\x09\\x00\\x7f"},
      {"\xc2\x85", "\\xc2\\x85", "\\xc2\\x85"},
      {"", "", ""},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(EscapedText(c.bytes, TextForm::kName), c.asName) << c.asName;
    EXPECT_EQ(PrintableName(c.bytes), c.asName) << c.asName;
    EXPECT_EQ(PrintableQuoted(c.bytes), c.asQuoted) << c.asQuoted;
  }
}

TEST(FolderOfTest, TheFolderThatStatLooksAt) {
  const struct {
    std::string path, folder;
  } kCases[] = {
      {"a.ce", "."},      {"", "."},   {"/a.ce", "/"}, {"d/a.ce", "d"},
      {"/d/e/a", "/d/e"}, {"d/", "d"}, {"./a", "."},   {"d//a", "d/"},
  };
  for (const auto& c : kCases) EXPECT_EQ(FolderOf(c.path), c.folder) << c.path;
}

TEST(FailureMessagesTest, TheLinesUsersRead) {
  const struct {
    std::string text, expected;
  } kCases[] = {
      {LoadFailureMessage("t.txt"),
       "ERROR: problems with data loading! Check consistency of t.txt"},
      {WriteFailureMessage("t.txt.ce"), "ERROR: problems with writing results! Check t.txt.ce"},
      {OutOfMemoryMessage("the table"), "ERROR: not enough memory to process the table"},
      {kNoThreadMessage, "ERROR: no thread could be started"},
      {CorrMatrixTooLargeMessage(50000, 2.0e10 + 1.6e5, 123456789),
       "ERROR: a 50000 x 50000 correlation matrix needs 20000.2 MB, and 123.5 MB are left"},
      {CorrMatrixTooLargeMessage(3, 36, UINT64_MAX),
       "ERROR: a 3 x 3 correlation matrix needs 0.0 MB, and 0.0 MB are left"},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.text, c.expected);
}
