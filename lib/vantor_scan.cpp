// The scan's sink: every pair's adjacency at each power, as integers of
// 2^-96, into the rows' and the columns' connectivities; the largest |r| of
// each gene and the pairs over each cut.
//
// A tile's rows are its worker's alone, but every tile adds to the columns
// after its rows, so column sums are gathered in a window of the worker's
// own and added under the lock of the genes' stripe when the window moves
// on. Integer sums make the order of those additions irrelevant.
#include "vantor_scan.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "vantor_corr_layout.h"
#include "vantor_scan_terms.h"

namespace vantor {

namespace {

const uint64_t kStripeGenes = 1024;  // genes under one lock of the tallies
// The terms a window's column takes: each term's high word is at most 2^50
// and its low word at most 2^45 either way, so a column's sums of 4096 stay
// below 2^63.
const uint64_t kMostTerms = 4096;
const uint64_t kChunk = 128;  // columns whose powers are made together
const uint32_t kSlots = 32768;  // slots of |r| for counting the cuts
const size_t kHeldRows = 16;   // runs held to be taken chunk by chunk
const size_t kCountSets = 8;   // sets of the cut counts, taken in turn

}  // namespace

ScanWindowSizes scanWindowSizes;

bool PairDefined(const Gene* a, const Gene* b) {
  const UValue count = a->count;
  UValue m = 0;
  DValue x0 = 0, y0 = 0;
  bool xConstant = true, yConstant = true;
  for (UValue k = 0; k < count; ++k) {
    if (a->valid[k] == 0 || b->valid[k] == 0) continue;
    const DValue x = a->values[k], y = b->values[k];
    if (m++ == 0) {
      x0 = x;
      y0 = y;
    } else {
      xConstant = xConstant && x == x0;
      yConstant = yConstant && y == y0;
    }
  }
  return m > 2 && !xConstant && !yConstant;
}

// ---------------------------------------------------------------- tallies

ScanTallies ScanTallies::For(uint64_t n, const ScanGrid& grid) {
  ScanTallies t;
  t.n = n;
  t.powers = grid.powers;
  for (int power : grid.powers)
    for (DValue threshold : grid.thresholds) t.cuts.push_back(CorrCut(threshold, power));
  std::sort(t.cuts.begin(), t.cuts.end());
  t.cuts.erase(std::unique(t.cuts.begin(), t.cuts.end()), t.cuts.end());
  t.k.assign(n * t.powers.size(), 0);
  t.largest.assign(n, -1.0f);
  t.pairsOver.assign(t.cuts.size(), 0);
  return t;
}

void ScanTallies::Add(const ScanTallies& other) {
  for (size_t x = 0; x < k.size() && x < other.k.size(); ++x) k[x] += other.k[x];
  for (size_t i = 0; i < largest.size() && i < other.largest.size(); ++i)
    largest[i] = std::max(largest[i], other.largest[i]);
  for (size_t c = 0; c < pairsOver.size() && c < other.pairsOver.size(); ++c)
    pairsOver[c] += other.pairsOver[c];
}

double ScanTallies::Connectivity(uint64_t i, size_t p) const {
  return std::ldexp(static_cast<double>(k[i * powers.size() + p]), -kScanFractionBits);
}

// ---------------------------------------------------------------- the sink

// Per slot of |r| above the lowest cut, by its bits (slot 0: at or below
// it, and a NaN): the cuts below every value of the slot, or -1 where a cut
// falls within it (those are counted by search). At most kSlots slots up to
// just past 1; the last also takes every larger |r|.
struct ScanSink::CutSlots {
  uint32_t leastBits = 0, shift = 0, last = 0;
  std::vector<int32_t> below;

  explicit CutSlots(const std::vector<DValue>& cuts) {
    const DValue least = cuts.empty() ? 2.0f : cuts.front();
    std::memcpy(&leastBits, &least, sizeof leastBits);
    // past 1 every |r| is over every cut
    const float past = std::nextafter(1.0f, 2.0f);
    uint32_t pastBits;
    std::memcpy(&pastBits, &past, sizeof pastBits);
    const uint32_t span = pastBits > leastBits ? pastBits - leastBits : 0;
    while ((span >> shift) >= kSlots) ++shift;
    last = (span >> shift) + 1;
    below.assign(last + 1, 0);
    size_t under = 0;  // the cuts below the slot's lowest value, moving up with it
    for (uint32_t s = 1; s <= last; ++s) {
      const uint32_t lowBits = leastBits + ((s - 1) << shift);
      const uint32_t highBits = lowBits + ((1u << shift) - 1);
      float low, high;
      std::memcpy(&low, &lowBits, sizeof low);
      std::memcpy(&high, &highBits, sizeof high);
      while (under < cuts.size() && cuts[under] < low) ++under;
      // a cut within [low, high) has values of the slot on both sides
      const bool split = under < cuts.size() && cuts[under] < high;
      below[s] = split ? -1 : static_cast<int32_t>(under);
    }
    // the common grids have fewer than 255 cuts: a table of bytes stays in
    // the first-level cache (255: split)
    if (cuts.size() < 255)
      for (int32_t b : below) small.push_back(b < 0 ? kSplit : static_cast<uint8_t>(b));
  }

  static const uint8_t kSplit = 255;
  std::vector<uint8_t> small;  // `below` in bytes, where it fits
};

class ScanSink::Part : public CorrTileSink {
 public:
  Part(ScanSink& sink, const CorrRun& run)
      : sink_(sink),
        t_(sink.tallies_),
        genes_(run.genes),
        genesN_(run.n),
        network_(sink.grid_.network),
        P_(t_.powers.size()),
        terms_(ScanTermsFor(run.width)),
        cap_(WindowColumns(run)),
        width_(run.n * P_ * 2 * sizeof(uint64_t) <= scanWindowSizes.wholeBytes
                   ? std::max(run.n, cap_)
                   : cap_),
        // a power's sums a chunk and three cache lines past a multiple of
        // 4 KiB from the last's, so that the chunks of the powers spread
        // over the cache's sets instead of crowding a few (measured: 1.2 x)
        stride_((width_ + 511) / 512 * 512 + kChunk + 24),
        turn_(sink.parts_++) {
    const int most = t_.powers.empty() ? 0 : t_.powers.back();
    slot_.assign(static_cast<size_t>(most) + 1, -1);
    for (size_t p = 0; p < P_; ++p) slot_[static_cast<size_t>(t_.powers[p])] = static_cast<int>(p);
  }

  // on the calling thread, once every worker is joined
  ~Part() override {
    FlushWindow();  // where the pool did not call Done
    if (counts_.empty()) return;  // no tile started
    const size_t buckets = t_.cuts.size() + 1;
    uint64_t over = 0;
    for (size_t c = t_.cuts.size(); c-- > 0;) {
      for (size_t set = 0; set < kCountSets; ++set) over += counts_[set * buckets + c + 1];
      t_.pairsOver[c] += over;
    }
  }

  void Start(uint64_t r0, uint64_t r1) override {
    // the working memory is made by the worker on its first tile, not by
    // the calling thread for every worker in turn; the window last, as the
    // sign that all of it is there
    if (window_.empty()) {
      windowLargest_.assign(width_, -1.0f);
      counts_.assign(kCountSets * (t_.cuts.size() + 1), 0);
      base_.assign(kScanMostRows * kChunk, 0);
      slots_.assign(kChunk, 0);
      rowSum_.assign(kScanMostRows * 2 * P_, 0);
      heldValues_.assign(kHeldRows * cap_, 0);
      windowAdds_.assign(width_, 0);
      window_.assign(2 * P_ * stride_, 0);
    }
    r0_ = r0;
    rows_.assign((r1 - r0) * P_, 0);
    rowLargest_.assign(r1 - r0, -1.0f);
    rowSeen_.assign(r1 - r0, 0);
  }

  // Runs that end at one column (the tile's rows over one panel) are held
  // and taken a chunk of columns at a time for all of them, so that the
  // window's part for a chunk stays in the first-level cache.
  void Pairs(uint64_t i, uint64_t j0, uint64_t j1, const DValue* c) override {
    if (!held_.empty() && (j1 != heldEnd_ || held_.size() == kHeldRows)) Release();
    if (j1 - j0 > cap_) {  // wider than a window: taken as it comes
      for (uint64_t at = j0; at < j1; at += kChunk) Take(i, at, std::min(j1, at + kChunk), c + (at - j0));
      return;
    }
    const uint64_t at = held_.empty() ? 0 : held_.back().at + (heldEnd_ - held_.back().j0);
    std::copy(c, c + (j1 - j0), heldValues_.begin() + static_cast<long>(at));
    held_.push_back(HeldRun{i, j0, at});
    heldEnd_ = j1;
  }

  // The window stays: the columns' sums are added when it moves on, fills,
  // or the worker is done.
  void Finish(uint64_t r0, uint64_t r1) override {
    Release();
    for (uint64_t s0 = r0; s0 < r1;) {
      const uint64_t s1 = std::min(r1, (s0 / kStripeGenes + 1) * kStripeGenes);
      std::lock_guard<std::mutex> lock(*sink_.stripes_[s0 / kStripeGenes]);
      for (uint64_t i = s0; i < s1; ++i) {
        for (size_t p = 0; p < P_; ++p) t_.k[i * P_ + p] += rows_[(i - r0) * P_ + p];
        t_.largest[i] = std::max(t_.largest[i], rowLargest_[i - r0]);
      }
      s0 = s1;
    }
  }

  void Done() override { FlushWindow(); }

 private:
  void Release() {
    if (held_.empty()) return;
    uint64_t from = heldEnd_;
    for (const HeldRun& run : held_) from = std::min(from, run.j0);
    for (uint64_t c0 = from; c0 < heldEnd_; c0 += kChunk) {
      const uint64_t c1 = std::min(heldEnd_, c0 + kChunk);
      // runs of the same columns in this chunk go together
      for (size_t h = 0; h < held_.size();) {
        const uint64_t a = std::max(held_[h].j0, c0);
        size_t e = h;
        uint64_t rows[kScanMostRows];
        const DValue* values[kScanMostRows];
        for (; e < held_.size() && e - h < kScanMostRows && std::max(held_[e].j0, c0) == a; ++e) {
          rows[e - h] = held_[e].i;
          values[e - h] = heldValues_.data() + held_[e].at + (a - held_[e].j0);
        }
        if (a < c1) Take(rows, values, static_cast<unsigned>(e - h), a, c1);
        h = e;
      }
    }
    held_.clear();
  }

  void Take(uint64_t i, uint64_t j0, uint64_t j1, const DValue* c) { Take(&i, &c, 1, j0, j1); }

  // The pairs (i, j) of `count` rows i (at most kScanMostRows) and j0 <= j <
  // j1, at most kChunk of them; values[r] holds row r's correlations.
  void Take(const uint64_t* rows, const DValue* const* values, unsigned count, uint64_t j0,
            uint64_t j1) {
    // a column takes at most one term a row: the rows the window has seen
    // bound the terms of its fullest column
    unsigned fresh = 0;
    for (unsigned r = 0; r < count; ++r) fresh += rowSeen_[rows[r] - r0_] != epoch_;
    if (windowRows_ + fresh > kMostTerms || j0 < from_ || j1 > from_ + width_) {
      FlushWindow();
      from_ = width_ >= genesN_ ? 0 : j0;
      fresh = count;
    }
    for (unsigned r = 0; r < count; ++r) rowSeen_[rows[r] - r0_] = epoch_;
    windowRows_ += fresh;
    lo_ = std::min(lo_, j0 - from_);
    hi_ = std::max(hi_, j1 - from_);
    const uint64_t m = j1 - j0;
    for (uint64_t w = j0 - from_; w < j1 - from_; ++w) windowAdds_[w] += count;
    const double* bases[kScanMostRows];
    for (unsigned r = 0; r < count; ++r) {
      const uint64_t i = rows[r];
      const DValue* c = values[r];
      DValue& rowMost = rowLargest_[i - r0_];
      rowMost = terms_.largest(c, m, windowLargest_.data() + (j0 - from_), rowMost);
      CountCuts(c, m);
      double* base = base_.data() + r * kChunk;
      // only the signed base is not 0 at r = 0: there it must know whether
      // the pair has a correlation at all
      if (terms_.base(c, m, static_cast<int>(network_), base) && network_ == NetworkType::kSigned)
        for (uint64_t t = 0; t < m; ++t)
          if (c[t] == 0 && !PairDefined(&genes_[i], &genes_[j0 + t])) base[t] = 0;
      bases[r] = base;
    }
    // base^b by repeated multiplication, b = 1, 2, ...: the same products
    // on every path
    terms_.powers(bases, count, m, slot_.data(), static_cast<unsigned>(slot_.size() - 1),
                  window_.data() + (j0 - from_), stride_, rowSum_.data(), static_cast<unsigned>(P_));
    for (unsigned r = 0; r < count; ++r) {
      unsigned __int128* row = rows_.data() + (rows[r] - r0_) * P_;
      const uint64_t* sums = rowSum_.data() + r * 2 * P_;
      for (size_t p = 0; p < P_; ++p) row[p] += Units(sums[p], sums[P_ + p]);
    }
  }

  // The pairs by the number of cuts below their |r| (a NaN is over none).
  void CountCuts(const DValue* c, uint64_t m) {
    const CutSlots& cs = *sink_.cutSlots_;
    terms_.slots(c, m, cs.leastBits, cs.shift, cs.last, slots_.data());
    // several sets of counts, so that pairs in one bucket do not wait on each
    // other's increment
    const size_t buckets = t_.cuts.size() + 1;
    if (!cs.small.empty()) {
      for (uint64_t t = 0; t < m; ++t) {
        const uint8_t below = cs.small[slots_[t]];
        ++counts_[(t % kCountSets) * buckets +
                  (below != CutSlots::kSplit ? below : CutsBelow(std::fabs(c[t])))];
      }
      return;
    }
    for (uint64_t t = 0; t < m; ++t) {
      const int32_t below = cs.below[slots_[t]];
      ++counts_[(t % kCountSets) * buckets +
                (below >= 0 ? static_cast<size_t>(below) : CutsBelow(std::fabs(c[t])))];
    }
  }

  size_t CutsBelow(DValue a) const {
    return static_cast<size_t>(std::lower_bound(t_.cuts.begin(), t_.cuts.end(), a) -
                               t_.cuts.begin());
  }

  void FlushWindow() {
    if (windowRows_ == 0) return;
    const uint64_t a = from_ + lo_, b = from_ + hi_;
    const uint64_t first = a / kStripeGenes, stripes = (b - 1) / kStripeGenes - first + 1;
    // each part starts at a stripe of its own, so that parts flushing at
    // once (at the end, say) do not queue for one lock after another
    for (uint64_t k = 0; k < stripes; ++k) {
      const uint64_t stripe = first + (k + turn_) % stripes;
      const uint64_t s0 = std::max(a, stripe * kStripeGenes);
      const uint64_t s1 = std::min(b, (stripe + 1) * kStripeGenes);
      std::lock_guard<std::mutex> lock(*sink_.stripes_[stripe]);
      for (uint64_t j = s0; j < s1; ++j) {
        const uint64_t w = j - from_, adds = windowAdds_[w];
        for (size_t p = 0; p < P_; ++p) {
          uint64_t& high = window_[p * stride_ + w];
          uint64_t& low = window_[(P_ + p) * stride_ + w];
          t_.k[j * P_ + p] += Units(high - adds * kScanHighBias, low - adds * kScanLowBias);
          high = low = 0;
        }
        windowAdds_[w] = 0;
        t_.largest[j] = std::max(t_.largest[j], windowLargest_[w]);
        windowLargest_[w] = -1.0f;
      }
    }
    windowRows_ = 0;
    ++epoch_;
    lo_ = UINT64_MAX;
    hi_ = 0;
  }

  // high * 2^-50 + low * 2^-96 (low signed) in units of 2^-96; the sums
  // it stands for are never negative
  static unsigned __int128 Units(uint64_t high, uint64_t low) {
    return (static_cast<unsigned __int128>(high) << (kScanFractionBits - 50)) +
           static_cast<unsigned __int128>(static_cast<__int128>(static_cast<int64_t>(low)));
  }

  static uint64_t WindowColumns(const CorrRun& run) {
    const uint64_t K = run.n > 0 && run.genes[0].count > 0 ? run.genes[0].count : 1;
    return std::max(scanWindowSizes.columns, kCorrPanelBytes / (K * sizeof(DValue)) + kChunk);
  }

  struct HeldRun {
    uint64_t i, j0, at;  // its row, first column, and where its values are held
  };

  ScanSink& sink_;
  ScanTallies& t_;
  const Gene* genes_;
  uint64_t genesN_;  // the run's genes
  NetworkType network_;
  size_t P_;
  ScanTerms terms_;
  uint64_t cap_;     // columns of a run held
  uint64_t width_;   // columns of the window: cap_, or every column
  uint64_t stride_;  // from one power's sums to the next's
  uint64_t turn_;    // the stripe a flush starts at, counted from its first
  std::vector<int> slot_;  // per power b, its column of the tallies, or -1
  // the window: column sums of genes from_ + w, power-major (the high
  // words of every power, then the low), their largest |r|, the rows that
  // added to it (each counted once an epoch, between two flushes:
  // rowSeen_) and the span they touched
  std::vector<uint64_t> window_;
  std::vector<DValue> windowLargest_;
  std::vector<uint64_t> windowAdds_;  // the terms each column's sums hold
  uint64_t from_ = 0, windowRows_ = 0, lo_ = UINT64_MAX, hi_ = 0, epoch_ = 1;
  std::vector<uint64_t> rowSeen_;  // per row of the tile, the epoch it was last counted in
  // the tile's rows from r0_: their sums, each run of kChunk terms summed
  // in 64 bits first
  std::vector<unsigned __int128> rows_;
  std::vector<DValue> rowLargest_;
  uint64_t r0_ = 0;
  std::vector<uint64_t> counts_;  // pairs by the number of cuts below their |r|
  std::vector<double> base_;
  std::vector<HeldRun> held_;
  std::vector<DValue> heldValues_;
  uint64_t heldEnd_ = 0;  // the column the held runs end at
  std::vector<uint64_t> rowSum_;
  std::vector<uint32_t> slots_;  // a chunk's slots
};

ScanSink::ScanSink(const ScanGrid& grid, ScanTallies& tallies) : grid_(grid), tallies_(tallies) {
  // the callers check what users give; this guards the loops' bounds
  const std::vector<int>& p = tallies.powers;
  for (size_t at = 0; at < p.size(); ++at)
    if (p[at] < 1 || p[at] > kScanMaxPower || (at > 0 && p[at] <= p[at - 1]))
      throw std::invalid_argument("the powers of a scan are ascending, from 1 to 100");
  if (tallies.k.size() != tallies.n * p.size() || tallies.largest.size() != tallies.n)
    throw std::invalid_argument("the tallies are not those of the scan's table");
  cutSlots_.reset(new CutSlots(tallies.cuts));
  const uint64_t stripes = tallies.n / kStripeGenes + 1;
  for (uint64_t s = 0; s < stripes; ++s) stripes_.push_back(std::unique_ptr<std::mutex>(new std::mutex));
}

ScanSink::~ScanSink() = default;

std::unique_ptr<CorrTileSink> ScanSink::ForWorker(const CorrRun& run) {
  return std::unique_ptr<CorrTileSink>(new Part(*this, run));
}

ScanResult ScanNetwork(const CorrRun& run, const ScanGrid& grid) {
  ScanTallies tallies = ScanTallies::For(run.n, grid);
  {
    ScanSink sink(grid, tallies);
    RunCorrPool(run, {&sink});
  }
  return SummarizeScan(tallies, grid);
}

}  // namespace vantor
