// micalc's job: the mutual-information matrix computed on the run's
// threads and written to its file while later rows are still being computed.
#pragma once

#include <cstddef>

#include "driver.h"
#include "vantor_libdata.h"

namespace vantor {

// micalc as a program of the shared flow.
Program MicalcProgram();

// The job of a run: the matrix of the table's genes to `outfile`; false
// after it has reported that the file could not be written. Throws
// std::bad_alloc when the matrix cannot fit.
bool MutualInformationJob(const RunSettings& settings, const Gene* genes, UValue n);

// How the file goes out: rows are formatted in units of about `unitBytes`
// (at least one row), and at most `windowBytes` of formatted rows (at least
// two units) wait for the writer.
struct MatrixWindow {
  size_t unitBytes = size_t(1) << 20;
  size_t windowBytes = size_t(16) << 20;
};

// Fills MI (n row pointers to n cells, 0 off the diagonal, 0 or 1 on it) as
// CalcMIMatrix leaves a result matrix, on `threads` threads (0 means 1,
// never more than the n-1 rows), and writes it to `path` with the bytes of
// WriteMatrix. False, having printed nothing, when the path cannot be opened
// ("w": created or truncated) or the file not completely written and closed.
bool ComputeAndWriteMIMatrix(const char* path, const Gene* gs, UValue n,
                             const DValue& threshold, UValue threads, CValue** MI,
                             const MatrixWindow& window = MatrixWindow());

}  // namespace vantor
