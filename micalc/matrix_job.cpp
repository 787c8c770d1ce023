// Matrix rows go out in ascending order, so the file can follow them: file
// row r needs only matrix rows 0 .. min(r, n-2) (its lower cells come from
// the rows above it), and it is formatted as soon as those are done. Rows
// are formatted by any thread into a ring of units and written in order by
// worker 0 alone, a run of units per write; the ring bounds the formatted
// bytes held. Each task is taken and finished under one mutex; the work
// itself runs outside it, on cells or slots that no other thread touches
// until the task is marked finished. A .gz file gets a gzip member per
// unit, compressed by the thread that formats it into the slot's own
// buffer, so that compressing costs the writer nothing.
#include "matrix_job.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "cell_texts.h"
#include "micalc_options.h"
#include "output_file.h"
#include "result_matrix.h"
#include "vantor_libadvdata.h"
#include "vantor_memory.h"
#include "vantor_parallel.h"
#include "vantor_progress.h"

namespace vantor {

namespace {

UValue AtLeastOne(uint64_t v) { return v > 0 ? static_cast<UValue>(v) : 1; }

class MatrixJob {
 public:
  MatrixJob(const MIRowState* state, UValue n, CValue** MI, OutputFile& file,
            const MatrixWindow& window, bool gzip)
      : state_(state),
        n_(n),
        MI_(MI),
        file_(file),
        cells_(MatrixCellTexts()),
        rowBytes_(6 * static_cast<size_t>(n)),
        unitRows_(AtLeastOne(window.unitBytes / rowBytes_ < n ? window.unitBytes / rowBytes_ : n)),
        units_(static_cast<UValue>((static_cast<uint64_t>(n) + unitRows_ - 1) / unitRows_)),
        unitBytes_(unitRows_ * rowBytes_),
        slots_(window.windowBytes / unitBytes_ >= 2 ? window.windowBytes / unitBytes_ : 2),
        rows_(n - 1),
        totalPairs_(MIPairsDone(n, 0)),
        totalBytes_(static_cast<uint64_t>(rowBytes_) * n),
        rowDone_(rows_, 0),
        formatted_(units_, 0) {
    if (slots_ > units_) slots_ = units_;
    if (gzip) {
      // room for the largest member up front: a worker must not run out later
      packed_.resize(slots_);
      for (std::string& p : packed_) p.reserve(GzipMemberBound(unitBytes_));
    }
    ring_ = new char[slots_ * unitBytes_];
  }
  ~MatrixJob() { delete[] ring_; }
  MatrixJob(const MatrixJob&) = delete;
  MatrixJob& operator=(const MatrixJob&) = delete;

  // Worker 0 writes, and reports progress; every worker formats and computes.
  void operator()(uint32_t worker) {
    const bool writer = worker == 0;
    MIRowCache* cache = nullptr;  // on the first row: a helper left without rows costs nothing
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (stopped_ || (writer && written_ == units_)) break;
      if (writer) Report(lock);
      if (writer && WriteRun(lock)) continue;
      if (nextUnit_ < FormatLimit()) {
        const UValue u = nextUnit_++;
        if (nextUnit_ == units_) helperCv_.notify_all();  // the waiting helpers can leave
        lock.unlock();
        const bool packed = FormatUnit(u);
        lock.lock();
        if (!packed) {
          outOfMemory_ = true;
          Stop();
          break;
        }
        formatted_[u] = 1;
        if (u == written_ && writerWaiting_) writerCv_.notify_one();
        continue;
      }
      if (nextRow_ < rows_) {
        if (cache == nullptr) {
          lock.unlock();
          bool made = true;
          try {
            cache = NewMIRowCache(state_);
          } catch (const std::bad_alloc&) {
            made = false;
          }
          lock.lock();
          if (!made) {
            outOfMemory_ = true;  // thrown by the caller once every thread is back
            Stop();
            break;
          }
          continue;  // the rows may have run out meanwhile
        }
        const UValue i = nextRow_++;
        lock.unlock();
        CalcMIRow(state_, i, MI_, cache);
        lock.lock();
        RowDone(i);
        continue;
      }
      if (!writer && nextUnit_ == units_) break;  // nothing left to hand out
      if (writer) {
        writerWaiting_ = true;
        writerCv_.wait(lock);
        writerWaiting_ = false;
      } else {
        ++helpersWaiting_;
        helperCv_.wait(lock);
        --helpersWaiting_;
      }
    }
    lock.unlock();
    FreeMIRowCache(cache);
  }

  bool Stopped() const { return stopped_; }
  bool OutOfMemory() const { return outOfMemory_; }

 private:
  // Units below this may be formatted now: their rows are complete and
  // their slots written out.
  UValue FormatLimit() const {
    // a unit short of the last is complete once its last row r < n-1 is
    // done; the last one needs every row
    const UValue ready = frontier_ == rows_ ? units_ : frontier_ / unitRows_;
    uint64_t limit = static_cast<uint64_t>(written_) + slots_;
    if (limit > ready) limit = ready;
    return static_cast<UValue>(limit);
  }

  void Stop() {
    stopped_ = true;
    writerCv_.notify_all();
    helperCv_.notify_all();
  }

  // Wakes threads for `tasks` new formatting tasks.
  void Wake(UValue tasks) {
    if (tasks == 0) return;
    if (writerWaiting_) writerCv_.notify_one();
    for (UValue k = 0; k < tasks && k < helpersWaiting_; ++k) helperCv_.notify_one();
  }

  void RowDone(UValue i) {
    rowDone_[i] = 1;
    pairsDone_ += rows_ - i;
    const UValue before = FormatLimit();
    while (frontier_ < rows_ && rowDone_[frontier_]) ++frontier_;
    const UValue after = FormatLimit();
    Wake(after - before);
  }

  char* Slot(UValue u) const { return ring_ + static_cast<size_t>(u % slots_) * unitBytes_; }

  // False when zlib had no memory for the unit's member.
  bool FormatUnit(UValue u) {
    const uint64_t first = static_cast<uint64_t>(u) * unitRows_;
    const uint64_t end = first + unitRows_ < n_ ? first + unitRows_ : n_;
    char* out = Slot(u);
    for (uint64_t r = first; r < end; ++r, out += rowBytes_) FormatMatrixRow(cells_, MI_[r], n_, out);
    if (packed_.empty()) return true;
    std::string& packed = packed_[u % slots_];
    packed.clear();
    return AppendGzipMember(Slot(u), static_cast<size_t>(end - first) * rowBytes_, packed);
  }

  // Writes the formatted units from `written_` on, up to the ring's end;
  // false when the next unit is not formatted yet.
  bool WriteRun(std::unique_lock<std::mutex>& lock) {
    UValue run = 0;
    const UValue room = slots_ - written_ % slots_;
    while (run < room && written_ + run < nextUnit_ && formatted_[written_ + run]) ++run;
    if (run == 0) return false;
    const uint64_t firstRow = static_cast<uint64_t>(written_) * unitRows_;
    uint64_t endRow = static_cast<uint64_t>(written_ + run) * unitRows_;
    if (endRow > n_) endRow = n_;
    const size_t bytes = static_cast<size_t>(endRow - firstRow) * rowBytes_;
    const char* data = Slot(written_);
    const UValue first = written_;
    lock.unlock();
    if (packed_.empty()) {
      WriteOutput(file_, data, bytes);
    } else {
      for (UValue u = first; u < first + run; ++u) {
        const std::string& packed = packed_[u % slots_];
        WriteOutput(file_, packed.data(), packed.size());
      }
    }
    lock.lock();
    if (file_.failed) {
      Stop();  // nothing more can reach the file: stop computing as well
      return true;
    }
    const UValue before = FormatLimit();
    written_ += run;
    bytesWritten_ += bytes;
    Wake(FormatLimit() - before);
    return true;
  }

  // The progress of the phase that decides the end: the pairs while any
  // row is left, then the bytes.
  void Report(std::unique_lock<std::mutex>& lock) {
    const bool computing = pairsDone_ < totalPairs_;
    const uint64_t done = computing ? pairsDone_ : bytesWritten_;
    lock.unlock();
    if (computing)
      ReportProgress(PROGRESS_PAIRS, done, totalPairs_);
    else
      ReportProgress(PROGRESS_WRITING, done, totalBytes_);
    lock.lock();
  }

  const MIRowState* const state_;
  const UValue n_;
  CValue** const MI_;
  OutputFile& file_;  // written by worker 0 alone
  const CellTexts& cells_;
  const size_t rowBytes_;   // 6n
  const UValue unitRows_;   // file rows per unit
  const UValue units_;
  const size_t unitBytes_;
  UValue slots_;            // units in the ring
  const UValue rows_;       // matrix rows computed: 0 .. n-2
  const uint64_t totalPairs_;
  const uint64_t totalBytes_;
  char* ring_;
  std::vector<std::string> packed_;  // a slot's gzip member; empty for a plain file

  // guarded by mutex_
  std::mutex mutex_;
  std::condition_variable writerCv_;
  std::condition_variable helperCv_;
  bool writerWaiting_ = false;
  UValue helpersWaiting_ = 0;
  UValue nextRow_ = 0;      // matrix rows handed out
  UValue frontier_ = 0;     // rows 0 .. frontier_-1 are done
  std::vector<char> rowDone_;
  uint64_t pairsDone_ = 0;
  UValue nextUnit_ = 0;     // units handed out for formatting
  std::vector<char> formatted_;
  UValue written_ = 0;      // units written
  uint64_t bytesWritten_ = 0;
  bool stopped_ = false;    // a write failed, or memory ran out
  bool outOfMemory_ = false;
};

}  // namespace

bool ComputeAndWriteMIMatrix(const char* path, const Gene* gs, UValue n,
                             const DValue& threshold, UValue threads, CValue** MI,
                             const MatrixWindow& window) {
  OutputFile file;
  if (n == 0) {
    if (!OpenOutput(path, file)) return false;
    if (file.gzip) {
      // one empty member: an empty file is no gzip file
      std::string empty;
      if (!AppendGzipMember("", 0, empty)) throw std::bad_alloc();
      WriteOutput(file, empty.data(), empty.size());
    }
    return CloseOutput(file);
  }
  const UValue pool = PoolSize(threads, n - 1);
  // the last gene is never a row, so its diagonal keeps the 1 that a result
  // matrix starts with; the rows set the others
  MI[n - 1][n - 1] = 1;
  // everything that can fail before the file is opened, so that a table the
  // literal form aborts on, or memory that runs out, leaves the file alone
  std::unique_ptr<MIRowState, void (*)(MIRowState*)> state(NewMIRowState(gs, n, threshold, pool),
                                                           FreeMIRowState);
  MatrixJob job(state.get(), n, MI, file, window, GzipName(path));
  if (!OpenOutput(path, file)) return false;
  if (!file.gzip) ReserveOutput(file, 6 * static_cast<uint64_t>(n) * n);
  RunOnThreads(pool, job);
  if (job.Stopped()) {
    // a file cut short never takes the result name
    AbandonOutput(file);
    if (job.OutOfMemory()) throw std::bad_alloc();
    return false;
  }
  return CloseOutput(file);
}

bool MutualInformationJob(const RunSettings& settings, const Gene* genes, UValue n) {
  // a matrix that cannot fit must not page the machine to a halt first
  NeedMemory(static_cast<uint64_t>(n) * n + static_cast<uint64_t>(n) * sizeof(CValue*));
  // zero pages: the rows set the diagonal from their own threads
  CValue** matrix = NewZeroMatrix(n);
  bool written = false;
  try {
    written = ComputeAndWriteMIMatrix(settings.outfile, genes, n, settings.threshold,
                                      RunThreads(settings), matrix);
  } catch (const std::bad_alloc&) {
    FreeResultMatrix(matrix, n);
    throw;
  }
  FreeResultMatrix(matrix, n);
  if (!written) ReportWriteFailure(settings.outfile);
  return written;
}

Program MicalcProgram() {
  Program program;
  program.name = "micalc";
  program.title = "Mutual Information calculation program. Ver 1.0.0";
  program.mainSuffix = ".mi";
  program.table = micalcOptions;
  program.writesFiltered = false;
  program.job = MutualInformationJob;
  return program;
}

}  // namespace vantor
