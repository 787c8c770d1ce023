/*
 * Builds the fit and links tables of a scan in memory as tab-separated text. Fractional numbers go
 * through std::to_chars, which ignores the locale, so the decimal point stays a dot. The values of
 * a row must keep the header's order.
 */
#include "scan_tables.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace vantor {

namespace {

void AppendNumber(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NA";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "Inf" : "-Inf";
    return;
  }
  char text[40];
  // to_chars writes no terminating zero, so the returned end marks the text. Ten significant
  // digits need at most 17 characters, as in -1.234567891e-308, well within 40.
  const auto end = std::to_chars(text, text + sizeof text, v, std::chars_format::general, 10).ptr;
  out.append(text, end);
}

}  // namespace

std::string ShortestText(DValue v) {
  char text[40];
  // Without a precision, to_chars gives the fewest digits that read back to v in its own type.
  const auto end = std::to_chars(text, text + sizeof text, v).ptr;
  return std::string(text, end);
}

std::string FitTableText(const ScanResult& result) {
  std::string out =
      "Power\tSFT.R.sq\tslope\ttruncated.R.sq\tmean.k\tmedian.k\tmax.k\tDensity\t"
      "Centralization\tHeterogeneity\n";
  for (const FitRow& row : result.fit) {
    out += std::to_string(row.power);
    for (double v : {row.rsquared, row.slope, row.truncatedRsquared, row.meanK, row.medianK,
                     row.maxK, row.density, row.centralization, row.heterogeneity}) {
      out += '\t';
      AppendNumber(out, v);
    }
    out += '\n';
  }
  return out;
}

std::string CutsTableText(const ScanResult& result) {
  std::string out = "power\tthreshold\tcut\tlinks\tlinked_genes\n";
  for (const CutRow& row : result.cuts) {
    out += std::to_string(row.power) + '\t' + ShortestText(row.threshold) + '\t' +
           ShortestText(row.cut) + '\t' + std::to_string(row.links) + '\t' +
           std::to_string(row.linkedGenes) + '\n';
  }
  return out;
}

}  // namespace vantor
