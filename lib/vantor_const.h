// Shared scalar types and the two special values of the library.
#pragma once

#include <cstdint>

namespace vantor {

typedef uint32_t UValue;  // every count, size and index
typedef float DValue;     // every expression value, statistic and score
typedef int8_t CValue;    // a result-matrix cell

extern const DValue DV_NAN;  // quiet NaN, 0x7fc00000: marks a missing value
extern const DValue DV_INF;  // +infinity, 0x7f800000: an undefined statistic

}  // namespace vantor
