// What cecalc does once the table is loaded: the links of every pair on the
// pool, then the link list and the filtered table.
#pragma once

#include "settings.h"
#include "vantor_libdata.h"
#include "vantor_links.h"

namespace vantor {

// The job of a run; false after it has reported a result file that could
// not be written. `matrix` is unused (the run keeps none).
bool CoexpressionJob(const RunSettings& settings, const Gene* genes, UValue n,
                     CValue** matrix);

// Both result files from the links of every row; reports each failure.
bool WriteCoexpressionResults(const RunSettings& settings, const Gene* genes, UValue n,
                              const RowLinks* rows, const uint8_t* linked);

}  // namespace vantor
