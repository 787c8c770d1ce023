// The two tables of a soft-threshold scan as text, which cescan writes and
// the packages write alike: the fit table, one row per power, and the links
// table, one row per power and threshold. Tab-separated, a header first,
// every line ending in LF.
#pragma once

#include <string>

#include "vantor_scan.h"

namespace vantor {

// "Power\tSFT.R.sq\tslope\ttruncated.R.sq\tmean.k\tmedian.k\tmax.k\tDensity\t
// Centralization\tHeterogeneity", then per power the power ("%d") and the
// numbers ("%.10g"; a NaN as NA, infinities as Inf and -Inf, as R reads them).
std::string FitTableText(const ScanResult& result);

// "power\tthreshold\tcut\tlinks\tlinked_genes", then per row the power, the
// threshold and the cut each as its shortest decimal (ShortestText), and the
// two counts.
std::string CutsTableText(const ScanResult& result);

// The shortest decimal that reads back (strtod, then the nearest DValue) to
// `v`: "0.55" for the DValue of 0.55, which -s 0.55 gives, and every cut
// exactly. Locale-independent.
std::string ShortestText(DValue v);

}  // namespace vantor
