#include "corr_layout.h"

#include <cstring>

namespace vantor {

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
  L->y = new DValue[L->blocks * K * W]();
  L->laneBits = new uint16_t[L->blocks * K]();
  L->blockFull = new bool[L->blocks];
  // per-gene arrays padded to whole blocks, so that a block loads them as lanes
  const uint64_t lanes = L->blocks * W;
  L->full = new bool[lanes]();
  L->constant = new bool[lanes]();
  L->ownSx = new DValue[lanes]();
  L->ownSxx = new DValue[lanes]();

  for (uint64_t b = 0; b < L->blocks; ++b) L->blockFull[b] = true;
  for (uint64_t i = 0; i < n; ++i) {
    const Gene& g = genes[i];
    const uint64_t b = i / W, lane = i % W;
    DValue Sx = 0, Sxx = 0;
    bool full = true;
    for (UValue k = 0; k < K; ++k) {
      if (g.valid[k] == 0) {
        full = false;
        continue;
      }
      L->y[(b * K + k) * W + lane] = g.values[k];
      L->laneBits[b * K + k] |= static_cast<uint16_t>(1u << lane);
      Sx += g.values[k];
      Sxx += g.values[k] * g.values[k];
    }
    L->full[i] = full;
    L->ownSx[i] = Sx;
    L->ownSxx[i] = Sxx;
    bool same = true;  // PearsonCorr's test: every value equals the first
    for (UValue k = 1; k < K && full && same; ++k) same = g.values[k] == g.values[0];
    L->constant[i] = full && same;
    if (!full) L->blockFull[b] = false;
  }
  return L;
}

void FreeCorrLayout(CorrLayout* L) {
  if (L == nullptr) return;
  delete[] L->y;
  delete[] L->laneBits;
  delete[] L->blockFull;
  delete[] L->full;
  delete[] L->constant;
  delete[] L->ownSx;
  delete[] L->ownSxx;
  delete L;
}

CorrScratch* NewCorrScratch(const CorrLayout& L) {
  CorrScratch* s = new CorrScratch;
  s->corr = new DValue[kCorrGroupBlocks * L.W];
  s->ks = new UValue[L.K > 0 ? L.K : 1];
  s->xs = new DValue[L.K > 0 ? L.K : 1];
  s->xxs = new DValue[L.K > 0 ? L.K : 1];
  s->kn = 0;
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
    default:
      CorrBlocks4(L, genes, r, b0, b1, s);
      break;
  }
}

}  // namespace vantor
