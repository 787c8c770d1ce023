#include "vantor_corr_layout.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "vantor_simd.h"

namespace vantor {

namespace {

// count entries of T from new[] in `store`, the returned pointer 64-byte aligned
template <class T>
T* AlignedArray(uint64_t count, T*& store) {
  const uint64_t slack = 64 / sizeof(T);
  store = new T[count + slack]();
  const uintptr_t at = reinterpret_cast<uintptr_t>(store);
  return store + ((64 - at % 64) % 64) / sizeof(T);
}

void MicroTile(unsigned W, unsigned& R, unsigned& NB) {
  switch (W) {
    case 16: R = kCorrRows16; NB = kCorrBlocks16; break;
    case 8: R = kCorrRows8; NB = kCorrBlocks8; break;
    default: R = kCorrRows4; NB = kCorrBlocks4; break;
  }
}

// Disjoint pairs of valid samples with different values, greedily in sample
// order: a pending sample, then the next valid one that differs from it.
void FindWitnesses(const Gene& g, UValue K, int32_t* w) {
  unsigned found = 0;
  bool pending = false;
  UValue a = 0;
  for (UValue k = 0; k < K && found < kCorrWitnesses; ++k) {
    if (g.valid[k] == 0) continue;
    if (!pending) {
      a = k;
      pending = true;
    } else if (!(g.values[k] == g.values[a])) {
      w[2 * found] = static_cast<int32_t>(a);
      w[2 * found + 1] = static_cast<int32_t>(k);
      ++found;
      pending = false;
    }
  }
  for (; found < kCorrWitnesses; ++found) w[2 * found] = w[2 * found + 1] = 0;
}

// Counts equal values gene after gene: open addressing on the value's bits,
// a slot belonging to the gene that stamped it last (no clearing between
// genes).
struct EqualSets {
  uint32_t mask = 0;
  uint32_t* key = nullptr;
  uint32_t* stamp = nullptr;
  int32_t* count = nullptr;
  explicit EqualSets(UValue K) {
    uint32_t slots = 16;
    while (slots < 2 * uint64_t{K}) slots *= 2;
    mask = slots - 1;
    key = new uint32_t[slots]();
    stamp = new uint32_t[slots]();
    count = new int32_t[slots]();
  }
  ~EqualSets() {
    delete[] key;
    delete[] stamp;
    delete[] count;
  }
  // The size of the largest set of g's valid values equal by == (-0.0 as
  // +0.0; a NaN equals nothing, a set of one). `id` differs for every gene;
  // should it come round again after 2^32 genes, an old slot only makes a
  // count too large, which weakens the proof that uses it but never breaks it.
  int32_t Largest(const Gene& g, UValue K, uint32_t id) {
    int32_t best = 0;
    for (UValue k = 0; k < K; ++k) {
      if (g.valid[k] == 0) continue;
      const DValue v = g.values[k];
      if (!(v == v)) {
        best = best > 1 ? best : 1;
        continue;
      }
      uint32_t bits;
      const DValue u = v == 0 ? 0.0f : v;
      std::memcpy(&bits, &u, sizeof bits);
      uint32_t at = (bits * 0x9e3779b1u) >> 7 & mask;
      while (stamp[at] == id && key[at] != bits) at = (at + 1) & mask;
      if (stamp[at] != id) {
        stamp[at] = id;
        key[at] = bits;
        count[at] = 0;
      }
      if (++count[at] > best) best = count[at];
    }
    return best;
  }
};

}  // namespace

bool CorrWidthRuns(unsigned W) {
  // the 8- and 16-lane masked kernels use fused multiply-adds
  switch (W) {
    case 4: return true;
    case 8: return SimdRuns(kSimdAvx2 | kSimdFma);
    case 16: return SimdRuns(kSimdAvx512f | kSimdFma);
    default: return false;
  }
}

unsigned BestCorrWidth() { return CorrWidthRuns(16) ? 16 : CorrWidthRuns(8) ? 8 : 4; }

unsigned CorrLayoutWidth(uint64_t n, unsigned W) {
  if (n < 2) return 0;  // no pair
  for (unsigned w : {16u, 8u, 4u}) {
    if (w > W || !CorrWidthRuns(w)) continue;
    unsigned R, NB;
    MicroTile(w, R, NB);
    const uint64_t group = uint64_t{w} * NB;
    const uint64_t lanes = (n + group - 1) / group * group;
    if (lanes - n <= n) return w;
  }
  return 0;
}

// The layout's shape and its arrays for n genes of K samples, W lanes, every
// gene still to be filled in (padding lanes as flat, full and finite genes).
CorrLayout* AllocateLayout(uint64_t n, UValue K, unsigned W, bool centred) {
  static std::atomic<uint64_t> layouts{0};
  CorrLayout* L = new CorrLayout;
  L->serial = ++layouts;
  L->centred = centred;
  L->n = n;
  L->K = K;
  L->W = W;
  MicroTile(W, L->R, L->NB);
  L->blocks = ((n + W - 1) / W + L->NB - 1) / L->NB * L->NB;
  const uint64_t blockBytes = uint64_t{K > 0 ? K : 1} * W * sizeof(DValue);
  uint64_t micro = kCorrPanelBytes / blockBytes / L->NB;
  if (micro == 0) micro = 1;
  L->panelBlocks = micro * L->NB;
  const uint64_t lanes = L->blocks * W;
  L->y = AlignedArray(L->blocks * K * W, L->yStore);
  L->laneBits = new uint16_t[L->blocks * (K > 0 ? K : 1)]();
  L->blockFull = new bool[L->blocks];
  L->blockFinite = new bool[L->blocks];
  L->full = new bool[lanes];
  L->finite = new bool[lanes];
  const uint64_t statLanes = (lanes + 15) / 16 * 16;
  L->mean = AlignedArray(5 * statLanes, L->statStore);
  L->sd = L->mean + statLanes;
  L->shift = L->sd + statLanes;
  L->sum = L->shift + statLanes;
  L->sumSq = L->sum + statLanes;
  L->flat = AlignedArray(lanes, L->flatStore);
  L->validCount = AlignedArray(lanes, L->countStore);
  L->repeats = AlignedArray(lanes, L->repeatStore);
  L->witnessLanes = AlignedArray(lanes * 2 * kCorrWitnesses, L->witnessStore);
  for (uint64_t b = 0; b < L->blocks; ++b) L->blockFull[b] = L->blockFinite[b] = true;
  for (uint64_t i = 0; i < lanes; ++i) {
    L->full[i] = L->finite[i] = true;
    L->flat[i] = -1;  // padding lanes give 0 too
    L->repeats[i] = static_cast<int32_t>(K) + 1;
  }
  return L;
}

CorrLayout* NewCorrLayout(const Gene* genes, uint64_t n, unsigned W, bool centred) {
  if (W != 4 && W != 8 && W != 16) return nullptr;
  if (n == 0) return nullptr;
  const UValue K = genes[0].count;
  for (uint64_t i = 0; i < n; ++i)
    if (genes[i].count != K) return nullptr;
  // a joint count must convert to the float PearsonFinish makes of it
  if (K >= (1u << 24)) return nullptr;

  CorrLayout* L = AllocateLayout(n, K, W, centred);
  bool someMissing = false;
  const DValue N = static_cast<DValue>(K);
  for (uint64_t i = 0; i < n; ++i) {
    const Gene& g = genes[i];
    const uint64_t b = i / W, lane = i % W;
    // the NB blocks of a micro tile interleaved sample by sample: one stream
    const uint64_t stride = uint64_t{L->NB} * W;
    DValue* yb = L->y + (b / L->NB * K * L->NB + b % L->NB) * W + lane;
    // the values are stored centred, as PearsonCorr sums them; its
    // constancy test (every later valid value equals the first) looks at
    // the values as read
    const DValue shift = centred ? CentringShift(&g) : 0.0f;
    L->shift[i] = shift;
    UValue valid = 0;
    bool same = true, full = true, finite = true;
    DValue first = 0, Sx = 0, Sxx = 0;
    for (UValue k = 0; k < K; ++k) {
      if (g.valid[k] == 0) {
        full = false;
        continue;
      }
      const DValue read = g.values[k];
      const DValue v = read - shift;
      yb[k * stride] = v;
      L->laneBits[b * K + k] |= static_cast<uint16_t>(1u << lane);
      // a square that overflows would turn the masked kernel's y*y*0 into NaN
      finite = finite && std::isfinite(v * v);
      if (valid++ == 0)
        first = read;
      else
        same = same && read == first;
      if (centred) Sx += v;
      Sxx += v * v;
    }
    L->full[i] = full;
    L->finite[i] = finite;
    if (!full) L->blockFull[b] = false;
    someMissing = someMissing || !full;
    if (!finite) L->blockFinite[b] = false;
    L->flat[i] = (valid <= 2 || same) ? -1 : 0;
    L->validCount[i] = static_cast<int32_t>(valid);
    int32_t w[2 * kCorrWitnesses];
    FindWitnesses(g, K, w);
    for (unsigned e = 0; e < 2 * kCorrWitnesses; ++e)
      L->witnessLanes[(b * 2 * kCorrWitnesses + e) * W + lane] = w[e];
    // the first steps of PearsonFinish, which depend on this gene alone when
    // every sample is joint
    const DValue mean = Sx / N;
    DValue sd = std::sqrt(Sxx / N - mean * mean);
    if (sd == 0) sd = 1e-5f;
    L->mean[i] = mean;
    L->sd[i] = sd;
    L->sum[i] = Sx;
    L->sumSq[i] = Sxx;
  }
  // only the masked kernel asks for them
  if (someMissing) {
    EqualSets equal(K);
    for (uint64_t i = 0; i < n; ++i)
      L->repeats[i] = equal.Largest(genes[i], K, static_cast<uint32_t>(i + 1));
  }
  return L;
}

void FreeCorrLayout(CorrLayout* L) {
  if (L == nullptr) return;
  delete[] L->yStore;
  delete[] L->laneBits;
  delete[] L->blockFull;
  delete[] L->blockFinite;
  delete[] L->full;
  delete[] L->finite;
  delete[] L->statStore;
  delete[] L->flatStore;
  delete[] L->countStore;
  delete[] L->repeatStore;
  delete[] L->witnessStore;
  delete L;
}

unsigned CorrTileRows(const CorrLayout& L) {
  // the packed rows (value, square, validity: 12 bytes a sample) take about
  // as much L2 as one panel
  const uint64_t rowBytes = uint64_t{L.K > 0 ? L.K : 1} * 3 * sizeof(DValue);
  uint64_t groups = kCorrPanelBytes / rowBytes / L.R;
  if (groups < 4) groups = 4;
  if (groups > 64) groups = 64;
  return static_cast<unsigned>(groups * L.R);
}

CorrScratch* NewCorrScratch(const CorrLayout& L) {
  CorrScratch* s = new CorrScratch;
  s->ld = L.panelBlocks * L.W;
  s->corr = new DValue[L.R * s->ld];
  s->xs = s->xxs = s->vs = nullptr;
  s->groupFull = s->groupFlat = nullptr;
  s->missing = s->missingCount = nullptr;
  s->capacity = 0;
  s->r0 = 0;
  // a panel's worth; the masks only where there are no mask registers
  const uint64_t panel = L.panelBlocks * (L.K > 0 ? L.K : 1) * L.W;
  s->colSquares = AlignedArray(panel, s->colSquareStore);
  s->colMasks = L.W < 16 ? AlignedArray(panel, s->colMaskStore) : (s->colMaskStore = nullptr);
  s->colFrom = s->colTo = s->colOf = 0;
  return s;
}

void FreeCorrScratch(CorrScratch* s) {
  if (s == nullptr) return;
  delete[] s->corr;
  delete[] s->xs;
  delete[] s->xxs;
  delete[] s->vs;
  delete[] s->groupFull;
  delete[] s->missing;
  delete[] s->missingCount;
  delete[] s->groupFlat;
  delete[] s->colSquareStore;
  delete[] s->colMaskStore;
  delete s;
}

void CorrPackTile(const CorrLayout& L, const Gene* genes, uint64_t r0, uint64_t r1,
                  CorrScratch& s) {
  const uint64_t R = L.R, K = L.K;
  const uint64_t groups = (r1 - r0 + R - 1) / R;
  if (groups * R > s.capacity) {
    const uint64_t rows = groups * R;
    DValue* xs = new DValue[rows * K + 1];
    DValue* xxs = new DValue[rows * K + 1];
    DValue* vs = new DValue[rows * K + 1];
    bool* full = new bool[groups];
    UValue* missing = new UValue[rows * K + 1];
    UValue* missingCount = new UValue[rows];
    bool* flat = new bool[groups];
    delete[] s.xs;
    delete[] s.xxs;
    delete[] s.vs;
    delete[] s.groupFull;
    delete[] s.missing;
    delete[] s.missingCount;
    delete[] s.groupFlat;
    s.xs = xs;
    s.xxs = xxs;
    s.vs = vs;
    s.groupFull = full;
    s.missing = missing;
    s.missingCount = missingCount;
    s.groupFlat = flat;
    s.capacity = rows;
  }
  s.r0 = r0;
  for (uint64_t g = 0; g < groups; ++g) {
    bool full = true, flat = true;
    DValue* xs = s.xs + g * K * R;
    DValue* xxs = s.xxs + g * K * R;
    DValue* vs = s.vs + g * K * R;
    for (uint64_t r = 0; r < R; ++r) {
      const uint64_t i = r0 + g * R + r;
      if (i >= r1) {
        // rows past the tile: computed as all-missing and never handed on
        for (uint64_t k = 0; k < K; ++k) xs[k * R + r] = xxs[k * R + r] = vs[k * R + r] = 0;
        continue;
      }
      const Gene& gene = genes[i];
      full = full && L.full[i];
      flat = flat && L.flat[i] != 0;
      UValue* missing = s.missing + (i - r0) * K;
      const DValue shift = L.shift[i];
      UValue m = 0;
      for (uint64_t k = 0; k < K; ++k) {
        const bool valid = gene.valid[k] != 0;
        if (!valid) missing[m++] = static_cast<UValue>(k);
        const DValue v = valid ? gene.values[k] - shift : 0.0f;
        xs[k * R + r] = v;
        xxs[k * R + r] = valid ? v * v : 0.0f;
        vs[k * R + r] = valid ? 1.0f : 0.0f;
      }
      s.missingCount[i - r0] = m;
    }
    s.groupFull[g] = full;
    s.groupFlat[g] = flat;
  }
}

void CorrTileBlocks(const CorrLayout& L, const Gene* genes, uint64_t i0, unsigned rows,
                    uint64_t b0, uint64_t b1, CorrScratch& s) {
  switch (L.W) {
    case 16:
      CorrTileBlocks16(L, genes, i0, rows, b0, b1, s);
      break;
    case 8:
      CorrTileBlocks8(L, genes, i0, rows, b0, b1, s);
      break;
    default:
      CorrTileBlocks4(L, genes, i0, rows, b0, b1, s);
      break;
  }
}

}  // namespace vantor
