// How names and a user's text stand in diagnostics: on one line, inert on a
// terminal, ordinary names as typed; every diagnostic that names a path
// shows it so, and a long one is not cut.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "coexpression_job.h"
#include "matrix_job.h"
#include "messages.h"
#include "vantor_libdata.h"
#include "vantor_text.h"

using namespace vantor;

TEST(PrintableNameTest, EscapesWhatWouldSplitALineOrDriveATerminal) {
  const struct {
    std::string name, shown;
  } kCases[] = {
      // ordinary names as they are, UTF-8 characters of every length among them
      {"data.txt.ce", "data.txt.ce"},
      {"a b/it's \\ (1).tsv", "a b/it's \\ (1).tsv"},
      {"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf",
       "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf"},
      {"\xc2\xa0\xc2\xbf\xed\x9f\xbf\xee\x80\x80", "\xc2\xa0\xc2\xbf\xed\x9f\xbf\xee\x80\x80"},
      {"", ""},
      // control characters: C0, DEL, C1 (CSI, NEL)
      {"out\n.mi", "out\\x0a.mi"},
      {"a\tb\rc", "a\\x09b\\x0dc"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
      {"\x7f", "\\x7f"},
      {"\xc2\x9b"
       "31m \xc2\x85",
       "\\xc2\\x9b31m \\xc2\\x85"},
      // bytes that are no UTF-8: Latin-1, overlong, surrogates, past U+10FFFF, cut short
      {"caf\xe9.txt", "caf\\xe9.txt"},
      {"\xc0\xaf \xe0\x80\xaf \xf0\x80\x80\xaf", "\\xc0\\xaf \\xe0\\x80\\xaf \\xf0\\x80\\x80\\xaf"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"\xf4\x90\x80\x80 \xf5\x80", "\\xf4\\x90\\x80\\x80 \\xf5\\x80"},
      {"\xe2\x82", "\\xe2\\x82"},
      {"\xe2\x82x", "\\xe2\\x82x"},
      {"\x80\xbf\xff", "\\x80\\xbf\\xff"},
  };
  for (const auto& c : kCases) EXPECT_EQ(PrintableName(c.name), c.shown) << c.shown;
}

// Each text that names a file, with a name holding a newline, an escape
// and a Latin-1 byte.
TEST(PrintableNameTest, DiagnosticsNamingAFileShowItEscaped) {
  const char* const name = "in\n\x1b[1m\xe9.txt";
  const std::string shown = "in\\x0a\\x1b[1m\\xe9.txt";
  LoadFailure missing;
  missing.problem = LOAD_CANNOT_OPEN;
  missing.error = ENOENT;
  LoadFailure empty;
  empty.problem = LOAD_EMPTY;
  const struct {
    std::string text, expected;
  } kCases[] = {
      {LoadFailureText(missing, name), "cannot open '" + shown + "': No such file or directory"},
      {LoadFailureText(empty, name), "'" + shown + "' is empty"},
      {LoadFailureText(empty, "data.txt"), "'data.txt' is empty"},
      {MicalcClosingLine(2, 24, name, 0.004), "2 x 2 matrix -> " + shown + " (24 bytes, 0.00 s)"},
      {CecalcClosingLine(1, 2, name, "x\r.flt", 0.001),
       "1 link among 2 genes -> " + shown + ", x\\x0d.flt (0.00 s)"},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.text, c.expected);
}

TEST(PrintDiagnosticTest, ALongLineIsWhole) {
  SetProgramName("prog");
  const std::string name(5000, 'n');
  ::testing::internal::CaptureStderr();
  PrintDiagnostic("cannot write '%s': %s", name.c_str(), "Disk quota exceeded");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "prog: cannot write '" + name + "': Disk quota exceeded\n");
}
