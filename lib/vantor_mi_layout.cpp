// The term table and the column blocks of the MI table kernels.
#include "vantor_mi_layout.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>

#include "vantor_parallel.h"

namespace vantor {

// Sums the (N + 1) * (m + 1) entries of each row count m from 1 to N. For N = 3 that is 8 + 12 +
// 16 = 36, the same total that BuildMITermTable reaches in its running offset.
uint64_t MITermTableEntries(UValue N) {
  const uint64_t n = N;
  return (n + 1) * (n * (n + 1) / 2 + n);
}

void BuildMITermTable(UValue N, DValue logN, UValue threads, MITermTable& T) {
  T.start.assign(static_cast<size_t>(N) + 1, 0);
  uint64_t at = 0;
  for (UValue m = 1; m <= N; ++m) {
    T.start[m] = at;
    at += (static_cast<uint64_t>(N) + 1) * (m + 1);
  }
  // The fill loop starts at mc = 1 and c = 1 and stops at min(m, mc), so the other entries keep
  // this 0.0, which the kernels read for padded lanes.
  T.terms.assign(at, 0.0);
  // the larger tables take a few million log2 calls: spread over the threads
  const bool spread = at >= (uint64_t(1) << 20);
  std::atomic<uint64_t> next(0);
  auto body = [&](uint32_t) {
    uint64_t index;
    // Each index is one row count m, and its entries lie between start[m] and the next start, so
    // threads write disjoint ranges without locks.
    while (NextIndex(next, N, index)) {
      const UValue m = static_cast<UValue>(index) + 1;
      double* row = &T.terms[T.start[m]];
      for (UValue mc = 1; mc <= N; ++mc) {
        const uint64_t p = static_cast<uint64_t>(m) * mc;
        const UValue top = std::min(m, mc);
        for (UValue c = 1; c <= top; ++c)
          row[static_cast<size_t>(mc) * (m + 1) + c] = MITerm(logN, c, p);
      }
    }
  };
  // The 2^20 limit falls between N = 126 (1032129 entries, calling thread alone) and N = 127
  // (1056640).
  RunOnThreads(PoolSize(spread ? threads : 1, N), body);
}

void BuildMIColumnBlocks(UValue sz, uint32_t words, const uint8_t* slots, const UValue* margin,
                         const uint64_t* masks, MIColumnBlocks& C) {
  const uint64_t group = kMILanes * kMIGroup;
  // Rounds up to whole groups of 32 lanes: 33 genes take 64 positions, hence 8 blocks.
  const uint64_t positions = (static_cast<uint64_t>(sz) + group - 1) / group * group;
  C.words = words;
  C.blocks = static_cast<uint32_t>(positions / kMILanes);
  // the gene at each position, sz for an empty lane
  std::vector<UValue> gene(positions, sz);
  for (UValue g = 0; g < sz; ++g) gene[g] = g;
  for (uint64_t from = 0; from < sz; from += kMIChunk) {
    const uint64_t to = std::min<uint64_t>(from + kMIChunk, sz);
    std::stable_sort(gene.begin() + from, gene.begin() + to,
                     [slots](UValue a, UValue b) { return slots[a] < slots[b]; });
  }
  C.position.assign(sz, 0);
  C.first.assign(static_cast<size_t>(C.blocks) + 1, 0);
  for (uint32_t b = 0; b < C.blocks; b += kMIGroup) {
    uint32_t widest = 0;
    for (uint64_t at = b * kMILanes; at < (b + kMIGroup) * kMILanes; ++at) {
      const UValue g = gene[at];
      if (g < sz) {
        widest = std::max<uint32_t>(widest, slots[g]);
        C.position[g] = static_cast<uint32_t>(at);
      }
    }
    // Every block of the group gets the widest gene's slot count, because the AVX-512 kernel takes
    // the count from the group's first block alone.
    for (uint32_t k = b; k < b + kMIGroup; ++k) C.first[k + 1] = C.first[k] + widest;
  }
  const size_t records = C.first[C.blocks];
  C.masks.assign(records * words * kMILanes, 0);
  C.margins.assign(records * kMILanes, 0);
  for (uint32_t b = 0; b < C.blocks; ++b) {
    for (unsigned lane = 0; lane < kMILanes; ++lane) {
      const UValue g = gene[b * kMILanes + lane];
      if (g >= sz) continue;
      for (uint32_t s = 0; s < slots[g]; ++s) {
        const size_t record = C.first[b] + s;
        const size_t from = static_cast<size_t>(g) * D16_BINS + s;
        C.margins[record * kMILanes + lane] = margin[from];
        // Word w of all eight lanes lies side by side, so one vector load can fetch it: with 2
        // words, record 3, word 1, lane 5 is at (3 * 2 + 1) * 8 + 5 = 61.
        for (uint32_t w = 0; w < words; ++w)
          C.masks[(record * words + w) * kMILanes + lane] = masks[from * words + w];
      }
    }
  }
}

}  // namespace vantor
