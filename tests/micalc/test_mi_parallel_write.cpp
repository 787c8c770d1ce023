// The MI file written at offsets by every thread against the same file
// written in order by one: the same bytes for every table, thread count and
// window; which outputs are written at offsets; and a write that fails or a
// signal on the way leaves no file under the name and no temporary file.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "interrupt.h"
#include "matrix_job.h"
#include "output_file.h"
#include "support/files.h"
#include "support/gene_table.h"
#include "vantor_libadvdata.h"

using namespace vantor;
using namespace vantor::testing_support;

namespace {

const UValue kThreadCounts[] = {1, 2, 7, 64};

std::string FirstDifference(const std::string& a, const std::string& b) {
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
         ", first difference at byte " + std::to_string(at);
}

// The writes at offsets of the scope: counted, and failed from the
// `failAt`-th call on (0: never) with `error` (0: a write that takes
// nothing), or with a signal raised instead; pwrite and the writes at
// offsets allowed again at its end.
class PositionalWrites {
 public:
  explicit PositionalWrites(uint64_t failAt = 0, int error = 0, int signal = 0) {
    calls_ = 0;
    failAt_ = failAt;
    error_ = error;
    signal_ = signal;
    positionalWrite = Write;
  }
  ~PositionalWrites() {
    positionalWrite = pwrite;
    positionalOutputAllowed = true;
  }
  PositionalWrites(const PositionalWrites&) = delete;
  PositionalWrites& operator=(const PositionalWrites&) = delete;
  static uint64_t Calls() { return calls_; }

 private:
  static ssize_t Write(int fd, const void* data, size_t size, off_t offset) {
    const uint64_t call = ++calls_;
    if (failAt_ == 0 || call < failAt_) return pwrite(fd, data, size, offset);
    if (signal_ != 0) raise(signal_);
    if (error_ == 0) return 0;
    errno = error_;
    return -1;
  }
  static inline std::atomic<uint64_t> calls_{0};
  static inline uint64_t failAt_ = 0;
  static inline int error_ = 0;
  static inline int signal_ = 0;
};

// The file at `path` by WriteMIFile or, with `matrix`, ComputeAndWriteMIMatrix;
// `writes` tells how many writes at offsets it made.
std::string Written(const std::string& path, const Gene* genes, UValue n, DValue threshold,
                    UValue threads, const MatrixWindow& window, bool matrix, uint64_t& writes) {
  PositionalWrites counted;
  if (matrix) {
    CValue** m = NewMatrix(n);
    EXPECT_TRUE(ComputeAndWriteMIMatrix(path.c_str(), genes, n, threshold, threads, m, window));
    DeleteMatrix(m, n);
  } else {
    EXPECT_TRUE(WriteMIFile(path.c_str(), genes, n, threshold, threads, window));
  }
  writes = PositionalWrites::Calls();
  const std::string file = ReadFile(path);
  std::remove(path.c_str());
  return file;
}

struct WindowCase {
  const char* label;
  size_t unitRows;  // 0: the default window
  size_t slots;
  UValue pendingRows;
};

const WindowCase kWindows[] = {
    {"default window", 0, 0, 0},
    {"a row per unit, a ring of two, one pending row", 1, 2, 1},
    {"units of three rows, a ring of five, seven pending", 3, 5, 7},
    {"units of eight rows, a ring of three", 8, 3, 0},
};

MatrixWindow WindowOf(const WindowCase& w, UValue n) {
  MatrixWindow window;
  if (w.unitRows != 0) {
    window.unitBytes = 6 * static_cast<size_t>(n) * w.unitRows;
    window.windowBytes = window.unitBytes * w.slots;
    window.pendingRows = w.pendingRows;
  }
  return window;
}

// Every thread count and window, with a matrix and without: the file written
// at offsets holds the bytes of the one written in order, and it was
// written at offsets (one write a unit), the other not at all.
TEST(MIParallelWriteTest, SameBytesAsTheOrderedWriter) {
  const struct {
    UValue n, K;
    double missing;
    DValue threshold;
  } kTables[] = {{1, 9, 0.0, 0.95f},
                 {2, 8, 0.0, -1.0f},
                 {61, 17, 0.1, 0.5f},
                 {150, 33, 0.05, -1.0f},
                 {233, 21, 0.0, 0.95f}};
  for (const auto& t : kTables) {
    Gene* genes = TableWithConstants(t.n, t.K, t.missing, true, 700 + t.n);
    for (const WindowCase& w : kWindows) {
      const MatrixWindow window = WindowOf(w, t.n);
      for (bool matrix : {false, true}) {
        for (UValue threads : kThreadCounts) {
          const std::string path = TempPath("parallel") + ".mi";
          uint64_t atOffsets = 0, inOrder = 0;
          const std::string got =
              Written(path, genes, t.n, t.threshold, threads, window, matrix, atOffsets);
          positionalOutputAllowed = false;
          const std::string want =
              Written(path, genes, t.n, t.threshold, threads, window, matrix, inOrder);
          const std::string what = std::to_string(t.n) + " genes, " + w.label + ", " +
                                   (matrix ? "matrix, " : "no matrix, ") + std::to_string(threads) +
                                   " threads";
          ASSERT_EQ(want.size(), 6 * static_cast<size_t>(t.n) * t.n) << what;
          EXPECT_TRUE(got == want) << what << ": " << FirstDifference(got, want);
          const size_t unitRows =
              w.unitRows != 0 ? w.unitRows : t.n;  // a default unit holds them all
          EXPECT_EQ(atOffsets, (t.n + unitRows - 1) / unitRows) << what;
          EXPECT_EQ(inOrder, 0u) << what;
        }
      }
    }
    FreeGenes(genes);
  }
}

// The names in a folder.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* e = readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
  closedir(d);
  return names;
}

struct Folder {
  Folder() : path(TempPath("folder")) { EXPECT_EQ(0, mkdir(path.c_str(), 0700)); }
  ~Folder() {
    for (const std::string& name : Entries(path)) std::remove((path + "/" + name).c_str());
    rmdir(path.c_str());
  }
  std::string path;
};

// Only a plain file under its temporary name is written at offsets: not a
// .gz name, a FIFO or a device, which a reader takes in order.
TEST(MIParallelWriteTest, OnlyAPlainFileUnderItsTemporaryNameIsWrittenAtOffsets) {
  Folder folder;
  const std::string fifo = folder.path + "/fifo";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // so that the open does not block
  ASSERT_GE(reader, 0);
  const struct {
    std::string path;
    bool atOffsets;
  } kCases[] = {{folder.path + "/new.mi", true},
                {folder.path + "/new.mi.gz", false},
                {fifo, false},
                {"/dev/null", false}};
  for (const auto& c : kCases) {
    OutputFile file;
    ASSERT_TRUE(OpenOutput(c.path.c_str(), file)) << c.path;
    EXPECT_EQ(PositionalOutput(file), c.atOffsets) << c.path;
    positionalOutputAllowed = false;
    EXPECT_FALSE(PositionalOutput(file)) << c.path;
    positionalOutputAllowed = true;
    AbandonOutput(file);
  }
  close(reader);
  EXPECT_EQ(Entries(folder.path), std::vector<std::string>{"fifo"});
}

const UValue kFailingGenes = 300;  // 540,000 bytes

MatrixWindow FailingWindow() {
  MatrixWindow window;
  window.unitBytes = 6 * kFailingGenes * 4;
  window.windowBytes = window.unitBytes * 3;
  return window;
}

// A full disk or a failing one at the first write or part-way (a write
// that fails, or one that takes nothing): the failure names the path and
// the reason as a failed ordered write does, no temporary file is left, and
// an earlier result under the name stays whole; with a matrix as without.
TEST(MIParallelWriteTest, AFailedWriteAtAnOffsetLeavesNoFile) {
  Gene* genes = TableWithConstants(kFailingGenes, 15, 0.0, false, 13);
  const struct {
    uint64_t failAt;
    int error;
    const char* reason;
  } kFailures[] = {{1, ENOSPC, "No space left on device"},
                   {9, EIO, "Input/output error"},
                   {20, 0, "No space left on device"}};
  for (const auto& f : kFailures) {
    for (bool matrix : {false, true}) {
      for (UValue threads : kThreadCounts) {
        Folder folder;
        const std::string path = folder.path + "/out.mi";
        const std::string earlier = "an earlier result\n";
        {
          TempFile keep(earlier);
          ASSERT_EQ(0, rename(keep.path(), path.c_str()));
        }
        MIFileReport report;
        bool written;
        {
          PositionalWrites failing(f.failAt, f.error);
          if (matrix) {
            CValue** m = NewMatrix(kFailingGenes);
            written = ComputeAndWriteMIMatrix(path.c_str(), genes, kFailingGenes, 0.95f, threads, m,
                                              FailingWindow(), &report);
            DeleteMatrix(m, kFailingGenes);
          } else {
            written = WriteMIFile(path.c_str(), genes, kFailingGenes, 0.95f, threads,
                                  FailingWindow(), &report);
          }
        }
        const std::string what = std::string(f.reason) + " at write " + std::to_string(f.failAt) +
                                 ", " + std::to_string(threads) + " threads" +
                                 (matrix ? ", matrix" : "");
        EXPECT_FALSE(written) << what;
        EXPECT_EQ(report.failure, "cannot write '" + path + "': " + f.reason) << what;
        EXPECT_EQ(Entries(folder.path), std::vector<std::string>{"out.mi"}) << what;
        EXPECT_EQ(ReadFile(path), earlier) << what;
      }
    }
  }
  FreeGenes(genes);
}

// SIGTERM in the middle of the writes at offsets, in a child with the
// interruption handlers: it ends by the signal, says that nothing was
// written, and leaves neither the result nor its temporary file.
TEST(MIParallelWriteTest, ASignalDuringTheWritesLeavesNoFile) {
  Gene* genes = TableWithConstants(kFailingGenes, 15, 0.0, false, 14);
  for (UValue threads : {1u, 7u}) {
    Folder folder;
    const std::string path = folder.path + "/out.mi";
    const std::string said = TempPath("said");
    const pid_t child = fork();
    if (child == 0) {
      const int err = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err < 0 || dup2(err, 2) < 0) _exit(2);
      InstallInterruptHandlers();
      PositionalWrites interrupted(12, 0, SIGTERM);
      WriteMIFile(path.c_str(), genes, kFailingGenes, 0.95f, threads, FailingWindow());
      _exit(1);  // the signal should have ended it
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)
        << threads << " threads: status " << status;
    EXPECT_NE(ReadFile(said).find(": interrupted; no result written\n"), std::string::npos)
        << ReadFile(said);
    EXPECT_TRUE(Entries(folder.path).empty()) << threads << " threads";
    std::remove(said.c_str());
  }
  FreeGenes(genes);
}

}  // namespace
