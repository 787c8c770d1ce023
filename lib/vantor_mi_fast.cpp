// The mutual-information matrix from per-gene bin masks. The d16 bins of a
// gene never change, so each gene keeps one sample mask per occupied bin; a
// joint count is the popcount of two masks ANDed, which is exactly the float
// counter of joint_d16 below 2^24 samples. Only occupied bins are visited,
// in the descending order of mi_d16, and every cell adds the same double
// term and rounds the running sum to DValue as mi_d16 does.
//
// Where the sample count keeps the term table small, a row's columns go
// through a table kernel, eight at a time (vantor_mi_kernel.h), with the
// terms read from the table; elsewhere each pair reads its terms through a
// per-thread cache. The same row function serves the threaded forms through
// MIRowState; for tables the masks do not take, those compute each row in
// the literal form.
#include <emmintrin.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "vantor_libadvdata.h"
#include "vantor_mi_kernel.h"
#include "vantor_mi_layout.h"
#include "vantor_mi_row.h"
#include "vantor_parallel.h"
#include "vantor_progress.h"
#include "vantor_simd.h"

namespace vantor {

namespace {

struct BinMasks {
  UValue N;                      // samples
  uint64_t words;                // 64-bit words per mask
  std::vector<uint8_t> slots;    // per gene: number of occupied bins
  std::vector<UValue> margin;    // per gene and slot (D16_BINS slots): the bin's count
  std::vector<uint64_t> masks;   // per gene and slot: `words` words of sample bits
};

// Slots hold the occupied bins in descending bin order. Gene g writes only
// its own slots, so genes may be built on different threads; the bins are
// taken twice rather than kept, so that a thread needs no memory of its own.
void BuildMasksOf(const Gene& gene, UValue g, BinMasks& B) {
  const UValue N = B.N;
  UValue counts[D16_BINS] = {};
  for (UValue k = 0; k < N; ++k) counts[d16_bin(gene.values[k])] += 1;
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
    masks[slotOf[d16_bin(gene.values[k])] * B.words + k / 64] |= uint64_t(1) << (k % 64);
}

void BuildMasks(const Gene* gs, UValue sz, UValue N, UValue threads, BinMasks& B) {
  B.N = N;
  B.words = (static_cast<uint64_t>(N) + 63) / 64;
  B.slots.assign(sz, 0);
  B.margin.assign(static_cast<size_t>(sz) * D16_BINS, 0);
  B.masks.assign(static_cast<size_t>(sz) * D16_BINS * B.words, 0);
  // blocks of genes; below about a million values threads cost more than they save
  const uint64_t kBlock = 256;
  const uint64_t blocks = (sz + kBlock - 1) / kBlock;
  const bool spread = static_cast<uint64_t>(sz) * N >= (uint64_t(1) << 20);
  std::atomic<uint64_t> next(0);
  auto body = [&](uint32_t) {
    uint64_t block;
    while (NextIndex(next, blocks, block)) {
      const uint64_t end = (block + 1) * kBlock < sz ? (block + 1) * kBlock : sz;
      for (uint64_t g = block * kBlock; g < end; ++g)
        BuildMasksOf(gs[g], static_cast<UValue>(g), B);
    }
  };
  RunOnThreads(PoolSize(spread ? threads : 1, blocks), body);
}

// A term depends only on the joint count c and the margin product p, so
// repeats are looked up in a small direct-mapped cache instead of calling
// log2 again: the same q gives the same double.
class TermCache {
 public:
  static const unsigned kBits = 14;  // the size where one thread gains nothing more

  TermCache(DValue logN, unsigned bits)
      : logN_(logN), shift_(64 - bits), slots_(size_t(1) << bits) {}

  // The size for each of `threads` caches: together they stay within a few
  // tens of MB however many threads there are. Only the speed depends on it.
  static unsigned BitsFor(uint64_t threads) {
    const uint64_t kBudget = uint64_t(32) << 20;
    unsigned bits = kBits;
    while (bits > 8 && (threads * sizeof(Slot) << bits) > kBudget) --bits;
    return bits;
  }

  __attribute__((always_inline)) double Term(UValue c, uint64_t p) {
    const uint64_t hash = (p * 0x9E3779B97F4A7C15ull) ^ (c * 0xC2B2AE3D27D4EB4Full);
    Slot& s = slots_[static_cast<size_t>(hash >> shift_)];
    if (s.c == c && s.p == p) return s.term;
    s.term = Compute(c, p);
    s.c = c;
    s.p = p;
    return s.term;
  }

 private:
  // the term of mi_d16: c * (L + log2 q), with q = c / p in DValue
  double Compute(UValue c, uint64_t p) const { return MITerm(logN_, c, p); }

  struct Slot {
    uint64_t p = 0;
    UValue c = 0;  // 0 marks an empty slot: a joint count here is never 0
    double term = 0;
  };
  DValue logN_;
  unsigned shift_;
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

// Row i's cells, from the diagonal on, into the sink.
template <unsigned WORDS, class Sink>
__attribute__((always_inline)) inline void FastRowFor(const BinMasks& B, UValue sz, DValue inv,
                                                      UValue i, Sink& sink, TermCache& cache) {
  sink.Diagonal(i);
  // a one-bin row gene has zero entropy; its quotients are undefined
  if (B.slots[i] == 1) {
    for (UValue j = i + 1; j < sz; ++j) sink.Zero(i, j);
    return;
  }
  const DValue H = inv * PairSum<WORDS>(B, i, i, cache);
  for (UValue j = i + 1; j < sz; ++j) {
    const DValue m = inv * PairSum<WORDS>(B, i, j, cache) / H;
    sink.CellFast(i, j, m);
  }
}

template <class Sink>
__attribute__((always_inline)) inline void FastRowImpl(const BinMasks& B, UValue sz, DValue inv,
                                                       UValue i, Sink& sink, TermCache& cache) {
  switch (B.words) {
    case 1: FastRowFor<1>(B, sz, inv, i, sink, cache); break;
    case 2: FastRowFor<2>(B, sz, inv, i, sink, cache); break;
    default: FastRowFor<0>(B, sz, inv, i, sink, cache); break;
  }
}

// The same row compiled for CPUs with a popcount instruction (chosen at run
// time; the default build stays portable). Both give the same bits.
template <class Sink>
__attribute__((target("popcnt"))) void FastRowPopcnt(const BinMasks& B, UValue sz, DValue inv,
                                                     UValue i, Sink& sink, TermCache& cache) {
  FastRowImpl(B, sz, inv, i, sink, cache);
}

template <class Sink>
void FastRowPortable(const BinMasks& B, UValue sz, DValue inv, UValue i, Sink& sink,
                     TermCache& cache) {
  FastRowImpl(B, sz, inv, i, sink, cache);
}

template <class Sink>
void FastRow(const BinMasks& B, UValue sz, DValue inv, UValue i, Sink sink, TermCache& cache) {
  if (SimdRuns(kSimdPopcnt))
    FastRowPopcnt(B, sz, inv, i, sink, cache);
  else
    FastRowPortable(B, sz, inv, i, sink, cache);
}

// below 2^24 samples the popcount equals the float counter
bool FastPathTakes(const Gene* gs, UValue sz) {
  const UValue N = gs[0].count;
  if (N == 0 || N >= (1u << 24)) return false;
  for (UValue g = 0; g < sz; ++g)
    if (gs[g].values == nullptr || gs[g].count != N) return false;
  return true;
}

// Beyond this many entries (32 MB; about 200 samples) the terms come from
// the per-thread caches instead of the table.
const uint64_t kTermTableBudget = uint64_t(1) << 22;

typedef void (*BlockSumsFn)(const MIBlocksView&, const MIRowView&, uint32_t, float*);

MIKernel BestKernel() {
  if (MIKernelSupported(MIKernel::kAvx512)) return MIKernel::kAvx512;
  if (MIKernelSupported(MIKernel::kAvx2)) return MIKernel::kAvx2;
  if (MIKernelSupported(MIKernel::kPopcnt)) return MIKernel::kPopcnt;
  return MIKernel::kPortable;
}

// The kernel a table of N samples gets when `wanted` is asked for.
MIKernel ResolveKernel(MIKernel wanted, UValue N) {
  MIKernel k = wanted == MIKernel::kAuto || !MIKernelSupported(wanted) ? BestKernel() : wanted;
  if (k != MIKernel::kCache && MITermTableEntries(N) > kTermTableBudget) k = MIKernel::kCache;
  return k;
}

BlockSumsFn BlockSumsOf(MIKernel k) {
  switch (k) {
    case MIKernel::kAvx512: return MIBlockSumsAvx512;
    case MIKernel::kAvx2: return MIBlockSumsAvx2;
    case MIKernel::kPopcnt: return MIBlockSumsPopcnt;
    default: return MIBlockSumsPortable;
  }
}

}  // namespace

bool MIKernelSupported(MIKernel kernel) {
  switch (kernel) {
    case MIKernel::kAuto:
    case MIKernel::kCache:
    case MIKernel::kPortable: return true;
    case MIKernel::kPopcnt: return SimdRuns(kSimdPopcnt);
    case MIKernel::kAvx2: return SimdRuns(kSimdAvx2);
    case MIKernel::kAvx512: return SimdRuns(kSimdAvx512f | kSimdAvx512Vpopcntdq);
  }
  return false;
}

struct MIRowState : MIRowInputs {
  unsigned cacheBits;  // size of each thread's term cache
  bool fast;
  MIKernel kernel;     // of the fast rows
  BinMasks masks;      // the fast path: every gene's slots, also the rows of the table kernels
  MITermTable terms;   // the table kernels
  MIColumnBlocks columns;
  BlockSumsFn blockSums;
  std::vector<GeneMargin> margins;  // the literal form: every gene's margin, ready
};

struct MIRowCache {
  std::unique_ptr<TermCache> terms;  // the cache kernel
  std::vector<float> sums;           // the table kernels: one per column position
};

namespace {

// The margins in the order in which the literal form first needs them (row
// sz-2, its self table, column sz-1, then rows sz-3 .. 0), so that a table it
// aborts on fails the same assertion here, before any row is computed.
void ReadyMargins(MIRowState& s) {
  s.margins.assign(s.sz, GeneMargin());
  if (s.sz < 2) return;
  const UValue first = s.sz - 2;
  InitGeneMargin(s.margins[first], &s.gs[first]);
  DValue table[D16_BINS][D16_BINS];
  joint_d16(s.gs[first].values, s.gs[first].values, s.N, table);
  InitGeneMargin(s.margins[s.sz - 1], &s.gs[s.sz - 1]);
  for (int64_t g = static_cast<int64_t>(first) - 1; g >= 0; --g)
    InitGeneMargin(s.margins[g], &s.gs[g]);
}

// The row of CalcMIMatrixLiteral, every margin ready beforehand.
template <class Sink>
void LiteralRow(const MIRowState& s, UValue i, Sink sink) {
  LiteralMIRow(s, i, sink, [&s](UValue g) -> const GeneMargin& { return s.margins[g]; });
}

// Cells i + 1 .. sz - 1 of row i, cell j's value at m[position[j]].
template <class Sink>
void StoreTableCells(Sink& sink, UValue i, UValue sz, const DValue* m, const uint32_t* position) {
  for (UValue j = i + 1; j < sz; ++j) sink.CellFast(i, j, m[position[j]]);
}

// The same for one row's cells, each word of mirror bits gathered in a
// register: or-ing each bit into memory makes a chain through the store.
void StoreTableCells(RowCells& sink, UValue i, UValue sz, const DValue* m,
                     const uint32_t* position) {
  uint64_t word = 0;
  for (UValue j = i + 1; j < sz; ++j) {
    const DValue v = m[position[j]];
    sink.cells[j] = MICellFast(v);
    word |= static_cast<uint64_t>(std::fabs(v) > sink.threshold) << (j % 64);
    if (j % 64 == 63 || j + 1 == sz) {
      sink.mirrored[j / 64] |= word;
      word = 0;
    }
  }
}

// Row i through a table kernel: its entropy here, its columns' sums by the
// kernel, then each cell as the cache form makes it.
template <class Sink>
void TableRow(const MIRowState& s, UValue i, Sink sink, MIRowCache& cache) {
  const BinMasks& B = s.masks;
  sink.Diagonal(i);
  // a one-bin row gene has zero entropy; its quotients are undefined
  if (B.slots[i] == 1) {
    for (UValue j = i + 1; j < s.sz; ++j) sink.Zero(i, j);
    return;
  }
  MIRowView R;
  R.slots = B.slots[i];
  R.masks = &B.masks[static_cast<size_t>(i) * D16_BINS * B.words];
  const UValue* margin = &B.margin[static_cast<size_t>(i) * D16_BINS];
  for (unsigned sa = 0; sa < R.slots; ++sa) {
    R.terms[sa] = &s.terms.terms[s.terms.start[margin[sa]]];
    R.stride[sa] = static_cast<int32_t>(margin[sa] + 1);
  }
  // the self table, cell by cell in the same order
  DValue self = 0;
  for (unsigned sa = 0; sa < R.slots; ++sa) {
    for (unsigned sb = 0; sb < R.slots; ++sb) {
      int32_t c = 0;
      for (uint64_t w = 0; w < B.words; ++w)
        c += __builtin_popcountll(R.masks[sa * B.words + w] & R.masks[sb * B.words + w]);
      const double t = R.terms[sa][static_cast<int32_t>(margin[sb]) * R.stride[sa] + c];
      self = static_cast<DValue>(static_cast<double>(self) + t);
    }
  }
  const DValue H = s.inv * self;
  if (i + 1 >= s.sz) return;
  const uint32_t b0 = (i + 1) / kMIChunk * (kMIChunk / kMILanes);
  float* sums = cache.sums.data();
  s.blockSums(s.columns.View(), R, b0, sums);
  // the quotients in position order, four at a time (the same float product
  // and quotient as one at a time; every position count is a multiple of 8)
  const __m128 inv = _mm_set1_ps(s.inv), h = _mm_set1_ps(H);
  const size_t end = cache.sums.size();
  for (size_t at = static_cast<size_t>(b0) * kMILanes; at < end; at += 4)
    _mm_storeu_ps(sums + at, _mm_div_ps(_mm_mul_ps(inv, _mm_loadu_ps(sums + at)), h));
  StoreTableCells(sink, i, s.sz, sums, s.columns.position.data());
}

template <class Sink>
void Row(const MIRowState& s, UValue i, Sink sink, MIRowCache& cache) {
  if (!s.fast)
    LiteralRow(s, i, sink);
  else if (s.kernel == MIKernel::kCache)
    FastRow(s.masks, s.sz, s.inv, i, sink, *cache.terms);
  else
    TableRow(s, i, sink, cache);
}

}  // namespace

MIRowState* NewMIRowStateWith(const Gene* gs, const UValue& sz, const DValue& threshold,
                              UValue threads, MIKernel kernel) {
  std::unique_ptr<MIRowState> s(new MIRowState());
  InitMIRowInputs(*s, gs, sz, threshold);
  s->cacheBits = TermCache::BitsFor(threads > 0 ? threads : 1);
  s->fast = FastPathTakes(gs, sz);
  s->kernel = MIKernel::kAuto;
  s->blockSums = nullptr;
  if (!s->fast) {
    ReadyMargins(*s);
    return s.release();
  }
  BuildMasks(gs, sz, s->N, threads, s->masks);
  s->kernel = ResolveKernel(kernel, s->N);
  if (s->kernel != MIKernel::kCache) {
    BuildMITermTable(s->N, s->logN, threads, s->terms);
    BuildMIColumnBlocks(sz, static_cast<uint32_t>(s->masks.words), s->masks.slots.data(),
                        s->masks.margin.data(), s->masks.masks.data(), s->columns);
    s->blockSums = BlockSumsOf(s->kernel);
  }
  return s.release();
}

MIRowState* NewMIRowState(const Gene* gs, const UValue& sz, const DValue& threshold,
                          UValue threads) {
  return NewMIRowStateWith(gs, sz, threshold, threads, MIKernel::kAuto);
}

void FreeMIRowState(MIRowState* state) { delete state; }

MIRowCache* NewMIRowCache(const MIRowState* state) {
  std::unique_ptr<MIRowCache> cache(new MIRowCache());
  if (state->fast && state->kernel == MIKernel::kCache)
    cache->terms.reset(new TermCache(state->logN, state->cacheBits));
  else if (state->fast)
    cache->sums.assign(static_cast<size_t>(state->columns.blocks) * kMILanes, 0.0f);
  return cache.release();
}

void FreeMIRowCache(MIRowCache* cache) { delete cache; }

void CalcMIRow(const MIRowState* state, UValue i, CValue** MI, MIRowCache* cache, DValue* m) {
  Row(*state, i, MatrixCells{MI, m, state->sz, state->threshold}, *cache);
}

void CalcMIRowCells(const MIRowState* state, UValue i, CValue* cells, uint64_t* mirrored,
                    MIRowCache* cache) {
  Row(*state, i, RowCells{cells, mirrored, state->threshold}, *cache);
}

bool MIRowsFast(const MIRowState* state) { return state->fast; }

MIKernel MIRowsKernel(const MIRowState* state) { return state->kernel; }

bool CalcMIMatrixFast(const Gene* gs, const UValue& sz, const DValue& threshold,
                      CValue** MI, DValue* values) {
  if (!FastPathTakes(gs, sz)) return false;
  std::unique_ptr<MIRowState, void (*)(MIRowState*)> state(NewMIRowState(gs, sz, threshold, 1),
                                                           FreeMIRowState);
  std::unique_ptr<MIRowCache, void (*)(MIRowCache*)> cache(NewMIRowCache(state.get()),
                                                           FreeMIRowCache);
  for (int64_t row = static_cast<int64_t>(sz) - 2; row >= 0; --row) {
    const UValue i = static_cast<UValue>(row);
    CalcMIRow(state.get(), i, MI, cache.get(), values);
    ReportProgress(MIPairsDone(sz, i), MIPairsDone(sz, 0));
  }
  return true;
}

}  // namespace vantor
