// The threaded MI matrix against CalcMIMatrix, and micalc's matrix job
// against WriteMatrix of CalcMIMatrix's matrix: the same cells and the same
// file bytes for every thread count, window and kind of output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "matrix_job.h"
#include "support/gene_table.h"
#include "vantor_libadvdata.h"
#include "writers.h"

using namespace vantor;
using namespace vantor::testing_support;

namespace {

const UValue kThreadCounts[] = {1, 2, 7, 64};

// Every value of gene g in one bin: zero entropy as a row gene.
void MakeConstant(Gene* genes, UValue g, DValue value) {
  for (UValue k = 0; k < genes[g].count; ++k) {
    genes[g].values[k] = value;
    genes[g].valid[k] = 1;
  }
}

// A random table with one-bin genes at the first, a middle and the last row.
Gene* TableWithConstants(UValue n, UValue K, double missing, bool specials, uint32_t seed) {
  TableShape shape = {n, K, missing, specials, seed};
  Gene* genes = RandomGenes(shape);
  if (n >= 3) {
    MakeConstant(genes, 0, 7.5f);
    MakeConstant(genes, n / 2, 0.25f);
    MakeConstant(genes, n - 1, 20.0f);
  }
  return genes;
}

CValue** ZeroMatrix(UValue n) {
  CValue** m = NewMatrix(n);
  for (UValue i = 0; i < n; ++i) m[i][i] = 0;
  return m;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Where two byte strings first differ, for the failure message.
std::string FirstDifference(const std::string& a, const std::string& b) {
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
         ", first difference at byte " + std::to_string(at);
}

std::string TempPath(const std::string& tag) {
  static int serial = 0;
  return ::testing::TempDir() + "mi_pool_" + tag + "_" + std::to_string(getpid()) + "_" +
         std::to_string(serial++);
}

// CalcMIMatrix's matrix on the driver's matrix (1 on the diagonal), and its
// file as WriteMatrix writes it.
struct Reference {
  Reference(const Gene* genes, UValue n, DValue threshold) : n(n), matrix(NewMatrix(n)) {
    CalcMIMatrix(genes, n, threshold, matrix);
    const std::string path = TempPath("reference");
    EXPECT_TRUE(WriteMatrix(path.c_str(), genes, n, matrix));
    file = ReadFile(path);
    std::remove(path.c_str());
  }
  ~Reference() { DeleteMatrix(matrix, n); }
  UValue n;
  CValue** matrix;
  std::string file;
};

// ---------------------------------------------------------------------------
// CalcMIMatrixThreaded

struct TableCase {
  const char* label;
  UValue n;
  UValue K;
  double missing;
  bool specials;  // constant genes, bin edges, infinities, NaN flagged valid
  DValue threshold;
};

const TableCase kTables[] = {
    {"one gene", 1, 16, 0.0, false, 0.95f},
    {"two genes", 2, 7, 0.0, true, 0.95f},
    {"three genes", 3, 64, 0.1, true, 0.95f},
    {"more threads than rows", 9, 17, 0.05, true, 0.5f},
    {"every cell mirrored", 40, 33, 0.1, true, -1.0f},
    {"nothing mirrored: NaN threshold", 40, 65, 0.0, true, NAN},
    {"nothing mirrored: threshold 2", 41, 128, 0.0, true, 2.0f},
    {"threshold 0", 77, 9, 0.1, true, 0.0f},
    {"power-of-two samples", 50, 16, 0.0, true, 0.95f},
    {"one mask word", 150, 63, 0.02, false, 0.95f},
    {"two mask words", 150, 100, 0.02, true, 0.3f},
    {"four mask words", 130, 200, 0.05, true, 0.95f},
};

TEST(MIPoolTest, SameCellsAsCalcMIMatrixForEveryThreadCount) {
  for (const TableCase& c : kTables) {
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      Gene* genes = TableWithConstants(c.n, c.K, c.missing, c.specials, 1000 * seed + c.n);
      CValue** want = NewMatrix(c.n);
      CalcMIMatrix(genes, c.n, c.threshold, want);
      for (UValue threads : kThreadCounts) {
        CValue** got = NewMatrix(c.n);
        CalcMIMatrixThreaded(threads, genes, c.n, c.threshold, got);
        EXPECT_TRUE(SameMatrix(want, got, c.n))
            << c.label << ", seed " << seed << ", " << threads << " threads";
        DeleteMatrix(got, c.n);
      }
      DeleteMatrix(want, c.n);
      FreeGenes(genes);
    }
  }
}

// Thread counts the pool bounds: 0 is one thread, a negative count (a huge
// UValue) no more than the rows.
TEST(MIPoolTest, ZeroAndHugeThreadCounts) {
  Gene* genes = TableWithConstants(12, 20, 0.1, true, 5);
  CValue** want = NewMatrix(12);
  CalcMIMatrix(genes, 12, 0.95f, want);
  for (UValue threads : {0u, static_cast<UValue>(-3)}) {
    CValue** got = NewMatrix(12);
    CalcMIMatrixThreaded(threads, genes, 12, 0.95f, got);
    EXPECT_TRUE(SameMatrix(want, got, 12)) << threads << " threads";
    DeleteMatrix(got, 12);
  }
  DeleteMatrix(want, 12);
  FreeGenes(genes);
}

// Over a million values the bin masks are built on the threads too, a
// block of 256 genes each.
TEST(MIPoolTest, MasksBuiltOnSeveralThreads) {
  const UValue n = 600, K = 1800;
  Gene* genes = TableWithConstants(n, K, 0.05, true, 600);
  CValue** want = NewMatrix(n);
  CalcMIMatrix(genes, n, 0.95f, want);
  for (UValue threads : {2u, 7u}) {
    CValue** got = NewMatrix(n);
    CalcMIMatrixThreaded(threads, genes, n, 0.95f, got);
    EXPECT_TRUE(SameMatrix(want, got, n)) << threads << " threads";
    DeleteMatrix(got, n);
  }
  DeleteMatrix(want, n);
  FreeGenes(genes);
}

// A gene whose count is not the first gene's: the fast path declines, and the
// rows come from the literal form.
TEST(MIPoolTest, LiteralRowsWhereTheFastPathDoesNotApply) {
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    const UValue n = 30, K = 24;
    Gene* genes = TableWithConstants(n, K, 0.1, true, 77 + seed);
    genes[n / 3].count = K - 5;  // its margin counts fewer values than its joint tables read
    MIRowState* state = NewMIRowState(genes, n, 0.95f, 4);
    EXPECT_FALSE(MIRowsFast(state));
    FreeMIRowState(state);
    CValue** want = NewMatrix(n);
    CalcMIMatrix(genes, n, 0.95f, want);
    for (UValue threads : kThreadCounts) {
      CValue** got = NewMatrix(n);
      CalcMIMatrixThreaded(threads, genes, n, 0.95f, got);
      EXPECT_TRUE(SameMatrix(want, got, n)) << "seed " << seed << ", " << threads << " threads";
      DeleteMatrix(got, n);
    }
    genes[n / 3].count = K;
    DeleteMatrix(want, n);
    FreeGenes(genes);
  }
}

// Rows computed in any order, each normalised value included, are those of
// the literal form: no row depends on another.
TEST(MIPoolTest, RowsInAnyOrderGiveTheLiteralValues) {
  const UValue n = 60, K = 40;
  for (bool fast : {true, false}) {
    Gene* genes = TableWithConstants(n, K, 0.1, true, fast ? 11 : 12);
    if (!fast) genes[1].count = K - 1;
    CValue** want = NewMatrix(n);
    std::vector<DValue> wantM(n * n, 0.0f), gotM(n * n, 0.0f);
    CalcMIMatrixLiteral(genes, n, 0.5f, want, wantM.data());
    CValue** got = NewMatrix(n);
    MIRowState* state = NewMIRowState(genes, n, 0.5f, 1);
    ASSERT_EQ(fast, MIRowsFast(state));
    MIRowCache* cache = NewMIRowCache(state);
    std::vector<UValue> order(n - 1);
    for (UValue i = 0; i + 1 < n; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(3));
    for (UValue i : order) CalcMIRow(state, i, got, cache, gotM.data());
    FreeMIRowCache(cache);
    FreeMIRowState(state);
    EXPECT_TRUE(SameMatrix(want, got, n)) << (fast ? "fast" : "literal");
    EXPECT_EQ(0, std::memcmp(wantM.data(), gotM.data(), wantM.size() * sizeof(DValue)))
        << (fast ? "fast" : "literal");
    genes[1].count = K;
    DeleteMatrix(want, n);
    DeleteMatrix(got, n);
    FreeGenes(genes);
  }
}

// Row i writes MI[i][i], MI[i][j] and MI[j][i] for j > i, and nothing else.
TEST(MIPoolTest, ARowWritesOnlyItsOwnCells) {
  const UValue n = 20, K = 30;
  const CValue kUntouched = 85;
  for (bool fast : {true, false}) {
    Gene* genes = TableWithConstants(n, K, 0.0, true, 21);
    if (!fast) genes[2].count = K - 1;
    MIRowState* state = NewMIRowState(genes, n, -1.0f, 1);  // mirrors every cell
    MIRowCache* cache = NewMIRowCache(state);
    for (UValue i : {0u, 7u, n - 2}) {
      CValue** m = NewMatrix(n);
      for (UValue r = 0; r < n; ++r) std::memset(m[r], kUntouched, n);
      CalcMIRow(state, i, m, cache);
      for (UValue r = 0; r < n; ++r) {
        for (UValue c = 0; c < n; ++c) {
          const bool own = (r == i && c >= i) || (c == i && r > i);
          if (!own) {
            EXPECT_EQ(kUntouched, m[r][c]) << "row " << i << " wrote " << r << "," << c;
          }
        }
      }
      EXPECT_EQ(100, m[i][i]);
      DeleteMatrix(m, n);
    }
    FreeMIRowCache(cache);
    FreeMIRowState(state);
    genes[2].count = K;
    FreeGenes(genes);
  }
}

// The literal form's assertions, in its order: a table it aborts on aborts
// the threaded form with the same expression.
void ThreadedNoGenes() {
  Gene* genes = TableWithConstants(2, 4, 0.0, false, 1);
  CValue** m = NewMatrix(2);
  CalcMIMatrixThreaded(4, genes, 0, 0.95f, m);
}

void ThreadedNullMatrix() {
  Gene* genes = TableWithConstants(2, 4, 0.0, false, 1);
  CalcMIMatrixThreaded(4, genes, 2, 0.95f, nullptr);
}

void ThreadedGeneWithoutValues() {
  Gene* genes = TableWithConstants(5, 4, 0.0, false, 1);
  genes[0].values = nullptr;  // the last gene whose margin the literal form computes
  CValue** m = NewMatrix(5);
  CalcMIMatrixThreaded(4, genes, 5, 0.95f, m);
}

void ThreadedNoSamples() {
  Gene* genes = TableWithConstants(3, 2, 0.0, false, 1);
  genes[0].count = 0;  // N is 0; genes 1 and 2 still have their values
  CValue** m = NewMatrix(3);
  CalcMIMatrixThreaded(4, genes, 3, 0.95f, m);
}

// The literal form reaches the first row's self table before the last
// gene's margin.
void ThreadedNoSamplesBeforeGeneWithoutValues() {
  Gene* genes = TableWithConstants(3, 2, 0.0, false, 1);
  genes[0].count = 0;
  genes[2].values = nullptr;
  CValue** m = NewMatrix(3);
  CalcMIMatrixThreaded(4, genes, 3, 0.95f, m);
}

TEST(MIRowsDeathTest, AbortsAsTheLiteralFormDoes) {
  struct Case {
    const char* label;
    void (*call)();
    const char* expression;  // regex of the asserted expression
  };
  const Case cases[] = {
      {"no genes", ThreadedNoGenes, "sz > 0"},
      {"null matrix", ThreadedNullMatrix, "__null != MI"},
      {"gene without values", ThreadedGeneWithoutValues, "\\(0 != dt\\) && \\(0 < sz\\)"},
      {"no samples", ThreadedNoSamples, "\\(0 != dt1\\) && \\(0 != dt2\\) && \\(0 < sz\\)"},
      {"no samples before a gene without values", ThreadedNoSamplesBeforeGeneWithoutValues,
       "\\(0 != dt1\\) && \\(0 != dt2\\) && \\(0 < sz\\)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_DEATH(c.call(), std::string("Assertion `") + c.expression + "' failed");
  }
}

// ---------------------------------------------------------------------------
// The matrix job

struct JobCase {
  const char* label;
  UValue n;
  UValue K;
  DValue threshold;
  size_t unitBytes;    // 0: the default window
  size_t windowBytes;
};

const JobCase kJobs[] = {
    {"one gene", 1, 8, 0.95f, 0, 0},
    {"two genes", 2, 8, 0.95f, 0, 0},
    {"three genes", 3, 16, -1.0f, 0, 0},
    {"a row per unit, a ring of two", 61, 9, 0.5f, 1, 1},
    {"units of three rows, a ring of five", 100, 17, -1.0f, 6 * 100 * 3, 6 * 100 * 3 * 5},
    {"a short last unit", 101, 12, 0.0f, 6 * 101 * 4, 6 * 101 * 4 * 3},
    {"32 windows", 257, 20, 0.3f, 6 * 257 * 2, 6 * 257 * 2 * 4},
    {"the ring holds the whole file", 40, 33, 0.95f, 0, 0},
};

MatrixWindow WindowOf(const JobCase& c) {
  MatrixWindow w;
  if (c.unitBytes != 0) {
    w.unitBytes = c.unitBytes;
    w.windowBytes = c.windowBytes;
  }
  return w;
}

// The job on a zero diagonal (the driver's untouched pages) and on a
// diagonal of 1 (the driver's matrix for CalcMIMatrix): the reference cells
// and file either way.
TEST(MatrixJobPoolTest, FileMatchesWriteMatrixOfCalcMIMatrix) {
  for (const JobCase& c : kJobs) {
    Gene* genes = TableWithConstants(c.n, c.K, 0.1, true, 500 + c.n);
    const Reference want(genes, c.n, c.threshold);
    for (UValue threads : kThreadCounts) {
      for (bool zeroDiagonal : {true, false}) {
        const std::string path = TempPath("job");
        CValue** got = zeroDiagonal ? ZeroMatrix(c.n) : NewMatrix(c.n);
        EXPECT_TRUE(ComputeAndWriteMIMatrix(path.c_str(), genes, c.n, c.threshold, threads, got,
                                            WindowOf(c)));
        const std::string file = ReadFile(path);
        std::remove(path.c_str());
        EXPECT_TRUE(file == want.file)
            << c.label << ", " << threads << " threads, diagonal " << !zeroDiagonal << ": "
            << FirstDifference(file, want.file);
        EXPECT_TRUE(SameMatrix(want.matrix, got, c.n)) << c.label << ", " << threads << " threads";
        DeleteMatrix(got, c.n);
      }
    }
    FreeGenes(genes);
  }
}

// A file of several default windows (16 MiB each); the small windows above
// cover the same paths under the thread checker.
TEST(MatrixJobTest, FileSpansSeveralDefaultWindows) {
  const UValue n = 3400;  // 69 MB
  Gene* genes = TableWithConstants(n, 8, 0.05, true, 3400);
  const Reference want(genes, n, 0.95f);
  ASSERT_GT(want.file.size(), 4 * MatrixWindow().windowBytes);
  for (UValue threads : {3u, 15u}) {
    const std::string path = TempPath("big");
    CValue** got = ZeroMatrix(n);
    EXPECT_TRUE(ComputeAndWriteMIMatrix(path.c_str(), genes, n, 0.95f, threads, got));
    const std::string file = ReadFile(path);
    std::remove(path.c_str());
    EXPECT_TRUE(file == want.file) << threads << " threads: " << FirstDifference(file, want.file);
    DeleteMatrix(got, n);
  }
  FreeGenes(genes);
}

// Paths that cannot be opened, and a device whose every write fails: false,
// and no thread left waiting.
TEST(MatrixJobPoolTest, FailsWhenTheFileCannotBeWritten) {
  const UValue n = 300;
  Gene* genes = TableWithConstants(n, 10, 0.0, false, 9);
  const std::string dir = TempPath("dir");
  ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
  const std::string missing = dir + "/no/such/dir/out.mi";
  MatrixWindow small;
  small.unitBytes = 6 * n;
  small.windowBytes = 6 * n * 4;
  for (const char* path : {"/dev/full", missing.c_str(), dir.c_str()}) {
    for (UValue threads : kThreadCounts) {
      CValue** m = ZeroMatrix(n);
      EXPECT_FALSE(ComputeAndWriteMIMatrix(path, genes, n, 0.95f, threads, m, small))
          << path << ", " << threads << " threads";
      DeleteMatrix(m, n);
    }
  }
  struct stat st;
  EXPECT_NE(0, stat((dir + "/no").c_str(), &st));
  EXPECT_EQ(0, rmdir(dir.c_str()));
  FreeGenes(genes);
}

// Outputs that are no fresh regular file: an existing longer file (cut to
// the matrix), a symbolic link (its target written), a named pipe (read as
// it is written: no preallocation, no seeking) and /dev/null.
TEST(MatrixJobPoolTest, ExistingFilesLinksPipesAndDevices) {
  const UValue n = 150;
  Gene* genes = TableWithConstants(n, 30, 0.05, true, 31);
  const Reference want(genes, n, 0.95f);
  MatrixWindow small;
  small.unitBytes = 6 * n * 2;
  small.windowBytes = 6 * n * 2 * 3;

  const std::string existing = TempPath("existing");
  std::ofstream(existing, std::ios::binary) << want.file << want.file << "stale tail\n";
  const std::string target = TempPath("target");
  const std::string link = TempPath("link");
  ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));  // dangling: the open creates the target
  for (UValue threads : kThreadCounts) {
    CValue** m = ZeroMatrix(n);
    EXPECT_TRUE(ComputeAndWriteMIMatrix(existing.c_str(), genes, n, 0.95f, threads, m, small));
    EXPECT_TRUE(ReadFile(existing) == want.file) << "existing file, " << threads << " threads";
    DeleteMatrix(m, n);

    m = ZeroMatrix(n);
    EXPECT_TRUE(ComputeAndWriteMIMatrix(link.c_str(), genes, n, 0.95f, threads, m, small));
    EXPECT_TRUE(ReadFile(target) == want.file) << "link target, " << threads << " threads";
    DeleteMatrix(m, n);

    m = ZeroMatrix(n);
    EXPECT_TRUE(ComputeAndWriteMIMatrix("/dev/null", genes, n, 0.95f, threads, m, small));
    EXPECT_TRUE(SameMatrix(want.matrix, m, n));
    DeleteMatrix(m, n);
  }
  struct stat st;
  ASSERT_EQ(0, lstat(link.c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  const std::string fifo = TempPath("fifo");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  for (UValue threads : {1u, 7u}) {
    std::string piped;
    std::thread reader([&] {
      const int fd = open(fifo.c_str(), O_RDONLY);
      char buffer[1 << 16];
      for (ssize_t got; fd >= 0 && (got = read(fd, buffer, sizeof buffer)) > 0;)
        piped.append(buffer, static_cast<size_t>(got));
      if (fd >= 0) close(fd);
    });
    CValue** m = ZeroMatrix(n);
    EXPECT_TRUE(ComputeAndWriteMIMatrix(fifo.c_str(), genes, n, 0.95f, threads, m, small));
    reader.join();
    EXPECT_TRUE(piped == want.file) << "pipe, " << threads << " threads: "
                                    << FirstDifference(piped, want.file);
    DeleteMatrix(m, n);
  }
  std::remove(existing.c_str());
  std::remove(target.c_str());
  std::remove(link.c_str());
  std::remove(fifo.c_str());
  FreeGenes(genes);
}

}  // namespace
