// The production pool: a dispatcher on the calling thread hands out tiles of
// consecutive rows. Each worker holds the tile it computes and the one it
// will compute next, so that while tiles are left it never waits for the
// dispatcher: the dispatcher refills a worker's next tile as soon as the
// worker reports, long before that tile is needed. Each row belongs to one
// worker, so its cells and links need no lock; the tallies are taken under
// their own mutexes once per tile.
#include <emmintrin.h>
#include <pthread.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <new>
#include <vector>

#include "vantor_corr_layout.h"
#include "vantor_corr_pool.h"
#include "vantor_memory.h"
#include "vantor_parallel.h"
#include "vantor_progress.h"

namespace vantor {

ThreadCreateFn corrThreadCreate = pthread_create;

bool CorrRowSource::NextTile(uint64_t& first, uint64_t& count, uint64_t wanted) {
  if (!held_ && !Next(heldRow_)) return false;
  held_ = false;
  first = heldRow_;
  count = 1;
  for (uint64_t row; count < wanted && Next(row); ++count) {
    if (row != first + count) {
      held_ = true;  // the first row of the next tile
      heldRow_ = row;
      break;
    }
  }
  return true;
}

bool AllCorrRows::Next(uint64_t& row) {
  uint64_t count;
  return NextTile(row, count, 1);
}

bool AllCorrRows::NextTile(uint64_t& first, uint64_t& count, uint64_t wanted) {
  if (next >= n) return false;
  first = next;
  count = wanted < n - next ? (wanted > 0 ? wanted : 1) : n - next;
  next += count;
  // the pairs of rows first .. next-1
  pairsOut += count * (n - 1 - first) - count * (count - 1) / 2;
  ReportProgress(pairsOut, n * (n - 1) / 2);
  return true;
}

namespace {

// The tallest tile where no layout gives a height of its own.
const uint64_t kTileRowsMost = 32;
// Tiles below this many pairs cost more in hand-overs than they balance.
const uint64_t kTilePairsLeast = 4096;

}  // namespace

uint64_t CorrTileRowsMost(unsigned /*width*/) { return kTileRowsMost; }

namespace {

// A tile's pack below this many bytes is left as it is.
const uint64_t kTilePackFree = uint64_t(4) << 20;

// Each worker packs its tile's rows at 12 bytes a sample a row (value,
// square, validity). On a table of few genes and many samples the least
// pairs of a tile make tiles of a good part of the table, packed on a few
// workers at once: there a tile is cut to as many rows as keep all workers'
// packs within the size of the layout, a micro tile's rows at least.
uint64_t PackedTileRows(const CorrLayout* L, uint64_t rows, uint64_t workers) {
  if (L == nullptr || rows <= L->R) return rows;
  if (rows * (uint64_t{L->K} * 3 * sizeof(DValue)) <= kTilePackFree) return rows;
  uint64_t cap = L->blocks * L->W / (3 * (workers > 0 ? workers : 1)) / L->R * L->R;
  if (cap < L->R) cap = L->R;
  return rows < cap ? rows : cap;
}

}  // namespace

uint64_t CorrTileHeight(uint64_t n, uint64_t next, uint64_t workers, uint64_t most) {
  if (next >= n) return 1;
  const uint64_t left = n - next;
  const uint64_t rowPairs = left > 1 ? left - 1 : 1;  // the longest row left
  const uint64_t share = left * (left - 1) / 2 / (4 * (workers > 0 ? workers : 1));
  uint64_t rows = share / rowPairs;
  if (rows > most) rows = most;
  const uint64_t least = (kTilePairsLeast + rowPairs - 1) / rowPairs;
  if (rows < least) rows = least;
  if (rows < 1) rows = 1;
  return rows < left ? rows : left;
}

namespace {

struct Tile {
  uint64_t first, count;
};

// One row's links while its tile runs, in column order.
struct FoundRow {
  std::vector<UValue> columns;
  std::vector<CValue> scores;
  void Add(uint64_t j, CValue score) {
    columns.push_back(static_cast<UValue>(j));
    scores.push_back(score);
  }
};

struct TilePool;

struct TileWorker {
  TilePool* pool;
  UValue index;
  CorrScratch* scratch;         // the fast path's working memory
  std::vector<FoundRow> found;  // per row of the tile
  uint64_t charged;             // bytes of `found` counted in the link budget
  Tile current;                 // the first tile, set before the thread starts
  // under the pool's mutex:
  pthread_cond_t cond;  // the worker waits here for a next tile or a stop
  Tile next;
  bool hasNext;
  bool noMore;  // no tile will come after `next`
};

// One of the caller's per-gene arrays under its own mutex; null: not kept.
template <class T>
struct GuardedArray {
  pthread_mutex_t mutex;
  T* data;
};

struct Report {
  UValue worker;
  Tile tile;
  bool failed;  // the tile ran out of memory: its rows are not finished
};

struct TilePool {
  const Gene* genes;
  uint64_t n;
  int power;
  DValue cut;
  const CorrOutputs* outputs;
  const CorrLayout* layout;  // null: PearsonCorr for every pair
  GuardedArray<CValue> count;
  GuardedArray<DValue> weight;
  std::atomic<uint64_t> linkBytes{0};
  uint64_t linkBudget = 0;
  // under the mutex:
  pthread_mutex_t mutex;
  pthread_cond_t reported;  // the dispatcher waits here for reports
  Report* ring;             // reports not yet taken; a worker has at most two
  uint64_t ringSize, ringHead = 0, ringCount = 0;
  bool abort = false;  // out of memory: no worker starts another tile
};

// The soft value of a link, 1 where it rounds to 0 so that the link stays
// visible to the writers, which read a non-zero lower cell.
CValue SoftCell(DValue c, int power) {
  const CValue soft = CellOfRounded(
      std::round(std::pow(static_cast<double>(c), static_cast<double>(power)) * 100.0));
  return soft != 0 ? soft : 1;
}

// The pairs of a run with every output the run asks for. Locals: a store to
// a byte cell could alias anything behind a pointer.
template <bool kLiteral>
void CellsOfRun(const TilePool& p, FoundRow& found, uint64_t i, uint64_t j0, uint64_t j1,
                const DValue* c) {
  CValue** const matrix = p.outputs->matrix;
  CValue* const upper = matrix != nullptr ? matrix[i] : nullptr;
  DValue* const values = p.outputs->correlations;
  const uint64_t n = p.n;
  const DValue cut = p.cut;
  const int power = p.power;
  for (uint64_t j = j0; j < j1; ++j) {
    const DValue v = c[j - j0];
    // RoundfCell gives the bits of roundf on every float (see its test)
    const CValue cell = kLiteral ? CellOfRounded(std::roundf(v * 100.0f)) : RoundfCell(v * 100.0f);
    if (upper != nullptr) upper[j] = cell;
    if (values != nullptr) values[i * n + j] = values[j * n + i] = v;
    if (std::fabs(v) > cut) {
      if (matrix != nullptr) matrix[j][i] = SoftCell(v, power);
      found.Add(j, cell);
    }
  }
}

// The links of a run when only links are wanted: the cut compared four
// lanes at a time (a NaN, on either side, passes neither test).
template <bool kLiteral>
void LinksOfRun(DValue cut, FoundRow& found, uint64_t j0, uint64_t j1, const DValue* c) {
  auto add = [&found, j0, c](uint64_t j) {
    const DValue v = c[j - j0];
    found.Add(j, kLiteral ? CellOfRounded(std::roundf(v * 100.0f)) : RoundfCell(v * 100.0f));
  };
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  const __m128 bound = _mm_set1_ps(cut);
  uint64_t j = j0;
  for (; j + 8 <= j1; j += 8) {
    const __m128 a = _mm_and_ps(_mm_loadu_ps(c + (j - j0)), magnitude);
    const __m128 b = _mm_and_ps(_mm_loadu_ps(c + (j - j0) + 4), magnitude);
    unsigned mask = static_cast<unsigned>(_mm_movemask_ps(_mm_cmpgt_ps(a, bound))) |
                    static_cast<unsigned>(_mm_movemask_ps(_mm_cmpgt_ps(b, bound))) << 4;
    for (; mask != 0; mask &= mask - 1) add(j + static_cast<unsigned>(__builtin_ctz(mask)));
  }
  for (; j < j1; ++j)
    if (std::fabs(c[j - j0]) > cut) add(j);
}

// perRun(i, j0, j1, c) over the tile's pairs, with the fast kernel or with
// PearsonCorr for every pair.
template <class PerRun>
void WalkTile(const TilePool& p, TileWorker& w, uint64_t r0, uint64_t r1, PerRun perRun) {
  if (p.layout != nullptr) {
    ForEachCorrTile(*p.layout, p.genes, r0, r1, *w.scratch, perRun);
    return;
  }
  const uint64_t kRun = 256;
  DValue c[kRun];
  for (uint64_t i = r0; i < r1; ++i)
    for (uint64_t j0 = i + 1; j0 < p.n; j0 += kRun) {
      const uint64_t j1 = p.n - j0 < kRun ? p.n : j0 + kRun;
      for (uint64_t j = j0; j < j1; ++j) c[j - j0] = PearsonCorr(&p.genes[i], &p.genes[j]);
      perRun(i, j0, j1, static_cast<const DValue*>(c));
    }
}

template <bool kLiteral>
void TileCells(const TilePool& p, TileWorker& w, uint64_t r0, uint64_t r1) {
  FoundRow* const found = w.found.data();
  if (p.outputs->matrix != nullptr || p.outputs->correlations != nullptr) {
    WalkTile(p, w, r0, r1, [&p, found, r0](uint64_t i, uint64_t j0, uint64_t j1, const DValue* c) {
      CellsOfRun<kLiteral>(p, found[i - r0], i, j0, j1, c);
    });
  } else {
    const DValue cut = p.cut;
    WalkTile(p, w, r0, r1, [cut, found, r0](uint64_t i, uint64_t j0, uint64_t j1, const DValue* c) {
      LinksOfRun<kLiteral>(cut, found[i - r0], j0, j1, c);
    });
  }
}

// The tile's links added to the tallies under one lock each per tile. Every
// count update adds 1 modulo 256 and every weight update adds the same 1.0f,
// so each total depends only on how many updates its gene gets, not on how
// the updates of different rows interleave or group.
void AddTileTallies(TilePool& p, uint64_t r0, const FoundRow* found, uint64_t rows) {
  uint64_t links = 0;
  for (uint64_t k = 0; k < rows; ++k) links += found[k].columns.size();
  if (links == 0) return;
  if (p.count.data != nullptr) {
    pthread_mutex_lock(&p.count.mutex);
    CValue* count = p.count.data;
    for (uint64_t k = 0; k < rows; ++k)
      for (const UValue j : found[k].columns) {
        count[r0 + k] = static_cast<CValue>(static_cast<uint8_t>(count[r0 + k] + 1));
        count[j] = static_cast<CValue>(static_cast<uint8_t>(count[j] + 1));
      }
    pthread_mutex_unlock(&p.count.mutex);
  }
  if (p.weight.data == nullptr) return;
  pthread_mutex_lock(&p.weight.mutex);
  DValue* weight = p.weight.data;
  for (uint64_t k = 0; k < rows; ++k)
    for (const UValue j : found[k].columns) {
      weight[r0 + k] += 1.0f;
      weight[j] += 1.0f;
    }
  pthread_mutex_unlock(&p.weight.mutex);
}

// Counts `bytes` more in the link budget; beyond it, the tile runs out of
// memory. All rows' links together stay within what the machine had at the
// start, so that a run with too many links meets the out-of-memory message,
// not the kernel's out-of-memory killer.
void Charge(TilePool& p, uint64_t bytes) {
  if (p.linkBytes.fetch_add(bytes, std::memory_order_relaxed) + bytes > p.linkBudget)
    throw std::bad_alloc();
}

void KeepRowLinks(TilePool& p, uint64_t r, const FoundRow& found) {
  const UValue count = static_cast<UValue>(found.columns.size());
  if (count == 0 || p.outputs->rows == nullptr) return;
  RowLinks& row = p.outputs->rows[r];
  const uint64_t pairs = p.n - 1 - r;
  const bool asBits = LinksAsBits(count, pairs);
  Charge(p, asBits ? pairs + (pairs + 63) / 64 * 8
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

// Tile t's cells and links, then its tallies and its rows' links. Throws
// std::bad_alloc when the links cannot be kept.
void ComputeTile(TilePool& p, TileWorker& w, const Tile& t) {
  const uint64_t r0 = t.first, r1 = t.first + t.count;
  if (w.found.size() < t.count) w.found.resize(t.count);
  for (uint64_t k = 0; k < t.count; ++k) {
    w.found[k].columns.clear();
    w.found[k].scores.clear();
  }
  CValue** const matrix = p.outputs->matrix;
  if (matrix != nullptr && p.outputs->diagonal)
    for (uint64_t r = r0; r < r1; ++r) matrix[r][r] = 1;
  if (p.layout != nullptr)
    TileCells<false>(p, w, r0, r1);
  else
    TileCells<true>(p, w, r0, r1);
  // the buffers that hold a tile's links count as links too
  uint64_t held = 0;
  for (const FoundRow& f : w.found)
    held += f.columns.capacity() * sizeof(UValue) + f.scores.capacity();
  if (held > w.charged) {
    const uint64_t more = held - w.charged;
    w.charged = held;
    Charge(p, more);
  }
  AddTileTallies(p, r0, w.found.data(), t.count);
  for (uint64_t k = 0; k < t.count; ++k) KeepRowLinks(p, r0 + k, w.found[k]);
}

void* TileWorkerMain(void* arg) {
  TileWorker& w = *static_cast<TileWorker*>(arg);
  TilePool& p = *w.pool;
  Tile tile = w.current;
  for (;;) {
    bool failed = false;
    try {
      ComputeTile(p, w, tile);
    } catch (const std::bad_alloc&) {
      failed = true;  // reported as any tile is; the dispatcher stops the pool
    }
    pthread_mutex_lock(&p.mutex);
    p.ring[(p.ringHead + p.ringCount++) % p.ringSize] = Report{w.index, tile, failed};
    pthread_cond_signal(&p.reported);
    bool more = false;
    while (!failed && !p.abort) {
      if (w.hasNext) {
        tile = w.next;
        w.hasNext = false;
        more = true;
        break;
      }
      if (w.noMore) break;
      pthread_cond_wait(&w.cond, &p.mutex);
    }
    pthread_mutex_unlock(&p.mutex);
    if (!more) return nullptr;
  }
}

// What the pool allocates for itself, all of it taken before any worker
// starts (running out of it ends the call with nothing running) and
// released on every way out.
struct TilePoolMemory {
  uint64_t T = 0;
  pthread_t* handles = nullptr;
  TileWorker* workers = nullptr;
  bool* started = nullptr;
  Report* ring = nullptr;
  CorrLayout* layout = nullptr;

  void Take(uint64_t count, const CorrRun& run) {
    T = count;
    handles = new pthread_t[T];
    started = new bool[T]();
    ring = new Report[2 * T];
    workers = new TileWorker[T]();
    const unsigned width = CorrLayoutWidth(run.n, run.width);
    if (width != 0) layout = NewCorrLayout(run.genes, run.n, width);
    if (layout != nullptr)
      for (uint64_t i = 0; i < T; ++i) workers[i].scratch = NewCorrScratch(*layout);
  }
  ~TilePoolMemory() {
    for (uint64_t i = 0; workers != nullptr && i < T; ++i) FreeCorrScratch(workers[i].scratch);
    FreeCorrLayout(layout);
    delete[] workers;
    delete[] ring;
    delete[] started;
    delete[] handles;
  }
};

}  // namespace

void RunCorrPool(const CorrRun& run, CorrRowSource& source, const CorrOutputs& outputs) {
  const uint64_t n = run.n;
  uint64_t T = run.threads < n ? run.threads : n;
  if (T == 0 && n > 0) T = 1;  // no worker would ever report
  if (T == 0) return;

  TilePoolMemory memory;
  memory.Take(T, run);
  ThreadStarts starts(T);
  TileWorker* const workers = memory.workers;
  const uint64_t left = MemoryLeft();

  TilePool p;
  p.genes = run.genes;
  p.n = n;
  p.power = run.power;
  p.cut = CorrCut(run.threshold, run.power);
  p.outputs = &outputs;
  p.layout = memory.layout;
  p.linkBudget = left - left / 8;  // the rest for the writers that follow
  p.ring = memory.ring;
  p.ringSize = 2 * T;
  pthread_mutex_init(&p.count.mutex, nullptr);
  pthread_mutex_init(&p.weight.mutex, nullptr);
  p.count.data = outputs.linkCount;
  p.weight.data = outputs.linkWeight;
  pthread_mutex_init(&p.mutex, nullptr);
  pthread_cond_init(&p.reported, nullptr);
  for (uint64_t i = 0; i < T; ++i) {
    workers[i].pool = &p;
    workers[i].index = static_cast<UValue>(i);
    pthread_cond_init(&workers[i].cond, nullptr);
  }
  // the kernels' own height, where they run
  const uint64_t most =
      memory.layout != nullptr ? CorrTileRows(*memory.layout) : CorrTileRowsMost(run.width);
  uint64_t reached = 0;  // the end of the rows handed out so far: where the next tile likely starts
  std::deque<Tile> pending;  // the first tiles of workers that failed to start go out first
  bool drained = false;
  auto fresh = [&](Tile& t) {
    const uint64_t wanted = run.tileRows > 0
                                ? run.tileRows
                                : PackedTileRows(memory.layout, CorrTileHeight(n, reached, T, most), T);
    drained = drained || !source.NextTile(t.first, t.count, wanted);
    if (drained) return false;
    if (t.first + t.count > reached) reached = t.first + t.count;
    return true;
  };
  auto next = [&](Tile& t) {
    if (pending.empty()) return fresh(t);
    t = pending.front();
    pending.pop_front();
    return true;
  };
  auto finish = [&](const Tile& t) {
    for (uint64_t r = t.first; r < t.first + t.count; ++r) source.Finished(r);
  };

  // a tile out of memory, on a worker or in the row source: no further tile
  // goes out, every worker is stopped and joined, then the call throws
  bool failed = false;
  uint64_t used = 0, running = 0, inFlight = 0;
  try {
    // one worker per first tile, as far as the threads go
    for (Tile t; used < T && fresh(t); ++used) {
      workers[used].current = t;
      memory.started[used] =
          starts.Start(&memory.handles[used], TileWorkerMain, &workers[used], corrThreadCreate);
      if (memory.started[used]) {
        ++running;
        ++inFlight;
      } else {
        pending.push_back(t);
      }
    }
  } catch (const std::bad_alloc&) {
    failed = true;
  }
  starts.Open();

  if (running == 0) {
    try {
      for (Tile t; !failed && used > 0 && next(t);) {
        ComputeTile(p, workers[0], t);
        finish(t);
      }
    } catch (const std::bad_alloc&) {
      failed = true;
    }
  } else {
    // the source is asked without the mutex, so that a slow source (a
    // round trip to another process) holds up no reporting worker; a worker
    // that still holds a next tile (it reported before it had one) gets
    // none: its next report will ask again
    auto refill = [&](TileWorker& w) {
      pthread_mutex_lock(&p.mutex);
      const bool holds = w.hasNext;  // only this thread sets it
      pthread_mutex_unlock(&p.mutex);
      if (holds && !failed) return;
      Tile t;
      bool got = false;
      try {
        got = !failed && next(t);
      } catch (const std::bad_alloc&) {
        failed = true;
      }
      pthread_mutex_lock(&p.mutex);
      if (failed && !p.abort) {
        p.abort = true;
        for (uint64_t i = 0; i < used; ++i) {
          if (workers[i].hasNext) --inFlight;
          workers[i].hasNext = false;
          pthread_cond_signal(&workers[i].cond);
        }
      } else if (got) {
        w.next = t;
        w.hasNext = true;
        ++inFlight;
      } else {
        w.noMore = true;
      }
      pthread_cond_signal(&w.cond);
      pthread_mutex_unlock(&p.mutex);
    };
    for (uint64_t i = 0; i < used; ++i)
      if (memory.started[i]) refill(workers[i]);
    pthread_mutex_lock(&p.mutex);
    while (inFlight > 0) {
      while (p.ringCount == 0) pthread_cond_wait(&p.reported, &p.mutex);
      const Report r = p.ring[p.ringHead];
      p.ringHead = (p.ringHead + 1) % p.ringSize;
      --p.ringCount;
      --inFlight;
      pthread_mutex_unlock(&p.mutex);
      // a tile cut short by the memory is no finished tile
      if (r.failed) failed = true;
      try {
        if (!failed) finish(r.tile);
      } catch (const std::bad_alloc&) {
        failed = true;
      }
      refill(workers[r.worker]);
      pthread_mutex_lock(&p.mutex);
    }
    // every tile is back: whoever still waits is told that none will come
    for (uint64_t i = 0; i < used; ++i) {
      workers[i].noMore = true;
      pthread_cond_signal(&workers[i].cond);
    }
    pthread_mutex_unlock(&p.mutex);
  }
  for (uint64_t i = 0; i < used; ++i)
    if (memory.started[i]) pthread_join(memory.handles[i], nullptr);

  for (uint64_t i = 0; i < T; ++i) pthread_cond_destroy(&workers[i].cond);
  pthread_cond_destroy(&p.reported);
  pthread_mutex_destroy(&p.mutex);
  pthread_mutex_destroy(&p.weight.mutex);
  pthread_mutex_destroy(&p.count.mutex);
  if (failed) throw std::bad_alloc();
}

}  // namespace vantor
