// The MI file without a matrix (WriteMIFile) against WriteMatrix of
// CalcMIMatrix's matrix: the same bytes for every table, threshold, thread
// count and window; what it keeps; and how it fails.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "matrix_job.h"
#include "mirrored_cells.h"
#include "support/files.h"
#include "support/gene_table.h"
#include "support/gzip_result.h"
#include "vantor_libadvdata.h"
#include "vantor_memory.h"
#include "writers.h"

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

// WriteMatrix of CalcMIMatrix's matrix.
std::string ReferenceFile(const Gene* genes, UValue n, DValue threshold) {
  CValue** matrix = NewMatrix(n);
  CalcMIMatrix(genes, n, threshold, matrix);
  const std::string path = TempPath("reference");
  EXPECT_TRUE(WriteMatrix(path.c_str(), genes, n, matrix));
  DeleteMatrix(matrix, n);
  const std::string file = ReadFile(path);
  std::remove(path.c_str());
  return file;
}

std::string WrittenFile(const Gene* genes, UValue n, DValue threshold, UValue threads,
                        const MatrixWindow& window) {
  const std::string path = TempPath("mifile");
  EXPECT_TRUE(WriteMIFile(path.c_str(), genes, n, threshold, threads, window));
  const std::string file = ReadFile(path);
  std::remove(path.c_str());
  return file;
}

struct TableCase {
  const char* label;
  UValue n;
  UValue K;
  double missing;
  bool constants;  // one-bin genes first, in the middle and last, and the awkward values
};

// Odd sample counts, and 16 and 32, where a one-bin row gene scores NaN (0) and
// is not mirrored; elsewhere it scores 100 and is.
const TableCase kTables[] = {
    {"one gene", 1, 7, 0.0, false},
    {"two genes", 2, 9, 0.0, false},
    {"three genes, one-bin ones", 3, 17, 0.0, true},
    {"odd samples, missing values", 61, 33, 0.1, true},
    {"16 samples, one-bin genes", 70, 16, 0.0, true},
    {"a single sample", 5, 1, 0.0, false},
    {"200 genes, missing values", 200, 21, 0.05, true},
};

const DValue kThresholds[] = {-1.0f, 0.0f, 0.5f, 0.95f, 1.0f, 1.5f, NAN};

struct WindowCase {
  const char* label;
  size_t unitBytes;  // 0: the default window
  size_t windowBytes;
  UValue pendingRows;
};

const WindowCase kWindows[] = {
    {"default window", 0, 0, 0},
    {"a row per unit, a ring of two, one pending row", 1, 1, 1},
    {"units of three rows, five pending", 6 * 3 * 60, 6 * 3 * 60 * 4, 5},
};

MatrixWindow WindowOf(const WindowCase& w, UValue n) {
  MatrixWindow window;
  if (w.unitBytes != 0) {
    window.unitBytes = w.unitBytes;
    window.windowBytes = w.windowBytes;
    window.pendingRows = w.pendingRows;
  }
  window.mirrorCheckBytes = 6 * static_cast<uint64_t>(n) + 1;  // many checks, all passing
  return window;
}

TEST(MIFileTest, SameBytesAsTheMatrixPath) {
  for (const TableCase& t : kTables) {
    Gene* genes = TableWithConstants(t.n, t.K, t.missing, t.constants, 900 + t.n);
    for (DValue threshold : kThresholds) {
      const std::string want = ReferenceFile(genes, t.n, threshold);
      ASSERT_EQ(want.size(), 6 * static_cast<size_t>(t.n) * t.n);
      for (const WindowCase& w : kWindows) {
        for (UValue threads : kThreadCounts) {
          const std::string got = WrittenFile(genes, t.n, threshold, threads, WindowOf(w, t.n));
          EXPECT_TRUE(got == want) << t.label << ", threshold " << threshold << ", " << w.label
                                   << ", " << threads << " threads: " << FirstDifference(got, want);
        }
      }
    }
    FreeGenes(genes);
  }
}

// A .gz name: the plain bytes once decompressed, and the same file at any
// thread count; no gene gives one empty member.
TEST(MIFileTest, GzipNameHoldsThePlainBytes) {
  const UValue n = 150;
  Gene* genes = TableWithConstants(n, 19, 0.05, true, 77);
  const std::string want = ReferenceFile(genes, n, -1.0f);
  MatrixWindow window;
  window.unitBytes = 6 * n * 4;
  window.windowBytes = 6 * n * 4 * 3;
  std::string first;
  for (UValue threads : kThreadCounts) {
    const std::string path = TempPath("mifile") + ".mi.gz";
    EXPECT_TRUE(WriteMIFile(path.c_str(), genes, n, -1.0f, threads, window));
    const std::string file = Unpacked(path);
    EXPECT_TRUE(file == want) << threads << " threads: " << FirstDifference(file, want);
    if (threads == kThreadCounts[0]) first = ReadFile(path);
    EXPECT_TRUE(ReadFile(path) == first) << threads << " threads";
    std::remove(path.c_str());
  }
  FreeGenes(genes);
  const std::string path = TempPath("empty") + ".mi.gz";
  EXPECT_TRUE(WriteMIFile(path.c_str(), nullptr, 0, 0.95f, 2));
  EXPECT_EQ(Unpacked(path), "");
  std::remove(path.c_str());
}

// Rows added in any order from several threads: each file row gets exactly
// its mirrored cells, held in the smaller of the two forms (a list may be up
// to twice its entries, as it grows by doubling), and nothing is left after.
TEST(MIFileTest, MirroredCellsKeepTheSmallerForm) {
  const UValue n = 700;
  for (double density : {0.0, 0.01, 0.2, 1.0}) {
    std::mt19937 rng(static_cast<uint32_t>(density * 1000) + 5);
    std::vector<std::vector<CValue>> cells(n, std::vector<CValue>(n));
    std::vector<std::vector<uint64_t>> bits(n, std::vector<uint64_t>((n + 63) / 64));
    std::vector<std::vector<CValue>> want(n, std::vector<CValue>(n, 0));
    std::vector<uint64_t> count(n, 0);
    std::bernoulli_distribution mirror(density);
    for (UValue k = 0; k < n; ++k)
      for (UValue j = k + 1; j < n; ++j) {
        cells[k][j] = static_cast<CValue>(rng() % 256);
        if (!mirror(rng)) continue;
        bits[k][j / 64] |= uint64_t(1) << (j % 64);
        want[j][k] = cells[k][j];
        ++count[j];
      }
    std::vector<UValue> order(n);
    for (UValue k = 0; k < n; ++k) order[k] = k;
    std::shuffle(order.begin(), order.end(), rng);
    MirroredCells store(n, uint64_t(1) << 40);
    std::atomic<UValue> next(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        for (UValue at; (at = next++) < n;)
          store.Add(order[at], cells[order[at]].data(), bits[order[at]].data());
      });
    for (std::thread& t : threads) t.join();
    uint64_t bound = 0;
    for (UValue j = 0; j < n; ++j) bound += std::min<uint64_t>(j, 8 * count[j] + 16);
    EXPECT_LE(store.Bytes(), bound) << "density " << density;
    for (UValue k = 0; k < n; ++k)
      for (uint64_t word : bits[k]) ASSERT_EQ(word, 0u) << "row " << k << "'s bits not cleared";
    for (UValue j = 0; j < n; ++j) {
      std::vector<CValue> got(j + 1, 77);
      store.Take(j, got.data());
      EXPECT_TRUE(std::equal(got.begin(), got.begin() + j, want[j].begin()))
          << "density " << density << ", file row " << j;
      EXPECT_EQ(got[j], 77) << "Take wrote past column j - 1";
    }
    EXPECT_EQ(store.Bytes(), 0u) << "density " << density;
  }
}

// MemoryLeft() for a test: `first` at the first look, `later` at every
// look after it; the system's own again at the end of the scope.
class MemoryLeftIs {
 public:
  MemoryLeftIs(uint64_t first, uint64_t later) : saved_(memoryLeftSource) {
    first_ = first;
    later_ = later;
    looks_ = 0;
    memoryLeftSource = Look;
  }
  ~MemoryLeftIs() { memoryLeftSource = saved_; }
  MemoryLeftIs(const MemoryLeftIs&) = delete;
  MemoryLeftIs& operator=(const MemoryLeftIs&) = delete;
  static uint64_t Looks() { return looks_; }

 private:
  static uint64_t Look() { return looks_++ == 0 ? first_ : later_; }
  static inline uint64_t first_ = 0, later_ = 0;
  static inline std::atomic<uint64_t> looks_{0};
  MemoryLeftFn saved_;
};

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

// The memory check counts what the run keeps: the window up front (far less
// than the matrix), then the mirrored cells as they grow. A run that keeps no
// mirrored cell passes where one that mirrors every cell runs out; either
// way no file is left.
TEST(MIFileTest, MemoryCheckCountsTheWindowAndTheMirroredCells) {
  // 60,000 genes: a sixteenth of the 3.6 GB matrix at most
  EXPECT_LT(MIFileFixedBytes(60000, 15, false), uint64_t(60000) * 60000 / 16);
  EXPECT_LT(MIFileFixedBytes(60000, 15, true), uint64_t(60000) * 60000 / 16);
  EXPECT_GE(MIFileFixedBytes(1000, 4, false), uint64_t(1000) * 64);  // at least the pending rows

  const UValue n = 300;
  Gene* genes = TableWithConstants(n, 24, 0.0, false, 41);
  MatrixWindow window;
  window.unitBytes = 6 * n;
  window.windowBytes = 6 * n * 4;
  window.mirrorCheckBytes = 4096;  // the dense cells of -1 are about 45 KB
  for (UValue threads : kThreadCounts) {
    const uint64_t fixed = MIFileFixedBytes(n, threads, false, window);
    Folder folder;
    const std::string path = folder.path + "/out.mi";
    {
      MemoryLeftIs left(fixed - 1, UINT64_MAX);  // the window itself does not fit
      EXPECT_THROW(WriteMIFile(path.c_str(), genes, n, 0.95f, threads, window), std::bad_alloc);
    }
    EXPECT_TRUE(Entries(folder.path).empty()) << threads << " threads";
    {
      MemoryLeftIs left(UINT64_MAX, 0);  // room for the window, none after it
      EXPECT_THROW(WriteMIFile(path.c_str(), genes, n, -1.0f, threads, window), std::bad_alloc);
      EXPECT_GT(MemoryLeftIs::Looks(), 1u) << "the mirrored cells were never checked";
    }
    EXPECT_TRUE(Entries(folder.path).empty()) << threads << " threads";
    {
      MemoryLeftIs left(UINT64_MAX, 0);
      EXPECT_TRUE(WriteMIFile(path.c_str(), genes, n, 1.5f, threads, window));
    }
    EXPECT_TRUE(ReadFile(path) == ReferenceFile(genes, n, 1.5f)) << threads << " threads";
  }
  FreeGenes(genes);
}

// A disk too small for the file (a file-size limit, with the signal it
// raises ignored, so that the write fails with EFBIG as with ENOSPC), and a
// device that takes nothing: false, no result and no temporary file left,
// and an earlier result under the name stays whole.
TEST(MIFileTest, DiskTooSmallIsAWriteFailure) {
  const UValue n = 400;  // 960,000 bytes
  Gene* genes = TableWithConstants(n, 15, 0.0, false, 12);
  struct rlimit was;
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &was));
  void (*handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  MatrixWindow window;
  window.unitBytes = 6 * n * 3;
  window.windowBytes = 6 * n * 3 * 4;
  for (const char* suffix : {".mi", ".mi.gz"}) {
    for (UValue threads : kThreadCounts) {
      Folder folder;
      const std::string path = folder.path + "/out" + suffix;
      const std::string earlier = "an earlier result\n";
      {
        TempFile keep(earlier);
        ASSERT_EQ(0, rename(keep.path(), path.c_str()));
      }
      struct rlimit small = was;
      small.rlim_cur = std::string(suffix) == ".mi" ? 6 * n * n / 3 : 2000;
      ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
      const bool written = WriteMIFile(path.c_str(), genes, n, 0.95f, threads, window);
      ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &was));
      EXPECT_FALSE(written) << suffix << ", " << threads << " threads";
      EXPECT_EQ(Entries(folder.path), std::vector<std::string>{"out" + std::string(suffix)});
      EXPECT_EQ(ReadFile(path), earlier) << suffix << ", " << threads << " threads";
    }
  }
  std::signal(SIGXFSZ, handler);
  for (UValue threads : kThreadCounts)
    EXPECT_FALSE(WriteMIFile("/dev/full", genes, n, 0.95f, threads, window));
  FreeGenes(genes);
}

}  // namespace
