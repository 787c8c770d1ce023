// The instruction sets beyond x86-64's base that the kernels use, as this
// CPU runs them: detected once, and read by the MI and the correlation
// kernels alike to pick their widest form. A test or a benchmark may
// withhold sets, or ask for an MI kernel, to run a narrower form; every form
// gives the same bits. Internal to the library (not installed); not for the
// files compiled with wider flags.
#pragma once

#include "vantor_const.h"

namespace vantor {

enum SimdSet : unsigned {
  kSimdPopcnt = 1u << 0,
  kSimdAvx2 = 1u << 1,
  kSimdFma = 1u << 2,
  kSimdAvx512f = 1u << 3,
  kSimdAvx512Vpopcntdq = 1u << 4,
  kSimdAll = ~0u,
};

// The sets this CPU runs, less those withheld by LimitSimdSets.
unsigned SimdSets();
// Whether every set in `sets` runs.
inline bool SimdRuns(unsigned sets) { return (SimdSets() & sets) == sets; }
// From now on the kernels choose as if the CPU ran only `sets` of what it
// runs (kSimdAll lifts the limit); returns the limit it replaces. A choice
// already made (a state or a layout built) stays as it was.
unsigned LimitSimdSets(unsigned sets);

// How the fast MI rows are computed. The table kernels take eight columns at
// a time with every term read from a table built once per state, where the
// sample count keeps that table small (up to about 200 samples); kCache
// takes one pair at a time through a per-thread cache of terms, and serves
// the larger sample counts. kAuto is the best kernel this CPU runs.
enum class MIKernel { kAuto, kCache, kPortable, kPopcnt, kAvx2, kAvx512 };
bool MIKernelSupported(MIKernel kernel);

struct Gene;
struct MIRowState;
// NewMIRowState with the kernel chosen by the caller (for tests and
// benchmarks); one the CPU lacks is kAuto, and a table kernel where the
// table would be too large is kCache.
MIRowState* NewMIRowStateWith(const Gene* gs, const UValue& sz, const DValue& threshold,
                              UValue threads, MIKernel kernel);
// The kernel of the fast rows (kAuto when the rows are literal).
MIKernel MIRowsKernel(const MIRowState* state);
// Whether the rows come from the bin masks (false: the literal form).
bool MIRowsFast(const MIRowState* state);

}  // namespace vantor
