// The table reader: the lines it takes, the fields and the values, and the
// array it hands back.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/float_bits.h"
#include "support/gzip.h"
#include "vantor_const.h"
#include "vantor_libdata.h"

using vantor::testing_support::Bits;
using vantor::testing_support::TempFile;
using vantor::testing_support::TempPath;

namespace {

using vantor::DValue;
using vantor::Gene;
using vantor::UValue;

const uint32_t kNanBits = 0x7fc00000u;
const uint32_t kInfBits = 0x7f800000u;

// The result of one LoadGenes call; the gene array is released at the end.
struct Loaded {
  int32_t result = 0;
  Gene* genes = nullptr;
  explicit Loaded(const std::string& content) {
    TempFile file(content, "table");
    result = vantor::LoadGenes(file.path(), genes);
  }
  ~Loaded() { vantor::FreeGenes(genes); }
};

void ExpectClosingRecord(const Gene& g) {
  EXPECT_EQ(nullptr, g.id);
  EXPECT_EQ(nullptr, g.name);
  EXPECT_EQ(nullptr, g.valid);
  EXPECT_EQ(nullptr, g.columns);
  EXPECT_EQ(0u, g.count);
  EXPECT_EQ(0u, g.validCount);
  EXPECT_EQ(nullptr, g.values);
}

// The two-line table: header ID, Name, S1, S2 and the data line g1, A1, 1.5, NA.
void ExpectWorkedExample(int32_t result, const Gene* genes) {
  ASSERT_EQ(1, result);
  ASSERT_NE(nullptr, genes);
  EXPECT_EQ(1u, vantor::getGenesLength(genes));
  const Gene& g = genes[0];
  EXPECT_STREQ("g1", g.id);
  EXPECT_STREQ("A1", g.name);
  ASSERT_EQ(2u, g.count);
  EXPECT_EQ(0x3fc00000u, Bits(g.values[0]));  // 1.5
  EXPECT_EQ(kNanBits, Bits(g.values[1]));
  EXPECT_EQ(1, g.valid[0]);
  EXPECT_EQ(0, g.valid[1]);
  EXPECT_EQ(1u, g.validCount);
  ASSERT_NE(nullptr, g.columns);
  EXPECT_STREQ("S1", g.columns[0]);
  EXPECT_STREQ("S2", g.columns[1]);
  ExpectClosingRecord(genes[1]);
}

// ---------------------------------------------------------------- the reader

TEST(LoadGenes, WorkedExample) {
  Loaded t("ID\tName\tS1\tS2\ng1\tA1\t1.5\tNA\n");
  ExpectWorkedExample(t.result, t.genes);
}

TEST(LoadGenes, LineEndsAndTrailingBlanksDoNotMatter) {
  const char* variants[] = {
      "ID\tName\tS1\tS2\r\ng1\tA1\t1.5\tNA\r\n",
      "ID\tName\tS1\tS2\t \t\ng1\tA1\t1.5\tNA \t  \n",
      "ID\tName\tS1\tS2 \t\r\ng1\tA1\t1.5\tNA\t\t\r\n",
      "ID\tName\tS1\tS2\ng1\tA1\t1.5\tNA",  // no final LF
      "  ID\tName\tS1\tS2\n \tg1\tA1\t1.5\tNA\n",  // indentation
  };
  for (const char* v : variants) {
    SCOPED_TRACE(::testing::Message() << "table \"" << v << "\"");
    Loaded t(v);
    ExpectWorkedExample(t.result, t.genes);
  }
}

TEST(LoadGenes, LineClassification) {
  struct Case {
    const char* what;
    const char* text;
    int32_t result;
    std::vector<std::string> ids;
    std::vector<std::string> columns;
  } cases[] = {
      {"blank lines anywhere", "\n   \n\t\t\n\r\nID\tName\tS1\tS2\n \n\r\ng1\tA1\t1\t2\n\t \r\n\n",
       1, {"g1"}, {"S1", "S2"}},
      {"blank line between data lines", "ID\tName\tS1\ng1\tA\t1\n\r\n \t \ng2\tB\t2\n\n", 2,
       {"g1", "g2"}, {"S1"}},
      {"title line lacking ID", "My expression table\nID\tName\tS1\ng1\tA\t1\n", 2,
       {"My expression table", "g1"}, {"S1"}},
      {"title line lacking Name", "T1\tID only\t5\nID\tName\tS1\ng1\tA\t1\n", 2, {"T1", "g1"},
       {"S1"}},
      {"ID and Name without a tab", "list of ID and Name\nID\tName\tS1\ng1\tA\t1\n", 1, {"g1"},
       {"S1"}},
      {"ID and Name with one tab", "ID\tName\nID\tName\tS1\ng1\tA\t1\n", 1, {"g1"}, {"S1"}},
      {"second header after the header", "ID\tName\tS1\nID\tName\tS9\ng1\tA\t1\n", 2,
       {"ID", "g1"}, {"S1"}},
      {"header with one tab", "ID\tName\ng1\tA\t1\n", -97, {}, {}},
      {"header separated by spaces", "ID Name S1\ng1 A 1\n", -97, {}, {}},
      {"lower-case header", "id\tname\tS1\ng1\tA\t1\n", -97, {}, {}},
      {"lower-case name", "ID\tname\tS1\ng1\tA\t1\n", -97, {}, {}},
      {"only a header", "ID\tName\tS1\tS2\n", -98, {}, {}},
      {"header and ignored lines", "\n ID and Name\nID\tName\tS1\n\r\n\t\n", -98, {}, {}},
      {"empty file", "", -98, {}, {}},
      {"only blank lines", "\n \n\t\r\n\r", -98, {}, {}},
      {"header words inside longer words", "GeneID\tGeneName\tS1\ng1\tA\t1\n", 1, {"g1"},
       {"S1"}},
      {"header words in any field", "x\tNameID\tS1\tS2\ng1\tA\t1\t2\n", 1, {"g1"},
       {"S1", "S2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Loaded t(c.text);
    EXPECT_EQ(c.result, t.result);
    if (c.result < 0) {
      EXPECT_EQ(nullptr, t.genes);
      continue;
    }
    ASSERT_NE(nullptr, t.genes);
    ASSERT_EQ(c.ids.size(), vantor::getGenesLength(t.genes));
    for (size_t i = 0; i < c.ids.size(); ++i) {
      EXPECT_EQ(c.ids[i], t.genes[i].id);
      ASSERT_EQ(c.columns.size(), t.genes[i].count);
      EXPECT_EQ(t.genes[0].columns, t.genes[i].columns);
    }
    for (size_t k = 0; k < c.columns.size(); ++k) EXPECT_EQ(c.columns[k], t.genes[0].columns[k]);
  }
}

TEST(LoadGenes, MissingFileGivesMinus98) {
  Gene* genes = nullptr;
  std::string path = TempPath("absent");
  EXPECT_EQ(-98, vantor::LoadGenes(path.c_str(), genes));
  EXPECT_EQ(nullptr, genes);
}

TEST(LoadGenes, TitleLineBecomesAGeneWithItsFields) {
  Loaded t("T1\tID only\t5\nID\tName\tS1\ng1\tA\t1\n");
  ASSERT_EQ(2, t.result);
  const Gene& title = t.genes[0];
  EXPECT_STREQ("T1", title.id);
  EXPECT_STREQ("ID only", title.name);
  ASSERT_EQ(1u, title.count);
  EXPECT_EQ(0x40a00000u, Bits(title.values[0]));  // 5
  EXPECT_EQ(1u, title.validCount);
}

TEST(LoadGenes, SlashInHeaderBecomesUnderscore) {
  Loaded t("ID/x\tName/y\ta/b\ta/b/c\tS2/3\t\tS5\ng/1\tA/B\t1\t2\t3\t4\t5\n");
  ASSERT_EQ(1, t.result);
  const Gene& g = t.genes[0];
  ASSERT_EQ(5u, g.count);
  EXPECT_STREQ("a_b", g.columns[0]);
  EXPECT_STREQ("a_b_c", g.columns[1]);
  EXPECT_STREQ("S2_3", g.columns[2]);
  EXPECT_STREQ("", g.columns[3]);  // two tabs in a row: an empty name
  EXPECT_STREQ("S5", g.columns[4]);
  EXPECT_STREQ("g/1", g.id);  // data lines stand as they are
  EXPECT_STREQ("A/B", g.name);
}

// A value is a number only when its whole field is one finite number;
// everything else is missing, whether marked so (N, n, empty) or not.
TEST(LoadGenes, ValueFields) {
  struct Case {
    const char* field;
    bool valid;
    uint32_t bits;  // when valid
  } cases[] = {
      {"NA", false, 0},
      {"na", false, 0},
      {"NaN", false, 0},
      {"nan", false, 0},
      {"N/A", false, 0},
      {"n/a", false, 0},
      {"none", false, 0},
      {"null", false, 0},
      {"Nothing at all", false, 0},
      {"", false, 0},  // an empty field
      {"abc", false, 0},
      {"-", false, 0},
      {"?", false, 0},
      {"#N/A", false, 0},
      {" ", false, 0},  // a field of blanks
      {"1,5", false, 0},
      {"2x", false, 0},
      {" NA", false, 0},
      {"3.25xyz", false, 0},
      {"1 2", false, 0},
      {"inf", false, 0},
      {"-Infinity", false, 0},
      {"-nan", false, 0},
      {"1e999", false, 0},  // infinite in double
      {"1e50", false, 0},   // finite in double, infinite in float
      {"\"", false, 0},     // a lone quote
      {"\"1.5", false, 0},  // quoted at one end only
      {"1.5\"", false, 0},
      {"\"\"", false, 0},  // quoted, empty
      {"\"NA\"", false, 0},
      {"\"abc\"", false, 0},
      {"\"1\"\"5\"", false, 0},
      {"\"inf\"", false, 0},
      {"1.5", true, 0x3fc00000u},
      {" 2.5", true, 0x40200000u},  // blanks at either end allowed
      {"2.5 \r", true, 0x40200000u},
      {"+4", true, 0x40800000u},
      {"-0", true, 0x80000000u},
      {"0x10", true, 0x41800000u},  // 16
      {"1e-50", true, 0x00000000u},  // below the smallest float
      {"3.4028235e38", true, 0x7f7fffffu},  // the largest float
      {"\"1.5\"", true, 0x3fc00000u},
      {"\" -2.5 \"", true, 0xc0200000u},
  };
  // one gene per case, the field in the middle column between two valid ones
  std::string text = "ID\tName\tL\tS\tR\n";
  for (const Case& c : cases) text += std::string("g\tA\t7\t") + c.field + "\t8\n";
  Loaded t(text);
  const UValue n = sizeof cases / sizeof cases[0];
  ASSERT_EQ(static_cast<int32_t>(n), t.result);
  ASSERT_EQ(n, vantor::getGenesLength(t.genes));
  for (UValue i = 0; i < n; ++i) {
    const Case& c = cases[i];
    const Gene& g = t.genes[i];
    SCOPED_TRACE(::testing::Message() << "field \"" << c.field << "\"");
    ASSERT_EQ(3u, g.count);
    EXPECT_EQ(0x40e00000u, Bits(g.values[0]));  // 7
    EXPECT_EQ(0x41000000u, Bits(g.values[2]));  // 8
    EXPECT_EQ(c.valid ? 1 : 0, g.valid[1]);
    EXPECT_EQ(c.valid ? c.bits : kNanBits, Bits(g.values[1]));
    EXPECT_EQ(c.valid ? 3u : 2u, g.validCount);
  }
}

// 1 + 2^-24 is the midpoint between the floats 1 and 1 + 2^-23. The decimal
// below lies 6.09e-19 above it, so the nearest float is 1 + 2^-23; but the
// nearest double is the midpoint itself (half a double step there is
// 1.1e-16), and the midpoint rounds to the even float 1.
TEST(LoadGenes, ConvertsThroughDoubleNotFloat) {
  const char* s = "1.000000059604644776";
  const uint32_t viaDouble = 0x3f800000u;  // 1
  const uint32_t direct = 0x3f800001u;     // 1 + 2^-23
  ASSERT_EQ(viaDouble, Bits(static_cast<DValue>(std::strtod(s, nullptr))));
  ASSERT_EQ(direct, Bits(std::strtof(s, nullptr)));
  Loaded t(std::string("ID\tName\tS1\ng1\tA\t") + s + "\n");
  ASSERT_EQ(1, t.result);
  EXPECT_EQ(viaDouble, Bits(t.genes[0].values[0]));
  EXPECT_EQ(1, t.genes[0].valid[0]);
}

TEST(LoadGenes, FieldCountDiffersFromHeader) {
  Loaded t(
      "ID\tName\tS1\tS2\tS3\n"
      "g1\tA\t1\t2\t3\t4\t5\n"  // extra fields ignored
      "g2\tB\t1\n"              // two fields lacking
      "g3\tC\t1\t\t\t\n"        // trailing empty fields trimmed away
      "g4\tD\t\t2\n"            // an empty field is missing; the last lacks
      "g5\tE\n"                 // no value field
      "g6\n");                  // no tab at all
  ASSERT_EQ(6, t.result);
  ASSERT_EQ(6u, vantor::getGenesLength(t.genes));
  struct Expect {
    const char* id;
    const char* name;
    unsigned char valid[3];
    uint32_t bits[3];
    UValue validCount;
  } expect[] = {
      {"g1", "A", {1, 1, 1}, {0x3f800000u, 0x40000000u, 0x40400000u}, 3},
      {"g2", "B", {1, 0, 0}, {0x3f800000u, kNanBits, kNanBits}, 1},
      {"g3", "C", {1, 0, 0}, {0x3f800000u, kNanBits, kNanBits}, 1},
      {"g4", "D", {0, 1, 0}, {kNanBits, 0x40000000u, kNanBits}, 1},
      {"g5", "E", {0, 0, 0}, {kNanBits, kNanBits, kNanBits}, 0},
      {"g6", "", {0, 0, 0}, {kNanBits, kNanBits, kNanBits}, 0},
  };
  for (UValue i = 0; i < 6; ++i) {
    const Gene& g = t.genes[i];
    SCOPED_TRACE(expect[i].id);
    EXPECT_STREQ(expect[i].id, g.id);
    EXPECT_STREQ(expect[i].name, g.name);
    ASSERT_EQ(3u, g.count);
    for (UValue k = 0; k < 3; ++k) {
      EXPECT_EQ(expect[i].valid[k], g.valid[k]) << "column " << k;
      EXPECT_EQ(expect[i].bits[k], Bits(g.values[k])) << "column " << k;
    }
    EXPECT_EQ(expect[i].validCount, g.validCount);
  }
  ExpectClosingRecord(t.genes[6]);
}

TEST(LoadGenes, LeadingTabMovesFieldsLeft) {
  Loaded t("ID\tName\tS1\tS2\n\tA1\t1.5\t2\n");
  ASSERT_EQ(1, t.result);
  const Gene& g = t.genes[0];
  EXPECT_STREQ("A1", g.id);
  EXPECT_STREQ("1.5", g.name);
  ASSERT_EQ(2u, g.count);
  EXPECT_EQ(0x40000000u, Bits(g.values[0]));  // 2
  EXPECT_EQ(1, g.valid[0]);
  EXPECT_EQ(kNanBits, Bits(g.values[1]));  // the shifted line lacks it
  EXPECT_EQ(0, g.valid[1]);
  EXPECT_EQ(1u, g.validCount);
}

// The two-pass reference reader: a named pipe serves a header and a data
// line to the first open, and nothing to the second: the file lost its data
// lines between the two passes (LoadGenes reads a file once). The
// writer opens the pipe again only after the first pass has closed it (an
// inotify event), so that its second open pairs with the second pass.
TEST(LoadGenes, TableEmptiedBetweenPassesGivesNoArray) {
  const std::string path = TempPath("fifo");
  ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
  const int watch = inotify_init1(IN_CLOEXEC);
  ASSERT_LE(0, watch);
  ASSERT_LE(0, inotify_add_watch(watch, path.c_str(), IN_CLOSE_NOWRITE));
  std::atomic<bool> done(false);
  std::thread writer([&] {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);  // a lost reader gives EPIPE, not a kill
    const char table[] = "ID\tName\tS1\ng1\tA\t1\n";
    int fd = open(path.c_str(), O_WRONLY);  // waits for the first pass to open
    if (fd >= 0) {
      ssize_t w = write(fd, table, sizeof table - 1);
      (void)w;
      close(fd);
    }
    // wait until the first pass has closed the pipe (at most 10 s)
    pollfd p = {watch, POLLIN, 0};
    if (poll(&p, 1, 10000) == 1) {
      char events[256];
      ssize_t r = read(watch, events, sizeof events);
      (void)r;
    }
    fd = open(path.c_str(), O_WRONLY);  // waits for the second pass to open
    if (fd >= 0) close(fd);             // and serves it nothing
    done = true;
  });
  Gene* genes = nullptr;
  const int32_t result = vantor::LoadGenesLiteral(path.c_str(), genes);
  // a reader that opened the file fewer than twice would leave the writer
  // waiting: open the pipe ourselves until it has finished
  while (!done) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
    usleep(1000);
  }
  writer.join();
  close(watch);
  unlink(path.c_str());
  EXPECT_EQ(-98, result);
  EXPECT_EQ(nullptr, genes);
  vantor::FreeGenes(genes);
}

TEST(LoadGenes, ReleasesTheArrayPassedIn) {
  TempFile file("ID\tName\tS1\tS2\ng1\tA1\t1.5\tNA\n", "table");
  Gene* genes = new vantor::Gene[1]();  // released with one array-delete
  const int32_t result = vantor::LoadGenes(file.path(), genes);
  ExpectWorkedExample(result, genes);
  vantor::FreeGenes(genes);

  genes = new vantor::Gene[1]();  // also released when the load fails
  const std::string absent = TempPath("absent");
  EXPECT_EQ(-98, vantor::LoadGenes(absent.c_str(), genes));
  EXPECT_EQ(nullptr, genes);
}

// ---------------------------------------------------------------- empty fields

// `path` loaded by LoadGenes on 1 and 3 threads and by LoadGenesLiteral,
// each table handed to check(what, result, genes, report).
template <class Check>
void WithEveryReader(const char* path, Check check) {
  for (int reader = 0; reader < 3; ++reader) {
    const char* what = reader == 0 ? "1 thread" : reader == 1 ? "3 threads" : "literal";
    SCOPED_TRACE(what);
    Gene* genes = nullptr;
    vantor::LoadReport report;
    const int32_t result = reader == 2
                               ? vantor::LoadGenesLiteral(path, genes, report)
                               : vantor::LoadGenes(path, genes, reader == 0 ? 1 : 3, report);
    check(result, genes, report);
    vantor::FreeGenes(genes);
  }
}

// An empty value field is missing wherever it stands, as a field the line
// lacks, and so is a field of blanks.
TEST(LoadGenes, EmptyFieldsAreMissing) {
  struct Case {
    const char* what;
    const char* line;
    const char* values;  // per column: '-' missing, else the digit it reads as
  } cases[] = {
      {"first value", "g\tA\t\t2\t3\n", "-23"},
      {"middle value", "g\tA\t1\t\t3\n", "1-3"},
      {"last value", "g\tA\t1\t2\t\n", "12-"},
      {"last value before extra fields", "g\tA\t1\t2\t\t9\n", "12-"},
      {"consecutive tabs", "g\tA\t\t\t3\n", "--3"},
      {"last value before a CR", "g\tA\t1\t2\t\r\n", "12-"},
      {"first value of a CR-LF line", "g\tA\t\t2\t3\r\n", "-23"},
      {"only empty values", "g\tA\t\t\t\n", "---"},
      {"only empty values before a CR", "g\tA\t\t\t\r\n", "---"},
      {"no final LF", "g\tA\t1\t\t3", "1-3"},
      {"an empty name is no value", "g\t\t1\t2\t3\n", "123"},
      {"a field of blanks", "g\tA\t \t2\t3\n", "-23"},
      {"a field of a CR", "g\tA\t1\t\r\t3\n", "1-3"},
      {"quoted, empty", "\"g\"\t\"A\"\t\"\"\t\"2\"\t\"3\"\n", "-23"},
  };
  const uint32_t bits[] = {0x00000000u, 0x3f800000u, 0x40000000u, 0x40400000u};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // a line of numbers before it: a table of empty values alone is refused
    TempFile file(std::string("ID\tName\tS1\tS2\tS3\nh\tB\t1\t2\t3\n") + c.line, "table");
    WithEveryReader(file.path(), [&](int32_t result, const Gene* genes, const vantor::LoadReport&) {
      ASSERT_EQ(2, result);
      const Gene& g = genes[1];
      ASSERT_EQ(3u, g.count);
      UValue valid = 0;
      for (UValue k = 0; k < 3; ++k) {
        const bool missing = c.values[k] == '-';
        EXPECT_EQ(missing ? 0 : 1, g.valid[k]) << "column " << k;
        EXPECT_EQ(missing ? kNanBits : bits[c.values[k] - '0'], Bits(g.values[k]))
            << "column " << k;
        valid += !missing;
      }
      EXPECT_EQ(valid, g.validCount);
    });
  }
}

// ---------------------------------------------------------------- quoted fields

// A quoted export (every field quoted, "" for a quote inside) reads as the
// same table unquoted: the header found, names, ids and values alike.
TEST(LoadGenes, QuotedFieldsReadWithoutTheirQuotes) {
  TempFile plain(
      "ID\tName\tS1\tS/2\tS3\n"
      "g1\tA \"x\"\t1.5\t\t-2\n"
      "g2\t\t3\tNA\t4e-1\n",
      "table");
  TempFile quoted(
      "\"ID\"\t\"Name\"\t\"S1\"\t\"S/2\"\t\"S3\"\n"
      "\"g1\"\t\"A \"\"x\"\"\"\t\"1.5\"\t\"\"\t\"-2\"\n"
      "\"g2\"\t\"\"\t\"3\"\t\"NA\"\t\"4e-1\"\n",
      "table");
  Gene* want = nullptr;
  vantor::LoadReport plainReport;
  ASSERT_EQ(2, vantor::LoadGenes(plain.path(), want, 1, plainReport));
  EXPECT_TRUE(vantor::OddValuesTexts(plainReport).empty());
  EXPECT_STREQ("A \"x\"", want[0].name);
  EXPECT_STREQ("S_2", want[0].columns[1]);
  WithEveryReader(quoted.path(), [&](int32_t result, const Gene* genes,
                                     const vantor::LoadReport& report) {
    ASSERT_EQ(2, result);
    EXPECT_TRUE(vantor::OddValuesTexts(report).empty());
    for (UValue k = 0; k < 3; ++k) EXPECT_STREQ(want[0].columns[k], genes[0].columns[k]);
    for (UValue i = 0; i < 2; ++i) {
      EXPECT_STREQ(want[i].id, genes[i].id);
      EXPECT_STREQ(want[i].name, genes[i].name);
      EXPECT_EQ(want[i].validCount, genes[i].validCount);
      for (UValue k = 0; k < 3; ++k) {
        EXPECT_EQ(want[i].valid[k], genes[i].valid[k]);
        EXPECT_EQ(Bits(want[i].values[k]), Bits(genes[i].values[k]));
      }
    }
  });
  vantor::FreeGenes(want);
}

// Only a field with a quote at both ends loses them; "" inside is one quote.
TEST(LoadGenes, WhichFieldsAreUnquoted) {
  struct Case {
    const char* field;
    const char* stored;
  } cases[] = {
      {"\"g\"", "g"},         {"\"\"", ""},           {"\"", "\""},
      {"\"g", "\"g"},         {"g\"", "g\""},         {"a\"b\"", "a\"b\""},
      {"\"a\"\"b\"", "a\"b"}, {"\"a\"b\"", "a\"b"},   {"\"\"\"\"", "\""},
      {"\"\"\"\"\"", "\"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    // the field as the id, the name and a column name
    TempFile file(std::string("ID\tName\t") + c.field + "\n" + c.field + "\t" + c.field + "\t1\n",
                  "table");
    WithEveryReader(file.path(), [&](int32_t result, const Gene* genes, const vantor::LoadReport&) {
      ASSERT_EQ(1, result);
      EXPECT_STREQ(c.stored, genes[0].id);
      EXPECT_STREQ(c.stored, genes[0].name);
      EXPECT_STREQ(c.stored, genes[0].columns[0]);
    });
  }
}

// ---------------------------------------------------------------- odd values

// Values read as missing that mark no missing value, by kind (text, partial
// numbers, non-finite numbers), lines of fewer or more fields than the
// header, and repeated ids: counted, the first of each kept with its place,
// the same by every reader.
TEST(LoadGenes, OddValuesAreReported) {
  std::string deep = "ID\tName\tS1\tS2\n";
  for (int i = 0; i < 30000; ++i)
    deep += i == 20000 ? "g\tn\tzz\t2\n" : i == 25000 ? "h\tn\t1\t3x\n" : "g\tn\t1.5\t2\n";
  const std::string q50(50, 'q');
  struct Case {
    const char* what;
    std::string table;
    std::vector<std::string> notes;
  } cases[] = {
      {"none: numbers, blanks around them, empty, missing and quoted fields",
       "ID\tName\tS1\tS2\tS3\ng\tA\t1\t 2 \t-3e1\nh\tB\t\tNA\t4\r\ni\tC\t\"\"\t\"5\"\t\"NA\"\n",
       {}},
       {"every kind",
       "title\nID\tName\tS1\tS2\ng1\tA\t1\t2\n\ng2\tB\tabc\t1,5\ng3\tC\t-\t?\ng4\tD\t2.5x\tNA\n"
       "g5\tE\tinf\t\"1e50\"\ng6\tF\t-nan\t1\n",
       {"1 data line has fewer fields than the header's 4: line 1, 1 field",
        "3 values are not numbers and read as missing; the first: line 5, column 3 (S1), 'abc'",
        "2 values are not wholly numbers and read as missing; the first: line 5, column 4 (S2), "
        "'1,5'",
        "3 values are not finite numbers and read as missing; the first: line 8, column 3 (S1), "
        "'inf'"}},
      {"one of each, in a line before the header",
       "T1\tID only\tx\t7y\t1e39\nID\tName\tS1\tS2\tS3\ng\tA\t1\t2\t3\n",
       {"1 value is not a number and reads as missing: line 1, column 3 (S1), 'x'",
        "1 value is not wholly a number and reads as missing: line 1, column 4 (S2), '7y'",
        "1 value is not a finite number and reads as missing: line 1, column 5 (S3), '1e39'"}},
      {"quoted values shown with their quotes",
       "ID\tName\tS1\tS2\tS3\ng\tA\t\"x\"\t\"2\"\"\"\t1\n",
       {"1 value is not a number and reads as missing: line 2, column 3 (S1), '\"x\"'",
        "1 value is not wholly a number and reads as missing: line 2, column 4 (S2), "
        "'\"2\"\"\"'"}},
      {"shown safely and cut",
       "ID\tName\tS/1\x02\tS2\ng\tA\tit's a \\ \x01\xff" + q50 + "\t3\n",
       {"1 value is not a number and reads as missing: line 2, column 3 (S_1\\x02), "
        "'it\\'s a \\\\ \\x01\\xff" +
        q50.substr(0, 29) + "'..."}},
      {"a column without a name",
       "ID\tName\t\tS2\ng\tA\t.\t1\n",
       {"1 value is not a number and reads as missing: line 2, column 3, '.'"}},
      {"deep in a table of many chunks",
       deep,
       {"1 id appears more than once: 'g', lines 2 and 3",
        "1 value is not a number and reads as missing: line 20002, column 3 (S1), 'zz'",
        "1 value is not wholly a number and reads as missing: line 25002, column 4 (S2), '3x'"}},
      {"fewer and more fields",
       "ID\tName\tS1\tS2\tS3\n"
       "a\tA\t1\t2\t3\n"
       "b\tB\t1\t\t\t\n"        // empty fields at the end: trimmed, not fewer
       "c\tC\t1\t \t\r\n"       // blanks among them, before a CR
       "\tD\t1\t2\t3\n"         // a leading tab: the id is gone, the fields move left
       "e\tE\t1\t\n"            // one empty field at the end, and still one short
       "f\tF\t1\t2\t3\t4\n"     // one more
       "g\tG\t1\t2\t3\t\t\t\n"  // empty fields beyond the header's: trimmed, not more
       "h\tH\t1\t2\t3\t\t9\n"   // more, an empty one among them
       "i\n"                    // no tab at all
       "j\tJ\n",                // no value field
       {"4 data lines have fewer fields than the header's 5; the first: line 5, 4 fields",
        "2 data lines have more fields than the header's 5; the first: line 7, 6 fields"}},
      {"repeated ids, as stored: unquoted, up to a NUL",
       std::string("ID\tName\tS1\nb\tx\t1\na\tx\t1\n\"b\"\tx\t1\nc\tx\t1\na\tx\t1\nb\tx\t1\n") +
           std::string("c\0z\tx\t1\n", 8),
       {"3 ids appear more than once; the first: 'b', lines 2 and 4"}},
      {"one id, long and shown safely",
       "ID\tName\tS1\n" + q50 + "'\tx\t1\nk\tx\t1\n" + q50 + "'\tx\t1\n",
       {"1 id appears more than once: '" + q50.substr(0, 40) + "'..., lines 2 and 4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFile file(c.table, "table");
    WithEveryReader(file.path(),
                    [&](int32_t result, const Gene*, const vantor::LoadReport& report) {
                      ASSERT_GT(result, 0);
                      EXPECT_EQ(c.notes, vantor::OddValuesTexts(report));
                    });
  }
  // what the texts stand on
  TempFile file(cases[4].table, "table");
  WithEveryReader(file.path(), [&](int32_t, const Gene*, const vantor::LoadReport& report) {
    EXPECT_EQ(61u, report.text.length);
    EXPECT_EQ(vantor::kOddTextBytes, report.text.text.size());
    EXPECT_EQ(0u, report.text.column);
    EXPECT_EQ(0u, report.partial.count);
    EXPECT_EQ(4u, report.headerFields);
  });
}

// A table whose values are all missing is refused, with its first value
// that is no number; odd values are then not reported beside it.
TEST(LoadGenes, NoValueThatIsANumberIsAFailure) {
  struct Case {
    const char* what;
    std::string table;
    std::string reason;  // for the path 'T'
  } cases[] = {
      {"text and marked", "ID\tName\tS1\tS2\ng\tA\tNA\t\ng\tB\t\"x\"\tinf\n",
       "'T' holds no value that is a number: all its 4 values are missing (2 of them are not "
       "numbers; the first: line 3, column 3 (S1), '\"x\"')"},
      {"the first by line and column", "ID\tName\tS1\tS2\ng\tA\tNA\t1,5\nh\tB\tx\tNA\n",
       "'T' holds no value that is a number: all its 4 values are missing (2 of them are not "
       "numbers; the first: line 2, column 4 (S2), '1,5')"},
      {"only marked missing", "ID\tName\tS1\tS2\ng\tA\tNA\t\ng\tB\n",
       "'T' holds no value that is a number: all its 4 values are missing"},
      {"one value", "ID\tName\tS1\ng\tA\t-inf\n",
       "'T' holds no value that is a number: its 1 value is missing (1 of them is not a number: "
       "line 2, column 3 (S1), '-inf')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFile file(c.table, "table");
    WithEveryReader(file.path(), [&](int32_t result, const Gene* genes,
                                     const vantor::LoadReport& report) {
      EXPECT_EQ(-96, result);
      EXPECT_EQ(nullptr, genes);
      EXPECT_EQ(-96, report.failure.code);
      EXPECT_EQ(vantor::LOAD_NO_NUMBER, report.failure.problem);
      EXPECT_EQ(c.reason, vantor::LoadFailureText(report.failure, "T"));
      EXPECT_TRUE(vantor::OddValuesTexts(report).empty());
    });
  }
}

// ---------------------------------------------------------------- load failures

struct FailureCase {
  const char* what;
  std::string bytes;
  int32_t code;
  vantor::LoadProblem problem;
  std::string text;  // for the path 'T'
};

void ExpectFailure(const char* path, const FailureCase& c) {
  for (UValue threads : {1u, 4u}) {
    SCOPED_TRACE(::testing::Message() << c.what << ", " << threads << " threads");
    Gene* genes = nullptr;
    vantor::LoadReport report;
    EXPECT_EQ(c.code, vantor::LoadGenes(path, genes, threads, report));
    EXPECT_EQ(nullptr, genes);
    EXPECT_EQ(c.code, report.failure.code);
    EXPECT_EQ(c.problem, report.failure.problem);
    EXPECT_EQ(c.text, vantor::LoadFailureText(report.failure, "T"));
  }
}

std::string GzipOf(const std::string& text) {
  std::string out;
  EXPECT_TRUE(vantor::testing_support::Gzip(text, 6, false, out));
  return out;
}

TEST(LoadGenes, EveryFailureHasAReason) {
  const std::string header = "a line with ID, Name and at least two tabs, as ID<tab>Name<tab>S1...";
  const std::string gz = GzipOf("ID\tName\tS1\ng1\tA\t1\n");
  const std::string cut = gz.substr(0, gz.size() - 4);
  FailureCase cases[] = {
      {"empty", "", -98, vantor::LOAD_EMPTY, "'T' is empty"},
      {"blank lines", "\n \r\n\t\n\r", -98, vantor::LOAD_BLANK, "'T' holds only blank lines"},
      {"no header", "g1\tA\t1\n", -97, vantor::LOAD_NO_HEADER, "'T' has no header line: " + header},
      {"ID and Name with one tab", "ID\tName\n", -98, vantor::LOAD_NO_HEADER,
       "'T' has no header line: " + header},
      {"one comma is no comma-separated line", "Table, 2024\ng1\tA\t1\n", -97,
       vantor::LOAD_NO_HEADER, "'T' has no header line: " + header},
      {"comma-separated", "\n ID,Name,S1\ng1,A,1\n", -97, vantor::LOAD_NO_HEADER,
       "'T' has no header line and looks comma-separated (its first line has commas and no tab); "
       "the table must be tab-separated, its header as ID<tab>Name<tab>S1..."},
      {"comma-separated header alone", "ID,Name,S1,S2\n", -98, vantor::LOAD_NO_HEADER,
       "'T' has no header line and looks comma-separated (its first line has commas and no tab); "
       "the table must be tab-separated, its header as ID<tab>Name<tab>S1..."},
      {"header only", "ID\tName\tS1\n", -98, vantor::LOAD_NO_DATA,
       "'T' has no data line after its header (line 1)"},
      {"header after ignored lines", "\n\r\nID\tName\n \nID\tName\tS1\n\n", -98,
       vantor::LOAD_NO_DATA, "'T' has no data line after its header (line 5)"},
      {"gzip cut short", cut, -98, vantor::LOAD_GZIP_CUT,
       "'T' is cut short: its gzip data stops inside a member, at byte offset " +
           std::to_string(cut.size())},
      {"gzip magic alone", "\x1f\x8b", -98, vantor::LOAD_GZIP_CUT,
       "'T' is cut short: its gzip data stops inside a member, at byte offset 2"},
      {"a line after the gzip data", gz + "\n", -98, vantor::LOAD_GZIP_TRAILING,
       "'T' holds bytes that are no gzip member after its gzip data, from byte offset " +
           std::to_string(gz.size())},
      {"a lone magic byte after the gzip data", gz + "\x1f", -98, vantor::LOAD_GZIP_TRAILING,
       "'T' holds bytes that are no gzip member after its gzip data, from byte offset " +
           std::to_string(gz.size())},
  };
  for (const FailureCase& c : cases) {
    TempFile file(c.bytes, "bad");
    ExpectFailure(file.path(), c);
  }

  // damaged data: zlib's word on it, near where inflate stopped
  std::string badCheck = gz;
  badCheck[gz.size() - 6] = static_cast<char>(badCheck[gz.size() - 6] ^ 0x10);  // the CRC
  struct Damaged {
    std::string bytes;
    const char* detail;
  } damaged[] = {{badCheck, "incorrect data check"},
                 {"\x1f\x8bID\tName\tS1\ng1\tA\t1\n", "unknown compression method"}};
  for (const Damaged& d : damaged) {
    SCOPED_TRACE(d.detail);
    TempFile file(d.bytes, "bad");
    Gene* genes = nullptr;
    vantor::LoadReport report;
    EXPECT_EQ(-98, vantor::LoadGenes(file.path(), genes, 2, report));
    EXPECT_EQ(vantor::LOAD_GZIP_DAMAGED, report.failure.problem);
    EXPECT_EQ(d.detail, report.failure.detail);
    EXPECT_LE(report.failure.offset, d.bytes.size());
    EXPECT_EQ("'T' holds damaged gzip data near byte offset " +
                  std::to_string(report.failure.offset) + " (" + d.detail + ")",
              vantor::LoadFailureText(report.failure, "T"));
  }

  // what the file system says
  const std::string absent = TempPath("absent");
  ExpectFailure(absent.c_str(), {"absent", "", -98, vantor::LOAD_CANNOT_OPEN,
                                 "cannot open 'T': No such file or directory"});
  const std::string dir = TempPath("dir");
  ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
  ExpectFailure(dir.c_str(), {"directory", "", -98, vantor::LOAD_DIRECTORY, "'T' is a directory"});
  rmdir(dir.c_str());
  // the memory of the process at address 0: every read fails
  ExpectFailure("/proc/self/mem", {"read error", "", -98, vantor::LOAD_READ_ERROR,
                                   "cannot read 'T' at byte offset 0: Input/output error"});

  // "-" is a file name, not standard input
  vantor::LoadFailure dash;
  dash.problem = vantor::LOAD_CANNOT_OPEN;
  dash.error = ENOENT;
  EXPECT_EQ(
      "cannot open '-': No such file or directory ('-' is a file name here; standard input is "
      "/dev/stdin)",
      vantor::LoadFailureText(dash, "-"));

  // a load that succeeds leaves no failure
  TempFile good("ID\tName\tS1\ng1\tA\t1\n", "table");
  Gene* genes = nullptr;
  vantor::LoadReport report;
  report.failure.problem = vantor::LOAD_EMPTY;
  EXPECT_EQ(1, vantor::LoadGenes(good.path(), genes, 1, report));
  EXPECT_EQ(vantor::LOAD_OK, report.failure.problem);
  EXPECT_EQ(0, report.failure.code);
  vantor::FreeGenes(genes);
}

}  // namespace
