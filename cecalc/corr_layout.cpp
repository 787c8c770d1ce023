/*
 * Packs the genes into aligned blocks of W lanes, with validity bits and per-gene statistics, and
 * passes rows to the kernel of that width. The layout is built once and then only read here, while
 * what changes from row to row sits in a separate scratch. For each row, CorrRowBegin must fill
 * the scratch before CorrBlocks is called on it.
 */
#include "corr_layout.h"

#include <cmath>
#include <cstring>

namespace vantor {

namespace {

// count entries of T from new[] in `store`, the returned pointer 64-byte aligned
template <class T>
T* AlignedArray(uint64_t count, T*& store) {
  const uint64_t slack = 64 / sizeof(T);
  // The trailing () zeroes the array, which is what leaves missing samples at +0.0. For int32_t
  // the slack is 16 entries: a store at 16 past a 64-byte boundary skips 48 bytes, or 12 entries,
  // and still has room for count.
  store = new T[count + slack]();
  const uintptr_t at = reinterpret_cast<uintptr_t>(store);
  return store + ((64 - at % 64) % 64) / sizeof(T);
}

}  // namespace

unsigned BestCorrWidth() {
  static const unsigned width = __builtin_cpu_supports("avx512f") ? 16
                                : __builtin_cpu_supports("avx2")  ? 8
                                                                  : 4;
  return width;
}

CorrLayout* NewCorrLayout(const Gene* genes, uint64_t n, unsigned W) {
  if (W != 4 && W != 8 && W != 16) return nullptr;
  if (n == 0) return nullptr;
  const UValue K = genes[0].count;
  for (uint64_t i = 0; i < n; ++i)
    if (genes[i].count != K) return nullptr;

  CorrLayout* L = new CorrLayout;
  L->n = n;
  L->K = K;
  L->W = W;
  L->blocks = (n + W - 1) / W;
  const uint64_t groups = (L->blocks + kCorrGroupBlocks - 1) / kCorrGroupBlocks;
  L->y = AlignedArray(L->blocks * K * W, L->yStore);
  L->laneBits = new uint16_t[L->blocks * K]();
  L->blockFull = new bool[L->blocks];
  L->blockStart = new uint64_t[L->blocks];
  L->blockStride = new uint64_t[L->blocks];
  // per-gene arrays padded to whole blocks, so that a block loads them as lanes
  const uint64_t lanes = L->blocks * W;
  L->full = new bool[lanes]();
  // Rounding up to a multiple of 16 lets sd, which follows mean in one allocation, start aligned
  // too: 20 lanes become 32.
  const uint64_t statLanes = (lanes + 15) / 16 * 16;
  L->mean = AlignedArray(2 * statLanes, L->statStore);
  L->sd = L->mean + statLanes;
  L->flat = AlignedArray(lanes, L->flatStore);

  for (uint64_t b = 0; b < L->blocks; ++b) L->blockFull[b] = true;
  for (uint64_t i = 0; i < n; ++i) {
    bool full = true;
    for (UValue k = 0; k < K && full; ++k) full = genes[i].valid[k] != 0;
    L->full[i] = full;
    if (!full) L->blockFull[i / W] = false;
  }
  for (uint64_t g = 0; g < groups; ++g) {
    const uint64_t b0 = g * kCorrGroupBlocks;
    const uint64_t b1 = b0 + kCorrGroupBlocks < L->blocks ? b0 + kCorrGroupBlocks : L->blocks;
    bool interleaved = true;
    for (uint64_t b = b0; b < b1; ++b) interleaved = interleaved && L->blockFull[b];
    for (uint64_t b = b0; b < b1; ++b) {
      // Both forms fill the same (b1 - b0) * K * W values, so a group's start does not depend on
      // its form. With W = 8, K = 100 and 8 blocks, block 1 starts 8 values into an interleaved
      // group with stride 64, otherwise 800 values in with stride 8.
      L->blockStart[b] = b0 * K * W + (b - b0) * (interleaved ? W : uint64_t{K} * W);
      L->blockStride[b] = interleaved ? (b1 - b0) * W : W;
    }
  }

  const DValue N = static_cast<DValue>(K);
  for (uint64_t i = 0; i < n; ++i) {
    const Gene& g = genes[i];
    const uint64_t b = i / W, lane = i % W;
    DValue* yb = L->y + L->blockStart[b] + lane;
    const uint64_t stride = L->blockStride[b];
    // PearsonCorr's constancy test: every later valid value equals the first
    UValue valid = 0;
    bool same = true;
    DValue first = 0, Sx = 0, Sxx = 0;
    for (UValue k = 0; k < K; ++k) {
      if (g.valid[k] == 0) continue;
      const DValue v = g.values[k];
      yb[k * stride] = v;
      L->laneBits[b * K + k] |= static_cast<uint16_t>(1u << lane);
      if (valid++ == 0)
        first = v;
      else
        same = same && v == first;
      Sx += v;
      Sxx += v * v;
    }
    // Counts only valid samples, so a gene with none is flat as well.
    L->flat[i] = (valid <= 2 || same) ? -1 : 0;
    // the first steps of PearsonFinish, which depend on this gene alone when
    // every sample is joint
    const DValue mean = Sx / N;
    // Sums run over valid samples but are divided by K, so mean and sd hold only for full genes.
    DValue sd = std::sqrt(Sxx / N - mean * mean);
    if (sd == 0) sd = 1e-5f;
    L->mean[i] = mean;
    L->sd[i] = sd;
  }
  for (uint64_t i = n; i < lanes; ++i) L->flat[i] = -1;  // padding lanes give 0 too
  return L;
}

// Deletes the owning stores; y, mean, sd and flat merely point into them.
void FreeCorrLayout(CorrLayout* L) {
  if (L == nullptr) return;
  delete[] L->yStore;
  delete[] L->laneBits;
  delete[] L->blockFull;
  delete[] L->blockStart;
  delete[] L->blockStride;
  delete[] L->full;
  delete[] L->statStore;
  delete[] L->flatStore;
  delete L;
}

CorrScratch* NewCorrScratch(const CorrLayout& L) {
  CorrScratch* s = new CorrScratch;
  s->corr = new DValue[kCorrGroupBlocks * L.W];
  s->ks = new UValue[L.K > 0 ? L.K : 1];
  s->xs = new DValue[L.K > 0 ? L.K : 1];
  s->xxs = new DValue[L.K > 0 ? L.K : 1];
  s->kn = 0;
  s->rowFinite = true;
  s->descending = false;
  return s;
}

void FreeCorrScratch(CorrScratch* s) {
  if (s == nullptr) return;
  delete[] s->corr;
  delete[] s->ks;
  delete[] s->xs;
  delete[] s->xxs;
  delete s;
}

// Packs the valid samples to the front in sample order: validity 1, 0, 1, 1 gives ks = 0, 2, 3 and
// kn = 3. It leaves descending alone, since ForEachCorr carries that from row to row.
void CorrRowBegin(const CorrLayout& L, const Gene* genes, uint64_t r, CorrScratch& s) {
  const Gene& g = genes[r];
  s.kn = 0;
  for (UValue k = 0; k < L.K; ++k) {
    if (g.valid[k] == 0) continue;
    s.ks[s.kn] = k;
    s.xs[s.kn] = g.values[k];
    s.xxs[s.kn] = g.values[k] * g.values[k];
    ++s.kn;
  }
  s.rowFinite = true;
  for (UValue t = 0; t < s.kn; ++t) s.rowFinite = s.rowFinite && std::isfinite(s.xs[t]);
}

void CorrBlocks(const CorrLayout& L, const Gene* genes, uint64_t r, uint64_t b0, uint64_t b1,
                CorrScratch& s) {
  switch (L.W) {
    case 16:
      CorrBlocks16(L, genes, r, b0, b1, s);
      break;
    case 8:
      CorrBlocks8(L, genes, r, b0, b1, s);
      break;
    // Width 4, as NewCorrLayout accepts no other remaining width.
    default:
      CorrBlocks4(L, genes, r, b0, b1, s);
      break;
  }
}

}  // namespace vantor
