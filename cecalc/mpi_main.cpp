// cecalc-mpi: cecalc over the processes of an MPI job, each with its own
// thread pool, on the shared MPI flow (app/mpi_job.h). What is its own: the
// links of every row, which travel back to rank 0 with each rank's next
// request for rows (row_messages.h); rank 0 writes both files from them, as
// cecalc does.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "coexpression_job.h"
#include "mpi_job.h"
#include "row_messages.h"
#include "vantor_corr_pool.h"
#include "vantor_table.h"

namespace vantor {
namespace {

// A rank's links of the rows it computes: rank 0's all the run's, another
// rank's only until they are packed for rank 0.
struct LinkRows : RowWork {
  const CecalcSettings& settings;
  const Gene* genes;
  uint64_t n;
  RowLinks* rows;

  LinkRows(const CecalcSettings& s, const Gene* g, uint64_t genes_, RowLinks* r)
      : settings(s), genes(g), n(genes_), rows(r) {}

  void Compute(CorrRowSource& source) override {
    CorrLinksSink links(rows);
    RunCorrPool(CoexpressionRun(settings.run, settings.corr, genes, static_cast<UValue>(n)),
                source, {&links});
  }
  void Pack(uint64_t row, std::vector<char>& out) override {
    PackRowLinks(rows[row], row, n, out);
    FreeRowLink(rows[row]);
  }
  bool Unpack(const char* data, uint64_t size) override {
    return UnpackRowLinks(data, size, n, rows);
  }
};

struct CecalcMpi : MpiJob {
  // Rank 0's threads, power, threshold and method (the other ranks read no
  // file and write none, so they need no more).
  void Share(ProgramSettings& shared, const char* input) override {
    CecalcSettings& all = static_cast<CecalcSettings&>(shared);
    RunSettings& settings = all.run;
    int32_t numbers[3] = {settings.threads, settings.power, static_cast<int32_t>(all.corr.method)};
    MPI_Bcast(numbers, 3, MPI_INT32_T, 0, MPI_COMM_WORLD);
    MPI_Bcast(&settings.threshold, 1, MPI_FLOAT, 0, MPI_COMM_WORLD);
    MPI_Bcast(&all.corr.maxPOutliers, 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
    all.corr.method = static_cast<CorrMethod>(numbers[2]);
    settings.threads = numbers[0];
    settings.power = numbers[1];
    if (MpiRank() != 0) settings.infile = input;
  }

  bool Run(const ProgramSettings& shared, const GeneTable& table) override {
    const CecalcSettings& settings = static_cast<const CecalcSettings&>(shared);
    const UValue n = table.n();
    RowLinksOwner links(n);
    LinkRows work(settings, table.genes(), n, links.rows);
    ShareRows(work, n, RunThreads(settings.run));
    return MpiRank() != 0 || WriteCoexpressionResults(settings.run, table.genes(), n, links.rows);
  }
};

}  // namespace
}  // namespace vantor

int main(int argc, char** argv) {
  vantor::CecalcMpi job;
  return vantor::MpiProgramMain(argc, argv, "cecalc-mpi", vantor::CecalcProgram(), job);
}
