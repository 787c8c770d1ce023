// cescan-mpi: cescan over the processes of an MPI job, each with its own
// thread pool, on the shared MPI flow (app/mpi_job.h). What is its own:
// each rank sums the tallies of the rows it is given into tallies of its
// own; once every row is done rank 0 adds up every rank's, in integers, so
// that the summary and every file are cescan's for any rank count.
#include <cstdint>
#include <vector>

#include "mpi_job.h"
#include "scan_job.h"
#include "scan_settings.h"
#include "vantor_corr_pool.h"
#include "vantor_scan.h"
#include "vantor_table.h"

namespace vantor {
namespace {

// The scan of the rows a rank is given; nothing travels per row.
struct ScanRows : RowWork {
  const CorrRun& run;
  const ScanGrid& grid;
  ScanTallies& tallies;

  ScanRows(const CorrRun& r, const ScanGrid& g, ScanTallies& t) : run(r), grid(g), tallies(t) {}

  void Compute(CorrRowSource& source) override {
    ScanSink sink(grid, tallies);
    RunCorrPool(run, source, {&sink});
  }
};

// Rank 0's vector on every rank.
template <class T>
void ShareVector(std::vector<T>& values, MPI_Datatype type) {
  uint64_t count = values.size();
  MPI_Bcast(&count, 1, MPI_UINT64_T, 0, MPI_COMM_WORLD);
  values.resize(count);
  MPI_Bcast(values.data(), static_cast<int>(count), type, 0, MPI_COMM_WORLD);
}

struct CescanMpi : MpiJob {
  // Rank 0's threads, method and grid (the other ranks read no file and
  // write none, so they need no more).
  void Share(ProgramSettings& shared, const char* input) override {
    ScanSettings& settings = static_cast<ScanSettings&>(shared);
    ScanGrid& grid = settings.grid;
    int32_t numbers[4] = {settings.run.threads, static_cast<int32_t>(settings.corr.method),
                          static_cast<int32_t>(grid.network), static_cast<int32_t>(grid.breaks)};
    MPI_Bcast(numbers, 4, MPI_INT32_T, 0, MPI_COMM_WORLD);
    double reals[2] = {settings.corr.maxPOutliers, grid.rsquaredCut};
    MPI_Bcast(reals, 2, MPI_DOUBLE, 0, MPI_COMM_WORLD);
    ShareVector(grid.powers, MPI_INT);
    ShareVector(grid.thresholds, MPI_FLOAT);
    settings.run.threads = numbers[0];
    settings.corr.method = static_cast<CorrMethod>(numbers[1]);
    grid.network = static_cast<NetworkType>(numbers[2]);
    grid.breaks = static_cast<unsigned>(numbers[3]);
    settings.corr.maxPOutliers = reals[0];
    grid.rsquaredCut = reals[1];
    if (MpiRank() != 0) settings.run.infile = input;
  }

  bool Run(const ProgramSettings& shared, const GeneTable& table) override {
    const ScanSettings& settings = static_cast<const ScanSettings&>(shared);
    const UValue n = table.n();
    const CorrRun run = ScanRun(settings, table.genes(), n);
    ScanTallies tallies = ScanTallies::For(n, settings.grid);
    ScanRows work(run, settings.grid, tallies);
    ShareRows(work, n, RunThreads(settings.run));
    // integers, so that neither the ranks' order nor MPI's grouping matters
    SumAtRankZero(tallies.k.data(), tallies.k.size());
    SumAtRankZero(tallies.pairsOver.data(), tallies.pairsOver.size());
    MaxAtRankZero(tallies.largest.data(), tallies.largest.size());
    if (MpiRank() != 0) return true;
    return WriteScanResults(settings, SummarizeScan(tallies, settings.grid), n);
  }
};

}  // namespace
}  // namespace vantor

int main(int argc, char** argv) {
  vantor::CescanMpi job;
  return vantor::MpiProgramMain(argc, argv, "cescan-mpi", vantor::CescanProgram(), job);
}
