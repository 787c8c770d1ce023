// What cecalc does once the table is loaded: the links of every pair on the
// correlation pool, then the link list and the filtered table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vantor_corr_pool.h"
#include "driver.h"
#include "method_options.h"
#include "vantor_libdata.h"
#include "vantor_links.h"

namespace vantor {

// cecalc as a program of the shared flow (cecalc-mpi shares it too), and
// what its settings are.
Program CecalcProgram();
CalcKind CecalcKind();

// The settings that micalc's share, and the method of rows 7 and 8, which
// the settings block names unless it is Pearson.
class CecalcSettings : public CalcSettings {
 public:
  CecalcSettings() : CalcSettings(CecalcKind()) {}

  bool Fill(const OptionEntry* table) override;
  // CalcSettings' warnings, then --maxpoutliers given for another method
  // than bicor: "maxpoutliers '0.05' has no effect: the method is pearson,
  // not bicor".
  std::vector<std::string> Warnings(const OptionEntry* table) const override;
  void Print() const override;
  bool RunJob(const GeneTable& table) const override;

  CorrChoice corr;
};

// The job of a run; false after it has reported a result file that could
// not be written.
bool CoexpressionJob(const RunSettings& settings, const CorrChoice& corr, const Gene* genes,
                     UValue n);

// The pool's description of a run: its genes, settings, method and the
// CPU's best kernel.
CorrRun CoexpressionRun(const RunSettings& settings, const CorrChoice& corr, const Gene* genes,
                        UValue n);

// Both result files from the links of every row; reports each failure. A
// result whose file cannot hold it is refused before either is written. On
// success, the run's closing line on standard error.
bool WriteCoexpressionResults(const RunSettings& settings, const Gene* genes, UValue n,
                              const RowLinks* rows);

// The closing line after the program's name: "11,117 links among 1,204
// genes -> x.ce, x.flt (0.09 s)", the genes being those with a link.
std::string CecalcClosingLine(uint64_t links, uint64_t genes, const char* linksTo,
                              const char* filteredTo, double seconds);

}  // namespace vantor
