// The production pool: a dispatcher on the calling thread hands out tiles of
// consecutive rows. Each worker holds the tile it computes and the one it
// will compute next, so that while tiles are left it never waits for the
// dispatcher: the dispatcher refills a worker's next tile as soon as the
// worker reports, long before that tile is needed. Each row belongs to one
// worker, so what its sinks write for it needs no lock.
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "vantor_corr_layout.h"
#include "vantor_corr_parts.h"
#include "vantor_corr_pool.h"
#include "vantor_parallel.h"
#include "vantor_progress.h"

namespace vantor {

ThreadCreateFn corrThreadCreate = pthread_create;

CorrRun CorrRun::For(const Gene* genes, uint64_t n, UValue threads, int power, DValue threshold) {
  CorrRun run;
  run.genes = genes;
  run.n = n;
  run.threads = threads;
  run.power = power;
  run.threshold = threshold;
  run.width = BestCorrWidth();
  return run;
}

const char* CorrMethodName(CorrMethod method) {
  switch (method) {
    case CorrMethod::kSpearman: return "spearman";
    case CorrMethod::kBicor: return "bicor";
    default: return "pearson";
  }
}

bool CorrMethodOf(const char* name, CorrMethod& method) {
  for (const CorrMethod m : {CorrMethod::kPearson, CorrMethod::kSpearman, CorrMethod::kBicor})
    if (name != nullptr && std::strcmp(name, CorrMethodName(m)) == 0) {
      method = m;
      return true;
    }
  return false;
}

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
  if (next >= n || (stop != nullptr && stop->load(std::memory_order_relaxed))) return false;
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

struct TilePool;

struct TileWorker {
  TilePool* pool = nullptr;
  UValue index = 0;
  Tile current{};  // the first tile, set before the thread starts
  // under the pool's mutex:
  PoolCondition wake;  // the worker waits here for a next tile or a stop
  Tile next{};
  bool hasNext = false;
  bool noMore = false;  // no tile will come after `next`
};

struct Report {
  UValue worker;
  Tile tile;
  bool failed;  // the tile ran out of memory: its rows are not finished
};

// What the workers and the dispatcher share.
struct TilePool {
  CorrPoolMemory memory;
  std::unique_ptr<TileWorker[]> workers;
  // under the mutex:
  PoolMutex lock;
  PoolCondition reported;          // the dispatcher waits here for reports
  std::unique_ptr<Report[]> ring;  // reports not yet taken; a worker has at most two
  uint64_t ringSize, ringHead = 0, ringCount = 0;
  bool abort = false;  // out of memory: no worker starts another tile

  explicit TilePool(uint64_t T) : workers(new TileWorker[T]), ring(new Report[2 * T]), ringSize(2 * T) {
    for (uint64_t i = 0; i < T; ++i) {
      workers[i].pool = this;
      workers[i].index = static_cast<UValue>(i);
    }
  }
};

void* TileWorkerMain(void* arg) {
  TileWorker& w = *static_cast<TileWorker*>(arg);
  TilePool& p = *w.pool;
  for (Tile tile = w.current;;) {
    bool failed = false;
    try {
      RunCorrTile(p.memory, w.index, tile.first, tile.first + tile.count);
    } catch (const std::bad_alloc&) {
      failed = true;  // reported as any tile is; the dispatcher stops the pool
    }
    MutexLock lock(p.lock.mutex);
    p.ring[(p.ringHead + p.ringCount++) % p.ringSize] = Report{w.index, tile, failed};
    pthread_cond_signal(&p.reported.cond);
    while (!failed && !p.abort && !w.hasNext && !w.noMore) lock.Wait(w.wake.cond);
    if (failed || p.abort || !w.hasNext) {
      const bool done = !failed && !p.abort;
      lock.Unlock();
      if (done) CorrWorkerDone(p.memory, w.index);
      return nullptr;
    }
    tile = w.next;
    w.hasNext = false;
  }
}

// The calling thread's part: tiles out to the workers, reports back. A tile
// out of memory, on a worker or in the row source, sends out no further
// tile; every worker is stopped and joined, then the call throws.
class TileDispatch : public CorrDispatchBase<Tile> {
 public:
  TileDispatch(TilePool& pool, CorrRowSource& source)
      : p_(pool),
        run_(pool.memory.run),
        source_(source),
        T_(pool.memory.T),
        // the kernels' own height, where they run
        most_(pool.memory.layout != nullptr ? CorrTileRows(*pool.memory.layout)
                                            : CorrTileRowsMost(run_.width)) {}

  // One worker per first tile, as far as the threads go.
  void StartWorkers(ThreadStarts& starts) {
    try {
      for (Tile t; used_ < T_ && Fresh(t); ++used_) {
        p_.workers[used_].current = t;
        bool& started = p_.memory.started[used_];
        started = starts.Start(&p_.memory.handles[used_], TileWorkerMain, &p_.workers[used_],
                               corrThreadCreate);
        Started(started, t);
        if (started) ++inFlight_;
      }
    } catch (const std::bad_alloc&) {
      failed_ = true;
    }
  }

  // No worker started: every tile on the calling thread.
  void RunOnCaller() {
    RunAll([this](Tile& t) { return Next(t); },
           [this](const Tile& t) {
             RunCorrTile(p_.memory, 0, t.first, t.first + t.count);
             Finish(t);
           });
  }

  // Each report finishes its tile and refills its worker, until every tile
  // is back; then whoever still waits is told that none will come.
  void Serve() {
    for (uint64_t i = 0; i < used_; ++i)
      if (p_.memory.started[i]) Refill(p_.workers[i]);
    MutexLock lock(p_.lock.mutex);
    while (inFlight_ > 0) {
      while (p_.ringCount == 0) lock.Wait(p_.reported.cond);
      const Report r = p_.ring[p_.ringHead];
      p_.ringHead = (p_.ringHead + 1) % p_.ringSize;
      --p_.ringCount;
      --inFlight_;
      lock.Unlock();
      // a tile cut short by the memory is no finished tile
      if (r.failed) failed_ = true;
      try {
        if (!failed_) Finish(r.tile);
      } catch (const std::bad_alloc&) {
        failed_ = true;
      }
      Refill(p_.workers[r.worker]);
      lock.Lock();
    }
    for (uint64_t i = 0; i < used_; ++i) {
      p_.workers[i].noMore = true;
      pthread_cond_signal(&p_.workers[i].wake.cond);
    }
  }

 private:
  bool Fresh(Tile& t) {
    const uint64_t wanted =
        run_.tileRows > 0
            ? run_.tileRows
            : PackedTileRows(p_.memory.layout, CorrTileHeight(run_.n, reached_, T_, most_), T_);
    drained_ = drained_ || CorrStopped(run_) || !source_.NextTile(t.first, t.count, wanted);
    if (drained_) return false;
    if (t.first + t.count > reached_) reached_ = t.first + t.count;
    return true;
  }

  bool Next(Tile& t) { return (!CorrStopped(run_) && Pending(t)) || Fresh(t); }

  void Finish(const Tile& t) {
    for (uint64_t r = t.first; r < t.first + t.count; ++r) source_.Finished(r);
  }

  // The source is asked without the mutex, so that a slow source (a round
  // trip to another process) holds up no reporting worker; a worker that
  // still holds a next tile (it reported before it had one) gets none: its
  // next report will ask again.
  void Refill(TileWorker& w) {
    {
      MutexLock lock(p_.lock.mutex);
      if (w.hasNext && !failed_) return;  // only this thread sets it
    }
    Tile t;
    bool got = false;
    try {
      got = !failed_ && Next(t);
    } catch (const std::bad_alloc&) {
      failed_ = true;
    }
    MutexLock lock(p_.lock.mutex);
    if (failed_ && !p_.abort) {
      p_.abort = true;
      for (uint64_t i = 0; i < used_; ++i) {
        if (p_.workers[i].hasNext) --inFlight_;
        p_.workers[i].hasNext = false;
        pthread_cond_signal(&p_.workers[i].wake.cond);
      }
    } else if (got) {
      w.next = t;
      w.hasNext = true;
      ++inFlight_;
    } else {
      w.noMore = true;
    }
    pthread_cond_signal(&w.wake.cond);
  }

  TilePool& p_;
  const CorrRun& run_;
  CorrRowSource& source_;
  const uint64_t T_, most_;
  uint64_t reached_ = 0;  // the end of the rows handed out so far: where the next tile likely starts
  bool drained_ = false;
  uint64_t inFlight_ = 0;
};

}  // namespace

void RunCorrPool(const CorrRun& run, CorrRowSource& source, const CorrSinks& sinks) {
  const uint64_t T = CorrWorkers(run);
  if (T == 0) return;
  TilePool pool(T);
  if (!pool.memory.Take(T, run, CorrLayoutWidth(run.n, run.width), sinks)) return;
  ThreadStarts starts(T);
  TileDispatch dispatch(pool, source);
  dispatch.StartWorkers(starts);
  starts.Open();
  if (dispatch.Running())
    dispatch.Serve();
  else
    dispatch.RunOnCaller();
  dispatch.Join(pool.memory);
  if (dispatch.Failed()) throw std::bad_alloc();
}

void RunCorrPool(const CorrRun& run, const CorrSinks& sinks) {
  AllCorrRows all(run.n, run.stop);
  RunCorrPool(run, all, sinks);
}

void CorrelationMatrix(const Gene* genes, uint64_t n, UValue threads, CorrMethod method,
                       double maxPOutliers, const std::atomic<bool>* stop, DValue* values) {
  // a threshold of 1: no links are wanted, and (almost) none is gathered
  CorrRun run = CorrRun::For(genes, n, threads, 1, 1.0f);
  run.method = method;
  run.maxPOutliers = maxPOutliers;
  run.stop = stop;
  CorrValuesSink sink(values);
  RunCorrPool(run, {&sink});
}

}  // namespace vantor
