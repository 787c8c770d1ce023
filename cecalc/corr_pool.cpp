// The one-row pool behind CalcCorrMatrixThreaded: a dispatcher on the
// calling thread hands rows, one at a time, to workers that report each
// finished row through a mutex-and-condition handshake. Each row belongs to
// one worker, so its cells and links need no lock; the tallies are taken
// under their own mutexes. The sinks, the pool's memory and the computing of
// a row are the engine's (vantor_corr_parts.h), as the tiled pool's are.
#include "corr_task.h"

#include <immintrin.h>

#include <chrono>
#include <new>

#include "vantor_parallel.h"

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

void CorrRow(const CorrTask& t, uint64_t r) { RunCorrTile(*t.memory, t.part, r, r + 1); }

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

namespace {

// The call's two guarded tallies, attached on creation (linkCount first)
// and released in the reverse order.
struct TallyGuards {
  GuardedArray<CValue> count;
  GuardedArray<DValue> weight;
  TallyGuards(CValue* linkCount, DValue* linkWeight) {
    AttachGuarded(count, linkCount);
    AttachGuarded(weight, linkWeight);
  }
  ~TallyGuards() {
    ReleaseGuarded(weight);
    ReleaseGuarded(count);
  }
  TallyGuards(const TallyGuards&) = delete;
  TallyGuards& operator=(const TallyGuards&) = delete;
};

}  // namespace

void CalcCorrMatrixThreaded(UValue threads, const Gene* genes, CValue* linkCount,
                            DValue* linkWeight, uint64_t n, int power,
                            const DValue& threshold, CValue** matrix) {
  TallyGuards guards(linkCount, linkWeight);
  CorrTallySink tallies(linkCount, linkWeight, &guards.count.mutex, &guards.weight.mutex);
  CorrMatrixSink cells(matrix, false);
  CorrRowRecords records;
  records.linkCount = &guards.count;
  records.linkWeight = &guards.weight;
  records.matrix = matrix;
  AllCorrRows rows(n);
  RunCorrRowPool(CorrRun::For(genes, n, threads, power, threshold), rows, {&cells, &tallies},
                 records);
}

namespace {

// The handshake's objects, initialised on creation and destroyed in the
// same order: the go mutex, the done mutex, the report lock, the go
// condition, the done condition.
struct RowPoolSync {
  SyncPoint go, done;
  pthread_mutex_t reportLock;
  UValue reporter = 0;
  std::atomic<bool> reportHint{false};
  RowPoolSync() {
    pthread_mutex_init(&go.mutex, nullptr);
    pthread_mutex_init(&done.mutex, nullptr);
    pthread_mutex_init(&reportLock, nullptr);
    pthread_cond_init(&go.cond, nullptr);
    pthread_cond_init(&done.cond, nullptr);
  }
  ~RowPoolSync() {
    pthread_mutex_destroy(&go.mutex);
    pthread_mutex_destroy(&done.mutex);
    pthread_mutex_destroy(&reportLock);
    pthread_cond_destroy(&go.cond);
    pthread_cond_destroy(&done.cond);
  }
  RowPoolSync(const RowPoolSync&) = delete;
  RowPoolSync& operator=(const RowPoolSync&) = delete;
};

// The calling thread's part, which holds the done mutex from before the
// first worker starts until every report is answered. A row out of memory,
// on a worker or in the row source, sends out no further row; every worker
// is stopped and joined, then the call throws.
class RowDispatch : public CorrDispatchBase<uint64_t> {
 public:
  RowDispatch(CorrPoolMemory& memory, CorrTask* tasks, RowPoolSync& sync, CorrRowSource& source)
      : memory_(memory), tasks_(tasks), sync_(sync), source_(source) {}

  // Task i filled for worker i, then started on its first row.
  void StartWorkers(ThreadStarts& starts, GuardedArray<CValue>* linkCount,
                    GuardedArray<DValue>* linkWeight, CValue** matrix) {
    const CorrRun& run = memory_.run;
    const DValue cut = CorrCut(run.threshold, run.power);
    try {
      for (uint64_t row; used_ < memory_.T && Fresh(row); ++used_) {
        CorrTask& t = tasks_[used_];
        t.done = &sync_.done;
        t.go = &sync_.go;
        t.reportLock = &sync_.reportLock;
        t.workerId = static_cast<UValue>(used_ + 1);
        t.reporter = &sync_.reporter;
        t.genes = run.genes;
        t.n = run.n;
        t.row = row;
        t.linkCount = linkCount;
        t.linkWeight = linkWeight;
        t.power = run.power;
        t.cut = cut;
        t.matrix = matrix;  // written by the matrix sink, not through the task
        t.answered = false;
        t.reportHint = &sync_.reportHint;
        t.answerHint.store(false, std::memory_order_relaxed);
        t.memory = &memory_;
        t.part = used_;
        t.failed = false;
        bool& started = memory_.started[used_];
        started = starts.Start(&memory_.handles[used_], CorrWorker, &t, corrThreadCreate);
        Started(started, row);
      }
    } catch (const std::bad_alloc&) {
      failed_ = true;
    }
  }

  // No worker started: every row on the calling thread.
  void RunOnCaller() {
    RunAll([this](uint64_t& row) { return Next(row); },
           [this](uint64_t row) {
             CorrRow(tasks_[0], row);
             source_.Finished(row);
           });
  }

  // Each report finishes the reporter's row; it gets the next or a stop.
  // Called with the done mutex held.
  void Serve() {
    while (running_ > 0) {
      CorrTask& t = AwaitReport(sync_.done, sync_.reporter, sync_.reportHint, tasks_);
      uint64_t row;
      bool more = false;
      try {
        // a row cut short by the memory is no finished row
        if (t.failed) failed_ = true;
        if (!failed_) source_.Finished(t.row);
        more = !failed_ && Next(row);
      } catch (const std::bad_alloc&) {
        failed_ = true;
      }
      if (more) {
        t.row = row;
      } else {
        t.workerId = 0;
        --running_;
      }
      Answer(sync_.go, t);
    }
  }

 private:
  bool Fresh(uint64_t& row) { return !CorrStopped(memory_.run) && source_.Next(row); }

  bool Next(uint64_t& row) { return (!CorrStopped(memory_.run) && Pending(row)) || Fresh(row); }

  CorrPoolMemory& memory_;
  CorrTask* tasks_;
  RowPoolSync& sync_;
  CorrRowSource& source_;
};

}  // namespace

void RunCorrRowPool(const CorrRun& run, CorrRowSource& source, const CorrSinks& sinks,
                    const CorrRowRecords& records) {
  const uint64_t T = CorrWorkers(run);
  if (T == 0) return;
  CorrPoolMemory memory;
  std::unique_ptr<CorrTask[]> tasks(new CorrTask[T]());
  if (!memory.Take(T, run, run.width, sinks)) return;
  ThreadStarts starts(T);
  TallyGuards none(nullptr, nullptr);
  RowPoolSync sync;
  RowDispatch dispatch(memory, tasks.get(), sync, source);
  MutexLock doneLock(sync.done.mutex);
  dispatch.StartWorkers(starts, records.linkCount != nullptr ? records.linkCount : &none.count,
                        records.linkWeight != nullptr ? records.linkWeight : &none.weight,
                        records.matrix);
  starts.Open();
  if (dispatch.Running()) {
    dispatch.Serve();
    doneLock.Unlock();
  } else {
    doneLock.Unlock();
    dispatch.RunOnCaller();
  }
  dispatch.Join(memory);
  if (dispatch.Failed()) throw std::bad_alloc();
}

void RunCorrRowPool(const CorrRun& run, const CorrSinks& sinks) {
  AllCorrRows all(run.n, run.stop);
  RunCorrRowPool(run, all, sinks);
}

}  // namespace vantor
