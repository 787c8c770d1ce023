// The correlation matrix on a pool of POSIX threads that take rows on demand.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "corr_layout.h"
#include "vantor_libdata.h"
#include "vantor_links.h"

namespace vantor {

// What a pooled run hands back beside the matrix, for writers that should
// not scan the whole triangle.
struct CorrOutputs {
  RowLinks* rows;                // n entries, all zero on entry: each row's links
  std::atomic<uint8_t>* linked;  // n flags, 0 on entry: set for every gene with a link
  bool diagonal;                 // write 1 on each row's diagonal cell (the matrix came without it)
};

struct SyncPoint {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
};

template <class T>
struct GuardedArray {
  pthread_mutex_t mutex;
  T* data;  // one of the caller's per-gene arrays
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
  CValue** matrix;
  bool answered;                 // set with the answer, under the go mutex
  std::atomic<bool>* reportHint;  // wake-up hints, read while spinning before a wait;
  std::atomic<bool> answerHint;   // the predicates above stay the truth
  const CorrLayout* layout;      // the fast path's gene layout; null for PearsonCorr per pair
  CorrScratch* scratch;          // the worker's working memory (fast path)
  const CorrOutputs* outputs;    // null, or where the rows' links go
  UValue* rowColumns;            // n: the current row's link columns
  CValue* rowScores;             // n: and their upper cells
};

// Computes row `row` of the task's matrix and adds its links to the tallies.
void CorrRow(const CorrTask& task, uint64_t row);

void* CorrWorker(void* arg);

void CalcCorrMatrixThreaded(UValue threads, const Gene* genes, CValue* linkCount,
                            DValue* linkWeight, uint64_t n, int power,
                            const DValue& threshold, CValue** matrix);

// The same pool with a chosen row computation: `width` 0 calls PearsonCorr
// for every pair (the reference); 4, 8 or 16 use the fast kernel of that
// many lanes. CalcCorrMatrixThreaded uses the CPU's best width.
void CalcCorrMatrixPooled(unsigned width, UValue threads, const Gene* genes,
                          CValue* linkCount, DValue* linkWeight, uint64_t n, int power,
                          const DValue& threshold, CValue** matrix,
                          const CorrOutputs* outputs = nullptr);

// Where a pool's rows come from, and word of each finished row (its cells
// and links all in place). Both are called on the dispatcher's thread only,
// the one that called the pool.
struct CorrRowSource {
  virtual ~CorrRowSource() {}
  virtual bool Next(uint64_t& row) = 0;  // false when no row is left
  virtual void Finished(uint64_t /*row*/) {}
};

// The pool over the rows that `source` hands out (CalcCorrMatrixPooled
// hands out 0 .. n-1 in order); every other argument as there.
void CalcCorrRows(unsigned width, UValue threads, const Gene* genes, CValue* linkCount,
                  DValue* linkWeight, uint64_t n, int power, const DValue& threshold,
                  CValue** matrix, const CorrOutputs* outputs, CorrRowSource& source);

// CalcCorrMatrixThreaded that also gathers every row's links and the linked
// genes into `outputs`. With a null matrix no cell is written: the links
// and the tallies are then the whole result.
void CalcCorrMatrixLinks(UValue threads, const Gene* genes, CValue* linkCount,
                         DValue* linkWeight, uint64_t n, int power, const DValue& threshold,
                         CValue** matrix, const CorrOutputs& outputs);

// Thread creation, replaceable so that tests can make it fail.
typedef int (*ThreadCreateFn)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
extern ThreadCreateFn corrThreadCreate;

}  // namespace vantor
