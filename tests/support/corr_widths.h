// The lane widths of the correlation kernels that this CPU runs.
#pragma once

#include <vector>

namespace vantor {
namespace testing_support {

inline std::vector<unsigned> Widths() {
  std::vector<unsigned> widths = {4};
  if (__builtin_cpu_supports("avx2")) widths.push_back(8);
  if (__builtin_cpu_supports("avx512f")) widths.push_back(16);
  return widths;
}

}  // namespace testing_support
}  // namespace vantor
