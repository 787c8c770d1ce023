// Fast paths against their literal forms, on generated tables, and the
// targets they are held to (named as in bench/README.md). Each pair of
// benchmarks runs on the same input; the correlation and MI results are
// checked against the literal ones (or a sample of rows of them) after
// timing, and the ratios are printed against their targets at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "corr_layout.h"
#include "corr_pool.h"
#include "support/gene_table.h"
#include "vantor_libadvdata.h"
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
  AllCorrRows rows(n);
  RunCorrPool(CorrRun{genes, n, threads, 1, 0.95f, width}, rows, CorrOutputs{count, weight, m});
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

// corr-pair-samples-rate: pairs x samples per second on one thread.
const double kPairSamplesTarget = 15e9;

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
  if (width == 16 && !__builtin_cpu_supports("avx512f")) {
    state.SkipWithError("no AVX-512 on this CPU");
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
// mi-matrix: CalcMIMatrixFast against CalcMIMatrixLiteral, 4,000 x 128, 5% missing
BENCHMARK_CAPTURE(MI, literal, 4000, false)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MI, fast, 4000, true)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
// matrix-writer: 5,000 x 5,000 cells; filtered-writer (no target): 20,000 genes, one link
BENCHMARK_CAPTURE(Matrix, literal, 5000, false)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Matrix, fast, 5000, true)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Filtered, one_link, 20000)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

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
  ratio("matrix-writer: 5,000 x 5,000", "Matrix/literal/iterations:2/real_time",
        "Matrix/fast/iterations:5", 10);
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
