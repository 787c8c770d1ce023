#include "corr_layout.h"

#include <cstring>

namespace vantor {

unsigned BestCorrWidth() {
  static const unsigned width = __builtin_cpu_supports("avx512f") ? 16
                                : __builtin_cpu_supports("avx2")  ? 8
                                                                  : 4;
  return width;
}

namespace {

// The constancy test of PearsonCorr over the samples set in `mask`.
bool ConstantOn(const Gene& g, const uint64_t* mask, uint64_t words) {
  bool first = true;
  DValue x0 = 0;
  for (uint64_t w = 0; w < words; ++w) {
    for (uint64_t bits = mask[w]; bits != 0; bits &= bits - 1) {
      DValue x = g.values[w * 64 + static_cast<uint64_t>(__builtin_ctzll(bits))];
      if (first) {
        x0 = x;
        first = false;
      } else if (!(x == x0)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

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
  L->words = (static_cast<uint64_t>(K) + 63) / 64;
  L->y = new DValue[L->blocks * K * W]();
  L->laneBits = new uint32_t[L->blocks * K]();
  L->blockFull = new bool[L->blocks];
  L->validBits = new uint64_t[n * L->words]();
  L->full = new bool[n];
  L->constant = new bool[n];
  L->ownSx = new DValue[n];
  L->ownSxx = new DValue[n];

  for (uint64_t b = 0; b < L->blocks; ++b) L->blockFull[b] = true;
  for (uint64_t i = 0; i < n; ++i) {
    const Gene& g = genes[i];
    const uint64_t b = i / W, lane = i % W;
    uint64_t* bits = L->validBits + i * L->words;
    DValue Sx = 0, Sxx = 0;
    bool full = true;
    for (UValue k = 0; k < K; ++k) {
      if (g.valid[k] == 0) {
        full = false;
        continue;
      }
      bits[k / 64] |= uint64_t(1) << (k % 64);
      L->y[(b * K + k) * W + lane] = g.values[k];
      L->laneBits[b * K + k] |= uint32_t(1) << lane;
      Sx += g.values[k];
      Sxx += g.values[k] * g.values[k];
    }
    L->full[i] = full;
    L->ownSx[i] = Sx;
    L->ownSxx[i] = Sxx;
    L->constant[i] = full && ConstantOn(g, bits, L->words);
    if (!full) L->blockFull[b] = false;
  }
  return L;
}

void FreeCorrLayout(CorrLayout* L) {
  if (L == nullptr) return;
  delete[] L->y;
  delete[] L->laneBits;
  delete[] L->blockFull;
  delete[] L->validBits;
  delete[] L->full;
  delete[] L->constant;
  delete[] L->ownSx;
  delete[] L->ownSxx;
  delete L;
}

DValue CorrFinishPair(const CorrLayout& L, const Gene* genes, uint64_t r, uint64_t j,
                      DValue Sx, DValue Sxx, DValue Sy, DValue Syy, DValue Sxy) {
  if (L.K == 0) return 0;
  if (L.full[r] && L.full[j]) {
    if (L.K <= 2 || L.constant[r] || L.constant[j]) return 0;
    return PearsonFinish(L.K, Sx, Sxx, Sy, Syy, Sxy);
  }
  // joint samples: the two validity masks ANDed
  const uint64_t* a = L.validBits + r * L.words;
  const uint64_t* b = L.validBits + j * L.words;
  UValue m = 0;
  for (uint64_t w = 0; w < L.words; ++w)
    m += static_cast<UValue>(__builtin_popcountll(a[w] & b[w]));
  if (m <= 2) return 0;
  // constancy over the joint samples, chunk by chunk, in sample order
  DValue x0 = 0, y0 = 0;
  bool first = true, xConstant = true, yConstant = true;
  for (uint64_t w = 0; w < L.words && (xConstant || yConstant); ++w) {
    for (uint64_t bits = a[w] & b[w]; bits != 0; bits &= bits - 1) {
      const uint64_t k = w * 64 + static_cast<uint64_t>(__builtin_ctzll(bits));
      const DValue x = genes[r].values[k], y = genes[j].values[k];
      if (first) {
        x0 = x;
        y0 = y;
        first = false;
        continue;
      }
      xConstant = xConstant && x == x0;
      yConstant = yConstant && y == y0;
      if (!xConstant && !yConstant) break;
    }
  }
  if (xConstant || yConstant) return 0;
  return PearsonFinish(m, Sx, Sxx, Sy, Syy, Sxy);
}

void CorrRowFast(const CorrLayout& L, const Gene* genes, uint64_t r, DValue* corr) {
  switch (L.W) {
    case 16:
      CorrRowKernel16(L, genes, r, corr);
      break;
    case 8:
      CorrRowKernel8(L, genes, r, corr);
      break;
    default:
      CorrRowKernel4(L, genes, r, corr);
      break;
  }
}

}  // namespace vantor
