// LoadGenes (read once, gzip, parsed on threads) against LoadGenesLiteral
// (the line reader's two passes): the same result code and the same records,
// every byte of every text and every bit of every value, the same report
// (values read as missing by kind, lines of fewer or more fields, repeated
// ids: counts, the first's place; the reason of a table without a number),
// on generated tables of every odd shape, at 1, 2, 7 and 64 threads; a pipe
// and gzip copies of a table against the plain file; damaged gzip files
// refused; the text given back as it is parsed changes nothing of it, and
// the text and the records are then not held at once.
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/float_bits.h"
#include "support/gzip.h"
#include "vantor_input.h"
#include "vantor_libdata.h"
#include "vantor_memory.h"
#include "vantor_progress.h"

namespace {

using vantor::DValue;
using vantor::Gene;
using vantor::UValue;
using vantor::testing_support::Bits;
using vantor::testing_support::TempFile;
using vantor::testing_support::TempPath;

const UValue kThreads[] = {1, 2, 7, 64};

// Input of `bytes` or more has its parsed text given back, while it lives.
class TextReleasedFrom {
 public:
  explicit TextReleasedFrom(size_t bytes) : was_(vantor::TextReleaseFrom()) {
    vantor::SetTextReleaseFrom(bytes);
  }
  ~TextReleasedFrom() { vantor::SetTextReleaseFrom(was_); }
  TextReleasedFrom(const TextReleasedFrom&) = delete;
  TextReleasedFrom& operator=(const TextReleasedFrom&) = delete;

 private:
  size_t was_;
};

struct Table {
  int32_t result = 0;
  Gene* genes = nullptr;
  vantor::LoadReport report;
  Table() = default;
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;
  ~Table() { vantor::FreeGenes(genes); }
};

void LoadLiteral(const char* path, Table& t) {
  t.result = vantor::LoadGenesLiteral(path, t.genes, t.report);
}
void Load(const char* path, UValue threads, Table& t) {
  t.result = vantor::LoadGenes(path, t.genes, threads, t.report);
}

void ExpectSameOdd(const vantor::OddValues& want, const vantor::OddValues& got, const char* kind) {
  SCOPED_TRACE(kind);
  ASSERT_EQ(want.count, got.count);
  EXPECT_EQ(want.line, got.line);
  EXPECT_EQ(want.column, got.column);
  EXPECT_EQ(want.text, got.text);
  EXPECT_EQ(want.length, got.length);
  EXPECT_EQ(want.columnName, got.columnName);
}

void ExpectSameShape(const vantor::FieldCounts& want, const vantor::FieldCounts& got,
                     const char* kind) {
  SCOPED_TRACE(kind);
  ASSERT_EQ(want.count, got.count);
  EXPECT_EQ(want.line, got.line);
  EXPECT_EQ(want.fields, got.fields);
}

// Every field of every record, and the closing record.
void ExpectSame(const Table& want, const Table& got, const std::string& what) {
  SCOPED_TRACE(what);
  ASSERT_EQ(want.result, got.result);
  ASSERT_EQ(want.genes == nullptr, got.genes == nullptr);
  const vantor::LoadReport& w = want.report;
  const vantor::LoadReport& g = got.report;
  EXPECT_EQ(w.failure.code, g.failure.code);
  if (w.failure.problem == vantor::LOAD_NO_NUMBER) {
    EXPECT_EQ(vantor::LOAD_NO_NUMBER, g.failure.problem);
    EXPECT_EQ(w.failure.values, g.failure.values);
    ExpectSameOdd(w.failure.notNumbers, g.failure.notNumbers, "no number");
  }
  ExpectSameOdd(w.text, g.text, "text");
  ExpectSameOdd(w.partial, g.partial, "partial numbers");
  ExpectSameOdd(w.nonfinite, g.nonfinite, "non-finite numbers");
  EXPECT_EQ(w.headerFields, g.headerFields);
  ExpectSameShape(w.fewer, g.fewer, "fewer fields");
  ExpectSameShape(w.more, g.more, "more fields");
  EXPECT_EQ(w.repeated.count, g.repeated.count);
  EXPECT_EQ(w.repeated.id, g.repeated.id);
  EXPECT_EQ(w.repeated.length, g.repeated.length);
  EXPECT_EQ(w.repeated.firstLine, g.repeated.firstLine);
  EXPECT_EQ(w.repeated.line, g.repeated.line);
  EXPECT_EQ(vantor::OddValuesTexts(w), vantor::OddValuesTexts(g));
  if (want.genes == nullptr) return;
  const UValue n = vantor::getGenesLength(want.genes);
  ASSERT_EQ(n, vantor::getGenesLength(got.genes));
  ASSERT_EQ(static_cast<UValue>(want.result), n);
  const UValue count = want.genes[0].count;
  ASSERT_EQ(count, got.genes[0].count);
  for (UValue k = 0; k < count; ++k)
    ASSERT_STREQ(want.genes[0].columns[k], got.genes[0].columns[k]) << "column " << k;
  for (UValue i = 0; i < n; ++i) {
    const Gene& a = want.genes[i];
    const Gene& b = got.genes[i];
    ASSERT_STREQ(a.id, b.id) << "gene " << i;
    ASSERT_STREQ(a.name, b.name) << "gene " << i;
    ASSERT_EQ(a.count, b.count) << "gene " << i;
    ASSERT_EQ(a.validCount, b.validCount) << "gene " << i;
    ASSERT_EQ(got.genes[0].columns, b.columns) << "gene " << i;  // one shared array
    ASSERT_EQ(0, std::memcmp(a.valid, b.valid, a.count)) << "gene " << i;
    for (UValue k = 0; k < a.count; ++k)
      ASSERT_EQ(Bits(a.values[k]), Bits(b.values[k])) << "gene " << i << " column " << k;
  }
  const Gene& end = got.genes[n];
  EXPECT_TRUE(end.id == nullptr && end.name == nullptr && end.valid == nullptr &&
              end.columns == nullptr && end.count == 0 && end.validCount == 0 &&
              end.values == nullptr);
}

// The literal reader's table against LoadGenes at every thread count, with
// the text kept and given back as it is parsed (the notes' lines and texts
// then come from no bytes).
void ExpectAllAgree(const std::string& content, const std::string& what,
                    const std::vector<UValue>& threadCounts = {std::begin(kThreads),
                                                               std::end(kThreads)}) {
  TempFile file(content);
  Table want;
  LoadLiteral(file.path(), want);
  for (UValue threads : threadCounts) {
    for (size_t from : {SIZE_MAX, size_t(0)}) {
      TextReleasedFrom release(from);
      Table got;
      Load(file.path(), threads, got);
      ExpectSame(want, got,
                 what + ", " + std::to_string(threads) + " threads" +
                     (from == 0 ? ", text given back" : ""));
    }
  }
}

// ---------------------------------------------------------------- generated tables

// The bytes of a literal, NUL bytes inside included.
template <size_t N>
std::string Bytes(const char (&s)[N]) {
  return std::string(s, N - 1);
}

const char* const kBlanks[] = {"", " ", "\t", "\r", " \t \r", "\t\t", "  "};

std::string Pick(std::mt19937_64& rng, const std::vector<std::string>& from) {
  return from[rng() % from.size()];
}

std::string Value(std::mt19937_64& rng) {
  static const std::vector<std::string> odd = {"NA",
                                               "na",
                                               "NaN",
                                               "nan",
                                               "N/A",
                                               "null",
                                               "none",
                                               "",
                                               "abc",
                                               "1,5",
                                               " NA",
                                               " 2.5",
                                               "3.25xyz",
                                               "+4",
                                               "-0",
                                               "0x10",
                                               "inf",
                                               "-Infinity",
                                               "1e50",
                                               "1e-50",
                                               "-nan",
                                               "1e",
                                               "-",
                                               ".",
                                               "1e+",
                                               "00012.500",
                                               "-.5",
                                               "5.",
                                               "1E5",
                                               "3.4028235677973366e38",
                                               "1.401298464324817e-45",
                                               "1.000000059604644776",
                                               Bytes("3\0009"),
                                               Bytes("\0001.5"),
                                               "1\r5",
                                               "\xff\xfe",
                                               "\xe9",
                                               "x",
                                               " ",
                                               "1.5 ",
                                               "2 \r",
                                               "?",
                                               "\v",
                                               "1e39",
                                               "\"1.5\"",
                                               "\" -2.5 \"",
                                               "\"NA\"",
                                               "\"\"",
                                               "\"",
                                               "\"x",
                                               "\"1\"\"5\"",
                                               "\"inf\"",
                                               "\"1,5\""};
  char text[64];
  switch (rng() % 10) {
    case 0:
      return Pick(rng, odd);
    case 1:
      return std::to_string(static_cast<int>(rng() % 2001) - 1000);
    case 2: {
      std::string digits(10 + rng() % 300, '0');
      for (char& c : digits) c = static_cast<char>('0' + rng() % 10);
      return (rng() % 2 ? "0." : "") + digits;
    }
    case 3:
      std::snprintf(text, sizeof text, "%.17g",
                    std::ldexp(static_cast<double>(rng() % 100000), -static_cast<int>(rng() % 60)));
      return text;
    default: {
      const float f = static_cast<float>(rng() % 2000000) / 1000.0f - 200.0f;
      std::snprintf(text, sizeof text, rng() % 2 ? "%.9g" : "%g", static_cast<double>(f));
      return text;
    }
  }
}

std::string PlainValue(std::mt19937_64& rng) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(rng() % 2000000) / 1000.0 - 200.0);
  return text;
}

struct Shape {
  int lines;        // data lines after the header
  int columns;      // value columns of the header
  bool header;      // with a header at all
  bool odd;         // hostile lines and fields
};

std::string RandomTable(std::mt19937_64& rng, const Shape& s) {
  const char* lf = rng() % 4 == 0 ? "\r\n" : "\n";
  std::string t;
  auto blank = [&] { t += std::string(kBlanks[rng() % 7]) + (rng() % 3 ? "\n" : "\r\n"); };
  // lines before the header: blanks, titles (genes), ignored ID/Name lines
  if (s.odd) {
    const int before = static_cast<int>(rng() % 4);
    for (int i = 0; i < before; ++i) {
      switch (rng() % 6) {
        case 0: blank(); break;
        case 1: t += std::string("My expression table") + lf; break;
        case 2: t += std::string("T1\tID only\t5\t6") + lf; break;
        case 3: t += std::string("list of ID and Name") + lf; break;
        case 4: t += std::string("ID\tName") + lf; break;
        case 5: t += Bytes("ti\0tle\tn") + lf; break;
      }
    }
  }
  if (s.header) {
    t += rng() % 5 == 0 ? " ID/x\tName" : "ID\tName";
    for (int k = 0; k < s.columns; ++k) {
      t += '\t';
      switch (s.odd ? rng() % 8 : 7) {
        case 0: break;  // an empty name
        case 1: t += "S" + std::to_string(k) + "/" + std::to_string(k % 3); break;
        case 2: t += Bytes("N\0x"); break;
        case 3: t += "\"S" + std::to_string(k) + "\"\"\""; break;  // quoted, a quote inside
        default: t += "S" + std::to_string(k + 1); break;
      }
    }
    if (s.odd && rng() % 3 == 0) t += "\t \t";
    t += lf;
  }
  for (int i = 0; i < s.lines; ++i) {
    if (s.odd && rng() % 6 == 0) blank();
    if (s.odd && rng() % 8 == 0) t += kBlanks[rng() % 7];  // indentation
    const int kind = s.odd ? static_cast<int>(rng() % 12) : 11;
    if (kind == 0) {  // no tab at all
      t += "g" + std::to_string(i) + lf;
      continue;
    }
    if (kind == 1) {  // a second header: a data line like any other
      t += std::string("ID\tName\tS9") + lf;
      continue;
    }
    if (kind == 2) {  // a line of one NUL
      t += std::string(1, '\0') + lf;
      continue;
    }
    if (kind == 6)  // quoted, a quote inside the name
      t += "\"G" + std::to_string(i) + "\"\t\"n\"\"" + std::to_string(i) + "\"";
    else if (kind == 7)  // an id that many lines have
      t += "dup\tn";
    else
      t += "G" + std::to_string(i) + (kind == 3 ? Bytes("\0z") : std::string()) + "\tn" +
           std::to_string(i);
    int fields = s.columns;
    if (kind == 4) fields = static_cast<int>(rng() % (s.columns + 1));      // too few
    if (kind == 5) fields = s.columns + 1 + static_cast<int>(rng() % 4);  // too many
    for (int k = 0; k < fields; ++k) t += "\t" + (s.odd ? Value(rng) : PlainValue(rng));
    if (s.odd && rng() % 5 == 0) t += kBlanks[rng() % 7];  // trailing blanks
    t += lf;
  }
  if (s.odd && rng() % 3 == 0) blank();
  if (!t.empty() && rng() % 4 == 0) t.pop_back();  // no final LF
  return t;
}

TEST(ReaderPoolTest, SmallGeneratedTables) {
  std::mt19937_64 rng(2026);
  for (int trial = 0; trial < 400; ++trial) {
    Shape s = {static_cast<int>(rng() % 12), 1 + static_cast<int>(rng() % 6), rng() % 10 != 0,
               trial % 4 != 0};
    ExpectAllAgree(RandomTable(rng, s), "small table " + std::to_string(trial));
    if (HasFatalFailure()) return;
  }
}

// Tables of several chunks: the cuts fall in every kind of place.
TEST(ReaderPoolTest, LargeGeneratedTables) {
  std::mt19937_64 rng(17);
  for (int trial = 0; trial < 8; ++trial) {
    Shape s = {2000 + static_cast<int>(rng() % 3000), 5 + static_cast<int>(rng() % 40), true,
               trial % 3 != 0};
    ExpectAllAgree(RandomTable(rng, s), "large table " + std::to_string(trial));
    if (HasFatalFailure()) return;
  }
}

// The same lines with the first data line longer by 0, 1, 2, ... bytes, so
// that each chunk cut moves through the lines after it: onto an LF, a CR, a
// tab, a blank line, the middle of a number. (Tables this small are cut the
// same at every thread count.)
TEST(ReaderPoolTest, ChunkCutsFallAnywhere) {
  std::string rest;
  for (int i = 0; i < 6000; ++i) {
    rest += "g" + std::to_string(i) + "\tname\t" + std::to_string(i % 97) + ".25\tNA\t-" +
            std::to_string(i) + "e-2" + (i % 7 == 0 ? "\r\n" : "\n");
    if (i % 11 == 0) rest += " \t\r\n\n";
  }
  for (int pad = 0; pad < 36; ++pad) {
    std::string t = "ID\tName\tA\tB\tC\nfirst\t" + std::string(static_cast<size_t>(pad), 'x') +
                    "\t1\t2\t3\n" + rest;
    ExpectAllAgree(t, "padding " + std::to_string(pad), {1, 7});
    if (HasFatalFailure()) return;
  }
}

TEST(ReaderPoolTest, HandPickedShapes) {
  std::string longLine = "ID\tName\tS1\tS2\n" + std::string(300000, ' ') + "\t" +
                         std::string(200000, 'i') + "\tn\t1.5\t" + std::string(100000, '7') + "\t" +
                         std::string(1000000, 'x') + "\n" + std::string(500000, '\t') +
                         "\ng2\tb\tNA\t2\n";
  std::string manyLines = "ID\tName\tS1\n";
  for (int i = 0; i < 100; ++i) manyLines += "g\tn\t" + std::to_string(i) + "\n";
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"one byte", "x"},
      {"only blank lines", "\n \n\t\r\n\r"},
      {"header only", "ID\tName\tS1\tS2\n"},
      {"header without LF", "ID\tName\tS1\tS2"},
      {"no header", "g1\tA\t1\ng2\tB\t2\n"},
      {"header with one tab", "ID\tName\ng1\tA\t1\n"},
      {"titles only before a header", "title\nID\tName\tS1\n"},
      {"one line", "ID\tName\tS1\ng1\tA\t1"},
      {"crlf", "ID\tName\tS1\r\ng1\tA\t1\r\ng2\tB\tNA\r\n"},
      {"lone CRs", "\r\r\nID\tName\tS1\r\r\r\ng1\tA\t1\r\r\n\r"},
      {"nul bytes", Bytes("I\0D\tName\tID\tName\tS\0x\n\0\ng\0\ta\0b\t3\0009\t\0001\n")},
      {"long lines", longLine},
      {"more threads than lines", manyLines},
  };
  for (const Case& c : cases) ExpectAllAgree(c.text, c.what);
}

// What the report tells of lines deep in a table of many chunks, where
// their text is given back before the report is made: the first value of
// each odd kind, the first line of fewer and of more fields and a repeated
// id, after blank lines and CR-LF ends, in a last line without LF.
TEST(ReaderPoolTest, NotesDeepInTheText) {
  std::string t = "a title\n\n ID and Name\nID\tName\tA\tB\tC\r\n";
  const int lines = 40000;  // some 1.2 MB: pages whole inside every chunk
  for (int i = 0; i < lines; ++i) {
    t += "g" + std::to_string(i) + "\tn\t";
    if (i == 30001) t += "1.5\tabc\t2";                // text
    else if (i == 30002) t += "1.5x\t7\t2";           // a partial number
    else if (i == 30003) t += "1\tinf\t2";            // non-finite
    else if (i == 30004) t += "1\t2";                  // fewer fields
    else if (i == 30005) t += "1\t2\t3\t4";            // more
    else t += std::to_string(i % 89) + ".5\tNA\t-" + std::to_string(i) + "e-3";
    t += i % 5 == 0 ? "\r\n" : "\n";
    if (i % 13 == 0) t += " \t\n";
    if (i == 30006) t += "g30000\tagain\t1\t2\t3\n";  // a repeated id
  }
  t += "last\tn\t1\t2\t3";
  ExpectAllAgree(t, "notes deep in the text", {1, 7});
}

// ---------------------------------------------------------------- pipes and gzip

// One gzip member of `text`; a zlib error fails the test.
std::string Gzip(const std::string& text, int level, bool extraField = false) {
  std::string out;
  EXPECT_TRUE(vantor::testing_support::Gzip(text, level, extraField, out));
  return out;
}

// A table whose lines hold a little of everything, of about `lines` lines.
std::string MixedTable(int lines, uint64_t seed) {
  std::mt19937_64 rng(seed);
  return RandomTable(rng, {lines, 12, true, true});
}

// Writes `bytes` into a pipe from a thread while read(path) reads
// /dev/fd/N. The writer gives up once the reader has closed its end.
template <class Read>
void ThroughPipe(const std::string& bytes, Read read) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  std::thread writer([&] {
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &block, nullptr);
    size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t w = write(fds[1], bytes.data() + at, bytes.size() - at);
      if (w <= 0) break;
      at += static_cast<size_t>(w);
    }
    close(fds[1]);
  });
  const std::string path = "/dev/fd/" + std::to_string(fds[0]);
  read(path.c_str());
  close(fds[0]);
  writer.join();
}

void LoadThroughPipe(const std::string& bytes, UValue threads, Table& t) {
  ThroughPipe(bytes, [&](const char* path) { Load(path, threads, t); });
}

TEST(ReaderPoolInputTest, PipeEqualsFile) {
  const std::string text = MixedTable(5000, 5);  // far more than a pipe holds
  ASSERT_GT(text.size(), 1u << 20);
  TempFile file(text);
  Table want;
  LoadLiteral(file.path(), want);
  ASSERT_GT(want.result, 0);
  for (UValue threads : {1u, 7u}) {
    Table plain, piped, gzipPiped;
    LoadThroughPipe(text, threads, piped);
    ExpectSame(want, piped, "pipe, " + std::to_string(threads) + " threads");
    LoadThroughPipe(Gzip(text, 6), threads, gzipPiped);
    ExpectSame(want, gzipPiped, "gzip through a pipe, " + std::to_string(threads) + " threads");
  }
}

// A named pipe is opened once and read to its end: the table it serves.
TEST(ReaderPoolInputTest, NamedPipeIsReadOnce) {
  const std::string text = "ID\tName\tS1\ng1\tA\t1\n";
  const std::string path = TempPath("fifo");
  ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
  std::thread writer([&] {
    const int fd = open(path.c_str(), O_WRONLY);
    if (fd >= 0) {
      const ssize_t w = write(fd, text.data(), text.size());
      (void)w;
      close(fd);
    }
  });
  Table t;
  Load(path.c_str(), 2, t);
  writer.join();
  unlink(path.c_str());
  ASSERT_EQ(1, t.result);
  EXPECT_STREQ("g1", t.genes[0].id);
  EXPECT_EQ(0x3f800000u, Bits(t.genes[0].values[0]));
}

TEST(ReaderPoolInputTest, GzipEqualsPlain) {
  const std::string text = MixedTable(1500, 9);
  TempFile file(text);
  Table want;
  LoadLiteral(file.path(), want);
  ASSERT_GT(want.result, 0);
  // members cut anywhere, also inside a line and between a CR and its LF
  const size_t crlf = text.find("\r\n");
  std::vector<size_t> cuts = {1, text.size() / 3, text.size() / 2 + 7,
                              crlf == std::string::npos ? 5 : crlf + 1, text.size() - 1};
  std::sort(cuts.begin(), cuts.end());
  std::string multi;
  size_t from = 0;
  for (size_t cut : cuts) {
    if (cut <= from || cut >= text.size()) continue;
    multi += Gzip(text.substr(from, cut - from), 1 + static_cast<int>(cut % 9), cut % 2 == 0);
    from = cut;
  }
  multi += Gzip(std::string(), 6) + Gzip(text.substr(from), 9) + Gzip(std::string(), 0);
  // a block writer's layout: members of 64 KiB of text, each with its extra
  // field, and an empty member at the end
  std::string blocks;
  for (size_t at = 0; at < text.size(); at += 65280) blocks += Gzip(text.substr(at, 65280), 6, true);
  blocks += Gzip(std::string(), 6, true);
  // zlib's own file writer
  const std::string written = TempPath("gzwrite");
  gzFile out = gzopen(written.c_str(), "wb9");
  ASSERT_NE(nullptr, out);
  ASSERT_EQ(static_cast<int>(text.size()), gzwrite(out, text.data(), static_cast<unsigned>(text.size())));
  ASSERT_EQ(Z_OK, gzclose(out));
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"one member", Gzip(text, 6)},
      {"stored blocks", Gzip(text, 0)},
      {"with an extra field", Gzip(text, 1, true)},
      {"several members", multi},
      {"64 KiB members", blocks},
  };
  for (const Case& c : cases) {
    TempFile gz(c.bytes, "gz");
    for (UValue threads : kThreads) {
      Table got;
      Load(gz.path(), threads, got);
      ExpectSame(want, got, std::string(c.what) + ", " + std::to_string(threads) + " threads");
    }
  }
  Table got;
  Load(written.c_str(), 7, got);
  ExpectSame(want, got, "gzwrite");
  std::remove(written.c_str());
}

// True when zlib itself reads `gz` as one whole gzip member.
bool WholeMember(const std::string& gz) {
  z_stream z = {};
  if (inflateInit2(&z, 16 + 15) != Z_OK) return false;
  std::string out(1 << 20, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  const int ret = inflate(&z, Z_FINISH);
  const bool whole = ret == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return whole;
}

// Cut short at any byte, a byte changed anywhere after the fixed header
// fields, or followed by anything but another member: -98 and no array,
// with a gzip problem at a byte of the file as the reason.
TEST(ReaderPoolInputTest, DamagedGzipIsALoadFailure) {
  const std::string text = MixedTable(25, 3);
  const std::string gz = Gzip(text, 6);
  ASSERT_GT(gz.size(), 100u);
  // every cut in the header and the first blocks and near the end, every
  // fifth between; a changed byte at every third place
  std::vector<std::string> damaged;
  for (size_t length = 2; length < gz.size(); length += length < 64 || length + 16 > gz.size() ? 1 : 5)
    damaged.push_back(gz.substr(0, length));
  const size_t cutCopies = damaged.size();
  size_t unharmed = 0;
  for (size_t at = 10; at < gz.size(); at += 3) {
    std::string bad = gz;
    bad[at] = static_cast<char>(bad[at] ^ 0x01);
    // a few bits of a Huffman table can change without changing the output
    if (WholeMember(bad))
      ++unharmed;
    else
      damaged.push_back(bad);
  }
  EXPECT_LT(unharmed, gz.size() / 300 + 1);
  damaged.push_back(gz + "\n");
  damaged.push_back(gz + text);
  damaged.push_back(gz + std::string(16, '\0'));
  damaged.push_back(gz + "\x1f");
  damaged.push_back(gz + gz.substr(0, gz.size() - 1));
  damaged.push_back(std::string("\x1f\x8b", 2));
  damaged.push_back(std::string("\x1f\x8bID\tName\tS1\ng1\tA\t1\n"));
  for (size_t i = 0; i < damaged.size(); ++i) {
    TempFile file(damaged[i], "bad");
    const UValue threads = i % 8 == 0 ? 3 : 1;
    Gene* genes = nullptr;
    vantor::LoadReport report;
    ASSERT_EQ(-98, vantor::LoadGenes(file.path(), genes, threads, report)) << "damaged copy " << i;
    ASSERT_EQ(nullptr, genes) << "damaged copy " << i;
    const vantor::LoadProblem p = report.failure.problem;
    EXPECT_TRUE(p == vantor::LOAD_GZIP_CUT || p == vantor::LOAD_GZIP_DAMAGED ||
                p == vantor::LOAD_GZIP_TRAILING)
        << "damaged copy " << i << ": problem " << p;
    EXPECT_LE(report.failure.offset, damaged[i].size()) << "damaged copy " << i;
    // a copy cut short ends inside its member
    if (i < cutCopies) {
      EXPECT_EQ(vantor::LOAD_GZIP_CUT, p) << "damaged copy " << i;
    }
  }
}

// A large file is read by several threads at once: the same bytes as one
// read loop, for sizes around the pieces they share.
TEST(ReaderPoolInputTest, SharedReadEqualsOneReadLoop) {
  std::mt19937_64 rng(8);
  std::string bytes(12u << 20, '\0');
  for (char& c : bytes) c = "0123456789.\t\n-"[rng() % 14];
  const size_t piece = 2u << 20;
  for (size_t size : {4 * piece - 1, 4 * piece, 4 * piece + 1, 5 * piece - 1, 5 * piece + 3}) {
    TempFile file(bytes.substr(0, size));
    vantor::InputBytes one, shared;
    uint64_t oneSize = 0, sharedSize = 0;
    ASSERT_TRUE(vantor::ReadInput(file.path(), one, oneSize, 1));
    ASSERT_TRUE(vantor::ReadInput(file.path(), shared, sharedSize, 7));
    ASSERT_EQ(size, one.size());
    ASSERT_EQ(oneSize, sharedSize);
    ASSERT_EQ(one.size(), shared.size());
    EXPECT_EQ(0, std::memcmp(one.data(), shared.data(), one.size())) << size << " bytes";
  }
}

// ---------------------------------------------------------------- progress and memory

struct Report {
  std::thread::id thread;
  int phase;
  uint64_t done, total;
};
std::mutex reportsMutex;
std::vector<Report> reports;

void Record(int phase, uint64_t done, uint64_t total) {
  std::lock_guard<std::mutex> lock(reportsMutex);
  reports.push_back({std::this_thread::get_id(), phase, done, total});
}

// Reports come from the calling thread only, as the reading phase, and
// never go back; a file of known size is half done when its bytes are in,
// and all done at the end.
TEST(ReaderPoolInputTest, ProgressFromTheCallingThreadOnly) {
  std::string values;
  for (int k = 0; k < 60; ++k) values += k % 7 == 0 ? "\tNA" : "\t1.5";
  std::string text = "ID\tName";
  for (int k = 0; k < 60; ++k) text += "\tS" + std::to_string(k);
  text += "\n";
  for (int i = 0; i < 40000; ++i) text += "g" + std::to_string(i) + "\tn" + values + "\n";
  ASSERT_GT(text.size(), 9u << 20);
  TempFile file(text);
  for (UValue threads : {1u, 7u}) {
    reports.clear();
    vantor::progressHook = Record;
    Table t;
    Load(file.path(), threads, t);
    vantor::progressHook = nullptr;
    ASSERT_EQ(40000, t.result);
    ASSERT_GE(reports.size(), 2u);
    uint64_t last = 0;
    bool halfway = false;
    for (const Report& r : reports) {
      EXPECT_EQ(std::this_thread::get_id(), r.thread);
      EXPECT_EQ(vantor::PROGRESS_READING, r.phase);
      EXPECT_EQ(2 * text.size(), r.total);
      EXPECT_LE(last, r.done);
      EXPECT_LE(r.done, r.total);
      halfway = halfway || r.done == text.size();
      last = r.done;
    }
    EXPECT_TRUE(halfway);
    EXPECT_EQ(2 * text.size(), last);
  }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VANTOR_UNDER_SANITIZER 1
#endif

// In a child process: the address space limited to what the process has
// plus 300 MB, then the load; exits 0 when it threw std::bad_alloc and left
// no array.
[[maybe_unused]] void LoadUnderLimit(const char* path, UValue threads) {
  long pages = 0, resident = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr || std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) _exit(3);
  std::fclose(statm);
  const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                       (rlim_t(300) << 20);
  const rlimit r = {limit, limit};
  if (setrlimit(RLIMIT_AS, &r) != 0) _exit(4);
  Gene* genes = nullptr;
  try {
    vantor::LoadGenes(path, genes, threads);
  } catch (const std::bad_alloc&) {
    _exit(genes == nullptr ? 0 : 2);
  }
  _exit(1);
}

// Records far beyond the address space left: std::bad_alloc, no crash, and
// no array, on one thread and on several.
TEST(ReaderPoolDeathTest, OutOfMemoryThrows) {
#ifdef VANTOR_UNDER_SANITIZER
  GTEST_SKIP() << "the sanitizers' shadow memory does not run under an address-space limit";
#else
  // 100,000 columns and 3,000 short lines: 1.5 GB of records from a file of 0.7 MB
  std::string text = "ID\tName";
  for (int k = 0; k < 100000; ++k) text += "\tS" + std::to_string(k);
  text += "\n";
  for (int i = 0; i < 3000; ++i) text += "g" + std::to_string(i) + "\tn\t1\n";
  TempFile file(text);
  for (UValue threads : {1u, 4u})
    EXPECT_EXIT(LoadUnderLimit(file.path(), threads), ::testing::ExitedWithCode(0), "")
        << threads << " threads";
#endif
}

// ---------------------------------------------------------------- the memory budget

// MemoryLeft() as a test sets it: `first` at the first look (a read's
// budget), `later` at every look after; the system's own at the end.
class MemoryLeftIs {
 public:
  MemoryLeftIs(uint64_t first, uint64_t later) : saved_(vantor::memoryLeftSource) {
    first_ = first;
    later_ = later;
    looks_ = 0;
    vantor::memoryLeftSource = Look;
  }
  ~MemoryLeftIs() { vantor::memoryLeftSource = saved_; }
  MemoryLeftIs(const MemoryLeftIs&) = delete;
  MemoryLeftIs& operator=(const MemoryLeftIs&) = delete;

 private:
  static uint64_t Look() { return looks_++ == 0 ? first_ : later_; }
  static inline uint64_t first_ = 0, later_ = 0;
  static inline std::atomic<uint64_t> looks_{0};
  vantor::MemoryLeftFn saved_;
};

// A read may take half of what there was when it began, the records need
// the rest, however much more is left later. A file, a pipe or a gzip
// stream of just that size is read whole, into no more than the half; one
// byte more, an input that never ends or a gzip bomb stop there with
// std::bad_alloc (a file of known size before it takes anything). The half
// lies between two growth steps: the step has to stop at it.
TEST(ReaderMemoryTest, ReadTakesAtMostHalfTheBudget) {
  const size_t half = (size_t(5) << 18) + 5;  // 1.25 MiB and a few bytes
  std::mt19937_64 rng(31);
  std::string more(half + 1, '\0');
  for (char& c : more) c = "0123456789.\t\n-"[rng() % 14];
  const std::string fits = more.substr(0, half);
  enum From { FROM_FILE, FROM_PIPE, FROM_DEV_ZERO };
  struct Case {
    const char* what;
    From from;
    std::string bytes;
    bool whole;
    size_t capacity;
  } cases[] = {
      {"file of the half", FROM_FILE, fits, true, half},
      {"file a byte more", FROM_FILE, more, false, 0},
      {"pipe of the half", FROM_PIPE, fits, true, half},
      {"pipe a byte more", FROM_PIPE, more, false, half},
      {"gzip of the half", FROM_FILE, Gzip(fits, 6), true, half},
      {"gzip a byte more", FROM_FILE, Gzip(more, 6), false, half},
      {"gzip piped, the half", FROM_PIPE, Gzip(fits, 1), true, half},
      {"gzip piped, a byte more", FROM_PIPE, Gzip(more, 1), false, half},
      {"gzip of 16 MiB of zeros", FROM_FILE, Gzip(std::string(16u << 20, '\0'), 1), false, half},
      {"/dev/zero", FROM_DEV_ZERO, "", false, half},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryLeftIs memory(2 * half, 8 * half);
    vantor::InputBytes bytes;
    uint64_t fileSize = 0;
    bool read = false, threw = false;
    auto readFrom = [&](const char* path) {
      try {
        read = vantor::ReadInput(path, bytes, fileSize, 2);
      } catch (const std::bad_alloc&) {
        threw = true;
      }
    };
    if (c.from == FROM_PIPE) {
      ThroughPipe(c.bytes, readFrom);
    } else if (c.from == FROM_DEV_ZERO) {
      readFrom("/dev/zero");
    } else {
      TempFile file(c.bytes);
      readFrom(file.path());
    }
    EXPECT_EQ(!c.whole, threw);
    EXPECT_EQ(c.capacity, bytes.capacity());
    if (!c.whole) continue;
    EXPECT_TRUE(read);
    ASSERT_EQ(half, bytes.size());
    EXPECT_EQ(0, std::memcmp(fits.data(), bytes.data(), half));
  }
}

// The heap in use, as malloc counts it; 0 when it cannot tell.
uint64_t HeapInUse() {
#if defined(__GLIBC__) && !defined(VANTOR_UNDER_SANITIZER)
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#else
  return 0;
#endif
}

// The process's peak resident size is set back to its current one; false
// when the kernel does not allow it, and under a sanitizer, whose shadow
// memory and threads' state would count as the reader's.
bool RestartPeak() {
#ifdef VANTOR_UNDER_SANITIZER
  return false;
#endif
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (f == nullptr) return false;
  const bool done = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && done;
}

// The peak resident size (VmHWM) in bytes, 0 when unknown.
uint64_t PeakResident() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  unsigned long long kib = 0;
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::sscanf(line, "VmHWM: %llu kB", &kib) == 1) break;
  std::fclose(f);
  return static_cast<uint64_t>(kib) << 10;
}

// Short lines make records many times the size of their text. With memory
// for the text but not for the records the load ends with std::bad_alloc
// before it makes them: the process never grows by their size. With an
// eighth more than they take it gives the same records as ever.
TEST(ReaderMemoryTest, RecordsMustFitBeforeTheyAreMade) {
  const int lines = 400000;  // 2.4 MB of text, some 70 MB of records
  std::string text = "ID\tName\tS1\n";
  for (int i = 0; i < lines; ++i) text += "a\tb\t1\n";
  TempFile file(text);
  Table want;
  const uint64_t heapBefore = HeapInUse();
  LoadLiteral(file.path(), want);
  const uint64_t heapAfter = HeapInUse();
  const uint64_t measured = heapAfter > heapBefore ? heapAfter - heapBefore : 0;
  ASSERT_EQ(lines, want.result);
  // what glibc's malloc gives the records: the array and four small blocks a gene
  const uint64_t records = measured > 0 ? measured : uint64_t(lines) * (sizeof(Gene) + 4 * 32);
  for (UValue threads : {1u, 7u}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    MemoryLeftIs memory(records / 2, records / 2);
    const bool peakKnown = RestartPeak();
    const uint64_t peakBefore = PeakResident();
    Table got;
    EXPECT_THROW(Load(file.path(), threads, got), std::bad_alloc);
    EXPECT_EQ(nullptr, got.genes);
    if (peakKnown && peakBefore > 0) {
      EXPECT_LT(PeakResident() - peakBefore, records / 4);
    }
  }
  for (UValue threads : {1u, 7u}) {
    MemoryLeftIs memory(records + records / 8, records + records / 8);
    Table got;
    Load(file.path(), threads, got);
    ExpectSame(want, got,
               "an eighth more than the records, " + std::to_string(threads) + " threads");
  }
}

// Lines of long values, whose text is some four times their records: parsed
// with the text given back, the process grows by far less than the records
// while they are made (the text read is resident when the parse starts);
// kept, by about all of them. The pages given back read as zeros.
TEST(ReaderMemoryTest, ParsedTextIsGivenBack) {
  std::string line = "\tname";
  for (int k = 0; k < 100; ++k) line += "\t1.2345678901234" + std::to_string(k % 10);
  line += '\n';
  const int lines = 24000;  // 43 MB of text, some 12 MB of records
  std::string text = "ID\tName";
  for (int k = 0; k < 100; ++k) text += "\tS" + std::to_string(k);
  text += '\n';
  text.reserve(text.size() + size_t(lines) * (line.size() + 8));
  for (int i = 0; i < lines; ++i) text += "g" + std::to_string(i) + line;
  TempFile file(text);
  const uint64_t records = uint64_t(lines) * (sizeof(Gene) + 400 + 112 + 2 * 32);
  for (size_t from : {SIZE_MAX, size_t(0)}) {
    SCOPED_TRACE(from == 0 ? "given back" : "kept");
    TextReleasedFrom release(from);
    vantor::InputBytes bytes;
    uint64_t fileSize = 0;
    ASSERT_TRUE(vantor::ReadInput(file.path(), bytes, fileSize, 1));
    ASSERT_EQ(text.size(), bytes.size());
    malloc_trim(0);  // the records must not fit in pages freed earlier
    const bool peakKnown = RestartPeak();
    const uint64_t peakBefore = PeakResident();
    Gene* genes = nullptr;
    ASSERT_EQ(lines, vantor::LoadGenesFromInput(bytes, fileSize, genes, 1));
    const uint64_t peakAfter = PeakResident();  // may lag the counters: below the start
    const uint64_t grown = peakAfter > peakBefore ? peakAfter - peakBefore : 0;
    EXPECT_STREQ("g23999", genes[lines - 1].id);
    EXPECT_FLOAT_EQ(1.23456789012349f, genes[lines - 1].values[99]);
    vantor::FreeGenes(genes);
    const size_t middle = bytes.size() / 2 & ~size_t(4095);
    const bool zeros = std::all_of(bytes.data() + middle, bytes.data() + middle + 4096,
                                   [](char c) { return c == 0; });
    EXPECT_EQ(from == 0, zeros);
    if (!peakKnown || peakBefore == 0) continue;
    if (from == 0)
      EXPECT_LT(grown, records / 4);
    else
      EXPECT_GT(grown, records * 3 / 4);
  }
}

}  // namespace

