// The matrix form of the correlation of every pair on a pool that hands
// out one row at a time: CalcCorrMatrixThreaded, the reference that the
// engine's tiled pool (vantor_corr_pool.h) is compared with.
#pragma once

#include <cstdint>

#include "vantor_corr_pool.h"

namespace vantor {

// The matrix and the tallies of every pair on `threads` workers (at least
// 1), with the CPU's best kernel.
void CalcCorrMatrixThreaded(UValue threads, const Gene* genes, CValue* linkCount,
                            DValue* linkWeight, uint64_t n, int power,
                            const DValue& threshold, CValue** matrix);

}  // namespace vantor
