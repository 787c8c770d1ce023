// The one-row pool behind CalcCorrMatrixThreaded: a dispatcher on the
// calling thread hands rows, one at a time, to workers that report each
// finished row through a mutex-and-condition handshake. Each row belongs to
// one worker, so its cells and links need no lock; the tallies are taken
// under their own mutexes. (RunCorrPool, the tiled pool, is the library's vantor_corr_pool.cpp.)
#include "corr_task.h"

#include <immintrin.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <new>

#include "vantor_memory.h"
#include "vantor_parallel.h"
#include "vantor_progress.h"

namespace vantor {

namespace {

template <class T>
void AttachGuarded(GuardedArray<T>& guarded, T* data) {
  pthread_mutex_init(&guarded.mutex, nullptr);
  guarded.data = nullptr;
  pthread_mutex_lock(&guarded.mutex);
  guarded.data = data;
  pthread_mutex_unlock(&guarded.mutex);
}

template <class T>
void ReleaseGuarded(GuardedArray<T>& guarded) {
  pthread_mutex_lock(&guarded.mutex);
  pthread_mutex_unlock(&guarded.mutex);
  pthread_mutex_destroy(&guarded.mutex);
}

// A sleeping thread takes tens of microseconds to wake on a virtual
// machine, longer than a short row; so before each wait the waiter polls a
// hint for a while with its mutex released. The predicates, read under the
// mutexes, still decide.
const auto kSpinTime = std::chrono::microseconds(200);

void SpinFor(const std::atomic<bool>& hint) {
  const auto until = std::chrono::steady_clock::now() + kSpinTime;
  for (unsigned i = 1;; ++i) {
    if (hint.load(std::memory_order_acquire)) return;
    _mm_pause();
    if (i % 64 == 0 && std::chrono::steady_clock::now() > until) return;
  }
}

// The report lock is contended whenever rows are short; a blocked waiter
// would sleep through several reports, so it is first tried while spinning.
void LockSpinning(pthread_mutex_t* mutex) {
  const auto until = std::chrono::steady_clock::now() + kSpinTime;
  for (unsigned i = 1;; ++i) {
    if (pthread_mutex_trylock(mutex) == 0) return;
    _mm_pause();
    if (i % 64 == 0 && std::chrono::steady_clock::now() > until) break;
  }
  pthread_mutex_lock(mutex);
}

// Called with the done mutex held; returns the reporting task and clears the word.
CorrTask& AwaitReport(SyncPoint& done, UValue& reporter, std::atomic<bool>& hint,
                      CorrTask* tasks) {
  if (reporter == 0) {
    pthread_mutex_unlock(&done.mutex);
    SpinFor(hint);
    pthread_mutex_lock(&done.mutex);
  }
  while (reporter == 0) pthread_cond_wait(&done.cond, &done.mutex);
  CorrTask& task = tasks[reporter - 1];
  reporter = 0;
  hint.store(false, std::memory_order_relaxed);
  return task;
}

void Answer(SyncPoint& go, CorrTask& task) {
  pthread_mutex_lock(&go.mutex);
  task.answered = true;
  task.answerHint.store(true, std::memory_order_release);
  pthread_cond_signal(&go.cond);
  pthread_mutex_unlock(&go.mutex);
}

}  // namespace

namespace {

// A link: the rounded soft value below the diagonal; the tallies follow
// once the row is done (AddTallies).
void StoreLink(const CorrTask& t, uint64_t r, uint64_t j, DValue c) {
  CValue soft = CellOfRounded(
      std::round(std::pow(static_cast<double>(c), static_cast<double>(t.power)) * 100.0));
  // a link must stay visible to the writers, which read a non-zero lower cell
  t.matrix[j][r] = soft != 0 ? soft : 1;
}

// The row's links added to the tallies under one lock each per row, not per
// link. Every count update adds 1 modulo 256 and every weight update adds
// the same 1.0f, so each total depends only on how many updates its gene
// gets, not on how the updates of different rows interleave or group.
void AddTallies(const CorrTask& t, uint64_t r, const UValue* columns, UValue links) {
  if (links == 0) return;
  if (t.linkCount->data != nullptr) {
    pthread_mutex_lock(&t.linkCount->mutex);
    CValue* count = t.linkCount->data;
    for (UValue k = 0; k < links; ++k) {
      const UValue j = columns[k];
      count[r] = static_cast<CValue>(static_cast<uint8_t>(count[r] + 1));
      count[j] = static_cast<CValue>(static_cast<uint8_t>(count[j] + 1));
    }
    pthread_mutex_unlock(&t.linkCount->mutex);
  }
  if (t.linkWeight->data == nullptr) return;
  pthread_mutex_lock(&t.linkWeight->mutex);
  DValue* weight = t.linkWeight->data;
  for (UValue k = 0; k < links; ++k) {
    weight[r] += 1.0f;
    weight[columns[k]] += 1.0f;
  }
  pthread_mutex_unlock(&t.linkWeight->mutex);
}

}  // namespace

namespace {

// The row's links, kept in the task's buffers while the row runs.
struct RowLinkBuffer {
  UValue* columns;
  CValue* scores;
  UValue count;
  void Add(uint64_t j, CValue score) {
    columns[count] = static_cast<UValue>(j);
    scores[count] = score;
    ++count;
  }
};

void KeepRowLinks(const CorrTask& t, uint64_t r, const RowLinkBuffer& found) {
  if (found.count == 0 || t.outputs->rows == nullptr) return;
  RowLinks& row = t.outputs->rows[r];
  const uint64_t pairs = t.n - 1 - r;
  const bool asBits = LinksAsBits(found.count, pairs);
  // all rows' links together stay within what the machine had at the start,
  // so that a run with too many links meets the out-of-memory message, not
  // the kernel's out-of-memory killer
  const uint64_t bytes = asBits ? pairs + (pairs + 63) / 64 * 8
                                : uint64_t{found.count} * (sizeof(UValue) + sizeof(CValue));
  if (t.linkBytes->fetch_add(bytes, std::memory_order_relaxed) + bytes > t.linkBudget)
    throw std::bad_alloc();
  if (asBits) {
    row.scores = new CValue[pairs]();
    row.bits = new uint64_t[(pairs + 63) / 64]();
    for (UValue k = 0; k < found.count; ++k) {
      const uint64_t at = found.columns[k] - r - 1;
      row.scores[at] = found.scores[k];
      row.bits[at / 64] |= uint64_t(1) << (at % 64);
    }
  } else {
    row.columns = new UValue[found.count];
    row.scores = new CValue[found.count];
    // the fast path may walk a row's column groups from the end, each group
    // in ascending order: the ascending runs, last run first, are the row in order
    UValue at = 0, end = found.count;
    while (end > 0) {
      UValue begin = end - 1;
      while (begin > 0 && found.columns[begin - 1] < found.columns[begin]) --begin;
      std::memcpy(row.columns + at, found.columns + begin, (end - begin) * sizeof(UValue));
      std::memcpy(row.scores + at, found.scores + begin, end - begin);
      at += end - begin;
      end = begin;
    }
  }
  row.count = found.count;
}

}  // namespace

namespace {

// Row r's cells (into the matrix when kMatrix) and links (into `found`).
template <bool kMatrix>
void RowCells(const CorrTask& t, uint64_t r, RowLinkBuffer& found) {
  // locals: a store to a byte cell could alias any field of the task
  CValue* upper = kMatrix ? t.matrix[r] : nullptr;
  const DValue cut = t.cut;
  if (kMatrix && t.outputs->diagonal) upper[r] = 1;
  DValue* const values = t.outputs->correlations;
  const uint64_t n = t.n;
  auto pair = [upper, cut, &t, r, &found, values, n](uint64_t j, DValue c, CValue cell) {
    if (kMatrix) upper[j] = cell;
    if (values != nullptr) values[r * n + j] = values[j * n + r] = c;
    if (std::fabs(c) > cut) {
      if (kMatrix) StoreLink(t, r, j, c);
      found.Add(j, cell);
    }
  };
  if (t.layout != nullptr) {
    // RoundfCell gives the bits of roundf on every float (see its test)
    ForEachCorr(*t.layout, t.genes, r, *t.scratch,
                [&pair](uint64_t j, DValue c) { pair(j, c, RoundfCell(c * 100.0f)); });
  } else {
    for (uint64_t j = r + 1; j < t.n; ++j) {
      const DValue c = PearsonCorr(&t.genes[r], &t.genes[j]);
      pair(j, c, CellOfRounded(std::roundf(c * 100.0f)));
    }
  }
}

}  // namespace

void CorrRow(const CorrTask& t, uint64_t r) {
  RowLinkBuffer found = {t.rowColumns, t.rowScores, 0};
  if (t.matrix != nullptr)
    RowCells<true>(t, r, found);
  else
    RowCells<false>(t, r, found);
  AddTallies(t, r, found.columns, found.count);
  KeepRowLinks(t, r, found);
}

void* CorrWorker(void* arg) {
  CorrTask* t = static_cast<CorrTask*>(arg);
  while (t->workerId != 0) {
    try {
      CorrRow(*t, t->row);
    } catch (const std::bad_alloc&) {
      t->failed = true;  // reported as any row is; the dispatcher stops the pool
    }
    LockSpinning(t->reportLock);
    LockSpinning(&t->done->mutex);
    *t->reporter = t->workerId;
    t->reportHint->store(true, std::memory_order_release);
    pthread_cond_signal(&t->done->cond);
    pthread_mutex_lock(&t->go->mutex);
    pthread_mutex_unlock(&t->done->mutex);
    if (!t->answered) {
      pthread_mutex_unlock(&t->go->mutex);
      SpinFor(t->answerHint);
      pthread_mutex_lock(&t->go->mutex);
    }
    while (!t->answered) pthread_cond_wait(&t->go->cond, &t->go->mutex);
    t->answered = false;
    t->answerHint.store(false, std::memory_order_relaxed);
    pthread_mutex_unlock(&t->go->mutex);
    pthread_mutex_unlock(t->reportLock);
  }
  pthread_exit(nullptr);
  return nullptr;
}

void CalcCorrMatrixThreaded(UValue threads, const Gene* genes, CValue* linkCount,
                            DValue* linkWeight, uint64_t n, int power,
                            const DValue& threshold, CValue** matrix) {
  CorrRun run;
  run.genes = genes;
  run.n = n;
  run.threads = threads;
  run.power = power;
  run.threshold = threshold;
  run.width = BestCorrWidth();
  CorrOutputs outputs;
  outputs.linkCount = linkCount;
  outputs.linkWeight = linkWeight;
  outputs.matrix = matrix;
  AllCorrRows rows(n);
  RunCorrRowPool(run, rows, outputs);
}

namespace {

// What the pool allocates for itself, all of it taken before any worker
// starts (running out of it ends the call with nothing running) and
// released on every way out.
struct PoolMemory {
  uint64_t T = 0;
  pthread_t* handles = nullptr;
  CorrTask* tasks = nullptr;
  bool* started = nullptr;
  CorrLayout* layout = nullptr;

  void Take(uint64_t workers, const CorrRun& run) {
    T = workers;
    handles = new pthread_t[T];
    tasks = new CorrTask[T]();
    started = new bool[T]();
    if (run.width != 0) layout = NewCorrLayout(run.genes, run.n, run.width);
    for (uint64_t i = 0; i < T; ++i) {
      CorrTask& t = tasks[i];
      if (layout != nullptr) t.scratch = NewCorrScratch(*layout);
      t.rowColumns = new UValue[run.n];
      t.rowScores = new CValue[run.n];
    }
  }
  ~PoolMemory() {
    for (uint64_t i = 0; tasks != nullptr && i < T; ++i) {
      FreeCorrScratch(tasks[i].scratch);
      delete[] tasks[i].rowColumns;
      delete[] tasks[i].rowScores;
    }
    FreeCorrLayout(layout);
    delete[] started;
    delete[] tasks;
    delete[] handles;
  }
};

}  // namespace

void RunCorrRowPool(const CorrRun& run, CorrRowSource& source, const CorrOutputs& outputs) {
  const Gene* const genes = run.genes;
  const uint64_t n = run.n;
  const int power = run.power;
  CValue** const matrix = outputs.matrix;
  uint64_t T = run.threads < n ? run.threads : n;
  if (T == 0 && n > 0) T = 1;  // no worker would ever report
  if (T == 0) return;

  PoolMemory memory;
  memory.Take(T, run);
  ThreadStarts starts(T);
  pthread_t* const handles = memory.handles;
  CorrTask* const tasks = memory.tasks;
  bool* const started = memory.started;
  const CorrLayout* const layout = memory.layout;
  const uint64_t left = MemoryLeft();
  std::atomic<uint64_t> linkBytes(0);

  GuardedArray<CValue> countGuard;
  GuardedArray<DValue> weightGuard;
  AttachGuarded(countGuard, outputs.linkCount);
  AttachGuarded(weightGuard, outputs.linkWeight);

  SyncPoint go, done;
  pthread_mutex_t reportLock;
  pthread_mutex_init(&go.mutex, nullptr);
  pthread_mutex_init(&done.mutex, nullptr);
  pthread_mutex_init(&reportLock, nullptr);
  pthread_cond_init(&go.cond, nullptr);
  pthread_cond_init(&done.cond, nullptr);
  UValue reporter = 0;
  std::atomic<bool> reportHint(false);
  pthread_mutex_lock(&done.mutex);
  const DValue cut = CorrCut(run.threshold, power);
  // the starting rows of workers that failed to start go out first
  std::deque<uint64_t> pending;
  auto next = [&](uint64_t& row) {
    if (pending.empty()) return source.Next(row);
    row = pending.front();
    pending.pop_front();
    return true;
  };
  // a row out of memory, on a worker or in the row source: no further row
  // goes out, every worker is stopped and joined, then the call throws
  bool failed = false;
  uint64_t used = 0, running = 0;
  try {
    for (uint64_t row; used < T && source.Next(row); ++used) {
      CorrTask& t = tasks[used];
      t.done = &done;
      t.go = &go;
      t.reportLock = &reportLock;
      t.workerId = static_cast<UValue>(used + 1);
      t.reporter = &reporter;
      t.genes = genes;
      t.n = n;
      t.row = row;
      t.linkCount = &countGuard;
      t.linkWeight = &weightGuard;
      t.power = power;
      t.cut = cut;
      t.matrix = matrix;
      t.answered = false;
      t.reportHint = &reportHint;
      t.answerHint.store(false, std::memory_order_relaxed);
      t.layout = layout;
      t.outputs = &outputs;
      t.linkBytes = &linkBytes;
      t.linkBudget = left - left / 8;  // the rest for the writers that follow
      t.failed = false;
      started[used] = starts.Start(&handles[used], CorrWorker, &t, corrThreadCreate);
      if (started[used])
        ++running;
      else
        pending.push_back(row);
    }
  } catch (const std::bad_alloc&) {
    failed = true;
  }
  starts.Open();

  if (running == 0) {
    pthread_mutex_unlock(&done.mutex);
    try {
      for (uint64_t row; !failed && used > 0 && next(row);) {
        CorrRow(tasks[0], row);
        source.Finished(row);
      }
    } catch (const std::bad_alloc&) {
      failed = true;
    }
  } else {
    // each report finishes the reporter's row; it gets the next or a stop
    while (running > 0) {
      CorrTask& t = AwaitReport(done, reporter, reportHint, tasks);
      uint64_t row;
      bool more = false;
      try {
        // a row cut short by the memory is no finished row
        if (t.failed) failed = true;
        if (!failed) source.Finished(t.row);
        more = !failed && next(row);
      } catch (const std::bad_alloc&) {
        failed = true;
      }
      if (more) {
        t.row = row;
      } else {
        t.workerId = 0;
        --running;
      }
      Answer(go, t);
    }
    pthread_mutex_unlock(&done.mutex);
  }
  for (uint64_t i = 0; i < used; ++i)
    if (started[i]) pthread_join(handles[i], nullptr);

  pthread_mutex_destroy(&go.mutex);
  pthread_mutex_destroy(&done.mutex);
  pthread_mutex_destroy(&reportLock);
  pthread_cond_destroy(&go.cond);
  pthread_cond_destroy(&done.cond);
  ReleaseGuarded(weightGuard);
  ReleaseGuarded(countGuard);
  if (failed) throw std::bad_alloc();
}

}  // namespace vantor
