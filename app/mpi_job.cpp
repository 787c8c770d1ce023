#include "mpi_job.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "interrupt.h"
#include "progress.h"
#include "vantor_corr_layout.h"
#include "vantor_progress.h"
#include "vantor_table.h"

namespace vantor {

namespace {

const int kTagRequest = 1;  // a rank's finished rows, and a request for more
const int kTagRows = 2;     // rank 0's answer: the first row and how many (0: no more)
const int kTagLast = 3;     // a rank's last finished rows

int rank = 0, ranks = 1;
const char* programName = "";  // the MPI program's own name
const char* inputPath = "";    // rank 0's input path, for the out-of-memory line

// The job cannot go on without this rank, and the others wait on it: only
// the whole job can end.
[[noreturn]] void AbortOutOfMemory() {
  EndProgress();
  PrintOutOfMemory(inputPath);
  std::fflush(stdout);
  MPI_Abort(MPI_COMM_WORLD, kExitFailure);
  std::abort();  // MPI_Abort does not return
}

void SendBytes(const std::vector<char>& data, int tag) {
  MPI_Send(data.data(), static_cast<int>(data.size()), MPI_CHAR, 0, tag, MPI_COMM_WORLD);
}

struct RemoteRows : BatchRows {
  explicit RemoteRows(RowWork& work) : BatchRows(work) {}
  void Ask(std::vector<char>& finished, uint64_t& first, uint64_t& count) override {
    SendBytes(finished, kTagRequest);
    finished.clear();
    uint64_t answer[2];
    MPI_Recv(answer, 2, MPI_UINT64_T, 0, kTagRows, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    first = answer[0];
    count = answer[1];
  }
};

struct LocalPool {
  RowWork* work;
  RowHandout* handout;
  std::atomic<bool> over{false};
  bool outOfMemory = false;

  static void* Run(void* arg) {
    LocalPool& p = *static_cast<LocalPool*>(arg);
    try {
      HandoutRows source(p.handout);
      p.work->Compute(source);
    } catch (const std::bad_alloc&) {
      p.outOfMemory = true;
    }
    p.over.store(true, std::memory_order_release);
    return nullptr;
  }
};

// Rank 0: its own pool on a thread of its own, while this thread answers
// the other ranks (the only thread here that calls MPI). False when a
// message did not unpack.
bool ServeRows(RowWork& work, uint64_t n, UValue poolThreads) {
  RowHandout handout(n);
  LocalPool pool;
  pool.work = &work;
  pool.handout = &handout;
  pthread_t thread;
  const bool threaded = pthread_create(&thread, nullptr, LocalPool::Run, &pool) == 0;
  if (!threaded) LocalPool::Run(&pool);

  // every rank runs rank 0's thread count (its pool keeps computing the
  // tiles it holds while its dispatcher asks for more)
  const uint64_t threads = std::max<uint64_t>(1, std::min<uint64_t>(64, poolThreads));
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
      // pairs of the rows handed out: rows 0 .. next-1
      const uint64_t left = n - handout.HandedOut();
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
      intact = work.Unpack(message.data(), static_cast<uint64_t>(size)) && intact;
    } catch (const std::bad_alloc&) {
      // this rank's own pool still runs on this frame: the job ends here
      AbortOutOfMemory();
    }
    if (status.MPI_TAG == kTagLast) {
      --remaining;
      continue;
    }
    uint64_t answer[2];
    answer[1] = handout.TakeForRank(threads, static_cast<uint64_t>(ranks), most, answer[0]);
    MPI_Send(answer, 2, MPI_UINT64_T, status.MPI_SOURCE, kTagRows, MPI_COMM_WORLD);
  }
  if (threaded) pthread_join(thread, nullptr);
  if (pool.outOfMemory) throw std::bad_alloc();
  return intact;
}

// Statuses that every rank agrees on after the load (the worst wins).
enum LoadStatus { LOADED = 0, LOAD_FAILED = 1, NO_MEMORY = 2 };

// The table read by rank 0, its bytes broadcast and parsed on every rank;
// the status that all ranks agree on. Rank 0 tells why a load failed (its
// message is the caller's) or which values of a loaded table are odd.
LoadStatus LoadEverywhere(const ProgramSettings& settings, GeneTable& table) {
  InputBytes bytes;
  uint64_t fileSize = 0;
  LoadReport report;
  int read = 0;  // 1: read, 0: a damaged gzip file, -1: out of memory
  if (rank == 0) {
    try {
      const UValue threads = settings.LoadThreads();
      read = ReadInput(settings.Input(), bytes, fileSize, threads, report.failure) ? 1 : 0;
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
      LoadGenesFromInput(bytes, fileSize, genes, settings.LoadThreads(), report);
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
    PrintDiagnostic("%s", LoadFailureText(report.failure, settings.Input()).c_str());
  } else if (status == LOADED) {
    const std::vector<std::string> notes = OddValuesTexts(report);
    for (const std::string& note : notes) PrintDiagnostic("%s", note.c_str());
    if (!notes.empty()) StartProgress();  // a diagnostic ends the progress line
  }
  return status;
}

// The job once rank 0's settings are every rank's: the exit status.
int RunLoaded(const ProgramSettings& settings, MpiJob& job) {
  const bool speaks = rank == 0;
  if (speaks) StartProgress();
  if (!FromRankZero(!speaks || AcceptInputNames(settings))) return kExitFailure;
  ResultLocks locks;  // rank 0's, which alone writes the results
  if (!FromRankZero(!speaks || LockResults(settings, locks))) return kExitFailure;
  GeneTable table;
  int status = Agree(LoadEverywhere(settings, table));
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
    try {
      const bool written = job.Run(settings, table);
      if (speaks) EndProgress();
      if (!written) exitStatus = kExitFailure;
    } catch (const std::bad_alloc&) {
      AbortOutOfMemory();
    }
    exitStatus = FromRankZero(exitStatus);
  }
  locks.Release();
  return exitStatus;
}

int Run(int argc, char** argv, const Program& program, MpiJob& job) {
  const InterruptHandlers interrupts(rank == 0);  // rank 0 alone writes the result files
  const HeldOptions options(program);
  const bool speaks = rank == 0;
  // the version line names this program; all else speaks as `program` does
  if (FromRankZero(AsksVersion(argc, argv, program.table))) {
    if (speaks) PrintVersion(programName, program.title);
    return 0;
  }
  // rank 0's command line is the run's, whatever the others were given: it
  // alone decides and prints, and the others follow its settings
  if (!FromRankZero(ParseCommandLine(argc, argv, program, speaks))) return 0;
  const std::unique_ptr<ProgramSettings> settings = program.newSettings();
  if (!FromRankZero(speaks && TakeSettings(program, *settings, speaks))) return kExitFailure;
  std::string input = speaks ? settings->Input() : "";  // held here by the other ranks
  FromRankZero(input);
  inputPath = input.c_str();
  job.Share(*settings, inputPath);
  const int status = RunLoaded(*settings, job);
  inputPath = "";
  return status;
}

void AddWide(void* in, void* inout, int* length, MPI_Datatype*) {
  // MPI's buffers need not be aligned for the type
  const char* from = static_cast<const char*>(in);
  char* to = static_cast<char*>(inout);
  for (int x = 0; x < *length; ++x) {
    unsigned __int128 a, b;
    std::memcpy(&a, from + x * sizeof a, sizeof a);
    std::memcpy(&b, to + x * sizeof b, sizeof b);
    b += a;
    std::memcpy(to + x * sizeof b, &b, sizeof b);
  }
}

void ReduceAtRankZero(void* values, uint64_t count, uint64_t piece, size_t size,
                      MPI_Datatype type, MPI_Op op) {
  char* bytes = static_cast<char*>(values);
  piece = std::max<uint64_t>(1, std::min<uint64_t>(piece, INT32_MAX));
  for (uint64_t at = 0; at < count; at += piece) {
    const int length = static_cast<int>(std::min(piece, count - at));
    if (rank == 0)
      MPI_Reduce(MPI_IN_PLACE, bytes + at * size, length, type, op, 0, MPI_COMM_WORLD);
    else
      MPI_Reduce(bytes + at * size, nullptr, length, type, op, 0, MPI_COMM_WORLD);
  }
}

}  // namespace

int MpiRank() { return rank; }
int MpiRanks() { return ranks; }

void TakeMpiRank() {
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &ranks);
}

int Agree(int status) {
  int worst = status;
  MPI_Allreduce(&status, &worst, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  return worst;
}

int FromRankZero(int flag) {
  MPI_Bcast(&flag, 1, MPI_INT, 0, MPI_COMM_WORLD);
  return flag;
}

void FromRankZero(std::string& text) {
  uint64_t length = text.size();
  MPI_Bcast(&length, 1, MPI_UINT64_T, 0, MPI_COMM_WORLD);
  text.resize(length);
  MPI_Bcast(&text[0], static_cast<int>(length), MPI_CHAR, 0, MPI_COMM_WORLD);
}

bool ShareBytes(InputBytes& bytes, uint64_t piece) {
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
  for (uint64_t at = 0; at < size; at += piece)
    MPI_Bcast(bytes.data() + at, static_cast<int>(std::min(piece, size - at)), MPI_CHAR, 0,
              MPI_COMM_WORLD);
  return true;
}

void SumAtRankZero(unsigned __int128* values, uint64_t count, uint64_t piece) {
  MPI_Datatype wide;
  MPI_Type_contiguous(2, MPI_UINT64_T, &wide);
  MPI_Type_commit(&wide);
  MPI_Op add;
  MPI_Op_create(AddWide, 1, &add);
  ReduceAtRankZero(values, count, piece, sizeof *values, wide, add);
  MPI_Op_free(&add);
  MPI_Type_free(&wide);
}

void SumAtRankZero(uint64_t* values, uint64_t count, uint64_t piece) {
  ReduceAtRankZero(values, count, piece, sizeof *values, MPI_UINT64_T, MPI_SUM);
}

void MaxAtRankZero(float* values, uint64_t count, uint64_t piece) {
  ReduceAtRankZero(values, count, piece, sizeof *values, MPI_FLOAT, MPI_MAX);
}

void ShareRows(RowWork& work, uint64_t n, UValue threads) {
  if (rank != 0) {
    RemoteRows source(work);
    work.Compute(source);
    SendBytes(source.finished(), kTagLast);
    return;
  }
  if (!ServeRows(work, n, threads)) {
    // rows that do not unpack: the run cannot be trusted
    std::fprintf(stderr, "%s: a rank sent damaged rows\n", programName);
    MPI_Abort(MPI_COMM_WORLD, kExitFailure);
  }
}

int MpiProgramMain(int argc, char** argv, const char* name, const Program& program, MpiJob& job) {
  int provided = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
  TakeMpiRank();
  programName = name;
  const int status = Run(argc, argv, program, job);
  std::fflush(stdout);
  MPI_Finalize();
  return status;
}

}  // namespace vantor
