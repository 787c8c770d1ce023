#include "vantor_const.h"
#include "vantor_progress.h"

#include <limits>

namespace vantor {

// constexpr sources, so both are constant-initialised before any other static code runs
const DValue DV_NAN = std::numeric_limits<DValue>::quiet_NaN();
const DValue DV_INF = std::numeric_limits<DValue>::infinity();

ProgressFn progressHook = nullptr;

}  // namespace vantor
