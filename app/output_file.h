// A result file written with large writes. It opens as an output file
// stream would ("w": created or truncated), so that the callers keep their
// fallbacks for a path that cannot be opened.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vantor {

struct OutputFile {
  int fd;       // -1 when not open
  bool failed;  // a write failed; nothing more is written
};

// False when the path cannot be opened.
bool OpenOutput(const char* path, OutputFile& file);

// Reserves `bytes` for a regular file beforehand, without changing its size
// (a run stopped part-way leaves only what was written). Fresh blocks
// allocated write by write cost several times the copying itself here.
void ReserveOutput(OutputFile& file, uint64_t bytes);

void WriteOutput(OutputFile& file, const char* data, size_t size);

// Closes the file; false when any write or the close failed.
bool CloseOutput(OutputFile& file);

}  // namespace vantor
