// The records of the one-row correlation pool: its synchronisation points,
// the guarded tallies and one task per worker. Only the pools and their
// tests see them.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "corr_pool.h"
#include "vantor_corr_layout.h"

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
  const CorrLayout* layout;      // the fast path's gene layout; null for PearsonCorr per pair
  CorrScratch* scratch;          // the worker's working memory (fast path)
  const CorrOutputs* outputs;    // the diagonal flag, and where the rows' links go
  UValue* rowColumns;            // n: the current row's link columns
  CValue* rowScores;             // n: and their upper cells
  std::atomic<uint64_t>* linkBytes;  // the bytes that every row's links take so far
  uint64_t linkBudget;           // the most they may take; beyond, the row runs out of memory
  bool failed;                   // the last row ran out of memory (read after its report)
};

// Computes row `row` of the task's matrix and adds its links to the tallies
// and the outputs' rows. Throws std::bad_alloc when the row's links cannot
// be kept.
void CorrRow(const CorrTask& task, uint64_t row);

void* CorrWorker(void* arg);

// The rows that `source` hands out, one row per report (Next), with the
// outputs of RunCorrPool: the reference that the tiled pool is compared with.
void RunCorrRowPool(const CorrRun& run, CorrRowSource& source, const CorrOutputs& outputs);

}  // namespace vantor
