/*
 * Readies the memory a correlation run needs and computes its tiles. Take first replaces the genes
 * by their transformed values where the method asks for it, then builds the layout, the scratches
 * and the sink parts from that settled run, so it must return true before RunCorrTile is called.
 * RunCorrTile sends a tile's pairs to the worker's own parts, through the layout's kernels or pair
 * by pair.
 */
#include "vantor_corr_parts.h"

#include "vantor_bicor.h"
#include "vantor_ranks.h"

namespace vantor {

namespace {

// Each gene's values as the run's method correlates them (ranks or
// biweight deviations), on the run's threads, the genes' records pointing
// at them; false once the run is stopped.
bool MethodGenes(const CorrRun& run, std::vector<DValue>& values, std::vector<Gene>& genes) {
  uint64_t total = 0;
  for (uint64_t i = 0; i < run.n; ++i) total += run.genes[i].count;
  // Sized once, before any record points into it: a later resize could move the values.
  values.resize(total);
  const bool done =
      run.method == CorrMethod::kBicor
          ? BicorGenes(run.genes, run.n, run.maxPOutliers, values.data(), run.threads, run.stop)
          : RankGenes(run.genes, run.n, values.data(), run.threads, run.stop);
  if (!done) return false;
  genes.assign(run.genes, run.genes + run.n);
  // The offset grows by gene i's count before i advances: counts of 5 put the genes at 0, 5 and
  // 10.
  for (uint64_t i = 0, at = 0; i < run.n; at += genes[i].count, ++i)
    genes[i].values = values.data() + at;
  return !CorrStopped(run);
}

}  // namespace

bool CorrPoolMemory::Take(uint64_t workers, const CorrRun& asked, unsigned width,
                          const CorrSinks& sinks) {
  T = workers;
  run = asked;
  handles.reset(new pthread_t[T]);
  started.reset(new bool[T]());
  if (run.method != CorrMethod::kPearson) {
    if (!MethodGenes(run, methodValues_, methodGenes_)) return false;
    run.genes = methodGenes_.data();
  }
  // the biweight deviations are correlated about 0, not about their means
  if (width != 0) layout = NewCorrLayout(run.genes, run.n, width, run.method != CorrMethod::kBicor);
  // Set before ForWorker sees the run, so that the sinks get the width in use, 0 without a layout.
  run.width = layout != nullptr ? layout->W : 0;
  scratch.assign(T, nullptr);
  if (layout != nullptr)
    for (uint64_t i = 0; i < T; ++i) scratch[i] = NewCorrScratch(*layout);
  parts.resize(T);
  for (uint64_t i = 0; i < T; ++i)
    for (CorrSink* sink : sinks) parts[i].push_back(sink->ForWorker(run));
  return true;
}

CorrPoolMemory::~CorrPoolMemory() {
  for (CorrScratch* s : scratch) FreeCorrScratch(s);
  FreeCorrLayout(layout);
}

void CorrWorkerDone(const CorrPoolMemory& memory, uint64_t worker) {
  for (const auto& part : memory.parts[worker]) part->Done();
}

void RunCorrTile(const CorrPoolMemory& memory, uint64_t worker, uint64_t r0, uint64_t r1) {
  const std::vector<std::unique_ptr<CorrTileSink>>& parts = memory.parts[worker];
  for (const auto& part : parts) part->Start(r0, r1);
  auto perRun = [&parts](uint64_t i, uint64_t j0, uint64_t j1, const DValue* c) {
    for (const auto& part : parts) part->Pairs(i, j0, j1, c);
  };
  if (memory.layout != nullptr) {
    ForEachCorrTile(*memory.layout, memory.run.genes, r0, r1, *memory.scratch[worker], perRun);
  } else {
    const Gene* const genes = memory.run.genes;
    const uint64_t n = memory.run.n;
    const uint64_t kRun = 256;
    DValue (*const corr)(const Gene*, const Gene*) =
        memory.run.method == CorrMethod::kBicor ? UncentredCorr : PearsonCorr;
    DValue c[kRun];
    for (uint64_t i = r0; i < r1; ++i)
      for (uint64_t j0 = i + 1; j0 < n; j0 += kRun) {
        // Compares the distance left, so j0 + kRun cannot overflow; with n = 600, row 0 gives runs
        // 1-256, 257-512 and 513-599.
        const uint64_t j1 = n - j0 < kRun ? n : j0 + kRun;
        for (uint64_t j = j0; j < j1; ++j) c[j - j0] = corr(&genes[i], &genes[j]);
        perRun(i, j0, j1, static_cast<const DValue*>(c));
      }
  }
  // Not reached when a part throws, so a tile cut short is never finished.
  for (const auto& part : parts) part->Finish(r0, r1);
}

}  // namespace vantor
