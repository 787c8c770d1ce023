// What cecalc does once the table is loaded: the links of every pair on the
// correlation pool, then the link list and the filtered table.
#pragma once

#include "corr_pool.h"
#include "driver.h"
#include "vantor_libdata.h"
#include "vantor_links.h"

namespace vantor {

// cecalc as a program of the shared flow (cecalc-mpi shares it too).
Program CecalcProgram();

// The job of a run; false after it has reported a result file that could
// not be written.
bool CoexpressionJob(const RunSettings& settings, const Gene* genes, UValue n);

// The pool's description of a run: its genes, settings and the CPU's best kernel.
CorrRun CoexpressionRun(const RunSettings& settings, const Gene* genes, UValue n);

// Both result files from the links of every row; reports each failure.
bool WriteCoexpressionResults(const RunSettings& settings, const Gene* genes, UValue n,
                              const RowLinks* rows);

}  // namespace vantor
