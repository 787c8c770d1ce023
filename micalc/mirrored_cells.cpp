/*
 * Collects mirrored cells from the computing threads and hands them back one file row at a time.
 * Add writes straight into rows that are already dense; the others go through PutListed to Put,
 * which, under the lock of the row's word, appends to a list or turns it dense. Take empties a row
 * after all earlier rows have been added, so it takes no lock. Grow and Take share one byte count,
 * whose growth triggers the memory check.
 */
#include "mirrored_cells.h"

#include <cstring>
#include <new>

#include "vantor_memory.h"

namespace vantor {

namespace {

const uint32_t kFirstCapacity = 4;

}  // namespace

MirroredCells::MirroredCells(UValue n, uint64_t checkBytes)
    : n_(n),
      checkBytes_(checkBytes > 0 ? checkBytes : 1),
      rows_(new Row[n > 0 ? n : 1]),
      locks_(new std::mutex[(static_cast<uint64_t>(n) + 63) / 64 + 1]) {}

// Take clears the pointers it frees, so this releases just the rows that were never taken.
MirroredCells::~MirroredCells() {
  for (UValue j = 0; j < n_; ++j) {
    delete[] rows_[j].list;
    delete[] rows_[j].dense.load(std::memory_order_relaxed);
  }
}

uint64_t MirroredCells::FixedBytes(UValue n) {
  return static_cast<uint64_t>(n) * sizeof(Row) +
         ((static_cast<uint64_t>(n) + 63) / 64 + 1) * sizeof(std::mutex);
}

// Callers count bytes before allocating them. With steps of 64 MiB, going from 63 to 65 MiB
// changes the quotient from 0 to 1 and runs the check; fetch_add gives concurrent callers separate
// ranges, so one of them sees each crossing.
void MirroredCells::Grow(uint64_t bytes) {
  const uint64_t before = bytes_.fetch_add(bytes, std::memory_order_relaxed);
  const uint64_t after = before + bytes;
  uint64_t peak = peak_.load(std::memory_order_relaxed);
  while (after > peak && !peak_.compare_exchange_weak(peak, after, std::memory_order_relaxed)) {
  }
  // each step of growth must still find room for the next one
  if (after / checkBytes_ != before / checkBytes_) NeedMemory(checkBytes_);
}

void MirroredCells::Put(UValue j, UValue k, CValue cell) {
  Row& row = rows_[j];
  CValue* const dense = row.dense.load(std::memory_order_relaxed);  // under the lock
  // Another thread may have turned the row dense since Add looked at it without the lock.
  if (dense != nullptr) {
    dense[k] = cell;
    return;
  }
  // The uint8_t cast keeps a negative cell's sign bits out of the column: k = 5 with cell -1 gives
  // 0x5FF.
  const uint32_t entry = (static_cast<uint32_t>(k) << 8) | static_cast<uint8_t>(cell);
  if (row.count == row.capacity || (k >> 24) != 0) {
    const uint64_t capacity = row.capacity == 0 ? kFirstCapacity : 2 * uint64_t(row.capacity);
    // For j = 100, capacities 4, 8 and 16 pass (64 < 100) but 32 does not, so the 17th cell turns
    // the row dense; rows up to j = 16 are dense from their first cell.
    if (4 * capacity < j && (k >> 24) == 0) {
      Grow(4 * (capacity - row.capacity));
      uint32_t* list = new uint32_t[capacity];
      if (row.count > 0) std::memcpy(list, row.list, row.count * sizeof(uint32_t));
      delete[] row.list;
      row.list = list;
      row.capacity = static_cast<uint32_t>(capacity);
    } else {
      // the j cells themselves are now the smaller form (or k does not fit
      // an entry)
      Grow(j - 4 * uint64_t(row.capacity));
      CValue* dense = new CValue[j]();
      for (uint32_t e = 0; e < row.count; ++e)
        dense[row.list[e] >> 8] = static_cast<CValue>(row.list[e] & 0xFF);
      dense[k] = cell;
      delete[] row.list;
      row.list = nullptr;
      row.count = row.capacity = 0;
      // Pairs with the acquire load in Add: a thread that sees the pointer also sees the zeroed
      // and copied cells.
      row.dense.store(dense, std::memory_order_release);
      return;
    }
  }
  row.list[row.count++] = entry;
}

void MirroredCells::Add(UValue k, const CValue* cells, uint64_t* mirrored) {
  const uint64_t words = (static_cast<uint64_t>(n_) + 63) / 64;
  const uint64_t first = (static_cast<uint64_t>(k) + 1) / 64;
  // Rows computed side by side walk the same locks in the same order: a
  // lock that is busy is left for a second pass instead of waited for, its
  // rows' bits kept in `mirrored` until then.
  for (uint64_t w = first; w < words; ++w) {
    uint64_t bits = mirrored[w];
    if (bits == 0) continue;
    mirrored[w] = 0;
    // dense rows first, without the lock: each row added writes its own cell
    uint64_t listed = 0;
    for (uint64_t b = bits; b != 0; b &= b - 1) {
      const uint64_t j = 64 * w + static_cast<uint64_t>(__builtin_ctzll(b));
      if (j <= k || j >= n_) continue;
      CValue* const dense = rows_[j].dense.load(std::memory_order_acquire);
      if (dense != nullptr)
        dense[k] = cells[j];
      else
        listed |= b & (~b + 1);
    }
    if (listed == 0) continue;
    std::unique_lock<std::mutex> hold(locks_[w], std::try_to_lock);
    if (!hold.owns_lock()) {
      // Only the listed rows wait for the second pass; this word's dense rows are already written.
      mirrored[w] = listed;
      continue;
    }
    PutListed(w, k, cells, listed);
  }
  for (uint64_t w = first; w < words; ++w) {
    if (mirrored[w] == 0) continue;
    const uint64_t listed = mirrored[w];
    mirrored[w] = 0;
    std::lock_guard<std::mutex> hold(locks_[w]);
    PutListed(w, k, cells, listed);
  }
}

void MirroredCells::PutListed(uint64_t w, UValue k, const CValue* cells, uint64_t listed) {
  for (; listed != 0; listed &= listed - 1) {
    const UValue j = static_cast<UValue>(64 * w + static_cast<uint64_t>(__builtin_ctzll(listed)));
    Put(j, k, cells[j]);
  }
}

void MirroredCells::Take(UValue j, CValue* out) {
  Row& row = rows_[j];
  CValue* const dense = row.dense.load(std::memory_order_relaxed);
  if (dense != nullptr) {
    std::memcpy(out, dense, j);
    delete[] dense;
    row.dense.store(nullptr, std::memory_order_relaxed);
    bytes_.fetch_sub(j, std::memory_order_relaxed);
    return;
  }
  if (j > 0) std::memset(out, 0, j);
  for (uint32_t e = 0; e < row.count; ++e)
    out[row.list[e] >> 8] = static_cast<CValue>(row.list[e] & 0xFF);
  delete[] row.list;
  // Gives back what Grow counted for the row: 4 bytes per list slot, used or not.
  bytes_.fetch_sub(4 * uint64_t(row.capacity), std::memory_order_relaxed);
  row.list = nullptr;
  row.count = row.capacity = 0;
}

}  // namespace vantor
