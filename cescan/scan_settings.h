// cescan's settings of one run: read from its option table, printed as its
// settings block, and the scan they describe.
#pragma once

#include <string>
#include <vector>

#include "driver.h"
#include "method_options.h"
#include "settings.h"
#include "vantor_scan.h"

namespace vantor {

class ScanSettings : public ProgramSettings {
 public:
  bool Fill(const OptionEntry* table) override;
  // --maxpoutliers given for another method than bicor: "maxpoutliers
  // '0.05' has no effect: the method is pearson, not bicor".
  std::vector<std::string> Warnings(const OptionEntry* table) const override;
  void Print() const override;
  const char* Input() const override { return run.infile; }
  // the fit table (-o), the links table (-f), and the picture when named
  std::vector<ResultPath> Results() const override;
  UValue LoadThreads() const override { return ReaderThreads(run); }
  bool RunJob(const GeneTable& table) const override;

  RunSettings run;  // the threads and the input; its result names unused
  std::string fitPath, cutsPath, plotPath;  // plotPath empty: no picture
  bool fitNamed = false, cutsNamed = false;
  CorrChoice corr;
  ScanGrid grid = ScanGrid::Defaults();
};

}  // namespace vantor
