// The records of the one-row correlation pool: its synchronisation points,
// the guarded tallies and one task per worker. Only the pool and its tests
// see them.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "corr_pool.h"
#include "vantor_corr_parts.h"

namespace vantor {

struct SyncPoint {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
};

template <class T>
struct GuardedArray {
  pthread_mutex_t mutex;
  T* data;  // one of the caller's per-gene arrays; null: not kept
};

struct CorrTask {
  SyncPoint* done;               // the dispatcher waits here for a report
  SyncPoint* go;                 // the reporting worker waits here for its answer
  pthread_mutex_t* reportLock;   // one reporter at a time
  UValue workerId;               // task index + 1; 0 orders the worker to stop
  UValue* reporter;              // the reporting worker's id; 0 while no report is pending
  const Gene* genes;
  uint64_t n;
  uint64_t row;                  // the row to compute next
  GuardedArray<CValue>* linkCount;
  GuardedArray<DValue>* linkWeight;
  int power;
  DValue cut;                    // bound on |c|
  CValue** matrix;               // null: no cells are written
  bool answered;                 // set with the answer, under the go mutex
  std::atomic<bool>* reportHint;  // wake-up hints, read while spinning before a wait;
  std::atomic<bool> answerHint;   // the predicates above stay the truth
  const CorrPoolMemory* memory;  // the run as computed, the layout and every worker's sink parts
  uint64_t part;                 // this worker's index there
  bool failed;                   // the last row ran out of memory (read after its report)
};

// Computes row `row` into the task's sinks. Throws std::bad_alloc when a
// sink runs out of memory (the row's links cannot be kept).
void CorrRow(const CorrTask& task, uint64_t row);

void* CorrWorker(void* arg);

// What the tasks of CalcCorrMatrixThreaded point at beside the sinks that
// do the work: its guarded tallies and its matrix (null: none).
struct CorrRowRecords {
  GuardedArray<CValue>* linkCount = nullptr;
  GuardedArray<DValue>* linkWeight = nullptr;
  CValue** matrix = nullptr;
};

// The rows that `source` hands out, one row per report (Next), into the
// sinks as RunCorrPool does: the reference that the tiled pool is compared
// with. The tasks' tallies point at guards over no array where `records`
// names none.
void RunCorrRowPool(const CorrRun& run, CorrRowSource& source, const CorrSinks& sinks,
                    const CorrRowRecords& records = CorrRowRecords());
void RunCorrRowPool(const CorrRun& run, const CorrSinks& sinks);

}  // namespace vantor
