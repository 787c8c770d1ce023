// Fast paths against their literal forms, on generated tables, and the
// targets they are held to (named as in bench/README.md). Each pair of
// benchmarks runs on the same input; the correlation and MI results are
// checked against the literal ones (or a sample of rows of them) after
// timing, and the ratios are printed against their targets at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "vantor_bicor.h"
#include "vantor_corr_layout.h"
#include "corr_pool.h"
#include "matrix_job.h"
#include "result_matrix.h"
#include "support/gene_table.h"
#include "vantor_libadvdata.h"
#include "vantor_simd.h"
#include "writers.h"

using namespace vantor;
using namespace vantor::testing_support;

namespace {

const UValue kSamples = 128;

Gene* Table(UValue n, double missing) {
  static std::map<std::pair<UValue, double>, Gene*> tables;
  Gene*& g = tables[{n, missing}];
  if (g == nullptr) g = RandomGenes({n, kSamples, missing, false, 2026u + n});
  return g;
}

unsigned Cores() { return static_cast<unsigned>(sysconf(_SC_NPROCESSORS_ONLN)); }

// Every pair into `m` (power 1, threshold 0.95) with the tallies; width 0 is
// PearsonCorr per pair, the literal form.
void CorrMatrix(unsigned width, unsigned threads, const Gene* genes, UValue n, CValue* count,
                DValue* weight, CValue** m) {
  CorrRun run = CorrRun::For(genes, n, threads, 1, 0.95f);
  run.width = width;
  CorrTallySink tallies(count, weight);
  CorrMatrixSink cells(m, false);
  RunCorrPool(run, {&cells, &tallies});
}

// The upper cells of a few rows against PearsonCorr with the pool's rule.
bool SampleRowsAgree(const Gene* genes, UValue n, CValue** m) {
  for (UValue r = 0; r < n; r += n / 16 + 1)
    for (UValue j = r + 1; j < n; ++j)
      if (m[r][j] != CellOfRounded(std::roundf(PearsonCorr(&genes[r], &genes[j]) * 100.0f)))
        return false;
  return true;
}

void Corr(benchmark::State& state, UValue n, double missing, unsigned width, unsigned threads) {
  if (threads == 0) threads = Cores();
  Gene* genes = Table(n, missing);
  CValue** m = NewMatrix(n);
  std::vector<CValue> count(n);
  std::vector<DValue> weight(n);
  for (auto _ : state) CorrMatrix(width, threads, genes, n, count.data(), weight.data(), m);
  if (!SampleRowsAgree(genes, n, m)) state.SkipWithError("fast path differs from PearsonCorr");
  state.counters["ns_per_pair"] = benchmark::Counter(
      static_cast<double>(n) * (n - 1) / 2 * state.iterations(),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["threads"] = threads;
  DeleteMatrix(m, n);
}

// corr-method-speed: a method's whole pool (its per-gene transform, then the
// kernels at the CPU's best width; power 1, threshold 0.95, the matrix and
// the tallies) against Pearson's on the same table, at most
const double kMethodCompleteTarget = 1.3;
const double kMethodMissingTarget = 1.5;

void CorrMethodPool(benchmark::State& state, UValue n, double missing, CorrMethod method,
                    unsigned threads) {
  if (threads == 0) threads = Cores();
  Gene* genes = Table(n, missing);
  CValue** m = NewMatrix(n);
  std::vector<CValue> count(n);
  std::vector<DValue> weight(n);
  CorrRun run = CorrRun::For(genes, n, threads, 1, 0.95f);
  run.method = method;
  for (auto _ : state) {
    CorrTallySink tallies(count.data(), weight.data());
    CorrMatrixSink cells(m, false);
    RunCorrPool(run, {&cells, &tallies});
  }
  // a few rows against the method's per-pair reference
  std::vector<DValue> values;
  std::vector<Gene> transformed(genes, genes + n);
  if (method == CorrMethod::kBicor) {
    values.resize(static_cast<size_t>(n) * kSamples);
    BicorGenes(genes, n, run.maxPOutliers, values.data(), threads);
    for (UValue i = 0; i < n; ++i) transformed[i].values = values.data() + size_t{i} * kSamples;
  }
  for (UValue r = 0; r < n; r += n / 16 + 1)
    for (UValue j = r + 1; j < n; ++j) {
      const DValue c = method == CorrMethod::kBicor
                           ? UncentredCorr(&transformed[r], &transformed[j])
                           : PearsonCorr(&genes[r], &genes[j]);
      if (m[r][j] != CellOfRounded(std::roundf(c * 100.0f))) {
        state.SkipWithError("the pool differs from the method's per-pair value");
        r = n;
        break;
      }
    }
  state.counters["threads"] = threads;
  DeleteMatrix(m, n);
}

// corr-pair-samples-rate: pairs x samples per second on one thread.
const double kPairSamplesTarget = 15e9;
// corr-missing-ratio: the sweep with 5% missing values / the complete one, at most
const double kMissingRatioTarget = 3.3;

// Every 97th row's upper and lower cells against PearsonCorr with the pool's
// rule: the whole literal matrix of 12,625 genes would take about 35 s.

bool RowsAgreeWithLinks(const Gene* genes, UValue n, int power, DValue threshold, CValue** m) {
  const DValue cut = CorrCut(threshold, power);
  for (UValue r = 0; r < n; r += 97)
    for (UValue j = r + 1; j < n; ++j) {
      const DValue c = PearsonCorr(&genes[r], &genes[j]);
      if (m[r][j] != CellOfRounded(std::roundf(c * 100.0f))) return false;
      CValue lower = 0;
      if (std::fabs(c) > cut) {
        lower = CellOfRounded(std::round(std::pow(static_cast<double>(c), power) * 100.0));
        if (lower == 0) lower = 1;
      }
      if (m[j][r] != lower) return false;
    }
  return true;
}

void CorrRate(benchmark::State& state, UValue n, unsigned width) {
  if (!CorrWidthRuns(width)) {
    state.SkipWithError("width not supported on this CPU");
    return;
  }
  Gene* genes = Table(n, 0.0);
  CValue** m = NewMatrix(n);
  std::vector<CValue> count(n);
  std::vector<DValue> weight(n);
  for (auto _ : state) CorrMatrix(width, 1, genes, n, count.data(), weight.data(), m);
  if (!RowsAgreeWithLinks(genes, n, 1, 0.95f, m))
    state.SkipWithError("fast path differs from PearsonCorr");
  state.counters["pair_samples_per_s"] = benchmark::Counter(
      static_cast<double>(n) * (n - 1) / 2 * kSamples * state.iterations(),
      benchmark::Counter::kIsRate);
  state.counters["target"] = kPairSamplesTarget;
  DeleteMatrix(m, n);
}

// corr-tile-rate: ForEachCorrTile alone on the calling thread, tiles of the
// layout's hint (or `height` rows), pairs x samples per second; a sample of
// rows checked against PearsonCorr after the timing. With `knockEvery`, a
// complete table where every knockEvery-th gene misses one value.
void CorrTile(benchmark::State& state, UValue n, double missing, unsigned width,
              unsigned height, UValue knockEvery = 0) {
  if (!CorrWidthRuns(width)) {
    state.SkipWithError("width not supported on this CPU");
    return;
  }
  Gene* genes = Table(n, missing);
  if (knockEvery != 0) {
    static Gene* knocked = nullptr;
    if (knocked == nullptr) {
      knocked = RandomGenes({n, kSamples, 0.0, false, 2026u + n});
      KnockOut(knocked, n, knockEvery, 7);
    }
    genes = knocked;
  }
  CorrLayout* layout = NewCorrLayout(genes, n, width);
  CorrScratch* scratch = NewCorrScratch(*layout);
  if (height == 0) height = CorrTileRows(*layout);
  auto sweep = [&](bool check, bool& exact) {
    for (uint64_t r0 = 0; r0 < n; r0 += height)
      ForEachCorrTile(*layout, genes, r0, r0 + height < n ? r0 + height : n, *scratch,
                      [&](uint64_t i, uint64_t j0, uint64_t j1, const DValue* c) {
                        benchmark::DoNotOptimize(c[j1 - j0 - 1]);
                        if (!check || i % 97 != 0) return;
                        for (uint64_t j = j0; j < j1; ++j) {
                          const DValue want = PearsonCorr(&genes[i], &genes[j]);
                          exact = exact && std::memcmp(&want, c + (j - j0), sizeof want) == 0;
                        }
                      });
  };
  bool exact = true;
  for (auto _ : state) sweep(false, exact);
  sweep(true, exact);  // outside the timing
  if (!exact) state.SkipWithError("tile kernel differs from PearsonCorr");
  state.counters["pair_samples_per_s"] = benchmark::Counter(
      static_cast<double>(n) * (n - 1) / 2 * kSamples * state.iterations(),
      benchmark::Counter::kIsRate);
  state.counters["tile_rows"] = height;
  FreeCorrScratch(scratch);
  FreeCorrLayout(layout);
}

void MI(benchmark::State& state, UValue n, bool fast) {
  Gene* genes = Table(n, 0.05);
  CValue** m = NewMatrix(n);
  for (auto _ : state) {
    if (fast)
      CalcMIMatrixFast(genes, n, 0.95f, m);
    else
      CalcMIMatrixLiteral(genes, n, 0.95f, m);
  }
  if (fast) {
    CValue** want = NewMatrix(n);
    CalcMIMatrixLiteral(genes, n, 0.95f, want);  // checked once, outside the timing
    if (!SameMatrix(want, m, n)) state.SkipWithError("fast MI matrix differs");
    DeleteMatrix(want, n);
  }
  state.counters["ns_per_pair"] = benchmark::Counter(
      static_cast<double>(n) * (n - 1) / 2 * state.iterations(),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  DeleteMatrix(m, n);
}

// mi-pair-time: every row of an n x K table on one thread through the row
// API without a matrix (the state built inside the timing), ns a pair.
const double kMIPairTarget = 30.0;

Gene* MITable(UValue n, UValue K) {
  static std::map<std::pair<UValue, UValue>, Gene*> tables;
  Gene*& g = tables[{n, K}];
  if (g == nullptr) g = RandomGenes({n, K, 0.0, false, 2026u + n});
  return g;
}

void MIRows(const MIRowState* rows, UValue i, std::vector<CValue>& cells,
            std::vector<uint64_t>& mirrored, MIRowCache* cache) {
  std::fill(mirrored.begin(), mirrored.end(), 0);
  CalcMIRowCells(rows, i, cells.data(), mirrored.data(), cache);
}

void MIPair(benchmark::State& state, UValue n, UValue K, MIKernel kernel) {
  if (!MIKernelSupported(kernel)) {
    state.SkipWithError("kernel not supported on this CPU");
    return;
  }
  Gene* genes = MITable(n, K);
  std::vector<CValue> cells(n);
  std::vector<uint64_t> mirrored((n + 63) / 64);
  for (auto _ : state) {
    MIRowState* rows = NewMIRowStateWith(genes, n, 0.95f, 1, kernel);
    MIRowCache* cache = NewMIRowCache(rows);
    for (UValue i = 0; i + 1 < n; ++i) MIRows(rows, i, cells, mirrored, cache);
    benchmark::DoNotOptimize(cells.data());
    FreeMIRowCache(cache);
    FreeMIRowState(rows);
  }
  // a sample of rows against the per-pair cache form, outside the timing
  MIRowState* rows = NewMIRowStateWith(genes, n, 0.95f, 1, kernel);
  MIRowState* want = NewMIRowStateWith(genes, n, 0.95f, 1, MIKernel::kCache);
  MIRowCache* cache = NewMIRowCache(rows);
  MIRowCache* wantCache = NewMIRowCache(want);
  std::vector<CValue> wantCells(n);
  std::vector<uint64_t> wantMirrored(mirrored.size());
  for (UValue i = 0; i + 1 < n; i += n / 16 + 1) {
    MIRows(rows, i, cells, mirrored, cache);
    MIRows(want, i, wantCells, wantMirrored, wantCache);
    if (std::memcmp(&cells[i], &wantCells[i], n - i) != 0 || mirrored != wantMirrored)
      state.SkipWithError("MI rows differ from the cache form");
  }
  FreeMIRowCache(cache);
  FreeMIRowCache(wantCache);
  FreeMIRowState(rows);
  FreeMIRowState(want);
  state.counters["ns_per_pair"] = benchmark::Counter(
      static_cast<double>(n) * (n - 1) / 2 * state.iterations(),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// mi-write-rate: micalc's file (WriteMIFile, no matrix) of a 12,625 x 128
// table at all cores, to a file under TMPDIR, in bytes a second: the
// computing, the formatting and the writes, all overlapped. The file fits in
// the page cache, and each run starts with it clean, so the writer is
// measured, not the disk. To /dev/null beside it: the same run without the
// writes.
const double kMIWriteTarget = 1e9;

std::string WritePath(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr && dir[0] != '\0' ? dir : "/tmp") + "/" + name;
}

bool SameFiles(const std::string& a, const std::string& b) {
  FILE* fa = std::fopen(a.c_str(), "rb");
  FILE* fb = std::fopen(b.c_str(), "rb");
  bool same = fa != nullptr && fb != nullptr;
  std::vector<char> ba(1 << 20), bb(1 << 20);
  while (same) {
    const size_t ra = std::fread(ba.data(), 1, ba.size(), fa);
    const size_t rb = std::fread(bb.data(), 1, bb.size(), fb);
    same = ra == rb && std::memcmp(ba.data(), bb.data(), ra) == 0;
    if (ra == 0) break;
  }
  if (fa != nullptr) std::fclose(fa);
  if (fb != nullptr) std::fclose(fb);
  return same;
}

void MIWrite(benchmark::State& state, UValue n, bool toFile) {
  static std::map<UValue, Gene*> tables;
  Gene*& genes = tables[n];
  if (genes == nullptr) genes = RandomGenes({n, kSamples, 0.0, false, 2026u + n});
  const std::string path = toFile ? WritePath("vantor_bench_write.mi") : "/dev/null";
  for (auto _ : state) {
    if (toFile) {
      // each run into a clean page cache: the earlier file gone, the dirty
      // pages of the machine on the disk, so that the disk's own speed
      // (slower than the writer here) does not throttle the run
      state.PauseTiming();
      std::remove(path.c_str());
      sync();
      state.ResumeTiming();
    }
    if (!WriteMIFile(path.c_str(), genes, n, 0.95f, Cores())) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(6 * static_cast<uint64_t>(n) * n) *
                          state.iterations());
  if (!toFile) return;
  // the bytes of the matrix path, outside the timing
  const std::string reference = WritePath("vantor_bench_write_matrix.mi");
  CValue** matrix = NewZeroMatrix(n);
  const bool written = ComputeAndWriteMIMatrix(reference.c_str(), genes, n, 0.95f, Cores(), matrix);
  FreeResultMatrix(matrix, n);
  if (!written || !SameFiles(path, reference)) state.SkipWithError("the file differs from the matrix path");
  std::remove(path.c_str());
  std::remove(reference.c_str());
}

void Matrix(benchmark::State& state, UValue n, bool fast) {
  CValue** m = NewMatrix(n);
  for (UValue i = 0; i < n; ++i)
    for (UValue j = 0; j < n; ++j) m[i][j] = static_cast<CValue>((i * 7 + j * 13) & 0xff);
  // the formatting is measured, not the disk
  const std::string path = "/dev/null";
  for (auto _ : state) {
    bool ok = fast ? WriteMatrix(path.c_str(), nullptr, n, m)
                   : WriteMatrixLiteral(path.c_str(), nullptr, n, m);
    if (!ok) state.SkipWithError("write failed");
  }
  DeleteMatrix(m, n);
}

void Filtered(benchmark::State& state, UValue n) {
  Gene* genes = Table(n, 0.05);
  CValue** m = NewMatrix(n);
  m[n - 1][n - 2] = 1;  // one link, between the last two genes
  const std::string path = "/tmp/vantor_bench_filtered.flt";
  for (auto _ : state) WriteFiltered(path.c_str(), genes, n, m);
  std::remove(path.c_str());
  DeleteMatrix(m, n);
}

// Keeps every run's time per iteration, by name, for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.iterations > 0)
        seconds[r.benchmark_name()] = r.real_accumulated_time / static_cast<double>(r.iterations);
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

// corr-complete-1t and corr-missing-1t: correlation step, 8,000 x 128, 1 thread
BENCHMARK_CAPTURE(Corr, full_literal, 8000, 0.0, 0, 1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Corr, full_fast, 8000, 0.0, BestCorrWidth(), 1)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Corr, missing_literal, 8000, 0.05, 0, 1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Corr, missing_fast, 8000, 0.05, BestCorrWidth(), 1)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
// corr-parallel-efficiency: correlation step, 12,000 x 128, 5% missing
BENCHMARK_CAPTURE(Corr, pool_1_thread, 12000, 0.05, BestCorrWidth(), 1)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Corr, pool_all_cores, 12000, 0.05, BestCorrWidth(), 0)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
// corr-pair-samples-rate: correlation step, 12,625 x 128, no missing value, 1 thread
BENCHMARK_CAPTURE(CorrRate, w8, 12625, 8)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CorrRate, w16, 12625, 16)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
// corr-tile-rate: the tile kernel alone, 12,625 x 128, 1 thread
BENCHMARK_CAPTURE(CorrTile, w16, 12625, 0.0, 16, 0)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CorrTile, w8, 12625, 0.0, 8, 0)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CorrTile, w4, 12625, 0.0, 4, 0)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CorrTile, w16_missing, 12625, 0.05, 16, 0)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CorrTile, w8_missing, 12625, 0.05, 8, 0)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CorrTile, w16_height_1, 12625, 0.0, 16, 1)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
// one gene in 50 misses a value: most pairs with a gap have one full gene
BENCHMARK_CAPTURE(CorrTile, w16_sparse, 12625, 0.0, 16, 0, 50)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
// corr-method-speed: bicor beside Pearson, 12,625 x 128, complete and 5% missing
BENCHMARK_CAPTURE(CorrMethodPool, pearson_1t, 12625, 0.0, CorrMethod::kPearson, 1)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CorrMethodPool, bicor_1t, 12625, 0.0, CorrMethod::kBicor, 1)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CorrMethodPool, pearson_all, 12625, 0.0, CorrMethod::kPearson, 0)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CorrMethodPool, bicor_all, 12625, 0.0, CorrMethod::kBicor, 0)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CorrMethodPool, pearson_missing_1t, 12625, 0.05, CorrMethod::kPearson, 1)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CorrMethodPool, bicor_missing_1t, 12625, 0.05, CorrMethod::kBicor, 1)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CorrMethodPool, pearson_missing_all, 12625, 0.05, CorrMethod::kPearson, 0)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CorrMethodPool, bicor_missing_all, 12625, 0.05, CorrMethod::kBicor, 0)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
// mi-matrix: CalcMIMatrixFast against CalcMIMatrixLiteral, 4,000 x 128, 5% missing
BENCHMARK_CAPTURE(MI, literal, 4000, false)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MI, fast, 4000, true)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
// mi-pair-time: 12,625 x 128 and 22,283 x 57, one thread; the cache kernel (the
// per-pair form) beside the best one
BENCHMARK_CAPTURE(MIPair, 12625x128_best, 12625, 128, MIKernel::kAuto)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MIPair, 22283x57_best, 22283, 57, MIKernel::kAuto)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MIPair, 12625x128_avx2, 12625, 128, MIKernel::kAvx2)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MIPair, 12625x128_popcnt, 12625, 128, MIKernel::kPopcnt)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MIPair, 12625x128_cache, 12625, 128, MIKernel::kCache)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
// matrix-writer: 5,000 x 5,000 cells; filtered-writer (no target): 20,000 genes, one link
BENCHMARK_CAPTURE(Matrix, literal, 5000, false)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Matrix, fast, 5000, true)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Filtered, one_link, 20000)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
// mi-write-rate: micalc's file of 12,625 x 128 (956 MB) at all cores
BENCHMARK_CAPTURE(MIWrite, file, 12625, true)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MIWrite, dev_null, 12625, false)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* label, const char* slow, const char* fast, double target) {
    auto s = reporter.seconds.find(slow), f = reporter.seconds.find(fast);
    if (s == reporter.seconds.end() || f == reporter.seconds.end()) return;
    std::printf("%-58s %8.1fx  (target %gx) %s\n", label, s->second / f->second, target,
                s->second / f->second >= target ? "met" : "MISSED");
  };
  std::printf("\nlanes %u, cores %u\n", BestCorrWidth(), Cores());
  ratio("corr-complete-1t: 8,000 x 128, no missing, 1 thread",
        "Corr/full_literal/iterations:1/real_time", "Corr/full_fast/iterations:3/real_time", 20);
  ratio("corr-missing-1t: 8,000 x 128, 5% missing, 1 thread",
        "Corr/missing_literal/iterations:1/real_time", "Corr/missing_fast/iterations:3/real_time",
        4);
  auto one = reporter.seconds.find("Corr/pool_1_thread/iterations:2/real_time");
  auto all = reporter.seconds.find("Corr/pool_all_cores/iterations:5/real_time");
  if (one != reporter.seconds.end() && all != reporter.seconds.end()) {
    const double efficiency = one->second / all->second / Cores();
    std::printf("%-58s %8.1f%%  (target 80%%) %s\n", "corr-parallel-efficiency: 12,000 x 128",
                100.0 * efficiency, efficiency >= 0.8 ? "met" : "MISSED");
  }
  ratio("mi-matrix: 4,000 x 128", "MI/literal/iterations:1/real_time",
        "MI/fast/iterations:3/real_time", 8);
  for (const char* table : {"12625x128", "22283x57"}) {
    auto t = reporter.seconds.find(std::string("MIPair/") + table + "_best/iterations:3/real_time");
    if (t == reporter.seconds.end()) continue;
    const UValue n = table[0] == '1' ? 12625 : 22283;
    const double ns = t->second * 1e9 / (static_cast<double>(n) * (n - 1) / 2);
    std::printf("mi-pair-time: %-45s %8.1f ns  (target %g ns) %s\n", table, ns, kMIPairTarget,
                ns <= kMIPairTarget ? "met" : "MISSED");
  }
  ratio("matrix-writer: 5,000 x 5,000", "Matrix/literal/iterations:2/real_time",
        "Matrix/fast/iterations:5", 10);
  for (const char* sink : {"file", "dev_null"}) {
    auto t = reporter.seconds.find(std::string("MIWrite/") + sink + "/iterations:5/real_time");
    if (t == reporter.seconds.end()) continue;
    const double rate = 6.0 * 12625 * 12625 / t->second;
    if (sink[0] == 'f')
      std::printf("%-58s %8.2f GB/s (target %g GB/s) %s\n", "mi-write-rate: 12,625 x 128, all cores",
                  rate / 1e9, kMIWriteTarget / 1e9, rate >= kMIWriteTarget ? "met" : "MISSED");
    else
      std::printf("%-58s %8.2f GB/s\n", "  the same to /dev/null (no write)", rate / 1e9);
  }
  for (const char* w : {"16", "8"}) {
    auto full = reporter.seconds.find(std::string("CorrTile/w") + w + "/iterations:5/real_time");
    auto gaps = reporter.seconds.find(std::string("CorrTile/w") + w + "_missing/iterations:3/real_time");
    if (full == reporter.seconds.end() || gaps == reporter.seconds.end()) continue;
    const double r = gaps->second / full->second;
    std::printf("corr-missing-ratio: 12,625 x 128, 5%% missing / complete, %2s lanes %8.2fx  "
                "(target at most %gx) %s\n", w, r, kMissingRatioTarget,
                r <= kMissingRatioTarget ? "met" : "MISSED");
  }
  for (const char* at : {"1t", "all", "missing_1t", "missing_all"}) {
    const std::string iterations = at[std::strlen(at) - 1] == 't' ? "2" : "5";
    auto p = reporter.seconds.find(std::string("CorrMethodPool/pearson_") + at + "/iterations:" +
                                   iterations + "/real_time");
    auto b = reporter.seconds.find(std::string("CorrMethodPool/bicor_") + at + "/iterations:" +
                                   iterations + "/real_time");
    if (p == reporter.seconds.end() || b == reporter.seconds.end()) continue;
    const double r = b->second / p->second;
    const double target = at[0] == 'm' ? kMethodMissingTarget : kMethodCompleteTarget;
    std::printf("corr-method-speed: 12,625 x 128, bicor / pearson, %-12s %8.2fx  (target at most "
                "%gx) %s\n", at, r, target, r <= target ? "met" : "MISSED");
  }
  // the target is stated for 8 lanes; 16 lanes are shown beside it
  const double pairSamples = 12625.0 * 12624 / 2 * kSamples;
  for (unsigned w : {8u, 16u}) {
    auto t = reporter.seconds.find("CorrRate/w" + std::to_string(w) + "/iterations:3/real_time");
    if (t == reporter.seconds.end()) continue;
    const double rate = pairSamples / t->second;
    std::printf("corr-pair-samples-rate: 12,625 x 128, %2u lanes %8.1f G pair-samples/s",
                w, rate / 1e9);
    std::printf(" (target %g G", kPairSamplesTarget / 1e9);
    if (w == 8)
      std::printf(") %s\n", rate >= kPairSamplesTarget ? "met" : "MISSED");
    else
      std::printf(" at 8 lanes)\n");
  }
  benchmark::Shutdown();
  return 0;
}
