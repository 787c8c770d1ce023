// The engine's sinks: the links of each row, the per-gene tallies, the
// matrix and the float correlations. Each worker's part sees only its own
// tiles, whose rows no other worker touches, so rows and cells need no lock.
#include <emmintrin.h>

#include <cmath>
#include <cstring>
#include <new>

#include "vantor_corr_parts.h"
#include "vantor_corr_pool.h"
#include "vantor_memory.h"

namespace vantor {

namespace {

// The upper cell of a correlation: the reference's roundf, or RoundfCell on
// the fast path, which gives the bits of roundf on every float (see its test).
template <bool kLiteral>
CValue CellOf(DValue c) {
  return kLiteral ? CellOfRounded(std::roundf(c * 100.0f)) : RoundfCell(c * 100.0f);
}

// The soft value of a link, 1 where it rounds to 0 so that the link stays
// visible to the writers, which read a non-zero lower cell.
CValue SoftCell(DValue c, int power) {
  const CValue soft = CellOfRounded(
      std::round(std::pow(static_cast<double>(c), static_cast<double>(power)) * 100.0));
  return soft != 0 ? soft : 1;
}

// link(j) for each j0 <= j < j1 with |c| > cut, in ascending j: the cut
// compared four lanes at a time (a NaN, on either side, passes neither test).
template <class Link>
void ForEachCut(DValue cut, uint64_t j0, uint64_t j1, const DValue* c, Link link) {
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  const __m128 bound = _mm_set1_ps(cut);
  uint64_t j = j0;
  for (; j + 8 <= j1; j += 8) {
    const __m128 a = _mm_and_ps(_mm_loadu_ps(c + (j - j0)), magnitude);
    const __m128 b = _mm_and_ps(_mm_loadu_ps(c + (j - j0) + 4), magnitude);
    unsigned mask = static_cast<unsigned>(_mm_movemask_ps(_mm_cmpgt_ps(a, bound))) |
                    static_cast<unsigned>(_mm_movemask_ps(_mm_cmpgt_ps(b, bound))) << 4;
    for (; mask != 0; mask &= mask - 1) link(j + static_cast<unsigned>(__builtin_ctz(mask)));
  }
  for (; j < j1; ++j)
    if (std::fabs(c[j - j0]) > cut) link(j);
}

// One row's links while its tile runs, in column order.
struct FoundRow {
  std::vector<UValue> columns;
  std::vector<CValue> scores;
  void clear() {
    columns.clear();
    scores.clear();
  }
};

// The rows of a tile, emptied for the next one.
template <class Row>
void ClearRows(std::vector<Row>& rows, uint64_t count) {
  if (rows.size() < count) rows.resize(count);
  for (uint64_t k = 0; k < count; ++k) rows[k].clear();
}

}  // namespace

// ---------------------------------------------------------------- links

class CorrLinksSink::Part : public CorrTileSink {
 public:
  Part(CorrLinksSink& sink, const CorrRun& run)
      : sink_(sink), n_(run.n), cut_(CorrCut(run.threshold, run.power)), literal_(run.width == 0) {}

  void Start(uint64_t r0, uint64_t r1) override {
    r0_ = r0;
    ClearRows(found_, r1 - r0);
  }

  void Pairs(uint64_t i, uint64_t j0, uint64_t j1, const DValue* c) override {
    FoundRow& found = found_[i - r0_];
    if (literal_)
      ForEachCut(cut_, j0, j1, c, [&found, j0, c](uint64_t j) { Add<true>(found, j, c[j - j0]); });
    else
      ForEachCut(cut_, j0, j1, c, [&found, j0, c](uint64_t j) { Add<false>(found, j, c[j - j0]); });
  }

  void Finish(uint64_t r0, uint64_t r1) override {
    // the buffers that hold a tile's links count as links too
    uint64_t held = 0;
    for (const FoundRow& f : found_)
      held += f.columns.capacity() * sizeof(UValue) + f.scores.capacity();
    if (held > charged_) {
      const uint64_t more = held - charged_;
      charged_ = held;
      Charge(more);
    }
    for (uint64_t r = r0; r < r1; ++r) KeepRowLinks(r, found_[r - r0]);
  }

 private:
  template <bool kLiteral>
  static void Add(FoundRow& found, uint64_t j, DValue c) {
    found.columns.push_back(static_cast<UValue>(j));
    found.scores.push_back(CellOf<kLiteral>(c));
  }

  // Counts `bytes` more in the link budget; beyond it, the tile runs out of
  // memory, so that a run with too many links meets the out-of-memory
  // message, not the kernel's out-of-memory killer.
  void Charge(uint64_t bytes) {
    if (sink_.bytes_.fetch_add(bytes, std::memory_order_relaxed) + bytes > sink_.budget_)
      throw std::bad_alloc();
  }

  void KeepRowLinks(uint64_t r, const FoundRow& found) {
    const UValue count = static_cast<UValue>(found.columns.size());
    if (count == 0) return;
    RowLinks& row = sink_.rows_[r];
    const uint64_t pairs = n_ - 1 - r;
    const bool asBits = LinksAsBits(count, pairs);
    Charge(asBits ? pairs + (pairs + 63) / 64 * 8
                  : uint64_t{count} * (sizeof(UValue) + sizeof(CValue)));
    if (asBits) {
      row.scores = new CValue[pairs]();
      row.bits = new uint64_t[(pairs + 63) / 64]();
      for (UValue k = 0; k < count; ++k) {
        const uint64_t at = found.columns[k] - r - 1;
        row.scores[at] = found.scores[k];
        row.bits[at / 64] |= uint64_t(1) << (at % 64);
      }
    } else {
      row.columns = new UValue[count];
      row.scores = new CValue[count];
      std::memcpy(row.columns, found.columns.data(), count * sizeof(UValue));
      std::memcpy(row.scores, found.scores.data(), count);
    }
    row.count = count;
  }

  CorrLinksSink& sink_;
  const uint64_t n_;
  const DValue cut_;
  const bool literal_;
  uint64_t r0_ = 0;
  std::vector<FoundRow> found_;  // per row of the tile
  uint64_t charged_ = 0;         // bytes of found_ counted in the budget
};

std::unique_ptr<CorrTileSink> CorrLinksSink::ForWorker(const CorrRun& run) {
  if (!begun_) {
    // what the machine has once the pool's own memory is taken, less the
    // writers' share
    const uint64_t left = MemoryLeft();
    budget_ = left - left / 8;
    begun_ = true;
  }
  return std::unique_ptr<CorrTileSink>(new Part(*this, run));
}

// ---------------------------------------------------------------- tallies

CorrTallySink::CorrTallySink(CValue* linkCount, DValue* linkTally, pthread_mutex_t* countLock,
                             pthread_mutex_t* tallyLock)
    : count_(linkCount), tally_(linkTally), countLock_(countLock), tallyLock_(tallyLock) {
  for (pthread_mutex_t& m : ownLocks_) pthread_mutex_init(&m, nullptr);
  if (countLock_ == nullptr) countLock_ = &ownLocks_[0];
  if (tallyLock_ == nullptr) tallyLock_ = &ownLocks_[1];
}

CorrTallySink::~CorrTallySink() {
  for (pthread_mutex_t& m : ownLocks_) pthread_mutex_destroy(&m);
}

class CorrTallySink::Part : public CorrTileSink {
 public:
  Part(CorrTallySink& sink, const CorrRun& run)
      : sink_(sink), cut_(CorrCut(run.threshold, run.power)) {}

  void Start(uint64_t r0, uint64_t r1) override {
    r0_ = r0;
    ClearRows(columns_, r1 - r0);
  }

  void Pairs(uint64_t i, uint64_t j0, uint64_t j1, const DValue* c) override {
    std::vector<UValue>& columns = columns_[i - r0_];
    ForEachCut(cut_, j0, j1, c, [&columns](uint64_t j) { columns.push_back(static_cast<UValue>(j)); });
  }

  // The tile's links added under one lock each per tile. Every count update
  // adds 1 modulo 256 and every tally update adds the same 1.0f, so each
  // total depends only on how many updates its gene gets, not on how the
  // updates of different rows interleave or group.
  void Finish(uint64_t r0, uint64_t r1) override {
    uint64_t links = 0;
    for (uint64_t k = 0; k < r1 - r0; ++k) links += columns_[k].size();
    if (links == 0) return;
    if (sink_.count_ != nullptr) {
      MutexLock lock(*sink_.countLock_);
      CValue* count = sink_.count_;
      for (uint64_t r = r0; r < r1; ++r)
        for (const UValue j : columns_[r - r0]) {
          count[r] = static_cast<CValue>(static_cast<uint8_t>(count[r] + 1));
          count[j] = static_cast<CValue>(static_cast<uint8_t>(count[j] + 1));
        }
    }
    if (sink_.tally_ == nullptr) return;
    MutexLock lock(*sink_.tallyLock_);
    DValue* tally = sink_.tally_;
    for (uint64_t r = r0; r < r1; ++r)
      for (const UValue j : columns_[r - r0]) {
        tally[r] += 1.0f;
        tally[j] += 1.0f;
      }
  }

 private:
  CorrTallySink& sink_;
  const DValue cut_;
  uint64_t r0_ = 0;
  std::vector<std::vector<UValue>> columns_;  // per row of the tile: its links' columns
};

std::unique_ptr<CorrTileSink> CorrTallySink::ForWorker(const CorrRun& run) {
  return std::unique_ptr<CorrTileSink>(new Part(*this, run));
}

// ---------------------------------------------------------------- matrix

class CorrMatrixSink::Part : public CorrTileSink {
 public:
  Part(const CorrMatrixSink& sink, const CorrRun& run)
      : matrix_(sink.matrix_),
        diagonal_(sink.diagonal_),
        cut_(CorrCut(run.threshold, run.power)),
        power_(run.power),
        literal_(run.width == 0) {}

  void Start(uint64_t r0, uint64_t r1) override {
    if (diagonal_)
      for (uint64_t r = r0; r < r1; ++r) matrix_[r][r] = 1;
  }

  void Pairs(uint64_t i, uint64_t j0, uint64_t j1, const DValue* c) override {
    if (literal_)
      Cells<true>(i, j0, j1, c);
    else
      Cells<false>(i, j0, j1, c);
  }

 private:
  // Locals: a store to a byte cell could alias anything behind a pointer.
  template <bool kLiteral>
  void Cells(uint64_t i, uint64_t j0, uint64_t j1, const DValue* c) const {
    CValue** const matrix = matrix_;
    CValue* const upper = matrix[i];
    const DValue cut = cut_;
    const int power = power_;
    for (uint64_t j = j0; j < j1; ++j) {
      const DValue v = c[j - j0];
      upper[j] = CellOf<kLiteral>(v);
      if (std::fabs(v) > cut) matrix[j][i] = SoftCell(v, power);
    }
  }

  CValue** const matrix_;
  const bool diagonal_;
  const DValue cut_;
  const int power_;
  const bool literal_;
};

std::unique_ptr<CorrTileSink> CorrMatrixSink::ForWorker(const CorrRun& run) {
  return std::unique_ptr<CorrTileSink>(new Part(*this, run));
}

// ---------------------------------------------------------------- correlations

class CorrValuesSink::Part : public CorrTileSink {
 public:
  Part(DValue* values, uint64_t n) : values_(values), n_(n) {}
  void Pairs(uint64_t i, uint64_t j0, uint64_t j1, const DValue* c) override {
    DValue* const values = values_;
    const uint64_t n = n_;
    for (uint64_t j = j0; j < j1; ++j) values[i * n + j] = values[j * n + i] = c[j - j0];
  }

 private:
  DValue* const values_;
  const uint64_t n_;
};

std::unique_ptr<CorrTileSink> CorrValuesSink::ForWorker(const CorrRun& run) {
  return std::unique_ptr<CorrTileSink>(new Part(values_, run.n));
}

}  // namespace vantor
