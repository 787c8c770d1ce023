// What cescan does once the table is loaded: the scan of every pair on the
// correlation pool, then the fit table, the links table and the picture,
// and the summary on standard output.
#pragma once

#include <cstdint>
#include <string>

#include "driver.h"
#include "scan_settings.h"
#include "vantor_corr_pool.h"
#include "vantor_scan.h"

namespace vantor {

// cescan as a program of the shared flow.
Program CescanProgram();

// The pool's description of a run: its genes, threads and method, with the
// CPU's best kernel (the power and threshold are the scan's, not the run's).
CorrRun ScanRun(const ScanSettings& settings, const Gene* genes, UValue n);

// The job of a run; false after it has reported a result file that could
// not be written.
bool ScanJob(const ScanSettings& settings, const Gene* genes, UValue n);

// The results of a complete scan of n genes (cescan-mpi's too): every file
// opened and its room reserved before any is written, each written under a
// temporary name and renamed (output_file.h); each failure reported as the
// other programs report theirs. On success the summary on standard output
// and the closing line on standard error.
bool WriteScanResults(const ScanSettings& settings, const ScanResult& result, uint64_t n);

// The summary on standard output:
//   suggested power: 6 (SFT.R.sq 0.873, slope -1.42)
//   links at power 6:
//   threshold         cut         links  linked genes
//         0.5   0.8908987          1234           300
// or, with no power suggested, "no power reaches SFT.R.sq 0.85 with a
// negative slope" and the links at the lowest power ("links at power 1, the
// lowest:").
std::string ScanSummaryText(const ScanResult& result, const ScanGrid& grid);

// The closing line after the program's name: "8 genes, 15 powers, 10
// thresholds -> x.fit, x.cuts, x.svg (0.09 s)".
std::string CescanClosingLine(uint64_t genes, const ScanGrid& grid, const ScanSettings& settings,
                              double seconds);

}  // namespace vantor
