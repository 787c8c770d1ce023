// The rows of a run shared among the processes of an MPI job, without MPI:
// rank 0 hands out batches of consecutive rows on demand, to its own pool
// and to the other ranks, and each rank cuts its batches into its pool's
// tiles. The messages themselves are the MPI programs' (mpi_job.h).
#pragma once

#include <pthread.h>

#include <cstdint>
#include <vector>

#include "vantor_corr_pool.h"

namespace vantor {

// The rows not yet handed out, shared by rank 0's own pool and the thread
// that answers the other ranks.
class RowHandout {
 public:
  explicit RowHandout(uint64_t n) : n_(n) {}
  ~RowHandout() { pthread_mutex_destroy(&mutex_); }
  RowHandout(const RowHandout&) = delete;
  RowHandout& operator=(const RowHandout&) = delete;

  // Up to `want` rows from `first`; 0 when none is left.
  uint64_t Take(uint64_t want, uint64_t& first);
  // The rows of one answer to a rank of `threads` threads, in a job of
  // `ranks` ranks: a few tiles per thread, so that the round trips stay
  // few, but at most about 1/(4 ranks) of the pairs left, so that every
  // rank is busy until the end; `most` rows a tile at most.
  uint64_t TakeForRank(uint64_t threads, uint64_t ranks, uint64_t most, uint64_t& first);
  // Rows 0 .. HandedOut()-1 are out.
  uint64_t HandedOut();
  uint64_t n() const { return n_; }

 private:
  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
  uint64_t next_ = 0;
  uint64_t n_;
};

// Rank 0's own pool's rows, taken straight from the hand-out.
struct HandoutRows : CorrRowSource {
  RowHandout* handout;
  explicit HandoutRows(RowHandout* h) : handout(h) {}
  bool Next(uint64_t& row) override { return handout->Take(1, row) == 1; }
  bool NextTile(uint64_t& first, uint64_t& count, uint64_t wanted) override;
};

// What a rank's pool makes of the rows it is given, and how the results
// of its finished rows travel to rank 0 (with the rank's next request).
class RowWork {
 public:
  virtual ~RowWork() {}
  // The rank's pool over the rows of `source`. May throw std::bad_alloc.
  virtual void Compute(CorrRowSource& source) = 0;
  // A rank other than 0: appends a finished row's results to `out`.
  virtual void Pack(uint64_t /*row*/, std::vector<char>& /*out*/) {}
  // Rank 0: takes the rows of one message; false when the bytes do not
  // hold whole rows. May throw std::bad_alloc.
  virtual bool Unpack(const char* /*data*/, uint64_t size) { return size == 0; }
};

// The rows of a rank other than 0: a batch at a time from rank 0 (Ask),
// handed to the rank's pool as tiles; each finished row's results travel
// with the next request.
class BatchRows : public CorrRowSource {
 public:
  explicit BatchRows(RowWork& work) : work_(work) {}
  bool Next(uint64_t& row) override;
  bool NextTile(uint64_t& first, uint64_t& count, uint64_t wanted) override;
  void Finished(uint64_t row) override { work_.Pack(row, finished_); }
  // The results of the rows finished since the last request.
  std::vector<char>& finished() { return finished_; }

 protected:
  // Sends `finished` (then empties it) and gets the next batch: its first
  // row and its count, 0 when no row is left.
  virtual void Ask(std::vector<char>& finished, uint64_t& first, uint64_t& count) = 0;

 private:
  RowWork& work_;
  uint64_t next_ = 0, end_ = 0;  // the batch's rows not yet handed out
  std::vector<char> finished_;
  bool exhausted_ = false;
};

}  // namespace vantor
