// micalc's job: the mutual-information matrix computed on several threads
// and written to its file while later rows are still being computed.
#pragma once

#include <cstddef>

#include "vantor_libdata.h"

namespace vantor {

// How the file goes out: rows are formatted in units of about `unitBytes`
// (at least one row), and at most `windowBytes` of formatted rows (at least
// two units) wait for the writer.
struct MatrixWindow {
  size_t unitBytes = size_t(1) << 20;
  size_t windowBytes = size_t(16) << 20;
};

// Fills MI (n row pointers to n cells, 0 off the diagonal, 0 or 1 on it) as
// the driver and CalcMIMatrix leave it, on `threads` threads (0 means 1,
// never more than the n-1 rows), and writes it to `path` with the bytes of
// WriteMatrix. False, having printed nothing, when the path cannot be opened
// ("w": created or truncated) or the file not completely written and closed.
bool ComputeAndWriteMIMatrix(const char* path, const Gene* gs, UValue n,
                             const DValue& threshold, UValue threads, CValue** MI,
                             const MatrixWindow& window = MatrixWindow());

}  // namespace vantor
