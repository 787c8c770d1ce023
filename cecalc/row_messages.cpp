/*
 * Flattens rows of links into one byte buffer and rebuilds them from it. Packed rows follow one
 * another without padding or a total, so the reader walks until the bytes run out and must take
 * fields in the order they were written. Both sides need the same n, because a bit row's length is
 * derived from it.
 */
#include "row_messages.h"

#include <cstring>

namespace vantor {

namespace {

// row (8 bytes), link count (4), form (1: 0 list, 1 bits), then the list's
// columns and scores, or the bit form's scores and bit words
template <class T>
void Put(std::vector<char>& out, const T& v) {
  const size_t at = out.size();
  out.resize(at + sizeof v);
  std::memcpy(out.data() + at, &v, sizeof v);
}

void PutBytes(std::vector<char>& out, const void* p, size_t size) {
  const size_t at = out.size();
  out.resize(at + size);
  if (size > 0) std::memcpy(out.data() + at, p, size);
}

}  // namespace

void PackRowLinks(const RowLinks& row, uint64_t r, uint64_t n, std::vector<char>& out) {
  Put(out, r);
  Put(out, row.count);
  const uint8_t bits = row.bits != nullptr ? 1 : 0;
  Put(out, bits);
  if (row.count == 0) return;
  if (bits) {
    // Row r pairs only with later genes: n = 100 and r = 9 give 90 score bytes and 2 bit words.
    const uint64_t pairs = n - 1 - r;
    PutBytes(out, row.scores, pairs);
    PutBytes(out, row.bits, (pairs + 63) / 64 * sizeof(uint64_t));
  } else {
    PutBytes(out, row.columns, row.count * sizeof(UValue));
    PutBytes(out, row.scores, row.count);
  }
}

bool UnpackRowLinks(const char* data, uint64_t size, uint64_t n, RowLinks* rows) {
  uint64_t at = 0;
  auto take = [&](void* p, uint64_t bytes) {
    // Compared by subtraction, since at never exceeds size, while at + bytes could wrap.
    if (size - at < bytes) return false;
    if (bytes > 0) std::memcpy(p, data + at, bytes);
    at += bytes;
    return true;
  };
  while (at < size) {
    uint64_t r;
    UValue count;
    uint8_t bits;
    if (!take(&r, sizeof r) || !take(&count, sizeof count) || !take(&bits, 1)) return false;
    // Testing r first keeps n - 1 - r from wrapping; the bound on count also limits the
    // allocations below.
    if (r >= n || count > n - 1 - r || bits > 1) return false;
    RowLinks& row = rows[r];
    if (row.count != 0 || count == 0) {
      if (row.count != 0) return false;
      continue;
    }
    const uint64_t pairs = n - 1 - r;
    if (bits) {
      row.scores = new CValue[pairs];
      row.bits = new uint64_t[(pairs + 63) / 64];
      if (!take(row.scores, pairs) || !take(row.bits, (pairs + 63) / 64 * sizeof(uint64_t)))
        return false;
    } else {
      row.columns = new UValue[count];
      row.scores = new CValue[count];
      if (!take(row.columns, count * sizeof(UValue)) || !take(row.scores, count)) return false;
    }
    // Set last, so a nonzero count marks a completely read row.
    row.count = count;
  }
  return true;
}

}  // namespace vantor
