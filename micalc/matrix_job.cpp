// Matrix rows go out in ascending order, so the file can follow them: file
// row r needs only matrix rows 0 .. min(r, n-2) (its lower cells come from
// the rows above it), and it is formatted as soon as those are done. Rows
// are formatted by any thread into a ring of units; the ring bounds the
// formatted bytes held. Every line has 6n bytes, so a unit's place in the
// file is known: a plain file under its temporary name is written by the
// thread that formatted the unit, at its offset, as soon as it is
// formatted, so that no unit waits for one thread that may be busy or
// descheduled, and each is copied while it is still in its thread's cache.
// Any other output (a .gz name, a FIFO, a device, standard output, a file
// written in place) is written in order by worker 0 alone, a run of units
// per write. Each task is taken and finished under one mutex; the work
// itself runs outside it, on cells or slots that no other thread touches
// until the task is marked finished. A .gz file gets a gzip member per
// unit, compressed by the thread that formats it into the slot's own
// buffer, so that compressing costs the writer nothing.
//
// Without a matrix (WriteMIFile) a computed row waits in a ring of pending
// rows until its file row is formatted, and rows are handed out only while
// their pending slot is free, so the pending rows stay a window behind the
// formatting; the cells it mirrors go at once to the later file rows that
// need them (MirroredCells), which release them as they are formatted.
#include "matrix_job.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "cell_texts.h"
#include "micalc_options.h"
#include "mirrored_cells.h"
#include "output_file.h"
#include "progress.h"
#include "result_space.h"
#include "vantor_libadvdata.h"
#include "vantor_memory.h"
#include "vantor_parallel.h"
#include "vantor_progress.h"
#include "vantor_text.h"

namespace vantor {

namespace {

UValue AtLeastOne(uint64_t v) { return v > 0 ? static_cast<UValue>(v) : 1; }

// Threads writing at offsets at once: the file system copies one write to a
// file at a time, and a thread waiting its turn in the kernel spins there,
// so one copies while a second is ready to follow at once; a third thread
// with a unit to write keeps it, and goes on computing until a turn is free.
const UValue kWritersAtOnce = 2;

// The sizes of a run's rings.
struct Layout {
  size_t rowBytes;  // 6n
  UValue unitRows;  // file rows per unit
  UValue units;
  size_t unitBytes;
  UValue slots;        // units in the ring
  UValue pendingRows;  // computed rows that may wait to be formatted
};

Layout LayoutOf(UValue n, UValue pool, const MatrixWindow& window) {
  Layout l;
  l.rowBytes = 6 * static_cast<size_t>(n);
  l.unitRows = AtLeastOne(window.unitBytes / l.rowBytes < n ? window.unitBytes / l.rowBytes : n);
  l.units = static_cast<UValue>((static_cast<uint64_t>(n) + l.unitRows - 1) / l.unitRows);
  l.unitBytes = l.unitRows * l.rowBytes;
  l.slots =
      AtLeastOne(window.windowBytes / l.unitBytes >= 2 ? window.windowBytes / l.unitBytes : 2);
  if (l.slots > l.units) l.slots = l.units;
  // enough rows ahead that a slow row rarely holds the threads up (64 a
  // thread, or what 64 MB holds, but at least 8 a thread); never fewer than
  // a unit's, which the next unit to format waits for
  uint64_t pending = window.pendingRows;
  if (pending == 0) {
    pending = std::min<uint64_t>(64 * static_cast<uint64_t>(pool), (uint64_t(64) << 20) / n);
    pending = std::max<uint64_t>(pending, 8 * static_cast<uint64_t>(pool));
    if (pending < 64) pending = 64;
    if (pending < 2 * static_cast<uint64_t>(l.unitRows))
      pending = 2 * static_cast<uint64_t>(l.unitRows);
  }
  if (pending < l.unitRows) pending = l.unitRows;
  if (pending > n - 1) pending = n - 1;  // all the rows there are
  l.pendingRows = AtLeastOne(pending);
  return l;
}

uint64_t Words(UValue n) { return (static_cast<uint64_t>(n) + 63) / 64; }

class MatrixJob {
 public:
  // Into MI, or, when MI is null, without a matrix through `mirrored`.
  MatrixJob(const MIRowState* state, UValue n, CValue** MI, MirroredCells* mirrored,
            OutputFile& file, const Layout& layout, bool gzip)
      : state_(state),
        n_(n),
        MI_(MI),
        mirrored_(mirrored),
        file_(file),
        cells_(MatrixCellTexts()),
        rowBytes_(layout.rowBytes),
        unitRows_(layout.unitRows),
        units_(layout.units),
        unitBytes_(layout.unitBytes),
        slots_(layout.slots),
        rows_(n - 1),
        pendingRows_(MI == nullptr ? layout.pendingRows : rows_),
        totalPairs_(MIPairsDone(n, 0)),
        totalBytes_(static_cast<uint64_t>(rowBytes_) * n),
        rowDone_(rows_, 0),
        formatted_(units_, 0),
        unitWritten_(units_, 0) {
    if (gzip) {
      // room for the largest member up front: a worker must not run out later
      packed_.resize(slots_);
      for (std::string& p : packed_) p.reserve(GzipMemberBound(unitBytes_));
    }
    ring_.reset(new char[slots_ * unitBytes_]);
    if (MI_ == nullptr && rows_ > 0)
      pending_.reset(new CValue[static_cast<size_t>(pendingRows_) * n_]);
  }
  MatrixJob(const MatrixJob&) = delete;
  MatrixJob& operator=(const MatrixJob&) = delete;

  // Before the run: each unit is written at its offset by the thread that
  // formats it (PositionalOutput), not in order by worker 0.
  void WriteAtOffsets(bool positional) { positional_ = positional; }

  // Worker 0 reports progress, and writes the units in order unless each is
  // written where it is formatted; every worker formats and computes.
  void operator()(uint32_t worker) {
    const bool writer = worker == 0 && !positional_;
    MIRowCache* cache = nullptr;  // on the first row: a helper left without rows costs nothing
    Buffers buffers;              // the same
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (stopped_ || (writer && written_ == units_)) break;
      if (worker == 0) {
        Report(lock);
        if (stopped_) break;  // stopped while the lock was free: no wake-up is left for it
      }
      if (writer && WriteRun(lock)) continue;
      if (!buffers.held.empty() && writersIn_ < kWritersAtOnce) {
        if (!WriteHeld(buffers, lock)) break;
        continue;
      }
      if (nextUnit_ < FormatLimit()) {
        const UValue u = nextUnit_++;
        if (nextUnit_ == units_) helperCv_.notify_all();  // the waiting helpers can leave
        lock.unlock();
        const bool packed = FormatUnit(u, buffers);
        lock.lock();
        if (!packed) {
          outOfMemory_ = true;
          Stop();
          break;
        }
        UnitFormatted(u);
        if (positional_) buffers.held.push_back(u);  // room reserved: written next round
        continue;
      }
      if (nextRow_ < RowLimit()) {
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
        const bool computed = ComputeRow(i, cache, buffers);
        lock.lock();
        if (!computed) {
          outOfMemory_ = true;
          Stop();
          break;
        }
        RowDone(i);
        continue;
      }
      if (!buffers.held.empty()) {  // nothing to do but wait for a turn to write
        ++holdersWaiting_;
        holderCv_.wait(lock);
        --holdersWaiting_;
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
  // A thread's own rows without a matrix: a file row's cells, and the
  // mirror bits of the row it computes.
  struct Buffers {
    std::vector<UValue> held;  // formatted units to write at their offsets
    std::vector<CValue> row;
    std::vector<uint64_t> mirrored;
  };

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

  // Rows below this may be computed now: their pending slots are free.
  UValue RowLimit() const {
    const uint64_t released = static_cast<uint64_t>(formattedFront_) * unitRows_;
    const uint64_t limit = released + pendingRows_;
    return limit < rows_ ? static_cast<UValue>(limit) : rows_;
  }

  // Tasks that could be taken now.
  uint64_t Available() const {
    const UValue units = FormatLimit();
    const UValue rows = RowLimit();
    return (units > nextUnit_ ? units - nextUnit_ : 0) + (rows > nextRow_ ? rows - nextRow_ : 0);
  }

  void Stop() {
    stopped_ = true;
    holderCv_.notify_all();
    writerCv_.notify_all();
    helperCv_.notify_all();
  }

  // Wakes threads for the tasks that became available since `before`.
  void Wake(uint64_t before) {
    const uint64_t after = Available();
    if (after <= before) return;
    const uint64_t tasks = after - before;
    if (writerWaiting_) writerCv_.notify_one();
    for (uint64_t k = 0; k < tasks && k < helpersWaiting_; ++k) helperCv_.notify_one();
  }

  void RowDone(UValue i) {
    rowDone_[i] = 1;
    pairsDone_ += rows_ - i;
    const uint64_t before = Available();
    while (frontier_ < rows_ && rowDone_[frontier_]) ++frontier_;
    Wake(before);
  }

  void UnitFormatted(UValue u) {
    formatted_[u] = 1;
    const uint64_t before = Available();
    while (formattedFront_ < units_ && formatted_[formattedFront_]) ++formattedFront_;
    Wake(before);
    if (u == written_ && writerWaiting_) writerCv_.notify_one();
  }

  char* Slot(UValue u) const { return ring_.get() + static_cast<size_t>(u % slots_) * unitBytes_; }

  CValue* Pending(UValue i) const {
    return pending_.get() + static_cast<size_t>(i % pendingRows_) * n_;
  }

  // False when memory ran out for the row's mirrored cells.
  bool ComputeRow(UValue i, MIRowCache* cache, Buffers& buffers) {
    try {
      if (MI_ != nullptr) {
        CalcMIRow(state_, i, MI_, cache);
        return true;
      }
      if (buffers.mirrored.empty()) buffers.mirrored.assign(Words(n_), 0);
      CValue* cells = Pending(i);
      CalcMIRowCells(state_, i, cells, buffers.mirrored.data(), cache);
      mirrored_->Add(i, cells, buffers.mirrored.data());
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  // File row r's cells without a matrix: the mirrored cells, then the
  // row's own from its diagonal (the last gene's is the 1 it starts with).
  const CValue* FileRow(UValue r, Buffers& buffers) {
    if (MI_ != nullptr) return MI_[r];
    CValue* row = buffers.row.data();
    mirrored_->Take(r, row);
    if (r < rows_)
      std::memcpy(row + r, Pending(r) + r, n_ - r);
    else
      row[r] = 1;
    return row;
  }

  // False when memory ran out (zlib's for the unit's member, or a row buffer).
  bool FormatUnit(UValue u, Buffers& buffers) {
    try {
      if (MI_ == nullptr && buffers.row.empty()) buffers.row.resize(n_);
      if (positional_) buffers.held.reserve(slots_);  // it holds ring slots at most
    } catch (const std::bad_alloc&) {
      return false;
    }
    const uint64_t first = static_cast<uint64_t>(u) * unitRows_;
    const uint64_t end = first + unitRows_ < n_ ? first + unitRows_ : n_;
    char* out = Slot(u);
    for (uint64_t r = first; r < end; ++r, out += rowBytes_)
      FormatMatrixRow(cells_, FileRow(static_cast<UValue>(r), buffers), n_, out);
    if (packed_.empty()) return true;
    std::string& packed = packed_[u % slots_];
    packed.clear();
    return AppendGzipMember(Slot(u), static_cast<size_t>(end - first) * rowBytes_, packed);
  }

  // Writes this thread's formatted units at their offsets, outside the
  // lock; false, having stopped the job, when a write failed.
  bool WriteHeld(Buffers& buffers, std::unique_lock<std::mutex>& lock) {
    ++writersIn_;
    for (size_t k = 0; k < buffers.held.size() && !stopped_; ++k) {
      const UValue u = buffers.held[k];
      const uint64_t firstRow = static_cast<uint64_t>(u) * unitRows_;
      const uint64_t endRow = firstRow + unitRows_ < n_ ? firstRow + unitRows_ : n_;
      const size_t bytes = static_cast<size_t>(endRow - firstRow) * rowBytes_;
      lock.unlock();
      const int error = WriteOutputAt(file_, Slot(u), bytes, firstRow * rowBytes_);
      lock.lock();
      WroteOutputAt(file_, bytes, error);
      if (file_.failed) {
        Stop();  // as the ordered writer stops
        break;
      }
      unitWritten_[u] = 1;
      const uint64_t before = Available();
      while (written_ < units_ && unitWritten_[written_]) ++written_;
      bytesWritten_ += bytes;
      Wake(before);
    }
    buffers.held.clear();
    --writersIn_;
    if (holdersWaiting_ > 0) holderCv_.notify_one();
    return !stopped_;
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
    const uint64_t before = Available();
    written_ += run;
    bytesWritten_ += bytes;
    Wake(before);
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
  CValue** const MI_;              // null: no matrix
  MirroredCells* const mirrored_;  // without a matrix
  OutputFile& file_;  // written by worker 0 alone, or at offsets by any (its fields under mutex_)
  const CellTexts& cells_;
  const size_t rowBytes_;
  const UValue unitRows_;
  const UValue units_;
  const size_t unitBytes_;
  const UValue slots_;
  const UValue rows_;         // matrix rows computed: 0 .. n-2
  const UValue pendingRows_;  // pending slots (all the rows with a matrix)
  const uint64_t totalPairs_;
  const uint64_t totalBytes_;
  std::unique_ptr<char[]> ring_;
  std::unique_ptr<CValue[]> pending_;  // row i's cells at slot i % pendingRows_, from column i
  std::vector<std::string> packed_;    // a slot's gzip member; empty for a plain file

  // guarded by mutex_
  std::mutex mutex_;
  std::condition_variable writerCv_;
  std::condition_variable helperCv_;
  bool writerWaiting_ = false;
  UValue helpersWaiting_ = 0;
  UValue nextRow_ = 0;   // matrix rows handed out
  UValue frontier_ = 0;  // rows 0 .. frontier_-1 are done
  std::vector<char> rowDone_;
  uint64_t pairsDone_ = 0;
  UValue nextUnit_ = 0;  // units handed out for formatting
  std::vector<char> formatted_;
  UValue formattedFront_ = 0;  // units 0 .. formattedFront_-1 are formatted
  std::vector<char> unitWritten_;
  UValue written_ = 0;    // units 0 .. written_-1 are written
  UValue writersIn_ = 0;  // threads writing at offsets now
  // where a thread with nothing to do but its units to write waits for a turn
  std::condition_variable holderCv_;
  UValue holdersWaiting_ = 0;
  uint64_t bytesWritten_ = 0;
  bool stopped_ = false;  // a write failed, or memory ran out
  bool outOfMemory_ = false;
  bool positional_ = false;  // set before the run
};

// The file's end, told to the caller.
bool Closed(OutputFile& file, MIFileReport* report) {
  const bool ok = CloseOutput(file);
  if (report != nullptr) {
    report->bytes = file.written;
    if (!ok) report->failure = file.failure;
  }
  return ok;
}

bool Failed(OutputFile& file, MIFileReport* report) {
  if (report != nullptr) report->failure = file.failure;
  AbandonOutput(file);  // a file cut short never takes the result name
  return false;
}

// No gene: an empty file (one empty member for a .gz name, since an empty
// file is no gzip file).
bool WriteEmptyFile(const char* path, MIFileReport* report) {
  OutputFile file;
  if (!OpenOutput(path, file)) return Failed(file, report);
  if (file.gzip) {
    std::string empty;
    if (!AppendGzipMember("", 0, empty)) throw std::bad_alloc();
    WriteOutput(file, empty.data(), empty.size());
  }
  return Closed(file, report);
}

// Runs the job on the file; what ComputeAndWriteMIMatrix and WriteMIFile
// return. The plain file's size is known: a file system that cannot hold
// it is found out before any row is computed.
bool RunJob(const char* path, UValue n, UValue pool, MatrixJob& job, OutputFile& file,
            MIFileReport* report) {
  if (!OpenOutput(path, file)) return Failed(file, report);
  if (!file.gzip && !ReserveOutput(file, 6 * static_cast<uint64_t>(n) * n))
    return Failed(file, report);
  job.WriteAtOffsets(PositionalOutput(file));
  RunOnThreads(pool, job);
  if (job.Stopped()) {
    Failed(file, report);
    if (job.OutOfMemory()) throw std::bad_alloc();
    return false;
  }
  return Closed(file, report);
}

typedef std::unique_ptr<MIRowState, void (*)(MIRowState*)> RowStatePtr;

}  // namespace

bool ComputeAndWriteMIMatrix(const char* path, const Gene* gs, UValue n, const DValue& threshold,
                             UValue threads, CValue** MI, const MatrixWindow& window,
                             MIFileReport* report) {
  if (n == 0) return WriteEmptyFile(path, report);
  const UValue pool = PoolSize(threads, n - 1);
  // the last gene is never a row, so its diagonal keeps the 1 that a result
  // matrix starts with; the rows set the others
  MI[n - 1][n - 1] = 1;
  // everything that can fail before the file is opened, so that a table the
  // literal form aborts on, or memory that runs out, leaves the file alone
  RowStatePtr state(NewMIRowState(gs, n, threshold, pool), FreeMIRowState);
  OutputFile file;
  MatrixJob job(state.get(), n, MI, nullptr, file, LayoutOf(n, pool, window), GzipName(path));
  return RunJob(path, n, pool, job, file, report);
}

uint64_t MIFileFixedBytes(UValue n, UValue threads, bool gzip, const MatrixWindow& window) {
  if (n == 0) return 0;
  const UValue pool = PoolSize(threads, n - 1);
  const Layout l = LayoutOf(n, pool, window);
  const uint64_t ring = static_cast<uint64_t>(l.slots) * l.unitBytes;
  const uint64_t packed = gzip ? static_cast<uint64_t>(l.slots) * GzipMemberBound(l.unitBytes) : 0;
  const uint64_t pending = static_cast<uint64_t>(l.pendingRows) * n;
  const uint64_t buffers = static_cast<uint64_t>(pool) * (n + 8 * Words(n));
  const uint64_t flags = static_cast<uint64_t>(n) + 2 * static_cast<uint64_t>(l.units);
  return ring + packed + pending + buffers + flags + MirroredCells::FixedBytes(n);
}

bool WriteMIFile(const char* path, const Gene* gs, UValue n, const DValue& threshold,
                 UValue threads, const MatrixWindow& window, MIFileReport* report) {
  if (n == 0) return WriteEmptyFile(path, report);
  const UValue pool = PoolSize(threads, n - 1);
  const bool gzip = GzipName(path);
  // what is held whatever the table; the mirrored cells are checked as they grow
  NeedMemory(MIFileFixedBytes(n, pool, gzip, window));
  RowStatePtr state(NewMIRowState(gs, n, threshold, pool), FreeMIRowState);
  MirroredCells mirrored(n, window.mirrorCheckBytes);
  OutputFile file;
  MatrixJob job(state.get(), n, nullptr, &mirrored, file, LayoutOf(n, pool, window), gzip);
  return RunJob(path, n, pool, job, file, report);
}

std::string MicalcClosingLine(UValue n, uint64_t bytes, const char* path, double seconds) {
  char time[32];
  std::snprintf(time, sizeof time, "%.2f s", seconds);
  const std::string side = GroupedCount(n);
  return side + " x " + side + " matrix -> " + PrintableName(path) + " (" + DecimalSize(bytes) +
         ", " + time + ")";
}

bool MutualInformationJob(const RunSettings& settings, const Gene* genes, UValue n) {
  // a table that is not on a log2 scale (raw counts, fractions) scores 0
  // nearly everywhere: say why before the user reads the matrix
  const UValue single = SingleBinGenes(genes, n);
  if (2 * static_cast<uint64_t>(single) > n) {
    PrintDiagnostic("%s of %s genes have a single bin: the bins are the values' integer "
                    "parts 0 to 16, for log2-scale data",
                    GroupedCount(single).c_str(), GroupedCount(n).c_str());
    StartProgress();
  }
  MIFileReport report;
  const bool written = WriteMIFile(settings.outfile, genes, n, settings.threshold,
                                   RunThreads(settings), MatrixWindow(), &report);
  if (!written) {
    ReportWriteFailure(settings.outfile, report.failure);
    return false;
  }
  PrintDiagnostic("%s",
                  MicalcClosingLine(n, report.bytes, settings.outfile, SecondsSinceStart()).c_str());
  return true;
}

Program MicalcProgram() {
  Program program;
  program.name = "micalc";
  program.title = "Mutual Information calculation program. Ver 1.0.0";
  program.table = micalcOptions;
  program.diagnoseValues = DiagnoseValues;
  program.newSettings = [] {
    CalcKind kind;
    kind.mainSuffix = ".mi";
    kind.mainNoun = "matrix";
    kind.job = MutualInformationJob;
    return std::unique_ptr<ProgramSettings>(new CalcSettings(kind));
  };
  return program;
}

}  // namespace vantor
