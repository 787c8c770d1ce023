// The table reader: the lines it takes, the fields and the values, and the
// array it hands back.
#include <fcntl.h>
#include <pthread.h>
#include <poll.h>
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

TEST(LoadGenes, ValueFields) {
  enum Kind { MISSING, VALID, VALID_NAN };
  struct Case {
    const char* field;
    Kind kind;
    uint32_t bits;  // for VALID
  } cases[] = {
      {"NA", MISSING, 0},
      {"na", MISSING, 0},
      {"NaN", MISSING, 0},
      {"nan", MISSING, 0},
      {"N/A", MISSING, 0},
      {"n/a", MISSING, 0},
      {"none", MISSING, 0},
      {"null", MISSING, 0},
      {"Nothing at all", MISSING, 0},
      {"", VALID, 0x00000000u},
      {"abc", VALID, 0x00000000u},
      {"1,5", VALID, 0x3f800000u},  // 1
      {" NA", VALID, 0x00000000u},  // only the first character decides
      {"1.5", VALID, 0x3fc00000u},
      {" 2.5", VALID, 0x40200000u},     // leading white space skipped
      {"3.25xyz", VALID, 0x40500000u},  // the rest of the field ignored
      {"+4", VALID, 0x40800000u},
      {"-0", VALID, 0x80000000u},
      {"0x10", VALID, 0x41800000u},  // 16
      {"inf", VALID, kInfBits},
      {"-Infinity", VALID, 0xff800000u},
      {"1e50", VALID, kInfBits},      // beyond the float range
      {"1e-50", VALID, 0x00000000u},  // below the smallest float
      {"-nan", VALID_NAN, 0},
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
    switch (c.kind) {
      case MISSING:
        EXPECT_EQ(0, g.valid[1]);
        EXPECT_EQ(kNanBits, Bits(g.values[1]));
        EXPECT_EQ(2u, g.validCount);
        break;
      case VALID:
        EXPECT_EQ(1, g.valid[1]);
        EXPECT_EQ(c.bits, Bits(g.values[1]));
        EXPECT_EQ(3u, g.validCount);
        break;
      case VALID_NAN:
        EXPECT_EQ(1, g.valid[1]);
        EXPECT_TRUE(std::isnan(g.values[1]));
        EXPECT_EQ(3u, g.validCount);
        break;
    }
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
      "g4\tD\t\t2\n"            // an empty field is a valid 0; the last lacks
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
      {"g4", "D", {1, 1, 0}, {0x00000000u, 0x40000000u, kNanBits}, 2},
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

}  // namespace
