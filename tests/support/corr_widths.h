// The lane widths of the correlation kernels that this CPU runs.
#pragma once

#include <vector>

#include "vantor_corr_layout.h"

namespace vantor {
namespace testing_support {

inline std::vector<unsigned> Widths() {
  std::vector<unsigned> widths;
  for (unsigned W : {4u, 8u, 16u})
    if (CorrWidthRuns(W)) widths.push_back(W);
  return widths;
}

}  // namespace testing_support
}  // namespace vantor
