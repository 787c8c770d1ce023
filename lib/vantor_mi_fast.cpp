// The mutual-information matrix from per-gene bin masks. The d16 bins of a
// gene never change, so each gene keeps one sample mask per occupied bin; a
// joint count is the popcount of two masks ANDed, which is exactly the float
// counter of joint_d16 below 2^24 samples. Only occupied bins are visited,
// in the descending order of mi_d16, and every cell adds the same double
// term and rounds the running sum to DValue as mi_d16 does.
#include <cmath>
#include <cstring>
#include <vector>

#include "vantor_libadvdata.h"
#include "vantor_progress.h"

namespace vantor {

namespace {

struct BinMasks {
  UValue N;                        // samples
  uint64_t words;                  // 64-bit words per mask
  std::vector<uint8_t> occupied;   // per gene: occupied bins, descending, D16_BINS slots
  std::vector<uint8_t> occupiedCount;
  std::vector<UValue> margin;      // per gene: D16_BINS counters
  std::vector<uint64_t> masks;     // per gene, per occupied slot: `words` words
};

void BuildMasks(const Gene* gs, UValue sz, UValue N, BinMasks& B) {
  B.N = N;
  B.words = (static_cast<uint64_t>(N) + 63) / 64;
  B.occupied.assign(static_cast<size_t>(sz) * D16_BINS, 0);
  B.occupiedCount.assign(sz, 0);
  B.margin.assign(static_cast<size_t>(sz) * D16_BINS, 0);
  B.masks.assign(static_cast<size_t>(sz) * D16_BINS * B.words, 0);
  std::vector<uint8_t> bins(N);
  for (UValue g = 0; g < sz; ++g) {
    UValue* margin = &B.margin[static_cast<size_t>(g) * D16_BINS];
    for (UValue k = 0; k < N; ++k) {
      bins[k] = static_cast<uint8_t>(d16_bin(gs[g].values[k]));
      margin[bins[k]] += 1;
    }
    uint8_t slotOf[D16_BINS];
    uint8_t count = 0;
    for (int a = D16_BINS - 1; a >= 0; --a) {
      if (margin[a] == 0) continue;
      slotOf[a] = count;
      B.occupied[static_cast<size_t>(g) * D16_BINS + count] = static_cast<uint8_t>(a);
      ++count;
    }
    B.occupiedCount[g] = count;
    uint64_t* masks = &B.masks[static_cast<size_t>(g) * D16_BINS * B.words];
    for (UValue k = 0; k < N; ++k)
      masks[slotOf[bins[k]] * B.words + k / 64] |= uint64_t(1) << (k % 64);
  }
}

// Repeated (c, p) pairs give the same q and so the same term; a small
// direct-mapped cache of the terms keeps log2 off the common path.
class TermCache {
 public:
  explicit TermCache(DValue logN) : logN_(logN), slots_(kSize) {}

  double Term(UValue c, uint64_t p) {
    const uint64_t hash = (p * 0x9E3779B97F4A7C15ull) ^ (c * 0xC2B2AE3D27D4EB4Full);
    Slot& s = slots_[static_cast<size_t>(hash >> (64 - kBits))];
    if (s.c == c && s.p == p) return s.term;
    const DValue q = static_cast<DValue>(c) / static_cast<DValue>(p);
    s.term = static_cast<double>(c) *
             (static_cast<double>(logN_) + std::log2(static_cast<double>(q)));
    s.c = c;
    s.p = p;
    return s.term;
  }

 private:
  struct Slot {
    uint64_t p = 0;
    UValue c = 0;  // 0 marks an empty slot: a joint count here is never 0
    double term = 0;
  };
  static const unsigned kBits = 14;
  static const size_t kSize = size_t(1) << kBits;
  DValue logN_;
  std::vector<Slot> slots_;
};

// mi_d16 of genes i (rows) and j (columns) over their occupied bins.
DValue PairSum(const BinMasks& B, UValue i, UValue j, TermCache& cache) {
  const uint8_t* occI = &B.occupied[static_cast<size_t>(i) * D16_BINS];
  const uint8_t* occJ = &B.occupied[static_cast<size_t>(j) * D16_BINS];
  const UValue* marginI = &B.margin[static_cast<size_t>(i) * D16_BINS];
  const UValue* marginJ = &B.margin[static_cast<size_t>(j) * D16_BINS];
  const uint64_t* masksI = &B.masks[static_cast<size_t>(i) * D16_BINS * B.words];
  const uint64_t* masksJ = &B.masks[static_cast<size_t>(j) * D16_BINS * B.words];
  const uint64_t words = B.words;
  DValue sum = 0;
  for (uint8_t sa = 0; sa < B.occupiedCount[i]; ++sa) {
    const uint64_t* ma = masksI + sa * words;
    for (uint8_t sb = 0; sb < B.occupiedCount[j]; ++sb) {
      const uint64_t* mb = masksJ + sb * words;
      UValue c = 0;
      for (uint64_t w = 0; w < words; ++w)
        c += static_cast<UValue>(__builtin_popcountll(ma[w] & mb[w]));
      if (c == 0) continue;
      const uint64_t p = static_cast<uint64_t>(marginJ[occJ[sb]]) * marginI[occI[sa]];
      sum = static_cast<DValue>(static_cast<double>(sum) + cache.Term(c, p));
    }
  }
  return sum;
}

}  // namespace

bool CalcMIMatrixFast(const Gene* gs, const UValue& sz, const DValue& threshold,
                      CValue** MI, DValue* values) {
  const UValue N = gs[0].count;
  // below 2^24 samples the popcount equals the float counter
  if (N == 0 || N >= (1u << 24)) return false;
  for (UValue g = 0; g < sz; ++g)
    if (gs[g].values == nullptr || gs[g].count != N) return false;

  const DValue inv = static_cast<DValue>(1.0 / N);
  const DValue logN = static_cast<DValue>(std::log2(static_cast<double>(N)));
  BinMasks B;
  BuildMasks(gs, sz, N, B);
  TermCache cache(logN);
  for (int64_t row = static_cast<int64_t>(sz) - 2; row >= 0; --row) {
    const UValue i = static_cast<UValue>(row);
    MI[i][i] = 100;
    // a one-bin row gene has zero entropy; its quotients are undefined
    const bool constantRow = B.occupiedCount[i] == 1;
    const DValue H = inv * PairSum(B, i, i, cache);
    for (UValue j = i + 1; j < sz; ++j) {
      if (constantRow) {
        MI[i][j] = 0;
        continue;
      }
      const DValue m = inv * PairSum(B, i, j, cache) / H;
      MI[i][j] = MICell(m);
      if (values != nullptr) values[static_cast<size_t>(i) * sz + j] = m;
      if (std::fabs(m) > threshold) MI[j][i] = MI[i][j];
    }
    ReportProgress(MIPairsDone(sz, i), MIPairsDone(sz, 0));
  }
  return true;
}

}  // namespace vantor
