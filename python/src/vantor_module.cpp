// The compiled half of the Python package: the table reader, both score
// computations, the soft-threshold scan and the three writers over numpy
// arrays. The Python layer
// checks every argument and hands over only native, aligned, C-contiguous
// arrays of the right shape; this side checks that again and refuses
// anything else rather than copying it behind the caller's back.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vantor_corr_pool.h"
#include "vantor_defaults.h"
#include "vantor_libadvdata.h"
#include "vantor_libdata.h"
#include "vantor_links.h"
#include "vantor_messages.h"
#include "vantor_parallel.h"
#include "vantor_ranks.h"
#include "vantor_scan.h"
#include "scan_tables.h"
#include "writers.h"

namespace py = pybind11;

namespace vantor {

namespace {

char kNoText[] = "";

const int kAligned = py::detail::npy_api::NPY_ARRAY_ALIGNED_;

// Whether the elements are native T (numpy's equivalence: a dtype object
// may be equal to T's without being the same object).
template <class T>
bool Holds(const py::array& a) {
  return py::isinstance<py::array_t<T>>(a);
}

// The data of an aligned C-contiguous array of T and exactly `shape`.
template <class T>
T* Data(const py::array& a, std::vector<py::ssize_t> shape, const char* what) {
  bool ok = Holds<T>(a) && (a.flags() & py::array::c_style) && (a.flags() & kAligned) &&
            a.ndim() == static_cast<py::ssize_t>(shape.size());
  for (size_t d = 0; ok && d < shape.size(); ++d) ok = a.shape(d) == shape[d];
  if (!ok) throw py::value_error(std::string("internal: ") + what + " is not a prepared array");
  return static_cast<T*>(const_cast<void*>(a.data()));
}

UValue Size(py::ssize_t s, const char* what) {
  if (s < 0 || static_cast<uint64_t>(s) > UINT32_MAX)
    throw py::value_error(std::string(what) + " out of range");
  return static_cast<UValue>(s);
}

// Records over an (n, m) value matrix and its flags, which they point into,
// closed by the all-zero record. Texts are borrowed too; a record without
// them gets empty ones.
std::vector<Gene> Records(float* values, uint8_t* valid, UValue n, UValue m,
                          const std::vector<std::string>* ids = nullptr,
                          const std::vector<std::string>* names = nullptr,
                          char** columns = nullptr) {
  std::vector<Gene> genes(static_cast<size_t>(n) + 1);  // value-initialised: all zero
  for (UValue i = 0; i < n; ++i) {
    Gene& g = genes[i];
    const size_t at = static_cast<size_t>(i) * m;
    g.id = ids != nullptr ? const_cast<char*>((*ids)[i].c_str()) : kNoText;
    g.name = names != nullptr ? const_cast<char*>((*names)[i].c_str()) : kNoText;
    g.valid = valid != nullptr ? valid + at : nullptr;
    g.columns = columns;
    g.count = m;
    g.values = values + at;
    UValue ones = 0;
    if (valid != nullptr)
      for (UValue k = 0; k < m; ++k) ones += valid[at + k] != 0;
    g.validCount = ones;
  }
  return genes;
}

// A Ctrl-C that arrived while the GIL was released: raised now that the
// call has finished, its results dropped.
void RaisePendingSignal() {
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

// Runs work() with the GIL released on a thread of its own while this
// thread looks for a Ctrl-C every 20 ms, taking the GIL for the moment of
// the look (Python runs its handlers on the main thread alone). On one,
// `stop` is set, and once the work has seen it and ended, what the handler
// raised is raised; the work polls `stop` at a fine grain. What work()
// throws is thrown here. Where no thread can be had, the work runs here and
// a Ctrl-C is raised once it ends.
constexpr std::chrono::milliseconds kSignalLook(20);

template <class Work>
void Polled(Work work, std::atomic<bool>& stop) {
  struct Job {
    Work* work;
    std::exception_ptr thrown;
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    static void* Run(void* arg) {
      Job& job = *static_cast<Job*>(arg);
      try {
        (*job.work)();
      } catch (...) {
        job.thrown = std::current_exception();
      }
      std::lock_guard<std::mutex> lock(job.mutex);
      job.done = true;
      job.ended.notify_one();
      return nullptr;
    }
  } job;
  job.work = &work;
  std::unique_ptr<py::error_already_set> raised;
  {
    py::gil_scoped_release release;
    ThreadStarts starts(1);
    pthread_t handle;
    if (!starts.Start(&handle, Job::Run, &job)) {
      Job::Run(&job);
    } else {
      starts.Open();
      for (;;) {
        {
          std::unique_lock<std::mutex> lock(job.mutex);
          if (job.ended.wait_for(lock, kSignalLook, [&] { return job.done; })) break;
        }
        if (raised) continue;
        py::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() != 0) {
          raised.reset(new py::error_already_set());
          stop.store(true);
        }
      }
      pthread_join(handle, nullptr);
    }
  }
  if (raised) throw py::error_already_set(*raised);
  if (job.thrown) std::rethrow_exception(job.thrown);
  RaisePendingSignal();
}

// ---------------------------------------------------------------- reader

// (code, reason, errno) on failure, errno 0 unless opening the file failed
// or it is a directory; (code, ids, names, columns, values, valid, notes) on
// success, notes being the programs' lines on what is odd in the table.
py::tuple ReadTable(const std::string& path, UValue threads) {
  Gene* genes = nullptr;
  int32_t code;
  LoadReport report;
  {
    py::gil_scoped_release release;
    code = LoadGenes(path.c_str(), genes, threads, report);
  }
  if (genes == nullptr) {
    const LoadFailure& f = report.failure;
    const int error = f.problem == LOAD_CANNOT_OPEN || f.problem == LOAD_DIRECTORY ? f.error : 0;
    return py::make_tuple(code, py::bytes(LoadFailureText(f, path.c_str())), error);
  }
  std::unique_ptr<Gene, void (*)(Gene*)> owned(genes, FreeGenes);
  const UValue n = getGenesLength(genes);
  if (n == 0) return py::make_tuple(-98, py::bytes("no data line"), 0);  // LoadGenes gives none such
  const UValue m = genes[0].count;
  py::list ids, names, columns;
  for (UValue i = 0; i < n; ++i) {
    ids.append(py::bytes(genes[i].id));
    names.append(py::bytes(genes[i].name));
  }
  for (UValue k = 0; k < m; ++k) columns.append(py::bytes(genes[0].columns[k]));
  py::array_t<float> values({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(m)});
  py::array_t<bool> valid({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(m)});
  float* v = values.mutable_data();
  bool* f = valid.mutable_data();
  {
    py::gil_scoped_release release;
    for (UValue i = 0; i < n; ++i, v += m, f += m) {
      std::memcpy(v, genes[i].values, sizeof(float) * m);
      for (UValue k = 0; k < m; ++k) f[k] = genes[i].valid[k] != 0;
    }
  }
  py::list notes;
  for (const std::string& note : OddValuesTexts(report)) notes.append(py::bytes(note));
  return py::make_tuple(code, ids, names, columns, values, valid, notes);
}

// ---------------------------------------------------------------- narrowing

// One value as the reader stores a parsed number.
template <class T>
float Narrowed(const char* p) {
  T x;
  std::memcpy(&x, p, sizeof x);  // the source may be unaligned
  return NarrowToDValue(static_cast<double>(x));
}

template <class T>
void NarrowColumn(const char* src, py::ssize_t stride, UValue n, UValue m, float* out) {
  for (UValue i = 0; i < n; ++i) out[static_cast<size_t>(i) * m] = Narrowed<T>(src + i * stride);
}

// Columns of float32 or float64 (1-D, any strides, n values each) into one
// fresh C-contiguous (n, m) float32 matrix, in a single pass.
py::array_t<float> NarrowColumns(const std::vector<py::array>& cols, py::ssize_t rows) {
  const UValue n = Size(rows, "gene count");
  const UValue m = Size(static_cast<py::ssize_t>(cols.size()), "column count");
  for (const py::array& c : cols)
    if (c.ndim() != 1 || c.shape(0) != rows || !(Holds<float>(c) || Holds<double>(c)))
      throw py::value_error("internal: a column is not float32 or float64 of the gene count");
  struct Column {
    const char* data;
    py::ssize_t stride;
    bool wide;
  };
  std::vector<Column> columns;
  for (const py::array& c : cols)
    columns.push_back({static_cast<const char*>(c.data()), c.strides(0), Holds<double>(c)});
  py::array_t<float> out({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(m)});
  float* o = out.mutable_data();
  py::gil_scoped_release release;
  for (UValue k = 0; k < m; ++k) {
    const Column& c = columns[k];
    if (c.wide)
      NarrowColumn<double>(c.data, c.stride, n, m, o + k);
    else
      NarrowColumn<float>(c.data, c.stride, n, m, o + k);
  }
  return out;
}

// A 2-D float64 or float32 array of any strides narrowed into a fresh
// C-contiguous float32 one.
py::array_t<float> Narrow(const py::array& a) {
  if (a.ndim() != 2 || !(Holds<float>(a) || Holds<double>(a)))
    throw py::value_error("internal: not a 2-D float32 or float64 array");
  const UValue n = Size(a.shape(0), "gene count");
  const UValue m = Size(a.shape(1), "sample count");
  py::array_t<float> out({a.shape(0), a.shape(1)});
  float* o = out.mutable_data();
  const char* src = static_cast<const char*>(a.data());
  const py::ssize_t s0 = a.strides(0), s1 = a.strides(1);
  const bool wide = Holds<double>(a);
  py::gil_scoped_release release;
  for (UValue i = 0; i < n; ++i)
    for (UValue k = 0; k < m; ++k, ++o) {
      const char* p = src + i * s0 + k * s1;
      *o = wide ? Narrowed<double>(p) : Narrowed<float>(p);
    }
  return out;
}

// ---------------------------------------------------------------- methods

// The run's method from the name the Python layer checked.
CorrMethod MethodOf(const std::string& name) {
  CorrMethod method;
  if (!CorrMethodOf(name.c_str(), method)) throw py::value_error("internal: an unknown method");
  return method;
}

// ---------------------------------------------------------------- co-expression

// (i, j, score, r, linked): every link i < j in the order of the link list,
// its upper cell, its correlation by `method`, and a flag per gene with a
// link. Each phase sees a Ctrl-C within a row or a tile.
py::tuple Coexpression(const py::array& values, const py::array& valid, double threshold,
                       int power, UValue threads, const std::string& method,
                       double maxPOutliers) {
  const CorrMethod corrMethod = MethodOf(method);
  if (values.ndim() != 2) throw py::value_error("internal: values are not 2-D");
  const UValue n = Size(values.shape(0), "gene count");
  const UValue m = Size(values.shape(1), "sample count");
  float* v = Data<float>(values, {values.shape(0), values.shape(1)}, "values");
  uint8_t* f = reinterpret_cast<uint8_t*>(Data<bool>(valid, {values.shape(0), values.shape(1)}, "valid"));
  const DValue cutThreshold = NarrowToDValue(threshold);
  RowLinksOwner rows(n);
  std::vector<Gene> genes;
  std::atomic<bool> stop(false);
  Polled(
      [&] {
        genes = Records(v, f, n, m);
        // cecalc's run, stopped by a Ctrl-C
        CorrRun run = CorrRun::For(genes.data(), n, threads, power, cutThreshold);
        run.method = corrMethod;
        run.maxPOutliers = maxPOutliers;
        run.stop = &stop;
        CorrLinksSink links(rows.rows);
        RunCorrPool(run, {&links});
      },
      stop);
  uint64_t total = 0;
  for (UValue r = 0; r < n; ++r) total += rows.rows[r].count;
  const py::ssize_t links = static_cast<py::ssize_t>(total);
  py::array_t<float> R(links);
  py::array_t<uint32_t> I(links), J(links);
  py::array_t<int8_t> S(links);
  py::array_t<bool> linked(static_cast<py::ssize_t>(n));
  float* pr = R.mutable_data();
  uint32_t* pi = I.mutable_data();
  uint32_t* pj = J.mutable_data();
  int8_t* ps = S.mutable_data();
  bool* pl = linked.mutable_data();
  Polled(
      [&] {
        // the value behind each score, with the pool's bits
        if (!MethodLinkCorrelations(genes.data(), rows.rows, n, pr, corrMethod, maxPOutliers,
                                    threads, &stop))
          return;
        std::fill(pl, pl + n, false);
        for (UValue r = 0; r < n && !stop.load(std::memory_order_relaxed); ++r) {
          RowLinks& row = rows.rows[r];
          if (row.count > 0) pl[r] = true;
          ForEachLink(row, r, [&](UValue j, CValue score) {
            *pi++ = r;
            *pj++ = j;
            *ps++ = score;
            pl[j] = true;
          });
          // each row's links go as soon as they are copied, so both forms are
          // never held whole at once
          FreeRowLink(row);
        }
      },
      stop);
  return py::make_tuple(I, J, S, R, linked);
}

// ---------------------------------------------------------------- correlation matrix

// Maps the pages of a fresh block 8 MiB at a time, on up to `threads`
// threads, until `stop`. The kernel's first touch of the pages of a large
// block (their zeroing) can take seconds, and the pool, which writes across
// the whole matrix from its first tiles on, would take them inside tiles,
// where no Ctrl-C is seen. The bytes written are 0.
void MapPages(void* block, uint64_t bytes, UValue threads, const std::atomic<bool>& stop) {
  volatile char* const p = static_cast<char*>(block);
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  const uint64_t slice = uint64_t{8} << 20;
  const uint64_t slices = (bytes + slice - 1) / slice;
  std::atomic<uint64_t> next(0);
  auto body = [&](uint32_t) {
    for (uint64_t s; !stop.load(std::memory_order_relaxed) && NextIndex(next, slices, s);) {
      const uint64_t end = std::min(bytes, (s + 1) * slice);
      for (uint64_t at = s * slice; at < end; at += page) p[at] = 0;
    }
  };
  RunOnThreads(PoolSize(threads, slices), body);
}

// The (n, n) float32 matrix of every pair's correlation by `method`, 1 on
// the diagonal.
py::array_t<float> Correlation(const py::array& values, const py::array& valid,
                               const std::string& method, double maxPOutliers, UValue threads) {
  const CorrMethod corrMethod = MethodOf(method);
  if (values.ndim() != 2) throw py::value_error("internal: values are not 2-D");
  const UValue n = Size(values.shape(0), "gene count");
  const UValue m = Size(values.shape(1), "sample count");
  float* v = Data<float>(values, {values.shape(0), values.shape(1)}, "values");
  uint8_t* f = reinterpret_cast<uint8_t*>(Data<bool>(valid, {values.shape(0), values.shape(1)}, "valid"));
  py::array_t<float> out({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(n)});
  float* c = out.mutable_data();
  std::atomic<bool> stop(false);
  Polled(
      [&] {
        const std::vector<Gene> genes = Records(v, f, n, m);
        MapPages(c, uint64_t{n} * n * sizeof(float), threads, stop);
        // the diagonal touches every page, the pool's layout takes a while
        if (stop.load()) return;
        for (uint64_t i = 0; i < n; ++i) c[i * n + i] = 1.0f;
        CorrelationMatrix(genes.data(), n, threads, corrMethod, maxPOutliers, &stop, c);
      },
      stop);
  return out;
}

// ---------------------------------------------------------------- soft-threshold scan

// The grid of the lists the Python layer checked: powers and thresholds in
// ascending order, each once, the thresholds narrowed as -s narrows them.
ScanGrid GridOf(std::vector<int> powers, const std::vector<double>& thresholds,
                const std::string& network, unsigned breaks, double rsquared) {
  ScanGrid grid;
  if (!NetworkTypeOf(network.c_str(), grid.network))
    throw py::value_error("internal: an unknown network type");
  std::sort(powers.begin(), powers.end());
  powers.erase(std::unique(powers.begin(), powers.end()), powers.end());
  for (double t : thresholds) grid.thresholds.push_back(NarrowToDValue(t));
  std::sort(grid.thresholds.begin(), grid.thresholds.end());
  grid.thresholds.erase(std::unique(grid.thresholds.begin(), grid.thresholds.end()),
                        grid.thresholds.end());
  bool ok = !powers.empty() && !grid.thresholds.empty() && breaks >= 2 &&
            breaks <= static_cast<unsigned>(kScanMostBreaks);
  for (int p : powers) ok = ok && p >= 1 && p <= kScanMaxPower;
  for (DValue t : grid.thresholds) ok = ok && t > 0 && t <= 1;
  if (!ok) throw py::value_error("internal: a grid outside its ranges");
  grid.powers = powers;
  grid.breaks = breaks;
  grid.rsquaredCut = rsquared;
  return grid;
}

// (powers, thresholds as doubles, breaks, R^2 cut): the programs' defaults.
py::tuple ScanDefaults() {
  const ScanGrid grid = ScanGrid::Defaults();
  std::vector<double> thresholds(grid.thresholds.begin(), grid.thresholds.end());
  return py::make_tuple(grid.powers, thresholds, grid.breaks, grid.rsquaredCut);
}

// (fit, power, threshold, cut, links, linked genes, suggested power or 0,
// fit table text, links table text): fit is (powers, 10) float64 with the
// power in column 0, the rest the links table's columns, one entry per
// (power, threshold); the texts are cescan's files.
py::tuple SoftThreshold(const py::array& values, const py::array& valid,
                        const std::vector<int>& powers, const std::vector<double>& thresholds,
                        const std::string& network, const std::string& method,
                        double maxPOutliers, unsigned breaks, double rsquared, UValue threads) {
  const CorrMethod corrMethod = MethodOf(method);
  const ScanGrid grid = GridOf(powers, thresholds, network, breaks, rsquared);
  if (values.ndim() != 2) throw py::value_error("internal: values are not 2-D");
  const UValue n = Size(values.shape(0), "gene count");
  const UValue m = Size(values.shape(1), "sample count");
  float* v = Data<float>(values, {values.shape(0), values.shape(1)}, "values");
  uint8_t* f = reinterpret_cast<uint8_t*>(Data<bool>(valid, {values.shape(0), values.shape(1)}, "valid"));
  ScanResult result;
  std::atomic<bool> stop(false);
  Polled(
      [&] {
        const std::vector<Gene> genes = Records(v, f, n, m);
        // the run's power and threshold are not the scan's
        CorrRun run = CorrRun::For(genes.data(), n, threads, 1, 0.95f);
        run.method = corrMethod;
        run.maxPOutliers = maxPOutliers;
        run.stop = &stop;
        result = ScanNetwork(run, grid);
      },
      stop);
  const py::ssize_t rows = static_cast<py::ssize_t>(result.fit.size());
  py::array_t<double> fit({rows, static_cast<py::ssize_t>(10)});
  double* o = fit.mutable_data();
  for (const FitRow& row : result.fit) {
    const double cells[10] = {static_cast<double>(row.power), row.rsquared, row.slope,
                              row.truncatedRsquared, row.meanK, row.medianK, row.maxK,
                              row.density, row.centralization, row.heterogeneity};
    o = std::copy(cells, cells + 10, o);
  }
  const py::ssize_t cuts = static_cast<py::ssize_t>(result.cuts.size());
  py::array_t<int64_t> power(cuts), links(cuts), linked(cuts);
  py::array_t<float> threshold(cuts), cut(cuts);
  for (py::ssize_t k = 0; k < cuts; ++k) {
    const CutRow& row = result.cuts[k];
    power.mutable_data()[k] = row.power;
    threshold.mutable_data()[k] = row.threshold;
    cut.mutable_data()[k] = row.cut;
    links.mutable_data()[k] = static_cast<int64_t>(row.links);
    linked.mutable_data()[k] = static_cast<int64_t>(row.linkedGenes);
  }
  return py::make_tuple(fit, power, threshold, cut, links, linked, result.suggested,
                        py::bytes(FitTableText(result)), py::bytes(CutsTableText(result)));
}

// ---------------------------------------------------------------- mutual information

// Fills `out`, an (n, n) int8 matrix of zeros, as micalc fills its matrix.
void MutualInformation(const py::array& values, double threshold, UValue threads,
                       const py::array& out) {
  if (values.ndim() != 2) throw py::value_error("internal: values are not 2-D");
  const UValue n = Size(values.shape(0), "gene count");
  const UValue m = Size(values.shape(1), "sample count");
  // the library asserts (and aborts) on these; the Python layer refuses them first
  if (n == 0 || m == 0) throw py::value_error("internal: an empty table");
  float* v = Data<float>(values, {values.shape(0), values.shape(1)}, "values");
  if (!out.writeable()) throw py::value_error("internal: the matrix is read-only");
  int8_t* cells = Data<int8_t>(out, {values.shape(0), values.shape(0)}, "matrix");
  const DValue cutThreshold = NarrowToDValue(threshold);
  {
    py::gil_scoped_release release;
    // MI reads the values alone: a missing one is NaN there, bin 0
    const std::vector<Gene> genes = Records(v, nullptr, n, m);
    std::vector<CValue*> MI(n);
    for (UValue i = 0; i < n; ++i) {
      MI[i] = cells + static_cast<size_t>(i) * n;
      MI[i][i] = 1;
    }
    CalcMIMatrixThreaded(threads, genes.data(), n, cutThreshold, MI.data());
  }
  RaisePendingSignal();
}

// ---------------------------------------------------------------- writers

// What a writer tells the Python layer: 0 when the file was written whole,
// the errno of a path that did not open (the programs' writers would send
// the result to standard output instead), or kNotWritten. The writers open
// the file only once the arguments are known to be good, under a temporary
// name: nothing on disk changes until the complete result is renamed in.
const int kNotWritten = -1;

int OpenErrno(int error) { return error != 0 ? error : EIO; }

int WriteLinksFile(const std::string& path, const std::vector<std::string>& ids,
                    const py::array& i, const py::array& j, const py::array& score,
                    UValue threads) {
  const UValue n = Size(static_cast<py::ssize_t>(ids.size()), "gene count");
  const py::ssize_t links = i.ndim() == 1 ? i.shape(0) : -1;
  const uint32_t* pi = Data<uint32_t>(i, {links}, "i");
  const uint32_t* pj = Data<uint32_t>(j, {links}, "j");
  const int8_t* ps = Data<int8_t>(score, {links}, "score");
  // the writer indexes genes by these: every pair must name two genes, in
  // the order of the link list
  for (py::ssize_t k = 0; k < links; ++k) {
    if (!(pi[k] < pj[k] && pj[k] < n))
      throw py::value_error("link " + std::to_string(k) + " is not a pair i < j of the " +
                            std::to_string(n) + " genes");
    if (k > 0 && !(pi[k - 1] < pi[k] || (pi[k - 1] == pi[k] && pj[k - 1] < pj[k])))
      throw py::value_error("link " + std::to_string(k) +
                            " is out of order: links go by i, then j, each pair once");
  }
  RowLinksOwner rows(n);
  for (py::ssize_t k = 0; k < links; ++k) ++rows.rows[pi[k]].count;
  for (UValue r = 0; r < n; ++r) {
    RowLinks& row = rows.rows[r];
    if (row.count == 0) continue;
    row.columns = new UValue[row.count];
    row.scores = new CValue[row.count];
  }
  std::vector<UValue> filled(n, 0);
  for (py::ssize_t k = 0; k < links; ++k) {
    RowLinks& row = rows.rows[pi[k]];
    const UValue at = filled[pi[k]]++;
    row.columns[at] = pj[k];
    row.scores[at] = ps[k];
  }
  py::gil_scoped_release release;
  std::vector<Gene> records(static_cast<size_t>(n) + 1);  // the writer reads the ids alone
  for (UValue r = 0; r < n; ++r) {
    records[r].id = const_cast<char*>(ids[r].c_str());
    records[r].name = kNoText;
  }
  ResultOutput out;
  if (!OpenResult(path.c_str(), LinkRowsBytes(records.data(), n, rows.rows), out))
    return kNotWritten;
  if (out.toStandardOutput) return OpenErrno(out.openError);
  return WriteLinkRows(out, records.data(), n, rows.rows, threads) ? 0 : kNotWritten;
}

// A network the Python layer made (GraphML), through the writers' own file
// handling; 0, an errno for a path that does not open, or kNotWritten.
int WriteTextFile(const std::string& path, const py::bytes& data) {
  const std::string text = data;
  py::gil_scoped_release release;
  ResultOutput out;
  if (!OpenResult(path.c_str(), text.size(), out)) return kNotWritten;
  if (out.toStandardOutput) return OpenErrno(out.openError);
  return WriteResultText(out, text) ? 0 : kNotWritten;
}

int WriteFilteredFile(const std::string& path, const std::vector<std::string>& ids,
                       const std::vector<std::string>& names,
                       const std::vector<std::string>& columns, const py::array& values,
                       const py::array& valid, const py::array& linked, UValue threads) {
  const UValue n = Size(static_cast<py::ssize_t>(ids.size()), "gene count");
  const UValue m = Size(static_cast<py::ssize_t>(columns.size()), "column count");
  const py::ssize_t N = n, M = m;
  if (names.size() != ids.size()) throw py::value_error("internal: names and ids differ in length");
  float* v = Data<float>(values, {N, M}, "values");
  uint8_t* f = reinterpret_cast<uint8_t*>(Data<bool>(valid, {N, M}, "valid"));
  const uint8_t* l = reinterpret_cast<const uint8_t*>(Data<bool>(linked, {N}, "linked"));
  std::vector<char*> names0(m > 0 ? m : 1);
  for (UValue k = 0; k < m; ++k) names0[k] = const_cast<char*>(columns[k].c_str());
  py::gil_scoped_release release;
  const std::vector<Gene> genes = Records(v, f, n, m, &ids, &names, names0.data());
  ResultOutput out;
  // no reservation: its size costs a pass over the values
  if (!OpenResult(path.c_str(), 0, out)) return kNotWritten;
  if (out.toStandardOutput) return OpenErrno(out.openError);
  return WriteFilteredGenes(out, genes.data(), n, l, threads) ? 0 : kNotWritten;
}

int WriteMatrixFile(const std::string& path, const py::array& matrix) {
  const py::ssize_t rows = matrix.ndim() == 2 ? matrix.shape(0) : -1;
  const UValue n = Size(rows, "matrix size");
  int8_t* cells = Data<int8_t>(matrix, {rows, rows}, "matrix");
  py::gil_scoped_release release;
  std::vector<CValue*> MI(n > 0 ? n : 1);
  for (UValue i = 0; i < n; ++i) MI[i] = cells + static_cast<size_t>(i) * n;
  OutputFile file;
  errno = 0;
  if (!OpenOutput(path.c_str(), file)) return OpenErrno(errno);
  return WriteMatrix(file, n, MI.data()) ? 0 : kNotWritten;
}

}  // namespace

}  // namespace vantor

PYBIND11_MODULE(_vantor, m) {
  m.doc() = "The library of micalc and cecalc over numpy arrays (use the package vantor).";
  // this thread's share of the runtime, while memory is still there to make it
  vantor::MakeThreadLocals();
  // the programs' defaults, so that the package has them from one place
  m.attr("DEFAULT_THREADS") = vantor::kDefaultThreads;
  m.attr("DEFAULT_POWER") = vantor::kDefaultPower;
  m.attr("DEFAULT_THRESHOLD") = static_cast<double>(vantor::kDefaultThreshold);
  // the programs' failure lines, each followed by the path it names
  m.attr("LOAD_FAILURE") = py::str(vantor::kLoadFailureLead);
  m.attr("WRITE_FAILURE") = py::str(vantor::kWriteFailureLead);
  m.def("read_table", &vantor::ReadTable, py::arg("path"), py::arg("threads"));
  m.def("narrow", &vantor::Narrow, py::arg("values"));
  m.def("narrow_columns", &vantor::NarrowColumns, py::arg("columns"), py::arg("rows"));
  m.def("coexpression", &vantor::Coexpression, py::arg("values"), py::arg("valid"),
        py::arg("threshold"), py::arg("power"), py::arg("threads"), py::arg("method"),
        py::arg("max_p_outliers"));
  m.def("correlation", &vantor::Correlation, py::arg("values"), py::arg("valid"),
        py::arg("method"), py::arg("max_p_outliers"), py::arg("threads"));
  m.def("scan_defaults", &vantor::ScanDefaults);
  // (the highest power, the most bins) a scan takes
  m.def("scan_limits", [] { return py::make_tuple(vantor::kScanMaxPower, vantor::kScanMostBreaks); });
  m.def("pick_soft_threshold", &vantor::SoftThreshold, py::arg("values"), py::arg("valid"),
        py::arg("powers"), py::arg("thresholds"), py::arg("network"), py::arg("method"),
        py::arg("max_p_outliers"), py::arg("breaks"), py::arg("rsquared"), py::arg("threads"));
  m.def("mutual_information", &vantor::MutualInformation, py::arg("values"),
        py::arg("threshold"), py::arg("threads"), py::arg("out"));
  m.def("write_links", &vantor::WriteLinksFile, py::arg("path"), py::arg("ids"), py::arg("i"),
        py::arg("j"), py::arg("score"), py::arg("threads"));
  m.def("write_filtered", &vantor::WriteFilteredFile, py::arg("path"), py::arg("ids"),
        py::arg("names"), py::arg("columns"), py::arg("values"), py::arg("valid"),
        py::arg("linked"), py::arg("threads"));
  m.def("write_matrix", &vantor::WriteMatrixFile, py::arg("path"), py::arg("matrix"));
  m.def("write_text", &vantor::WriteTextFile, py::arg("path"), py::arg("data"));
}
