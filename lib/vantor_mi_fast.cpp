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
  UValue N;                      // samples
  uint64_t words;                // 64-bit words per mask
  std::vector<uint8_t> slots;    // per gene: number of occupied bins
  std::vector<UValue> margin;    // per gene and slot (D16_BINS slots): the bin's count
  std::vector<uint64_t> masks;   // per gene and slot: `words` words of sample bits
};

// Slots hold the occupied bins in descending bin order.
void BuildMasks(const Gene* gs, UValue sz, UValue N, BinMasks& B) {
  B.N = N;
  B.words = (static_cast<uint64_t>(N) + 63) / 64;
  B.slots.assign(sz, 0);
  B.margin.assign(static_cast<size_t>(sz) * D16_BINS, 0);
  B.masks.assign(static_cast<size_t>(sz) * D16_BINS * B.words, 0);
  std::vector<uint8_t> bins(N);
  for (UValue g = 0; g < sz; ++g) {
    UValue counts[D16_BINS] = {};
    for (UValue k = 0; k < N; ++k) {
      bins[k] = static_cast<uint8_t>(d16_bin(gs[g].values[k]));
      counts[bins[k]] += 1;
    }
    uint8_t slotOf[D16_BINS];
    uint8_t slots = 0;
    for (int a = D16_BINS - 1; a >= 0; --a) {
      if (counts[a] == 0) continue;
      slotOf[a] = slots;
      B.margin[static_cast<size_t>(g) * D16_BINS + slots] = counts[a];
      ++slots;
    }
    B.slots[g] = slots;
    uint64_t* masks = &B.masks[static_cast<size_t>(g) * D16_BINS * B.words];
    for (UValue k = 0; k < N; ++k)
      masks[slotOf[bins[k]] * B.words + k / 64] |= uint64_t(1) << (k % 64);
  }
}

// A term depends only on the joint count c and the margin product p, so
// repeats are looked up in a small direct-mapped cache instead of calling
// log2 again: the same q gives the same double.
class TermCache {
 public:
  explicit TermCache(DValue logN) : logN_(logN), slots_(kSize) {}

  __attribute__((always_inline)) double Term(UValue c, uint64_t p) {
    const uint64_t hash = (p * 0x9E3779B97F4A7C15ull) ^ (c * 0xC2B2AE3D27D4EB4Full);
    Slot& s = slots_[static_cast<size_t>(hash >> (64 - kBits))];
    if (s.c == c && s.p == p) return s.term;
    s.term = Compute(c, p);
    s.c = c;
    s.p = p;
    return s.term;
  }

 private:
  // the term of mi_d16: c * (L + log2 q), with q = c / p in DValue
  double Compute(UValue c, uint64_t p) const {
    const DValue q = static_cast<DValue>(c) / static_cast<DValue>(p);
    return static_cast<double>(c) *
           (static_cast<double>(logN_) + std::log2(static_cast<double>(q)));
  }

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

// mi_d16 of genes i (rows) and j (columns), before the scale. WORDS is the
// mask length when known at compile time (0: B.words).
template <unsigned WORDS>
__attribute__((always_inline)) inline DValue PairSum(const BinMasks& B, UValue i, UValue j,
                                                     TermCache& cache) {
  const uint64_t words = WORDS != 0 ? WORDS : B.words;
  const UValue* marginI = &B.margin[static_cast<size_t>(i) * D16_BINS];
  const UValue* marginJ = &B.margin[static_cast<size_t>(j) * D16_BINS];
  const uint64_t* masksI = &B.masks[static_cast<size_t>(i) * D16_BINS * words];
  const uint64_t* masksJ = &B.masks[static_cast<size_t>(j) * D16_BINS * words];
  const unsigned na = B.slots[i], nb = B.slots[j];
  // joint counts of the occupied cells, the empty ones compacted away
  // without a branch; the cells keep the descending order of mi_d16
  // (no byte arrays here: a byte store could alias anything and force reloads)
  UValue count[D16_BINS * D16_BINS];
  uint64_t product[D16_BINS * D16_BINS];
  unsigned cells = 0;
  for (unsigned sa = 0; sa < na; ++sa) {
    const uint64_t* ma = masksI + sa * words;
    const uint64_t rowMargin = marginI[sa];
    for (unsigned sb = 0; sb < nb; ++sb) {
      const uint64_t* mb = masksJ + sb * words;
      UValue c = 0;
      for (uint64_t w = 0; w < words; ++w)
        c += static_cast<UValue>(__builtin_popcountll(ma[w] & mb[w]));
      count[cells] = c;
      product[cells] = marginJ[sb] * rowMargin;  // the margin product in 64 bits
      cells += (c != 0);
    }
  }
  // the terms first: the cache loads overlap, and the running sum below
  // stays in a register through a loop without calls
  double term[D16_BINS * D16_BINS];
  for (unsigned k = 0; k < cells; ++k) term[k] = cache.Term(count[k], product[k]);
  DValue sum = 0;
  for (unsigned k = 0; k < cells; ++k) sum = static_cast<DValue>(static_cast<double>(sum) + term[k]);
  return sum;
}

template <unsigned WORDS>
__attribute__((always_inline)) inline void FillRowsFor(const BinMasks& B, UValue sz, DValue inv, DValue threshold, CValue** MI,
                 DValue* values, TermCache& cache) {
  const uint8_t* slots = B.slots.data();  // a local: the byte cells below alias anything
  for (int64_t row = static_cast<int64_t>(sz) - 2; row >= 0; --row) {
    const UValue i = static_cast<UValue>(row);
    MI[i][i] = 100;
    // a one-bin row gene has zero entropy; its quotients are undefined
    if (slots[i] == 1) {
      for (UValue j = i + 1; j < sz; ++j) MI[i][j] = 0;
    } else {
      const DValue H = inv * PairSum<WORDS>(B, i, i, cache);
      for (UValue j = i + 1; j < sz; ++j) {
        const DValue m = inv * PairSum<WORDS>(B, i, j, cache) / H;
        MI[i][j] = MICell(m);
        if (values != nullptr) values[static_cast<size_t>(i) * sz + j] = m;
        if (std::fabs(m) > threshold) MI[j][i] = MI[i][j];
      }
    }
    ReportProgress(MIPairsDone(sz, i), MIPairsDone(sz, 0));
  }
}

// The rows sz-2 down to 0.
__attribute__((always_inline)) inline void FillRowsImpl(const BinMasks& B, UValue sz, DValue inv,
                                                        DValue logN, DValue threshold,
                                                        CValue** MI, DValue* values) {
  TermCache cache(logN);
  switch (B.words) {
    case 1: FillRowsFor<1>(B, sz, inv, threshold, MI, values, cache); break;
    case 2: FillRowsFor<2>(B, sz, inv, threshold, MI, values, cache); break;
    default: FillRowsFor<0>(B, sz, inv, threshold, MI, values, cache); break;
  }
}

// The same rows compiled for CPUs with a popcount instruction (chosen at run
// time; the default build stays portable). Both give the same bits.
__attribute__((target("popcnt"))) void FillRowsPopcnt(const BinMasks& B, UValue sz, DValue inv,
                                                      DValue logN, DValue threshold,
                                                      CValue** MI, DValue* values) {
  FillRowsImpl(B, sz, inv, logN, threshold, MI, values);
}

void FillRowsPortable(const BinMasks& B, UValue sz, DValue inv, DValue logN, DValue threshold,
                      CValue** MI, DValue* values) {
  FillRowsImpl(B, sz, inv, logN, threshold, MI, values);
}

void FillRows(const BinMasks& B, UValue sz, DValue inv, DValue logN, DValue threshold,
              CValue** MI, DValue* values) {
  static const bool popcnt = __builtin_cpu_supports("popcnt");
  (popcnt ? FillRowsPopcnt : FillRowsPortable)(B, sz, inv, logN, threshold, MI, values);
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
  FillRows(B, sz, inv, logN, threshold, MI, values);
  return true;
}

}  // namespace vantor
