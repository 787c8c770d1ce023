// The summary side of the scan: the network names, the default grid, the
// scale-free fit of one power's connectivities and the tables of a scan.
//
// The fit bins as R's cut(k, breaks) does and regresses as R's lm does, so
// that its numbers are the ones users already know. Where R stops with an
// error (a bin x of 0 or below, whose log is -inf) or divides 0 by 0, the
// fit is NaN; a regressor that lm would drop as aliased is dropped here too.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "vantor_libdata.h"
#include "vantor_scan.h"

namespace vantor {

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// lm's tolerance: a column whose part not explained by the columns before
// it is below this fraction of its own norm is aliased.
const double kAliasTolerance = 1e-7;

// The B - 1 inner edges of cut(k, B) over [lo, hi]: those of
// seq(lo, hi, length = B + 1), or, for a range of 0, of the same sequence
// over lo -+ |lo| / 1000 (1 / 1000 at 0). The outer edges, moved out by
// range / 1000, hold every k, so no k is compared with them.
std::vector<double> InnerEdges(double lo, double hi, unsigned B) {
  const bool flat = hi == lo;
  const double d = lo != 0 ? std::fabs(lo) : 1;
  const double from = flat ? lo - d / 1000 : lo;
  const double to = flat ? hi + d / 1000 : hi;
  const double by = (to - from) / static_cast<double>(B);
  std::vector<double> e(B - 1);
  for (unsigned j = 1; j < B; ++j) e[j - 1] = from + static_cast<double>(j) * by;
  return e;
}

// The midpoints of the B equal bins from lo to hi (every one lo when
// lo == hi), as hist() reports them for those breaks.
std::vector<double> Midpoints(double lo, double hi, unsigned B) {
  std::vector<double> b(B + 1, lo);
  if (hi != lo) {
    const double by = (hi - lo) / static_cast<double>(B);
    for (unsigned j = 1; j < B; ++j) b[j] = lo + static_cast<double>(j) * by;
    b[B] = hi;
  }
  std::vector<double> mids(B);
  for (unsigned j = 0; j < B; ++j) mids[j] = 0.5 * (b[j + 1] + b[j]);
  return mids;
}

// Per bin, x (the mean k of its genes, or its midpoint where it has none or
// their mean is 0) into `x` and log10(count / n + 1e-9) into `y`.
void BinPoints(const double* k, uint64_t n, unsigned B, double lo, double hi,
               std::vector<double>& x, std::vector<double>& y) {
  const std::vector<double> e = InnerEdges(lo, hi, B);
  std::vector<double> sum(B, 0);
  std::vector<uint64_t> count(B, 0);
  for (uint64_t i = 0; i < n; ++i) {
    // bins are closed on the right: the first inner edge at or above k ends its bin
    const size_t j = static_cast<size_t>(std::lower_bound(e.begin(), e.end(), k[i]) - e.begin());
    sum[j] += k[i];
    ++count[j];
  }
  const std::vector<double> mids = Midpoints(lo, hi, B);
  x.assign(B, 0);
  y.assign(B, 0);
  for (unsigned j = 0; j < B; ++j) {
    const double mean = count[j] > 0 ? sum[j] / static_cast<double>(count[j]) : 0;
    x[j] = mean != 0 ? mean : mids[j];
    y[j] = std::log10(static_cast<double>(count[j]) / static_cast<double>(n) + 1e-9);
  }
}

double Dot(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0;
  for (size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

// v less its mean, taken about v[0] so that equal values give exact zeros.
std::vector<double> Centred(const std::vector<double>& v) {
  std::vector<double> c(v.size());
  double mean = 0;
  for (size_t i = 0; i < v.size(); ++i) mean += v[i] - v[0];
  mean /= static_cast<double>(v.size());
  for (size_t i = 0; i < v.size(); ++i) c[i] = (v[i] - v[0]) - mean;
  return c;
}

// v less its projection on each column of `basis` (orthogonal columns),
// twice over, so that it is orthogonal to them to rounding.
void Orthogonalize(std::vector<double>& v, const std::vector<std::vector<double>>& basis) {
  for (int pass = 0; pass < 2; ++pass)
    for (const std::vector<double>& q : basis) {
      const double f = Dot(v, q) / Dot(q, q);
      for (size_t i = 0; i < v.size(); ++i) v[i] -= f * q[i];
    }
}

// The least-squares fit of yc (centred) on an intercept and the columns
// `terms`, taken in order, each dropped where aliased: R^2 as lm's summary
// gives it, the number of parameters fitted and, for a single column, its
// coefficient (NaN where it is dropped).
struct LeastSquares {
  double rsquared = kNaN;
  unsigned rank = 1;
  double first = kNaN;
};

LeastSquares Regress(const std::vector<double>& yc, const std::vector<std::vector<double>>& terms) {
  LeastSquares fit;
  const size_t B = yc.size();
  std::vector<std::vector<double>> basis;
  std::vector<double> fitted(B, 0);
  for (size_t t = 0; t < terms.size(); ++t) {
    std::vector<double> q = Centred(terms[t]);
    Orthogonalize(q, basis);
    if (!(std::sqrt(Dot(q, q)) > kAliasTolerance * std::sqrt(Dot(terms[t], terms[t])))) continue;
    const double b = Dot(yc, q) / Dot(q, q);
    if (terms.size() == 1) fit.first = b;
    for (size_t i = 0; i < B; ++i) fitted[i] += b * q[i];
    basis.push_back(q);
  }
  fit.rank = static_cast<unsigned>(1 + basis.size());
  double mss = 0, rss = 0;
  for (size_t i = 0; i < B; ++i) {
    mss += fitted[i] * fitted[i];
    rss += (yc[i] - fitted[i]) * (yc[i] - fitted[i]);
  }
  // 0 / 0 where the counts are the same in every bin
  fit.rsquared = mss + rss > 0 ? mss / (mss + rss) : kNaN;
  return fit;
}

// R^2 and slope of y on log10(x); the adjusted R^2 with x as a second term.
void FitPoints(const std::vector<double>& x, const std::vector<double>& y, FitRow& row) {
  for (double v : x)
    if (!(v > 0) || !std::isfinite(v)) return;  // lm refuses a log of -inf
  std::vector<double> logx(x.size());
  for (size_t j = 0; j < x.size(); ++j) logx[j] = std::log10(x[j]);
  const std::vector<double> yc = Centred(y);
  const LeastSquares line = Regress(yc, {logx});
  row.rsquared = line.rsquared;
  row.slope = line.first;
  const LeastSquares two = Regress(yc, {logx, x});
  const double B = static_cast<double>(x.size());
  const double rdf = B - static_cast<double>(two.rank);
  row.truncatedRsquared = rdf > 0 ? 1 - (1 - two.rsquared) * ((B - 1) / rdf) : kNaN;
}

// Mean, median, max, density, centralization and heterogeneity of k; NaN
// where a denominator is 0 (density below 2 genes, centralization below 3,
// heterogeneity when every k is 0).
void Summaries(const double* k, uint64_t n, FitRow& row) {
  double sum = 0, most = k[0];
  for (uint64_t i = 0; i < n; ++i) {
    sum += k[i];
    most = std::max(most, k[i]);
  }
  const double N = static_cast<double>(n);
  row.meanK = sum / N;
  row.maxK = most;
  std::vector<double> sorted(k, k + n);
  const size_t half = static_cast<size_t>(n / 2);
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(half), sorted.end());
  row.medianK = sorted[half];
  if (n % 2 == 0) {
    const double below = *std::max_element(sorted.begin(), sorted.begin() + static_cast<long>(half));
    row.medianK = (below + row.medianK) / 2;
  }
  row.density = n >= 2 ? sum / (N * (N - 1)) : kNaN;
  // a mean rounded above the max of equal k would make it negative
  const double spread = std::max(0.0, most - row.meanK);
  row.centralization = n >= 3 ? N * spread / ((N - 1) * (N - 2)) : kNaN;
  // n sum(k^2) / sum(k)^2 - 1 is n sum((k - mean)^2) / sum(k)^2: the
  // centred sum does not cancel, so equal k give 0, not sqrt of a rounding
  double squares = 0;
  for (uint64_t i = 0; i < n; ++i) squares += (k[i] - row.meanK) * (k[i] - row.meanK);
  row.heterogeneity = sum != 0 ? std::sqrt(N * squares / (sum * sum)) : kNaN;
}

}  // namespace

const char* NetworkTypeName(NetworkType network) {
  switch (network) {
    case NetworkType::kUnsigned:
      return "unsigned";
    case NetworkType::kSigned:
      return "signed";
    case NetworkType::kHybrid:
      return "hybrid";
  }
  return "unsigned";
}

bool NetworkTypeOf(const char* name, NetworkType& network) {
  const NetworkType all[] = {NetworkType::kUnsigned, NetworkType::kSigned, NetworkType::kHybrid};
  for (NetworkType t : all)
    if (name != nullptr && std::strcmp(name, NetworkTypeName(t)) == 0) {
      network = t;
      return true;
    }
  return false;
}

ScanGrid ScanGrid::Defaults() {
  ScanGrid grid;
  for (int b = 1; b <= 10; ++b) grid.powers.push_back(b);
  for (int b = 12; b <= 20; b += 2) grid.powers.push_back(b);
  // h / 100.0 is the double nearest to the decimal 0.h, the one strtod
  // reads for cecalc -s 0.h, so the cuts are the ones cecalc makes
  for (int h = 50; h <= 95; h += 5)
    grid.thresholds.push_back(NarrowToDValue(static_cast<double>(h) / 100.0));
  return grid;
}

FitRow ScaleFreeFit(const double* k, uint64_t n, unsigned breaks) {
  FitRow row;
  row.rsquared = row.slope = row.truncatedRsquared = kNaN;
  row.meanK = row.medianK = row.maxK = kNaN;
  row.density = row.centralization = row.heterogeneity = kNaN;
  if (n == 0 || breaks < 2) return row;
  for (uint64_t i = 0; i < n; ++i)
    if (!std::isfinite(k[i])) return row;
  Summaries(k, n, row);
  const double lo = *std::min_element(k, k + n);
  std::vector<double> x, y;
  BinPoints(k, n, breaks, lo, row.maxK, x, y);
  FitPoints(x, y, row);
  return row;
}

ScanResult SummarizeScan(const ScanTallies& t, const ScanGrid& grid) {
  ScanResult result;
  std::vector<double> k(t.n);
  for (size_t p = 0; p < t.powers.size(); ++p) {
    for (uint64_t i = 0; i < t.n; ++i) k[i] = t.Connectivity(i, p);
    result.fit.push_back(ScaleFreeFit(k.data(), t.n, grid.breaks));
    result.fit.back().power = t.powers[p];
  }
  std::vector<DValue> largest(t.largest);
  std::sort(largest.begin(), largest.end());
  for (int power : t.powers)
    for (DValue threshold : grid.thresholds) {
      CutRow row;
      row.power = power;
      row.threshold = threshold;
      row.cut = CorrCut(threshold, power);
      const auto at = std::lower_bound(t.cuts.begin(), t.cuts.end(), row.cut);
      if (at == t.cuts.end() || *at != row.cut)
        throw std::invalid_argument("scan tallies made for another grid");
      row.links = t.pairsOver[static_cast<size_t>(at - t.cuts.begin())];
      row.linkedGenes = static_cast<uint64_t>(
          largest.end() - std::upper_bound(largest.begin(), largest.end(), row.cut));
      result.cuts.push_back(row);
    }
  for (const FitRow& row : result.fit)
    if (row.rsquared >= grid.rsquaredCut && row.slope < 0) {
      result.suggested = row.power;
      break;
    }
  return result;
}

}  // namespace vantor
