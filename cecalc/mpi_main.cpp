// cecalc-mpi: cecalc over the processes of an MPI job, each with its own
// thread pool, on the steps of the shared flow (app/driver.h). What is its
// own: rank 0 reads the table and broadcasts its bytes, hands rows out on
// demand, several tiles of rows per message, and gathers the links of every
// row; it alone prints and writes the files, as cecalc does.
//
// Failures: a load failure, a refused or failing result path end every rank
// with cecalc's message (from rank 0) and status. A rank that dies or runs
// out of memory while rows are out ends the whole job through MPI with a
// non-zero status; the result files are only created once every row is in,
// so no such run leaves a link list behind.
#include <mpi.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "coexpression_job.h"
#include "vantor_corr_layout.h"
#include "vantor_corr_pool.h"
#include "interrupt.h"
#include "progress.h"
#include "row_messages.h"
#include "vantor_input.h"
#include "vantor_progress.h"
#include "vantor_table.h"

namespace vantor {
namespace {

const int kTagRequest = 1;  // a rank's finished rows, and a request for more
const int kTagRows = 2;     // rank 0's answer: the first row and how many (0: no more)
const int kTagLast = 3;     // a rank's last finished rows

int rank = 0, ranks = 1;

// The worst status over all ranks.
int Agree(int status) {
  int worst = status;
  MPI_Allreduce(&status, &worst, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  return worst;
}

// Rank 0's value of `flag` on every rank.
int FromRankZero(int flag) {
  MPI_Bcast(&flag, 1, MPI_INT, 0, MPI_COMM_WORLD);
  return flag;
}

// Rank 0's file bytes on every rank, in pieces below MPI's count limit;
// false on every rank when one of them has no room for them.
bool ShareBytes(InputBytes& bytes) {
  uint64_t size = bytes.size();
  MPI_Bcast(&size, 1, MPI_UINT64_T, 0, MPI_COMM_WORLD);
  int lacking = 0;
  if (rank != 0) {
    try {
      bytes.Reserve(size);
      bytes.Resize(size);
    } catch (const std::bad_alloc&) {
      lacking = 1;
    }
  }
  if (Agree(lacking)) return false;
  const uint64_t kPiece = uint64_t(1) << 30;
  for (uint64_t at = 0; at < size; at += kPiece)
    MPI_Bcast(bytes.data() + at, static_cast<int>(std::min(kPiece, size - at)), MPI_CHAR, 0,
              MPI_COMM_WORLD);
  return true;
}

void SendBytes(const std::vector<char>& data, int tag) {
  MPI_Send(data.data(), static_cast<int>(data.size()), MPI_CHAR, 0, tag, MPI_COMM_WORLD);
}

// Rows of a rank other than 0: asked of rank 0 a batch of consecutive rows
// at a time, handed to this rank's pool as tiles; each finished row travels
// back with the next request.
struct RemoteRows : CorrRowSource {
  RowLinks* rows;
  uint64_t n;
  uint64_t next = 0, end = 0;  // the batch's rows not yet handed out
  std::vector<char> finished;
  bool exhausted = false;

  RemoteRows(RowLinks* r, uint64_t genes) : rows(r), n(genes) {}

  bool Next(uint64_t& row) override {
    uint64_t count;
    return NextTile(row, count, 1);
  }

  bool NextTile(uint64_t& first, uint64_t& count, uint64_t wanted) override {
    if (next == end && !exhausted) {
      SendBytes(finished, kTagRequest);
      finished.clear();
      uint64_t answer[2];
      MPI_Recv(answer, 2, MPI_UINT64_T, 0, kTagRows, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      next = answer[0];
      end = answer[0] + answer[1];
      exhausted = answer[1] == 0;
    }
    if (next == end) return false;
    first = next;
    count = std::min(std::max<uint64_t>(wanted, 1), end - next);
    next += count;
    return true;
  }

  void Finished(uint64_t row) override {
    PackRowLinks(rows[row], row, n, finished);
    FreeRowLink(rows[row]);
  }
};

// The rows still to hand out, shared by rank 0's own pool and its server.
struct SharedRows {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  uint64_t next = 0;
  uint64_t n = 0;

  uint64_t Take(uint64_t want, uint64_t& first) {
    pthread_mutex_lock(&mutex);
    first = next;
    const uint64_t got = std::min(want, n - next);
    next += got;
    pthread_mutex_unlock(&mutex);
    return got;
  }

  // The rows of one answer to a rank of `threads` threads, in a job of
  // `ranks` ranks: a few tiles per thread, so that the round trips stay few,
  // but at most about 1/(4 ranks) of the pairs left, so that every rank is
  // busy until the end.
  uint64_t Take(uint64_t threads, uint64_t ranks, uint64_t most, uint64_t& first) {
    pthread_mutex_lock(&mutex);
    const uint64_t at = next;
    pthread_mutex_unlock(&mutex);
    const uint64_t tile = CorrTileHeight(n, at, threads * ranks, most);
    const uint64_t share = CorrTileHeight(n, at, ranks, n);
    uint64_t want = std::min(4 * threads * tile, std::max(share, tile));
    // the rows' links come back in one message, whose size MPI counts in an
    // int: at most 9 bits a pair, so 2^29 pairs stay far below 2^31 bytes
    const uint64_t kMostPairs = uint64_t(1) << 29;
    const uint64_t rowPairs = at + 1 < n ? n - 1 - at : 1;
    want = std::max<uint64_t>(1, std::min(want, kMostPairs / rowPairs));
    return Take(want, first);
  }
};

struct LocalRows : CorrRowSource {
  SharedRows* shared;
  explicit LocalRows(SharedRows* s) : shared(s) {}
  bool Next(uint64_t& row) override { return shared->Take(1, row) == 1; }
  bool NextTile(uint64_t& first, uint64_t& count, uint64_t wanted) override {
    count = shared->Take(std::max<uint64_t>(wanted, 1), first);
    return count > 0;
  }
};

// The pool of a rank over the rows of `source`, the links into `rows`.
void ComputeLinks(const CecalcSettings& settings, const Gene* genes, uint64_t n, RowLinks* rows,
                  CorrRowSource& source) {
  CorrLinksSink links(rows);
  RunCorrPool(CoexpressionRun(settings.run, settings.corr, genes, static_cast<UValue>(n)), source,
              {&links});
}

struct LocalPool {
  const CecalcSettings* settings;
  const Gene* genes;
  uint64_t n;
  RowLinks* rows;
  SharedRows* shared;
  std::atomic<bool> over{false};
  bool outOfMemory = false;

  static void* Run(void* arg) {
    LocalPool& p = *static_cast<LocalPool*>(arg);
    try {
      LocalRows source(p.shared);
      ComputeLinks(*p.settings, p.genes, p.n, p.rows, source);
    } catch (const std::bad_alloc&) {
      p.outOfMemory = true;
    }
    p.over.store(true, std::memory_order_release);
    return nullptr;
  }
};

// Rank 0: its own pool on a thread of its own, while this thread answers
// the other ranks (the only thread here that calls MPI).
bool ServeRows(const CecalcSettings& settings, const Gene* genes, uint64_t n, RowLinks* rows) {
  SharedRows shared;
  shared.n = n;
  LocalPool pool;
  pool.settings = &settings;
  pool.genes = genes;
  pool.n = n;
  pool.rows = rows;
  pool.shared = &shared;
  pthread_t thread;
  const bool threaded = pthread_create(&thread, nullptr, LocalPool::Run, &pool) == 0;
  if (!threaded) LocalPool::Run(&pool);

  // every rank runs rank 0's thread count (its pool keeps computing the
  // tiles it holds while its dispatcher asks for more)
  const uint64_t threads = std::max<uint64_t>(1, std::min<uint64_t>(64, RunThreads(settings.run)));
  const uint64_t most = CorrTileRowsMost(BestCorrWidth());
  const uint64_t totalPairs = n * (n - 1) / 2;
  int remaining = ranks - 1;
  std::vector<char> message;
  bool intact = true;
  while (remaining > 0 || !pool.over.load(std::memory_order_acquire)) {
    int arrived = 0;
    MPI_Status status;
    MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &arrived, &status);
    if (!arrived) {
      pthread_mutex_lock(&shared.mutex);
      const uint64_t next = shared.next;
      pthread_mutex_unlock(&shared.mutex);
      // pairs of the rows handed out: rows 0 .. next-1
      const uint64_t left = n - next;
      ReportProgress(totalPairs - left * (left - 1) / 2, totalPairs);
      usleep(50);
      continue;
    }
    int size = 0;
    MPI_Get_count(&status, MPI_CHAR, &size);
    try {
      message.resize(size > 0 ? size : 1);
      MPI_Recv(message.data(), size, MPI_CHAR, status.MPI_SOURCE, status.MPI_TAG,
               MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      intact = UnpackRowLinks(message.data(), static_cast<uint64_t>(size), n, rows) && intact;
    } catch (const std::bad_alloc&) {
      // this rank's own pool still runs on this frame: the job ends here
      EndProgress();
      PrintOutOfMemory(settings.Input());
      std::fflush(stdout);
      MPI_Abort(MPI_COMM_WORLD, kExitFailure);
    }
    if (status.MPI_TAG == kTagLast) {
      --remaining;
      continue;
    }
    uint64_t answer[2];
    answer[1] = shared.Take(threads, static_cast<uint64_t>(ranks), most, answer[0]);
    MPI_Send(answer, 2, MPI_UINT64_T, status.MPI_SOURCE, kTagRows, MPI_COMM_WORLD);
  }
  if (threaded) pthread_join(thread, nullptr);
  if (pool.outOfMemory) throw std::bad_alloc();
  return intact;
}

// A rank other than 0: computes the rows it is given and sends their links.
void ComputeRows(const CecalcSettings& settings, const Gene* genes, uint64_t n) {
  RowLinksOwner rows(n);
  RemoteRows source(rows.rows, n);
  ComputeLinks(settings, genes, n, rows.rows, source);
  SendBytes(source.finished, kTagLast);
}

// Statuses that every rank agrees on after the load (the worst wins).
enum LoadStatus { LOADED = 0, LOAD_FAILED = 1, NO_MEMORY = 2 };

// The table read by rank 0, its bytes broadcast and parsed on every rank;
// the status that all ranks agree on. Rank 0 tells why a load failed (its
// message is the caller's) or which values of a loaded table are odd.
LoadStatus LoadEverywhere(const RunSettings& settings, GeneTable& table) {
  InputBytes bytes;
  uint64_t fileSize = 0;
  LoadReport report;
  int read = 0;  // 1: read, 0: a damaged gzip file, -1: out of memory
  if (rank == 0) {
    try {
      read = ReadInput(settings.infile, bytes, fileSize, 1, report.failure) ? 1 : 0;
    } catch (const std::bad_alloc&) {
      read = -1;
    }
  }
  read = FromRankZero(read);
  MPI_Bcast(&fileSize, 1, MPI_UINT64_T, 0, MPI_COMM_WORLD);
  if (read == 1 && !ShareBytes(bytes)) read = -1;
  if (read == 1) {
    try {
      Gene* genes = nullptr;
      LoadGenesFromInput(bytes, fileSize, genes, ReaderThreads(settings), report);
      table = GeneTable(genes);
    } catch (const std::bad_alloc&) {
      read = -1;
    }
  }
  // agreed here already, so that rank 0 speaks of the outcome every rank sees
  const int outcome = read == -1 ? NO_MEMORY : table.empty() ? LOAD_FAILED : LOADED;
  const LoadStatus status = static_cast<LoadStatus>(Agree(outcome));
  if (rank != 0) return status;
  if (status == LOAD_FAILED) {
    PrintDiagnostic("%s", LoadFailureText(report.failure, settings.infile).c_str());
  } else if (status == LOADED) {
    const std::vector<std::string> notes = OddValuesTexts(report);
    for (const std::string& note : notes) PrintDiagnostic("%s", note.c_str());
    if (!notes.empty()) StartProgress();  // a diagnostic ends the progress line
  }
  return status;
}

// Rank 0's settings on every rank: its threads, power, threshold, method and
// input path (the other ranks read no file and write none, so they need no
// more).
void ShareSettings(CecalcSettings& all, std::string& infile) {
  RunSettings& settings = all.run;
  int32_t numbers[3] = {settings.threads, settings.power, static_cast<int32_t>(all.corr.method)};
  MPI_Bcast(numbers, 3, MPI_INT32_T, 0, MPI_COMM_WORLD);
  MPI_Bcast(&settings.threshold, 1, MPI_FLOAT, 0, MPI_COMM_WORLD);
  MPI_Bcast(&all.corr.maxPOutliers, 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  all.corr.method = static_cast<CorrMethod>(numbers[2]);
  uint64_t length = rank == 0 ? std::strlen(settings.infile) : 0;
  MPI_Bcast(&length, 1, MPI_UINT64_T, 0, MPI_COMM_WORLD);
  infile.assign(rank == 0 ? settings.infile : "", rank == 0 ? length : 0);
  infile.resize(length);
  MPI_Bcast(&infile[0], static_cast<int>(length), MPI_CHAR, 0, MPI_COMM_WORLD);
  settings.threads = numbers[0];
  settings.power = numbers[1];
  if (rank != 0) settings.infile = infile.c_str();
}

int Run(int argc, char** argv) {
  const InterruptHandlers interrupts(rank == 0);  // rank 0 alone writes the result files
  const Program program = CecalcProgram();
  const HeldOptions options(program);
  const bool speaks = rank == 0;
  // the version line names this program; all else speaks as cecalc does
  if (FromRankZero(AsksVersion(argc, argv, program.table))) {
    if (speaks) PrintVersion("cecalc-mpi", program.title);
    return 0;
  }
  // rank 0's command line is the run's, whatever the others were given: it
  // alone decides and prints, and the others follow its settings
  if (!FromRankZero(ParseCommandLine(argc, argv, program, speaks))) return 0;
  CecalcSettings settings;
  if (!FromRankZero(speaks && TakeSettings(program, settings, speaks))) return kExitFailure;
  std::string infile;  // rank 0's path, held here by the other ranks
  ShareSettings(settings, infile);
  if (speaks) StartProgress();

  if (!FromRankZero(!speaks || AcceptInputNames(settings))) return kExitFailure;
  ResultLocks locks;  // rank 0's, which alone writes the results
  if (!FromRankZero(!speaks || LockResults(settings, locks))) return kExitFailure;
  GeneTable table;
  int status = Agree(LoadEverywhere(settings.run, table));
  if (status == LOADED) {
    // the paths are rank 0's to judge: the ranks may not share a file system
    if (FromRankZero(speaks && !AcceptOutputs(settings))) status = LOAD_FAILED;
  } else if (speaks) {
    EndProgress();
    if (status == NO_MEMORY)
      PrintOutOfMemory(settings.Input());
    else
      PrintLoadFailure(settings.Input());
  }

  int exitStatus = status == LOADED ? 0 : kExitFailure;
  if (status == LOADED) {
    const RunSettings& run = settings.run;
    const UValue n = table.n();
    try {
      if (rank == 0) {
        RowLinksOwner links(n);
        RowLinks* rows = links.rows;
        if (!ServeRows(settings, table.genes(), n, rows)) {
          // rows that do not unpack: the run cannot be trusted
          std::fprintf(stderr, "cecalc-mpi: a rank sent damaged rows\n");
          MPI_Abort(MPI_COMM_WORLD, kExitFailure);
        }
        const bool written = WriteCoexpressionResults(run, table.genes(), n, rows);
        EndProgress();
        if (!written) exitStatus = kExitFailure;
      } else {
        ComputeRows(settings, table.genes(), n);
      }
    } catch (const std::bad_alloc&) {
      // the other ranks wait on this one: only the whole job can end
      EndProgress();
      PrintOutOfMemory(settings.Input());
      std::fflush(stdout);
      MPI_Abort(MPI_COMM_WORLD, kExitFailure);
    }
    exitStatus = FromRankZero(exitStatus);
  }
  locks.Release();
  return exitStatus;
}

}  // namespace
}  // namespace vantor

int main(int argc, char** argv) {
  int provided = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
  MPI_Comm_rank(MPI_COMM_WORLD, &vantor::rank);
  MPI_Comm_size(MPI_COMM_WORLD, &vantor::ranks);
  const int status = vantor::Run(argc, argv);
  std::fflush(stdout);
  MPI_Finalize();
  return status;
}
