// The cells below the diagonal of the MI file that rows not yet written
// still need: file row j holds, at column k < j, row k's cell j when row k
// mirrored it, and 0 elsewhere. Only the mirrored cells are kept, per file
// row j: sparse (the columns k with their cells, 4 bytes each) until that
// would take more than the row's j cells, then dense (j cells).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "vantor_const.h"

namespace vantor {

class MirroredCells {
 public:
  // For a matrix of n rows. The memory check (NeedMemory) runs each time
  // the cells kept grow past another `checkBytes`.
  MirroredCells(UValue n, uint64_t checkBytes);
  ~MirroredCells();
  MirroredCells(const MirroredCells&) = delete;
  MirroredCells& operator=(const MirroredCells&) = delete;

  // Row k's cells: cells[j] for every j > k whose bit j is set in
  // `mirrored` (n bits), which it clears. Any thread, rows in any order,
  // each row once. Throws std::bad_alloc when the cells cannot fit.
  void Add(UValue k, const CValue* cells, uint64_t* mirrored);

  // File row j's cells below the diagonal into out[0 .. j), 0 where nothing
  // was mirrored, and releases them. One thread, once every row k < j has
  // been added (and that seen through the caller's own synchronisation).
  void Take(UValue j, CValue* out);

  // Bytes of cells held now, and at most so far.
  uint64_t Bytes() const { return bytes_.load(std::memory_order_relaxed); }
  uint64_t PeakBytes() const { return peak_.load(std::memory_order_relaxed); }

  // The bytes of the bookkeeping, whatever is mirrored.
  static uint64_t FixedBytes(UValue n);

 private:
  struct Row {
    uint32_t* list = nullptr;  // k << 8 | cell byte, in the order added
    uint32_t count = 0;
    uint32_t capacity = 0;
    // j cells once the list would be larger: set, whole, under the row's
    // lock, after which rows write their own cells of it without the lock
    std::atomic<CValue*> dense{nullptr};
  };

  void Put(UValue j, UValue k, CValue cell);
  // Row k's cells for the rows of word w set in `listed`, the lock held.
  void PutListed(uint64_t w, UValue k, const CValue* cells, uint64_t listed);
  void Grow(uint64_t bytes);

  const UValue n_;
  const uint64_t checkBytes_;
  std::unique_ptr<Row[]> rows_;
  // file rows 64w .. 64w+63 share lock w: a row added takes each lock at
  // most once, for the rows of one word of its mirror bits still in lists
  std::unique_ptr<std::mutex[]> locks_;
  std::atomic<uint64_t> bytes_{0};
  std::atomic<uint64_t> peak_{0};
};

}  // namespace vantor
