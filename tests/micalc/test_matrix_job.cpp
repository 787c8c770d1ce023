// micalc's matrix job against WriteMatrix of CalcMIMatrix's matrix: the
// same cells and the same file bytes for every thread count, window and kind
// of output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "matrix_job.h"
#include "result_space.h"
#include "support/files.h"
#include "support/gzip_result.h"
#include "support/gene_table.h"
#include "vantor_input.h"
#include "vantor_libadvdata.h"
#include "vantor_progress.h"
#include "writers.h"

using namespace vantor;
using namespace vantor::testing_support;

namespace {

const UValue kThreadCounts[] = {1, 2, 7, 64};

CValue** ZeroMatrix(UValue n) {
  CValue** m = NewMatrix(n);
  for (UValue i = 0; i < n; ++i) m[i][i] = 0;
  return m;
}

// Where two byte strings first differ, for the failure message.
std::string FirstDifference(const std::string& a, const std::string& b) {
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
         ", first difference at byte " + std::to_string(at);
}

// CalcMIMatrix's matrix on a result matrix (1 on the diagonal), and its file
// as WriteMatrix writes it.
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

// The job on a zero diagonal (NewZeroMatrix's untouched pages) and on a
// diagonal of 1 (NewResultMatrix's, as for CalcMIMatrix): the reference cells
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


// A .gz name: a gzip member per unit, compressed by the formatting threads;
// the plain bytes once decompressed, and the same file at any thread count.
TEST(MatrixJobPoolTest, GzipNameHoldsThePlainBytes) {
  for (const JobCase& c : kJobs) {
    Gene* genes = TableWithConstants(c.n, c.K, 0.1, true, 500 + c.n);
    const Reference want(genes, c.n, c.threshold);
    std::string first;
    for (UValue threads : kThreadCounts) {
      const std::string path = TempPath("job") + ".mi.gz";
      CValue** got = ZeroMatrix(c.n);
      EXPECT_TRUE(ComputeAndWriteMIMatrix(path.c_str(), genes, c.n, c.threshold, threads, got,
                                          WindowOf(c)));
      const std::string file = Unpacked(path);
      EXPECT_TRUE(file == want.file)
          << c.label << ", " << threads << " threads: " << FirstDifference(file, want.file);
      if (threads == kThreadCounts[0]) first = ReadFile(path);
      EXPECT_TRUE(ReadFile(path) == first) << c.label << ", " << threads << " threads";
      std::remove(path.c_str());
      DeleteMatrix(got, c.n);
    }
    FreeGenes(genes);
  }
  // no gene: one empty member, since an empty file is no gzip file
  const std::string path = TempPath("empty") + ".mi.gz";
  EXPECT_TRUE(ComputeAndWriteMIMatrix(path.c_str(), nullptr, 0, 0.95f, 2, nullptr));
  EXPECT_EQ(Unpacked(path), "");
  std::remove(path.c_str());
}

// A file of several default windows (16 MiB each); the small windows above
// cover the same paths under the thread checker.
TEST(MatrixJobTest, FileSpansSeveralDefaultWindows) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "too slow under the thread checker";
#endif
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

TEST(MatrixJobTest, ClosingLines) {
  const struct {
    UValue n;
    uint64_t bytes;
    double seconds;
    const char* line;
  } kCases[] = {
      {2, 24, 0.004, "2 x 2 matrix -> x.mi (24 bytes, 0.00 s)"},
      {600, 2160000, 1.255, "600 x 600 matrix -> x.mi (2.2 MB, 1.25 s)"},
      {12625, 956334375, 0.25, "12,625 x 12,625 matrix -> x.mi (956 MB, 0.25 s)"},
      {200000, 240000000000, 5123.4, "200,000 x 200,000 matrix -> x.mi (240 GB, 5123.40 s)"},
  };
  for (const auto& c : kCases) EXPECT_EQ(MicalcClosingLine(c.n, c.bytes, "x.mi", c.seconds), c.line);
}

// A completed job ends with its closing line, the file's bytes in it.
TEST(MatrixJobTest, AJobThatCompletesSaysWhatItWrote) {
  const UValue n = 40;
  Gene* genes = TableWithConstants(n, 12, 0.0, false, 40);
  for (const std::string name : {"out.mi", "out.mi.gz"}) {
    const std::string path = TempPath("closing") + name;
    RunSettings s;
    s.outfile = const_cast<char*>(path.c_str());
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(MutualInformationJob(s, genes, n));
    const std::string said = ::testing::internal::GetCapturedStderr();
    const std::string size = DecimalSize(ReadFile(path).size());
    EXPECT_TRUE(std::regex_match(
        said, std::regex(std::string(ProgramName()) + ": 40 x 40 matrix -> " + path + " \\(" +
                         size + ", [0-9]+\\.[0-9]{2} s\\)\n")))
        << said;
    std::remove(path.c_str());
  }
  FreeGenes(genes);
}

int pairsReported = 0;
void CountPairs(int phase, uint64_t, uint64_t) { pairsReported += phase == PROGRESS_PAIRS; }

// A matrix larger than the file size limit is refused before any pair is
// scored, with both sizes, and leaves no file; a .gz name, whose size is
// not known before, fails at the write instead, with the system's reason.
TEST(MatrixJobTest, AFileThatCannotHoldTheMatrixIsRefusedBeforeComputing) {
  const UValue n = 300;  // 540,000 bytes
  Gene* genes = TableWithConstants(n, 10, 0.0, false, 300);
  const std::string dir = TempPath("refused");
  ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
  for (const std::string name : {"out.mi", "out.mi.gz"}) {
    const std::string path = dir + "/" + name;
    const pid_t child = fork();
    if (child == 0) {
      std::signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit;
      getrlimit(RLIMIT_FSIZE, &limit);
      limit.rlim_cur = 1000;
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(77);
      progressHook = CountPairs;
      MIFileReport report;
      const bool written = WriteMIFile(path.c_str(), genes, n, 0.95f, 4, MatrixWindow(), &report);
      const bool gzip = name == "out.mi.gz";
      const std::string expected =
          gzip ? "cannot write '" + path + "': File too large"
               : "'" + path + "' needs 540 kB but the file size limit is 1.0 kB";
      if (written || report.failure != expected) {
        std::fprintf(stderr, "said: %s\n", report.failure.c_str());
        _exit(1);
      }
      _exit(!gzip && pairsReported != 0 ? 2 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "no file size limit";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name << ": status " << status;
    EXPECT_TRUE(std::filesystem::is_empty(dir)) << name;
  }
  std::filesystem::remove_all(dir);
  FreeGenes(genes);
}

}  // namespace
