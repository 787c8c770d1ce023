/*
 * Cuts rows 0 to n-1 into consecutive ranges, each handed out once. On rank 0 a mutex guards the
 * shared position from which its own pool and the answers to other ranks draw; on another rank a
 * batch source asks for more rows when its batch is used up.
 */
#include "row_handout.h"

#include <algorithm>

namespace vantor {

uint64_t RowHandout::Take(uint64_t want, uint64_t& first) {
  pthread_mutex_lock(&mutex_);
  first = next_;
  const uint64_t got = std::min(want, n_ - next_);
  next_ += got;
  pthread_mutex_unlock(&mutex_);
  return got;
}

uint64_t RowHandout::HandedOut() {
  pthread_mutex_lock(&mutex_);
  const uint64_t next = next_;
  pthread_mutex_unlock(&mutex_);
  return next;
}

uint64_t RowHandout::TakeForRank(uint64_t threads, uint64_t ranks, uint64_t most,
                                 uint64_t& first) {
  const uint64_t at = HandedOut();
  const uint64_t tile = CorrTileHeight(n_, at, threads * ranks, most);
  const uint64_t share = CorrTileHeight(n_, at, ranks, n_);
  uint64_t want = std::min(4 * threads * tile, std::max(share, tile));
  // a batch's results may come back in one message, whose size MPI counts
  // in an int: at most 9 bits a pair (a link row's), so 2^29 pairs stay far
  // below 2^31 bytes
  const uint64_t kMostPairs = uint64_t(1) << 29;
  // Row `at` has n - 1 - at pairs with later rows; the last row has none, so 1 avoids dividing by
  // zero. With n = 100001 at row 0, the cap is 2^29 / 100000 = 5368 rows.
  const uint64_t rowPairs = at + 1 < n_ ? n_ - 1 - at : 1;
  want = std::max<uint64_t>(1, std::min(want, kMostPairs / rowPairs));
  return Take(want, first);
}

bool HandoutRows::NextTile(uint64_t& first, uint64_t& count, uint64_t wanted) {
  count = handout->Take(std::max<uint64_t>(wanted, 1), first);
  return count > 0;
}

bool BatchRows::Next(uint64_t& row) {
  uint64_t count;
  return NextTile(row, count, 1);
}

bool BatchRows::NextTile(uint64_t& first, uint64_t& count, uint64_t wanted) {
  // An empty answer is remembered, so later calls return false without asking rank 0 again.
  if (next_ == end_ && !exhausted_) {
    uint64_t batch = 0;
    Ask(finished_, next_, batch);
    end_ = next_ + batch;
    exhausted_ = batch == 0;
  }
  if (next_ == end_) return false;
  first = next_;
  count = std::min(std::max<uint64_t>(wanted, 1), end_ - next_);
  next_ += count;
  return true;
}

}  // namespace vantor
