#include "settings.h"

#include <cstdio>

namespace vantor {

void PrintSettings(const RunSettings* settings) {
  if (settings == nullptr) return;
  std::printf("%*s: %d\n", 25, "threads", settings->threads);
  std::printf("%*s: %s\n", 25, "input data file", settings->infile);
  std::printf("%*s: %s\n", 25, "output coexpression file", settings->outfile);
  std::printf("%*s: %s\n", 25, "output filtered file", settings->outffile);
  std::printf("%*s: %d\n", 25, "correlation pwr", settings->power);
  std::printf("%*s: %g\n", 25, "threshold", static_cast<double>(settings->threshold));
  std::printf("\n%*s\n\n", 29, "[please, wait...]");
}

}  // namespace vantor
