// Times the steps of a run on a table file, each against its reference or
// its one-thread form, and prints the ratios with their targets (named as in
// bench/README.md):
//   step_times TABLE [GZIP_COPY]
// - load-literal, load-threads, load-gzip: LoadGenes on one thread against
//   the literal two-pass reader (5 x), all cores against one thread (3 x),
//   the gzip copy against the plain file (at most 1.5 x);
// - the correlation step at all cores (whole_run.sh divides the whole cecalc
//   run by it: cecalc-run-vs-step) and, for corr-pair-samples-rate, on one
//   AVX2 core in pair-samples per second (15 G), checked against the
//   all-core matrix.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "vantor_corr_layout.h"
#include "corr_pool.h"
#include "result_matrix.h"
#include "vantor_libdata.h"

using namespace vantor;

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The best of three, the machine being noisy.
template <class Step>
double Best(Step step) {
  double best = 1e30;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    step();
    const double s = Seconds(start);
    if (s < best) best = s;
  }
  return best;
}

double LoadTime(const char* path, UValue threads, bool literal, UValue& n) {
  return Best([&] {
    Gene* genes = nullptr;
    if (literal)
      LoadGenesLiteral(path, genes);
    else
      LoadGenes(path, genes, threads);
    n = genes == nullptr ? 0 : getGenesLength(genes);
    FreeGenes(genes);
  });
}

void Verdict(const char* what, double value, double target, bool atLeast) {
  const bool met = atLeast ? value >= target : value <= target;
  std::printf("%-58s %8.2f (target %s %.2f) %s\n", what, value, atLeast ? ">=" : "<=", target,
              met ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: step_times TABLE [GZIP_COPY]\n");
    return 2;
  }
  const UValue cores = static_cast<UValue>(sysconf(_SC_NPROCESSORS_ONLN));
  UValue n = 0;
  const double literal = LoadTime(argv[1], 1, true, n);
  const double one = LoadTime(argv[1], 1, false, n);
  const double all = LoadTime(argv[1], cores, false, n);
  std::printf("load %u genes: literal %.3f s, 1 thread %.3f s, %u threads %.3f s\n", n, literal,
              one, cores, all);
  Verdict("load-literal: literal / 1 thread", literal / one, 5, true);
  Verdict("load-threads: 1 thread / all cores", one / all, 3, true);
  if (argc > 2) {
    UValue gn = 0;
    const double gz = LoadTime(argv[2], cores, false, gn);
    std::printf("load gzip copy, %u threads: %.3f s\n", cores, gz);
    Verdict("load-gzip: gzip / plain, all cores", gz / all, 1.5, false);
    if (gn != n) std::printf("load-gzip MISSED: the gzip copy gave %u genes, the file %u\n", gn, n);
  }

  Gene* genes = nullptr;
  LoadGenes(argv[1], genes, cores);
  std::vector<CValue> count(n);
  std::vector<DValue> weight(n);
  // the literal row loop: PearsonCorr for every pair on one thread (width 0)
  const auto literalStart = std::chrono::steady_clock::now();
  {
    CorrRun run = CorrRun::For(genes, n, 1, 1, 0.95f);
    run.width = 0;
    CorrTallySink tallies(count.data(), weight.data());
    RunCorrPool(run, {&tallies});
  }
  const double literalStep = Seconds(literalStart);
  std::printf("correlation step, PearsonCorr per pair, 1 thread: %.3f s\n", literalStep);
  CValue** reference = NewResultMatrix(n);
  const double step = Best([&] {
    CalcCorrMatrixThreaded(cores, genes, count.data(), weight.data(), n, 1, 0.95f, reference);
  });
  const double pairSamples = 0.5 * n * (n - 1.0) * genes[0].count;
  std::printf("correlation step, %u threads: %.3f s (%.1f G pair-samples/s)\n", cores, step,
              pairSamples / step * 1e-9);
  if (!CorrWidthRuns(8)) {
    std::printf("corr-pair-samples-rate: this CPU runs no 8-lane kernel (AVX2 and FMA)\n");
    std::printf("step-seconds %.6f\n", step);
    std::printf("literal-seconds %.6f\n", literalStep);
    FreeResultMatrix(reference, n);
    FreeGenes(genes);
    return 0;
  }
  CValue** avx2 = NewResultMatrix(n);
  const auto start = std::chrono::steady_clock::now();
  {
    CorrRun run = CorrRun::For(genes, n, 1, 1, 0.95f);
    run.width = 8;
    CorrTallySink tallies(count.data(), weight.data());
    CorrMatrixSink cells(avx2, false);
    RunCorrPool(run, {&cells, &tallies});
  }
  const double single = Seconds(start);
  std::printf("correlation step, 1 thread, 8 lanes (AVX2): %.3f s\n", single);
  Verdict("corr-pair-samples-rate: 1 AVX2 core, G pair-samples/s", pairSamples / single * 1e-9,
          15, true);
  bool same = true;
  for (UValue i = 0; i < n && same; ++i) same = std::memcmp(reference[i], avx2[i], n) == 0;
  if (!same)
    std::printf("corr-pair-samples-rate MISSED: the 8-lane matrix differs from the all-core one\n");
  FreeResultMatrix(avx2, n);
  FreeResultMatrix(reference, n);
  FreeGenes(genes);
  // for whole_run.sh
  std::printf("step-seconds %.6f\n", step);
  std::printf("literal-seconds %.6f\n", literalStep);
  return same ? 0 : 1;
}
