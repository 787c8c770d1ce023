// A fuzzed table through the computations and the writers. The first byte
// chooses the threshold (bits 0-2), the power (bits 3-5) and the result
// paths (bits 6-7: files, an unopenable path, /dev/full); the rest is the
// table. On a table that loads with at most 80 genes of at most 160 samples:
// - CalcMIMatrix, CalcMIMatrixLiteral and CalcMIMatrixFast give the same
//   cells and the same normalised values;
// - the pool gives the same cells and tallies with PearsonCorr per pair and
//   with every fast kernel this CPU runs, and the serial CalcCorrMatrix the
//   same upper cells, links and link counts;
// - WriteMatrix equals WriteMatrixLiteral byte for byte, and the link list
//   and the filtered table have a line per link and per linked gene;
// - a writer that cannot open its path or write it fully says so.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vantor_corr_layout.h"
#include "corr_task.h"
#include "result_matrix.h"
#include "support/corr_pool_run.h"
#include "fuzz_support.h"
#include "vantor_libadvdata.h"
#include "writers.h"

using namespace vantor;
using vantor::testing_support::PoolAtWidth;
using vantor_fuzz::Bits;

namespace {

// 80 genes make two groups of blocks even for 16 lanes; 160 samples make
// three words of bin masks
const UValue kMaxGenes = 80;
const UValue kMaxSamples = 160;
const DValue kThresholds[8] = {0.95f, 0.5f, 0.0f, -0.5f, 1.0f, 0.0001f, 0.25f, 2.0f};
const int kPowers[8] = {1, 2, 3, 6, -1, -2, 0, 7};

struct Matrix {
  UValue n;
  CValue** cells;
  explicit Matrix(UValue size) : n(size), cells(NewResultMatrix(size)) {}
  ~Matrix() { FreeResultMatrix(cells, n); }
  Matrix(const Matrix&) = delete;
  Matrix& operator=(const Matrix&) = delete;
  bool operator==(const Matrix& o) const {
    for (UValue i = 0; i < n; ++i)
      if (std::memcmp(cells[i], o.cells[i], n) != 0) return false;
    return true;
  }
};

struct PoolResult {
  Matrix m;
  std::vector<CValue> count;
  std::vector<DValue> weight;
  explicit PoolResult(UValue n) : m(n), count(n, 0), weight(n, 0.0f) {}
};

size_t Lines(const std::string& text) {
  size_t lines = 0;
  for (char c : text) lines += (c == '\n');
  return lines;
}

void CheckMI(const Gene* genes, UValue n, DValue threshold, Matrix& mi) {
  const size_t cells = static_cast<size_t>(n) * n;
  std::vector<DValue> mLiteral(cells, -7.0f), mFast(cells, -7.0f);
  Matrix literal(n), fast(n);
  CalcMIMatrix(genes, n, threshold, mi.cells);
  CalcMIMatrixLiteral(genes, n, threshold, literal.cells, mLiteral.data());
  FUZZ_CHECK(CalcMIMatrixFast(genes, n, threshold, fast.cells, mFast.data()));
  FUZZ_CHECK(mi == literal);
  FUZZ_CHECK(fast == literal);
  for (size_t k = 0; k < cells; ++k) FUZZ_CHECK(Bits(mFast[k]) == Bits(mLiteral[k]));
}

int NoThread(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return 1; }

void CheckSame(const PoolResult& run, const PoolResult& ref) {
  FUZZ_CHECK(run.m == ref.m);
  FUZZ_CHECK(run.count == ref.count);
  for (size_t g = 0; g < ref.weight.size(); ++g)
    FUZZ_CHECK(Bits(run.weight[g]) == Bits(ref.weight[g]));
}

void CheckCorr(const Gene* genes, UValue n, int power, DValue threshold, PoolResult& ref) {
  // PearsonCorr per pair and the CPU's best kernel, each on two workers
  PoolAtWidth(0, 2, genes, ref.count.data(), ref.weight.data(), n, power, threshold,
                       ref.m.cells);
  const unsigned best = BestCorrWidth();
  PoolResult pooled(n);
  PoolAtWidth(best, 2, genes, pooled.count.data(), pooled.weight.data(), n, power,
                       threshold, pooled.m.cells);
  CheckSame(pooled, ref);
  // the narrower kernels on the calling thread (no worker starts), which
  // also takes the pool's path for workers that failed to start; a thread
  // costs much under the sanitizers
  const ThreadCreateFn create = corrThreadCreate;
  corrThreadCreate = NoThread;
  for (unsigned width = 4; width < best; width *= 2) {
    PoolResult run(n);
    PoolAtWidth(width, 2, genes, run.count.data(), run.weight.data(), n, power,
                         threshold, run.m.cells);
    CheckSame(run, ref);
  }
  corrThreadCreate = create;
  // the serial form rounds its soft values otherwise, but not its upper
  // cells, its links or its counts
  PoolResult serial(n);
  CalcCorrMatrix(genes, serial.count.data(), serial.weight.data(), n, power, threshold,
                 serial.m.cells);
  for (UValue i = 0; i < n; ++i)
    for (UValue j = i + 1; j < n; ++j) {
      FUZZ_CHECK(serial.m.cells[i][j] == ref.m.cells[i][j]);
      FUZZ_CHECK((serial.m.cells[j][i] != 0) == (ref.m.cells[j][i] != 0));
    }
  FUZZ_CHECK(serial.count == ref.count);
}

// Result paths that cannot be opened, or a full disk.
void CheckFailingWriters(const Gene* genes, UValue n, Matrix& mi, PoolResult& corr, bool full) {
  const char* path = full ? "/dev/full" : vantor_fuzz::Scratch("no-such-folder/result");
  FUZZ_CHECK(!WriteMatrix(path, genes, n, mi.cells));
  FUZZ_CHECK(!WriteMatrixLiteral(path, genes, n, mi.cells));
  // an unopenable link list or filtered table goes to standard output
  FUZZ_CHECK(WriteLinks(path, genes, n, corr.m.cells) == !full);
  FUZZ_CHECK(WriteFiltered(path, genes, n, corr.m.cells) == !full);
}

void CheckWriters(const Gene* genes, UValue n, Matrix& mi, PoolResult& corr) {
  const char* fast = vantor_fuzz::Scratch("matrix.fast");
  const char* literal = vantor_fuzz::Scratch("matrix.literal");
  const char* links = vantor_fuzz::Scratch("links");
  const char* filtered = vantor_fuzz::Scratch("filtered");
  FUZZ_CHECK(WriteMatrix(fast, genes, n, mi.cells));
  FUZZ_CHECK(WriteMatrixLiteral(literal, genes, n, mi.cells));
  const std::string dump = vantor_fuzz::ReadWhole(fast);
  FUZZ_CHECK(dump.size() == 6 * static_cast<size_t>(n) * n);
  FUZZ_CHECK(dump == vantor_fuzz::ReadWhole(literal));

  size_t linkCount = 0;
  std::vector<bool> linked(n, false);
  for (UValue i = 0; i < n; ++i)
    for (UValue j = i + 1; j < n; ++j)
      if (corr.m.cells[j][i] != 0) {
        ++linkCount;
        linked[i] = linked[j] = true;
      }
  size_t linkedGenes = 0;
  for (bool b : linked) linkedGenes += b;
  FUZZ_CHECK(WriteLinks(links, genes, n, corr.m.cells));
  FUZZ_CHECK(WriteFiltered(filtered, genes, n, corr.m.cells));
  FUZZ_CHECK(Lines(vantor_fuzz::ReadWhole(links)) == 1 + linkCount);
  FUZZ_CHECK(Lines(vantor_fuzz::ReadWhole(filtered)) == 1 + linkedGenes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // the writers' fallback for an unopenable path
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::perror("freopen");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const DValue threshold = kThresholds[data[0] & 7];
  const int power = kPowers[(data[0] >> 3) & 7];
  const unsigned mode = data[0] >> 6;  // 1: unopenable result paths, 2: a full disk
  const char* path = vantor_fuzz::Scratch("table.tsv");
  vantor_fuzz::WriteWhole(path, data + 1, size - 1);

  Gene* genes = nullptr;
  LoadGenes(path, genes);
  if (genes == nullptr) return 0;
  const UValue n = getGenesLength(genes);
  if (n >= 1 && n <= kMaxGenes && genes[0].count <= kMaxSamples) {
    Matrix mi(n);
    PoolResult corr(n);
    CheckMI(genes, n, threshold, mi);
    CheckCorr(genes, n, power, threshold, corr);
    if (mode == 1 || mode == 2)
      CheckFailingWriters(genes, n, mi, corr, mode == 2);
    else
      CheckWriters(genes, n, mi, corr);
  }
  FreeGenes(genes);
  return 0;
}
