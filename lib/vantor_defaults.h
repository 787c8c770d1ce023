// What a run uses when an option is not given, for the programs and the
// packages alike; an option given as 0 means the default too, for the
// thread count and the power.
#pragma once

#include <cstdint>

#include "vantor_const.h"

namespace vantor {

const int32_t kDefaultThreads = 2;
const int32_t kDefaultPower = 1;
const DValue kDefaultThreshold = 0.95f;

}  // namespace vantor
