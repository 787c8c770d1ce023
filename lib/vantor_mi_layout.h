// What the table kernels of the MI rows read: the term table, and the
// column genes' bin masks in blocks of kMILanes. Internal to the library.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "vantor_libadvdata.h"
#include "vantor_mi_kernel.h"

namespace vantor {

// The term of mi_d16 for a joint count c and a margin product p:
// c * (L + log2 q) with q = c / p in DValue. Every path takes it from here.
inline double MITerm(DValue logN, UValue c, uint64_t p) {
  const DValue q = static_cast<DValue>(c) / static_cast<DValue>(p);
  return static_cast<double>(c) * (static_cast<double>(logN) + std::log2(static_cast<double>(q)));
}

// Every term of a table of N samples, by row count m (1..N), column count
// mc (0..N) and joint count c (0..m): at start[m] + mc * (m + 1) + c. A
// joint count is at most either margin, so that covers every cell; the
// entries with c = 0, mc = 0 or c > mc are 0.0, which a sum passes through
// unchanged (a running sum is never -0).
struct MITermTable {
  std::vector<double> terms;
  std::vector<uint64_t> start;  // N + 1 entries; start[0] unused
};

// The table's size in entries for N samples.
uint64_t MITermTableEntries(UValue N);
void BuildMITermTable(UValue N, DValue logN, UValue threads, MITermTable& T);

// The column genes in blocks (see MIBlocksView). Within each chunk of
// kMIChunk genes the genes are sorted by their number of occupied bins, so
// that a group's genes have about as many slots as its widest; a row reads
// the blocks from the chunk of its first column on.
const uint32_t kMIChunk = 128;
static_assert(kMIChunk % (kMILanes * kMIGroup) == 0, "a chunk is whole groups");

struct MIColumnBlocks {
  uint32_t words = 0;
  uint32_t blocks = 0;
  std::vector<uint32_t> first;
  std::vector<uint64_t> masks;
  std::vector<uint32_t> margins;
  std::vector<uint32_t> position;  // per gene: its block * kMILanes + lane
  MIBlocksView View() const {
    return MIBlocksView{words, blocks, first.data(), masks.data(), margins.data()};
  }
};

// From each gene's slots: slots[g] occupied bins, margin[g * D16_BINS + s]
// their counts and masks[(g * D16_BINS + s) * words ...] their masks.
void BuildMIColumnBlocks(UValue sz, uint32_t words, const uint8_t* slots, const UValue* margin,
                         const uint64_t* masks, MIColumnBlocks& C);

}  // namespace vantor
