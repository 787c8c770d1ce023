// The compiled half of the R package: the table reader, both score
// computations, the correlation matrix, the soft-threshold scan and the
// three writers over R's matrices. The R layer checks every argument and hands over only what these
// functions take (a double matrix, an integer thread count, ...); they check
// the types again and refuse anything else.
//
// A failure the user should see as a classed condition comes back as a
// character message with the attribute "vantor_error" (the condition's
// class), which the R layer raises: no R error is thrown across C++ frames.
// Long work runs on a thread of its own while R's thread looks for a Ctrl-C;
// no R function is called from any other thread.
#include <Rcpp.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "vantor_corr_pool.h"
#include "vantor_libadvdata.h"
#include "vantor_libdata.h"
#include "vantor_links.h"
#include "vantor_memory.h"
#include "vantor_messages.h"
#include "vantor_parallel.h"
#include "vantor_ranks.h"
#include "vantor_scan.h"
#include "vantor_text.h"
#include "scan_tables.h"
#include "writers.h"

namespace vantor {
namespace {

char kNoText[] = "";

// ---------------------------------------------------------------- failures

// A failure to raise as a condition of class `cls` from the R layer.
struct Failure {
  std::string cls, message;
};

SEXP FailureValue(const Failure& f) {
  Rcpp::CharacterVector out = Rcpp::CharacterVector::create(f.message);
  out.attr("vantor_error") = f.cls;
  return out;
}

Failure OutOfMemory(const std::string& what) {
  return {"vantor_memory_error", OutOfMemoryMessage(what)};
}

// ---------------------------------------------------------------- interrupts

void CheckInterruptAtTop(void*) { R_CheckUserInterrupt(); }

// Whether a Ctrl-C is pending; it is taken in the look (R_CheckUserInterrupt
// would jump out of this frame, R_ToplevelExec stops the jump).
bool InterruptPending() { return R_ToplevelExec(CheckInterruptAtTop, nullptr) == FALSE; }

// Runs work() on a thread of its own while R's thread looks for a Ctrl-C
// every 20 ms and once more at the end; on one, `stop` is set and the
// work's end awaited. True when interrupted. What work() throws is thrown
// here, on R's thread.
template <class Work>
bool OffRThread(Work work, std::atomic<bool>& stop) {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::exception_ptr thrown;
  MakeThreadLocals();
  std::thread worker([&] {
    MakeThreadLocals();  // before the work can take the memory it needs
    try {
      work();
    } catch (...) {
      thrown = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    ended.notify_one();
  });
  bool interrupted = false;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      if (ended.wait_for(lock, std::chrono::milliseconds(20), [&] { return done; })) break;
    }
    if (!interrupted && InterruptPending()) {
      interrupted = true;
      stop.store(true);
    }
  }
  worker.join();
  // one that came after the last look: R's own code next might swallow it
  if (!interrupted) interrupted = InterruptPending();
  if (thrown) std::rethrow_exception(thrown);
  return interrupted;
}

// The Ctrl-C that stopped a computation, raised now that it has ended.
[[noreturn]] void RaiseInterrupt() { throw Rcpp::internal::InterruptedException(); }

// make() with R's interrupts held off (R's public flag, R_ext/GraphicsDevice.h,
// as its BEGIN_SUSPEND_INTERRUPTS sets it). A large allocation may have R look for
// a Ctrl-C where nothing handles it, and the Ctrl-C is then gone without a
// trace; held, it stays pending for the package's next look.
template <class Make>
auto WithInterruptsHeld(Make make) -> decltype(make()) {
  struct Hold {
    Rboolean before = R_interrupts_suspended;
    Hold() { R_interrupts_suspended = TRUE; }
    ~Hold() { R_interrupts_suspended = before; }
  } hold;
  return make();
}

// Work done on R's thread looks for a Ctrl-C once per 2^20 units (cells,
// links) and raises it, so that R never sees it after the call returns.
class InterruptLooks {
 public:
  static constexpr uint64_t kEvery = uint64_t{1} << 20;
  // Before `units` more of the work.
  void Ahead(uint64_t units) {
    due_ += units;
    if (due_ < kEvery) return;
    due_ = 0;
    if (InterruptPending()) RaiseInterrupt();
  }

 private:
  uint64_t due_ = kEvery;  // the first look comes before any of the work
};

// ---------------------------------------------------------------- inputs

UValue Threads(SEXP threads) {
  if (TYPEOF(threads) != INTSXP || XLENGTH(threads) != 1 || INTEGER(threads)[0] < 1)
    Rcpp::stop("internal: threads is not one positive integer");
  return static_cast<UValue>(INTEGER(threads)[0]);
}

std::string Path(SEXP path) {
  if (TYPEOF(path) != STRSXP || XLENGTH(path) != 1 || STRING_ELT(path, 0) == NA_STRING)
    Rcpp::stop("internal: path is not one string");
  return R_ExpandFileName(Rf_translateChar(STRING_ELT(path, 0)));
}

// The values of a genes-in-rows double matrix as the reader keeps them:
// row-major floats narrowed as a parsed number is, and a flag per value, 0
// for NA (a NaN that is not NA stays a valid NaN).
struct Values {
  UValue n = 0, m = 0;
  std::vector<DValue> values;
  std::vector<unsigned char> valid;
};

void Dimensions(SEXP x, UValue& n, UValue& m) {
  if (TYPEOF(x) != REALSXP) Rcpp::stop("internal: values are not a double matrix");
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  if (TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2) Rcpp::stop("internal: values are not a matrix");
  n = static_cast<UValue>(INTEGER(dim)[0]);
  m = static_cast<UValue>(INTEGER(dim)[1]);
}

void ReadValues(SEXP x, Values& v) {
  Dimensions(x, v.n, v.m);
  const size_t n = v.n, m = v.m;
  v.values.resize(n * m);
  v.valid.resize(n * m);
  const double* p = REAL(x);
  for (size_t k = 0; k < m; ++k)
    for (size_t i = 0; i < n; ++i) {
      const double d = p[i + k * n];
      const bool missing = R_IsNA(d);
      v.values[i * m + k] = missing ? DV_NAN : NarrowToDValue(d);
      v.valid[i * m + k] = missing ? 0 : 1;
    }
}

// Records over row-major values and flags, which they point into, closed by
// the all-zero record. Texts are borrowed; a record without them gets empty ones.
std::vector<Gene> Records(DValue* values, unsigned char* valid, UValue n, UValue m,
                          const std::vector<const char*>* ids = nullptr,
                          const std::vector<const char*>* names = nullptr,
                          char** columns = nullptr) {
  std::vector<Gene> genes(static_cast<size_t>(n) + 1);  // value-initialised: all zero
  for (UValue i = 0; i < n; ++i) {
    Gene& g = genes[i];
    const size_t at = static_cast<size_t>(i) * m;
    g.id = ids != nullptr ? const_cast<char*>((*ids)[i]) : kNoText;
    g.name = names != nullptr ? const_cast<char*>((*names)[i]) : kNoText;
    g.valid = valid + at;
    g.columns = columns;
    g.count = m;
    g.values = values + at;
    UValue ones = 0;
    for (UValue k = 0; k < m; ++k) ones += valid[at + k] != 0;
    g.validCount = ones;
  }
  return genes;
}

// The texts of a character vector, as their bytes.
std::vector<const char*> Texts(SEXP texts, size_t count, const char* what) {
  if (TYPEOF(texts) != STRSXP || static_cast<size_t>(XLENGTH(texts)) != count)
    Rcpp::stop(std::string("internal: ") + what + " are not " + std::to_string(count) + " strings");
  std::vector<const char*> out(count);
  for (size_t k = 0; k < count; ++k) out[k] = CHAR(STRING_ELT(texts, k));
  return out;
}

// The run's method from the name the R layer checked, and bicor's limit.
void Method(SEXP methodArg, SEXP maxPArg, CorrMethod& method, double& maxPOutliers) {
  if (TYPEOF(methodArg) != STRSXP || XLENGTH(methodArg) != 1 ||
      STRING_ELT(methodArg, 0) == NA_STRING || !CorrMethodOf(CHAR(STRING_ELT(methodArg, 0)), method))
    Rcpp::stop("internal: method is not one of the methods' names");
  if (TYPEOF(maxPArg) != REALSXP || XLENGTH(maxPArg) != 1 || !(REAL(maxPArg)[0] > 0))
    Rcpp::stop("internal: max_p_outliers is not one positive double");
  maxPOutliers = REAL(maxPArg)[0];
}

// ---------------------------------------------------------------- reader

SEXP ReadTable(SEXP pathArg, SEXP threadsArg) {
  const std::string path = Path(pathArg);
  const UValue threads = Threads(threadsArg);
  Gene* genes = nullptr;
  LoadReport report;
  int32_t code;
  try {
    code = LoadGenes(path.c_str(), genes, threads < 256 ? threads : 256, report);
  } catch (const std::bad_alloc&) {
    return FailureValue(OutOfMemory(path));
  }
  if (genes == nullptr) {
    const LoadFailure& f = report.failure;
    // the programs' message, then the reason they give on standard error
    const std::string reason = LoadFailureText(f, path.c_str());
    Rcpp::CharacterVector out =
        Rcpp::CharacterVector::create(LoadFailureMessage(path) + ": " + reason);
    out.attr("vantor_error") = "vantor_load_error";
    out.attr("path") = path;
    out.attr("reason") = reason;
    out.attr("code") = code;
    out.attr("errno") =
        f.problem == LOAD_CANNOT_OPEN || f.problem == LOAD_DIRECTORY ? f.error : 0;
    return out;
  }
  std::unique_ptr<Gene, void (*)(Gene*)> owned(genes, FreeGenes);
  const UValue n = getGenesLength(genes);
  const UValue m = n > 0 ? genes[0].count : 0;
  const double cells = static_cast<double>(n) * m;
  if (cells > static_cast<double>(R_XLEN_T_MAX)) return FailureValue(OutOfMemory(path));
  try {
    NeedMemory(static_cast<uint64_t>(cells) * sizeof(double));
  } catch (const std::bad_alloc&) {
    return FailureValue(OutOfMemory(path));
  }
  Rcpp::CharacterVector ids(n), names(n), columns(m);
  for (UValue i = 0; i < n; ++i) {
    ids[i] = Rf_mkChar(genes[i].id);
    names[i] = Rf_mkChar(genes[i].name);
  }
  for (UValue k = 0; k < m; ++k) columns[k] = Rf_mkChar(genes[0].columns[k]);
  Rcpp::NumericMatrix values(n, m);
  double* v = values.begin();
  for (UValue i = 0; i < n; ++i)
    for (UValue k = 0; k < m; ++k)
      v[i + static_cast<size_t>(k) * n] =
          genes[i].valid[k] != 0 ? static_cast<double>(genes[i].values[k]) : NA_REAL;
  // the programs' lines on what is odd in the table, each a warning in R
  const std::vector<std::string> lines = OddValuesTexts(report);
  Rcpp::CharacterVector notes(lines.size());
  for (size_t k = 0; k < lines.size(); ++k) notes[k] = lines[k];
  return Rcpp::List::create(Rcpp::Named("ids") = ids, Rcpp::Named("names") = names,
                            Rcpp::Named("columns") = columns, Rcpp::Named("values") = values,
                            Rcpp::Named("notes") = notes);
}

// ---------------------------------------------------------------- co-expression

SEXP Coexpression(SEXP x, SEXP thresholdArg, SEXP powerArg, SEXP threadsArg, SEXP methodArg,
                  SEXP maxPArg) {
  const UValue threads = Threads(threadsArg);
  CorrMethod method;
  double maxPOutliers;
  Method(methodArg, maxPArg, method, maxPOutliers);
  if (TYPEOF(thresholdArg) != REALSXP || XLENGTH(thresholdArg) != 1 ||
      TYPEOF(powerArg) != INTSXP || XLENGTH(powerArg) != 1)
    Rcpp::stop("internal: threshold or power of the wrong type");
  const DValue threshold = NarrowToDValue(REAL(thresholdArg)[0]);
  const int power = INTEGER(powerArg)[0];
  Values v;
  std::unique_ptr<RowLinksOwner> rows;
  std::vector<DValue> r;
  std::vector<uint8_t> linked;
  uint64_t total = 0;
  std::atomic<bool> stop(false);
  bool interrupted;
  try {
    ReadValues(x, v);
    rows.reset(new RowLinksOwner(v.n));
    const std::vector<Gene> genes = Records(v.values.data(), v.valid.data(), v.n, v.m);
    interrupted = OffRThread(
        [&] {
          // cecalc's run, stopped by a Ctrl-C
          CorrRun run = CorrRun::For(genes.data(), v.n, threads, power, threshold);
          run.method = method;
          run.maxPOutliers = maxPOutliers;
          run.stop = &stop;
          CorrLinksSink links(rows->rows);
          RunCorrPool(run, {&links});
          if (stop.load()) return;
          for (UValue i = 0; i < v.n; ++i) total += rows->rows[i].count;
          // the value behind each score: its bits are the pool's (see LinkCorrelations)
          r.resize(total);
          MethodLinkCorrelations(genes.data(), rows->rows, v.n, r.data(), method, maxPOutliers,
                                 threads, &stop);
          linked.resize(v.n);
          MarkLinkedGenes(rows->rows, v.n, linked.data());
        },
        stop);
  } catch (const std::bad_alloc&) {
    return FailureValue(OutOfMemory("the table"));
  } catch (const std::system_error&) {
    return FailureValue({"vantor_error", kNoThreadMessage});
  }
  if (interrupted) RaiseInterrupt();
  if (total > static_cast<uint64_t>(R_XLEN_T_MAX)) return FailureValue(OutOfMemory("the links"));
  // R's allocation failure would jump over this frame's destructors
  try {
    NeedMemory(total * (3 * sizeof(int) + sizeof(double)) + uint64_t{v.n} * sizeof(int));
  } catch (const std::bad_alloc&) {
    return FailureValue(OutOfMemory("the links"));
  }
  // every element is copied in: untouched pages take no time here, where no
  // Ctrl-C is looked for
  Rcpp::IntegerVector I, J, S;
  Rcpp::NumericVector R;
  Rcpp::LogicalVector L;
  WithInterruptsHeld([&] {
    I = Rcpp::IntegerVector(Rcpp::no_init(total));
    J = Rcpp::IntegerVector(Rcpp::no_init(total));
    S = Rcpp::IntegerVector(Rcpp::no_init(total));
    R = Rcpp::NumericVector(Rcpp::no_init(total));
    L = Rcpp::LogicalVector(Rcpp::no_init(v.n));
  });
  uint64_t at = 0;
  InterruptLooks looks;
  for (UValue i = 0; i < v.n; ++i) {
    looks.Ahead(uint64_t{rows->rows[i].count} + 1);
    ForEachLink(rows->rows[i], i, [&](UValue j, CValue score) {
      I[at] = static_cast<int>(i) + 1;
      J[at] = static_cast<int>(j) + 1;
      S[at] = score;
      R[at] = r[at];
      ++at;
    });
    FreeRowLink(rows->rows[i]);  // each row goes once copied, so both forms are never held whole
    L[i] = linked[i] != 0;
  }
  return Rcpp::List::create(Rcpp::Named("i") = I, Rcpp::Named("j") = J,
                            Rcpp::Named("score") = S, Rcpp::Named("r") = R,
                            Rcpp::Named("linked") = L);
}

// ---------------------------------------------------------------- correlation matrix

// Widens the n*n floats that fill the upper half of an n*n double block into
// that block, in place: double k covers floats 2k and 2k+1 of the block,
// which float k (at n*n + k) has passed already, so one forward pass does it.
// Bytes are moved by memcpy, as the block holds floats and doubles by turns.
// Doubles first .. end-1 of it: slices in ascending order make the pass.
void WidenInPlace(double* block, uint64_t cells, uint64_t first, uint64_t end) {
  char* base = reinterpret_cast<char*>(block);
  const char* floats = base + cells * sizeof(float);
  for (uint64_t k = first; k < end; ++k) {
    float f;
    std::memcpy(&f, floats + k * sizeof(float), sizeof f);
    const double d = f;
    std::memcpy(base + k * sizeof(double), &d, sizeof d);
  }
}

SEXP Correlation(SEXP x, SEXP methodArg, SEXP maxPArg, SEXP threadsArg) {
  const UValue threads = Threads(threadsArg);
  CorrMethod method;
  double maxPOutliers;
  Method(methodArg, maxPArg, method, maxPOutliers);
  UValue n, m;
  Dimensions(x, n, m);
  const uint64_t cells = static_cast<uint64_t>(n) * n;
  // the values and flags, and for a transformed method the genes' new values
  const uint64_t copies = method == CorrMethod::kPearson ? 2 : 3;
  const uint64_t table = static_cast<uint64_t>(n) * m * copies * sizeof(DValue);
  // refused before anything is allocated: the matrix and the table's copies
  const double need = static_cast<double>(cells) * sizeof(double) + table;
  const uint64_t left = MemoryLeft();
  if (static_cast<double>(cells) > static_cast<double>(R_XLEN_T_MAX) ||
      need > static_cast<double>(left)) {
    return FailureValue({"vantor_memory_error", CorrMatrixTooLargeMessage(n, need, left)});
  }
  Rcpp::NumericMatrix out =
      WithInterruptsHeld([&] { return Rcpp::NumericMatrix(Rcpp::no_init(n, n)); });
  double* block = out.begin();
  DValue* c = reinterpret_cast<DValue*>(block) + cells;  // the block's upper half
  std::atomic<bool> stop(false);
  bool interrupted;
  try {
    Values v;
    ReadValues(x, v);
    const std::vector<Gene> genes = Records(v.values.data(), v.valid.data(), n, m);
    for (uint64_t i = 0; i < n; ++i) c[i * n + i] = 1.0f;
    interrupted = OffRThread(
        [&] {
          CorrelationMatrix(genes.data(), n, threads, method, maxPOutliers, &stop, c);
        },
        stop);
  } catch (const std::bad_alloc&) {
    return FailureValue(OutOfMemory("the table"));
  } catch (const std::system_error&) {
    return FailureValue({"vantor_error", kNoThreadMessage});
  }
  if (interrupted) RaiseInterrupt();
  InterruptLooks looks;
  for (uint64_t first = 0; first < cells; first += InterruptLooks::kEvery) {
    looks.Ahead(InterruptLooks::kEvery);
    WidenInPlace(block, cells, first, std::min(cells, first + InterruptLooks::kEvery));
  }
  return out;
}

// ---------------------------------------------------------------- mutual information

SEXP MutualInformation(SEXP x, SEXP thresholdArg, SEXP threadsArg) {
  const UValue threads = Threads(threadsArg);
  if (TYPEOF(thresholdArg) != REALSXP || XLENGTH(thresholdArg) != 1)
    Rcpp::stop("internal: threshold is not one double");
  const DValue threshold = NarrowToDValue(REAL(thresholdArg)[0]);
  UValue n, m;
  Dimensions(x, n, m);
  // the library asserts on these; the R layer refuses them first
  if (n == 0 || m == 0) Rcpp::stop("internal: an empty table");
  const uint64_t cells = static_cast<uint64_t>(n) * n;
  try {
    NeedMemory(cells * (sizeof(int) + sizeof(CValue)) +
               static_cast<uint64_t>(n) * m * (sizeof(DValue) + 1));
  } catch (const std::bad_alloc&) {
    return FailureValue(OutOfMemory("the table"));
  }
  // every cell is copied in: untouched pages take no time here, where no
  // Ctrl-C is looked for
  Rcpp::IntegerMatrix out =
      WithInterruptsHeld([&] { return Rcpp::IntegerMatrix(Rcpp::no_init(n, n)); });
  std::atomic<bool> stop(false);
  bool interrupted;
  std::vector<CValue> block;
  try {
    Values v;
    ReadValues(x, v);
    // MI reads the values alone: a missing one is NaN there, bin 0
    const std::vector<Gene> genes = Records(v.values.data(), v.valid.data(), n, m);
    block.assign(cells, 0);
    std::vector<CValue*> MI(n);
    for (UValue i = 0; i < n; ++i) {
      MI[i] = block.data() + static_cast<size_t>(i) * n;
      MI[i][i] = 1;
    }
    interrupted = OffRThread(
        [&] {
          if (n < 2) return;
          const UValue workers = PoolSize(threads, n - 1);
          std::unique_ptr<MIRowState, void (*)(MIRowState*)> state(
              NewMIRowState(genes.data(), n, threshold, workers), FreeMIRowState);
          std::atomic<uint64_t> next(0);
          auto body = [&](uint32_t) {
            std::unique_ptr<MIRowCache, void (*)(MIRowCache*)> cache(NewMIRowCache(state.get()),
                                                                     FreeMIRowCache);
            for (uint64_t i; !stop.load(std::memory_order_relaxed) && NextIndex(next, n - 1, i);)
              CalcMIRow(state.get(), static_cast<UValue>(i), MI.data(), cache.get());
          };
          RunOnThreads(workers, body);
        },
        stop);
  } catch (const std::bad_alloc&) {
    return FailureValue(OutOfMemory("the table"));
  } catch (const std::system_error&) {
    return FailureValue({"vantor_error", kNoThreadMessage});
  }
  if (interrupted) RaiseInterrupt();
  int* o = out.begin();
  InterruptLooks looks;
  for (uint64_t i = 0; i < n; ++i) {
    looks.Ahead(n);
    for (uint64_t j = 0; j < n; ++j) o[i + j * n] = block[i * n + j];
  }
  return out;
}

// ---------------------------------------------------------------- soft-threshold scan

// The grid of the lists the R layer checked: powers and thresholds in
// ascending order, each once, the thresholds narrowed as -s narrows them.
ScanGrid GridOf(SEXP powersArg, SEXP thresholdsArg, SEXP networkArg, SEXP breaksArg,
                SEXP rsquaredArg) {
  ScanGrid grid;
  if (TYPEOF(powersArg) != INTSXP || TYPEOF(thresholdsArg) != REALSXP ||
      TYPEOF(networkArg) != STRSXP || XLENGTH(networkArg) != 1 ||
      STRING_ELT(networkArg, 0) == NA_STRING ||
      !NetworkTypeOf(CHAR(STRING_ELT(networkArg, 0)), grid.network) ||
      TYPEOF(breaksArg) != INTSXP || XLENGTH(breaksArg) != 1 ||
      TYPEOF(rsquaredArg) != REALSXP || XLENGTH(rsquaredArg) != 1)
    Rcpp::stop("internal: a scan argument of the wrong type");
  const int* p = INTEGER(powersArg);
  grid.powers.assign(p, p + XLENGTH(powersArg));
  std::sort(grid.powers.begin(), grid.powers.end());
  grid.powers.erase(std::unique(grid.powers.begin(), grid.powers.end()), grid.powers.end());
  const double* t = REAL(thresholdsArg);
  for (R_xlen_t k = 0; k < XLENGTH(thresholdsArg); ++k)
    grid.thresholds.push_back(NarrowToDValue(t[k]));
  std::sort(grid.thresholds.begin(), grid.thresholds.end());
  grid.thresholds.erase(std::unique(grid.thresholds.begin(), grid.thresholds.end()),
                        grid.thresholds.end());
  bool ok = !grid.powers.empty() && !grid.thresholds.empty() && INTEGER(breaksArg)[0] >= 2 &&
            INTEGER(breaksArg)[0] <= kScanMostBreaks;
  for (int power : grid.powers) ok = ok && power >= 1 && power <= kScanMaxPower;
  for (DValue threshold : grid.thresholds) ok = ok && threshold > 0 && threshold <= 1;
  if (!ok) Rcpp::stop("internal: a scan grid outside its ranges");
  grid.breaks = static_cast<unsigned>(INTEGER(breaksArg)[0]);
  grid.rsquaredCut = REAL(rsquaredArg)[0];
  return grid;
}

SEXP FitColumns(const ScanResult& result) {
  const R_xlen_t rows = static_cast<R_xlen_t>(result.fit.size());
  Rcpp::IntegerVector power(rows);
  Rcpp::NumericVector rsq(rows), slope(rows), truncated(rows), meanK(rows), medianK(rows),
      maxK(rows), density(rows), centralization(rows), heterogeneity(rows);
  for (R_xlen_t k = 0; k < rows; ++k) {
    const FitRow& row = result.fit[k];
    power[k] = row.power;
    rsq[k] = row.rsquared;
    slope[k] = row.slope;
    truncated[k] = row.truncatedRsquared;
    meanK[k] = row.meanK;
    medianK[k] = row.medianK;
    maxK[k] = row.maxK;
    density[k] = row.density;
    centralization[k] = row.centralization;
    heterogeneity[k] = row.heterogeneity;
  }
  return Rcpp::List::create(
      Rcpp::Named("Power") = power, Rcpp::Named("SFT.R.sq") = rsq, Rcpp::Named("slope") = slope,
      Rcpp::Named("truncated.R.sq") = truncated, Rcpp::Named("mean.k") = meanK,
      Rcpp::Named("median.k") = medianK, Rcpp::Named("max.k") = maxK,
      Rcpp::Named("Density") = density, Rcpp::Named("Centralization") = centralization,
      Rcpp::Named("Heterogeneity") = heterogeneity);
}

// Counts as doubles: R's integers stop at 2^31 - 1 links.
SEXP CutColumns(const ScanResult& result) {
  const R_xlen_t rows = static_cast<R_xlen_t>(result.cuts.size());
  Rcpp::IntegerVector power(rows);
  Rcpp::NumericVector threshold(rows), cut(rows), links(rows), linked(rows);
  for (R_xlen_t k = 0; k < rows; ++k) {
    const CutRow& row = result.cuts[k];
    power[k] = row.power;
    // as its user wrote it: 0.55, not 0.550000011920929
    const std::string text = ShortestText(row.threshold);
    std::from_chars(text.data(), text.data() + text.size(), threshold[k]);
    cut[k] = row.cut;
    links[k] = static_cast<double>(row.links);
    linked[k] = static_cast<double>(row.linkedGenes);
  }
  return Rcpp::List::create(Rcpp::Named("power") = power, Rcpp::Named("threshold") = threshold,
                            Rcpp::Named("cut") = cut, Rcpp::Named("links") = links,
                            Rcpp::Named("linked_genes") = linked);
}

SEXP SoftThreshold(SEXP x, SEXP powersArg, SEXP thresholdsArg, SEXP networkArg, SEXP methodArg,
                   SEXP maxPArg, SEXP breaksArg, SEXP rsquaredArg, SEXP threadsArg) {
  const UValue threads = Threads(threadsArg);
  CorrMethod method;
  double maxPOutliers;
  Method(methodArg, maxPArg, method, maxPOutliers);
  const ScanGrid grid = GridOf(powersArg, thresholdsArg, networkArg, breaksArg, rsquaredArg);
  ScanResult result;
  std::atomic<bool> stop(false);
  bool interrupted;
  try {
    Values v;
    ReadValues(x, v);
    const std::vector<Gene> genes = Records(v.values.data(), v.valid.data(), v.n, v.m);
    interrupted = OffRThread(
        [&] {
          // the run's power and threshold are not the scan's
          CorrRun run = CorrRun::For(genes.data(), v.n, threads, 1, 0.95f);
          run.method = method;
          run.maxPOutliers = maxPOutliers;
          run.stop = &stop;
          result = ScanNetwork(run, grid);
        },
        stop);
  } catch (const std::bad_alloc&) {
    return FailureValue(OutOfMemory("the table"));
  } catch (const std::system_error&) {
    return FailureValue({"vantor_error", kNoThreadMessage});
  }
  if (interrupted) RaiseInterrupt();
  return Rcpp::List::create(Rcpp::Named("fit") = FitColumns(result),
                            Rcpp::Named("cuts") = CutColumns(result),
                            Rcpp::Named("suggested") = result.suggested,
                            Rcpp::Named("tables") = Rcpp::CharacterVector::create(
                                FitTableText(result), CutsTableText(result)));
}

// ---------------------------------------------------------------- writers

// The writers send a file they cannot open to standard output; here that is
// an error, raised with its cause before anything is written. The check
// changes nothing on disk: an earlier result stays whole until the writer
// replaces it with a complete one.
bool Openable(const std::string& path, Failure& failure) {
  struct stat st;
  int error = 0;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode))
      error = EISDIR;
    else if (access(path.c_str(), W_OK) != 0)
      error = errno;
  } else if (errno == ENOENT) {
    if (access(FolderOf(path).c_str(), W_OK | X_OK) != 0) error = errno;
  } else {
    error = errno;
  }
  if (error == 0) return true;
  failure = {"vantor_write_error", WriteFailureMessage(path) + ": " + std::strerror(error)};
  return false;
}

SEXP Written(bool ok, const std::string& path) {
  if (ok) return R_NilValue;
  return FailureValue({"vantor_write_error", WriteFailureMessage(path)});
}

// Each link k becomes gene 2k (gene1) linked to gene 2k+1 (gene2), so the
// link list's writer writes the pairs in the frame's own order.
SEXP WriteLinkList(SEXP pathArg, SEXP gene1, SEXP gene2, SEXP scoreArg, SEXP threadsArg) {
  const std::string path = Path(pathArg);
  const UValue threads = Threads(threadsArg);
  const size_t links = TYPEOF(scoreArg) == INTSXP ? XLENGTH(scoreArg) : 0;
  if (TYPEOF(scoreArg) != INTSXP || 2 * static_cast<uint64_t>(links) > UINT32_MAX)
    Rcpp::stop("internal: scores are not integers, or too many");
  const std::vector<const char*> first = Texts(gene1, links, "gene1");
  const std::vector<const char*> second = Texts(gene2, links, "gene2");
  const int* score = INTEGER(scoreArg);
  Failure failure;
  if (!Openable(path, failure)) return FailureValue(failure);
  bool ok;
  try {
    const UValue n = static_cast<UValue>(2 * links);
    RowLinksOwner rows(n);
    std::vector<Gene> records(static_cast<size_t>(n) + 1);
    for (size_t k = 0; k < links; ++k) {
      records[2 * k].id = const_cast<char*>(first[k]);
      records[2 * k + 1].id = const_cast<char*>(second[k]);
      records[2 * k].name = records[2 * k + 1].name = kNoText;
      RowLinks& row = rows.rows[2 * k];
      row.count = 1;
      row.columns = new UValue[1];
      row.scores = new CValue[1];
      row.columns[0] = static_cast<UValue>(2 * k + 1);
      row.scores[0] = static_cast<CValue>(score[k]);
    }
    ok = WriteLinkRows(path.c_str(), records.data(), n, rows.rows, threads);
  } catch (const std::bad_alloc&) {
    return FailureValue(OutOfMemory(path));
  }
  return Written(ok, path);
}

SEXP WriteFilteredTable(SEXP pathArg, SEXP idsArg, SEXP namesArg, SEXP columnsArg, SEXP x,
                   SEXP linkedArg, SEXP threadsArg) {
  const std::string path = Path(pathArg);
  const UValue threads = Threads(threadsArg);
  UValue n, m;
  Dimensions(x, n, m);
  const std::vector<const char*> ids = Texts(idsArg, n, "ids");
  const std::vector<const char*> names = Texts(namesArg, n, "names");
  const std::vector<const char*> columns = Texts(columnsArg, m, "columns");
  if (TYPEOF(linkedArg) != LGLSXP || static_cast<UValue>(XLENGTH(linkedArg)) != n)
    Rcpp::stop("internal: linked is not one logical per gene");
  Failure failure;
  if (!Openable(path, failure)) return FailureValue(failure);
  bool ok;
  try {
    Values v;
    ReadValues(x, v);
    std::vector<uint8_t> linked(n);
    for (UValue i = 0; i < n; ++i) linked[i] = LOGICAL(linkedArg)[i] == TRUE;
    std::vector<char*> columnTexts(m > 0 ? m : 1);
    for (UValue k = 0; k < m; ++k) columnTexts[k] = const_cast<char*>(columns[k]);
    const std::vector<Gene> genes =
        Records(v.values.data(), v.valid.data(), n, m, &ids, &names, columnTexts.data());
    ok = WriteFilteredGenes(path.c_str(), genes.data(), n, linked.data(), threads);
  } catch (const std::bad_alloc&) {
    return FailureValue(OutOfMemory(path));
  }
  return Written(ok, path);
}

// A network the R layer made (GraphML), through the writers' own file handling.
SEXP WriteTextFile(SEXP pathArg, SEXP textArg) {
  const std::string path = Path(pathArg);
  if (TYPEOF(textArg) != RAWSXP) Rcpp::stop("internal: the text is not raw bytes");
  Failure failure;
  if (!Openable(path, failure)) return FailureValue(failure);
  bool ok;
  try {
    const std::string text(reinterpret_cast<const char*>(RAW(textArg)),
                           static_cast<size_t>(XLENGTH(textArg)));
    ResultOutput out;
    ok = OpenResult(path.c_str(), text.size(), out) && !out.toStandardOutput &&
         WriteResultText(out, text);
  } catch (const std::bad_alloc&) {
    return FailureValue(OutOfMemory(path));
  }
  return Written(ok, path);
}

SEXP WriteMatrixFile(SEXP pathArg, SEXP matrix) {
  const std::string path = Path(pathArg);
  if (TYPEOF(matrix) != INTSXP) Rcpp::stop("internal: the matrix is not integer");
  SEXP dim = Rf_getAttrib(matrix, R_DimSymbol);
  if (TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2 || INTEGER(dim)[0] != INTEGER(dim)[1])
    Rcpp::stop("internal: the matrix is not square");
  const UValue n = static_cast<UValue>(INTEGER(dim)[0]);
  Failure failure;
  if (!Openable(path, failure)) return FailureValue(failure);
  bool ok;
  try {
    std::vector<CValue> cells(static_cast<size_t>(n) * n);
    const int* p = INTEGER(matrix);
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; ++j) cells[i * n + j] = static_cast<CValue>(p[i + j * n]);
    std::vector<CValue*> MI(n > 0 ? n : 1);
    for (size_t i = 0; i < n; ++i) MI[i] = cells.data() + i * n;
    ok = WriteMatrix(path.c_str(), nullptr, n, MI.data());
  } catch (const std::bad_alloc&) {
    return FailureValue(OutOfMemory(path));
  }
  return Written(ok, path);
}

}  // namespace
}  // namespace vantor

// ---------------------------------------------------------------- entry points

extern "C" {

SEXP vantor_read_table(SEXP path, SEXP threads) {
  BEGIN_RCPP
  return vantor::ReadTable(path, threads);
  END_RCPP
}

SEXP vantor_coexpression(SEXP x, SEXP threshold, SEXP power, SEXP threads, SEXP method,
                         SEXP maxPOutliers) {
  BEGIN_RCPP
  return vantor::Coexpression(x, threshold, power, threads, method, maxPOutliers);
  END_RCPP
}

SEXP vantor_correlation(SEXP x, SEXP method, SEXP maxPOutliers, SEXP threads) {
  BEGIN_RCPP
  return vantor::Correlation(x, method, maxPOutliers, threads);
  END_RCPP
}

SEXP vantor_mutual_information(SEXP x, SEXP threshold, SEXP threads) {
  BEGIN_RCPP
  return vantor::MutualInformation(x, threshold, threads);
  END_RCPP
}

SEXP vantor_pick_soft_threshold(SEXP x, SEXP powers, SEXP thresholds, SEXP network,
                                SEXP method, SEXP maxPOutliers, SEXP breaks, SEXP rsquared,
                                SEXP threads) {
  BEGIN_RCPP
  return vantor::SoftThreshold(x, powers, thresholds, network, method, maxPOutliers, breaks,
                               rsquared, threads);
  END_RCPP
}

// The programs' grid and a scan's limits: list(powers, thresholds (as the
// floats they are), breaks, rsquared, max_power, most_breaks).
SEXP vantor_scan_grid() {
  BEGIN_RCPP
  const vantor::ScanGrid grid = vantor::ScanGrid::Defaults();
  return Rcpp::List::create(
      Rcpp::Named("powers") = Rcpp::IntegerVector(grid.powers.begin(), grid.powers.end()),
      Rcpp::Named("thresholds") =
          Rcpp::NumericVector(grid.thresholds.begin(), grid.thresholds.end()),
      Rcpp::Named("breaks") = static_cast<int>(grid.breaks),
      Rcpp::Named("rsquared") = grid.rsquaredCut,
      Rcpp::Named("max_power") = vantor::kScanMaxPower,
      Rcpp::Named("most_breaks") = vantor::kScanMostBreaks);
  END_RCPP
}

SEXP vantor_write_links(SEXP path, SEXP gene1, SEXP gene2, SEXP score, SEXP threads) {
  BEGIN_RCPP
  return vantor::WriteLinkList(path, gene1, gene2, score, threads);
  END_RCPP
}

SEXP vantor_write_filtered(SEXP path, SEXP ids, SEXP names, SEXP columns, SEXP x, SEXP linked,
                           SEXP threads) {
  BEGIN_RCPP
  return vantor::WriteFilteredTable(path, ids, names, columns, x, linked, threads);
  END_RCPP
}

SEXP vantor_write_text(SEXP path, SEXP text) {
  BEGIN_RCPP
  return vantor::WriteTextFile(path, text);
  END_RCPP
}

SEXP vantor_write_matrix(SEXP path, SEXP matrix) {
  BEGIN_RCPP
  return vantor::WriteMatrixFile(path, matrix);
  END_RCPP
}

static const R_CallMethodDef kCalls[] = {
    {"vantor_read_table", (DL_FUNC)&vantor_read_table, 2},
    {"vantor_coexpression", (DL_FUNC)&vantor_coexpression, 6},
    {"vantor_correlation", (DL_FUNC)&vantor_correlation, 4},
    {"vantor_mutual_information", (DL_FUNC)&vantor_mutual_information, 3},
    {"vantor_pick_soft_threshold", (DL_FUNC)&vantor_pick_soft_threshold, 9},
    {"vantor_scan_grid", (DL_FUNC)&vantor_scan_grid, 0},
    {"vantor_write_links", (DL_FUNC)&vantor_write_links, 5},
    {"vantor_write_filtered", (DL_FUNC)&vantor_write_filtered, 7},
    {"vantor_write_matrix", (DL_FUNC)&vantor_write_matrix, 2},
    {"vantor_write_text", (DL_FUNC)&vantor_write_text, 2},
    {nullptr, nullptr, 0}};

void R_init_vantor(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, kCalls, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}

}  // extern "C"
