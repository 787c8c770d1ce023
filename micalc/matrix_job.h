// micalc's job: the mutual-information matrix computed on the run's
// threads and written to its file while later rows are still being computed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "driver.h"
#include "vantor_libdata.h"

namespace vantor {

// micalc as a program of the shared flow.
Program MicalcProgram();

// The job of a run: the MI file of the table's genes to `outfile`, without
// an n x n matrix (WriteMIFile); false after it has reported that the file
// could not be written, true after the run's closing line. Throws
// std::bad_alloc when what it keeps cannot fit.
bool MutualInformationJob(const RunSettings& settings, const Gene* genes, UValue n);

// The closing line after the program's name: "12,625 x 12,625 matrix ->
// x.mi (956 MB, 0.25 s)", with the bytes written to the file.
std::string MicalcClosingLine(UValue n, uint64_t bytes, const char* path, double seconds);

// What became of an MI file: the bytes written to it, or why it failed.
struct MIFileReport {
  uint64_t bytes = 0;
  std::string failure;  // one line naming the path and the reason
};

// How the file goes out: rows are formatted in units of about `unitBytes`
// (at least one row), and at most `windowBytes` of formatted rows (at least
// two units) wait for the writer. Without a matrix, at most `pendingRows`
// computed rows (0: a choice by the thread count; never fewer than a unit's
// rows) wait to be formatted, and the memory check runs each time the
// mirrored cells kept grow by another `mirrorCheckBytes`.
struct MatrixWindow {
  size_t unitBytes = size_t(1) << 20;
  size_t windowBytes = size_t(16) << 20;
  UValue pendingRows = 0;
  uint64_t mirrorCheckBytes = uint64_t(64) << 20;
};

// Fills MI (n row pointers to n cells, 0 off the diagonal, 0 or 1 on it) as
// CalcMIMatrix leaves a result matrix, on `threads` threads (0 means 1,
// never more than the n-1 rows), and writes it to `path` with the bytes of
// WriteMatrix. False, having printed nothing, when the path cannot be opened
// ("w": created or truncated), the file cannot hold the matrix (refused
// before any row is computed, and no file left) or it was not completely
// written and closed; `report` (if given) then says why.
bool ComputeAndWriteMIMatrix(const char* path, const Gene* gs, UValue n, const DValue& threshold,
                             UValue threads, CValue** MI,
                             const MatrixWindow& window = MatrixWindow(),
                             MIFileReport* report = nullptr);

// The same file without the matrix: each row computed with CalcMIRowCells,
// kept until it is formatted, and only the mirrored cells that later rows
// need. False as above; throws std::bad_alloc, leaving no file, when the
// memory check finds no room for what it keeps.
bool WriteMIFile(const char* path, const Gene* gs, UValue n, const DValue& threshold,
                 UValue threads, const MatrixWindow& window = MatrixWindow(),
                 MIFileReport* report = nullptr);

// The memory that WriteMIFile holds whatever is mirrored: the pending rows,
// the formatted rows (twice for a .gz name: the text and its members), each
// thread's row buffers and the mirrored cells' bookkeeping.
uint64_t MIFileFixedBytes(UValue n, UValue threads, bool gzip,
                          const MatrixWindow& window = MatrixWindow());

}  // namespace vantor
