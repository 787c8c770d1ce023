// The failure lines a user reads, written once: the programs print them on
// standard output, the R package raises them as conditions and the Python
// package as exceptions, byte for byte the same. The reader's own texts
// (LoadFailureText, OddValuesTexts) are declared beside LoadReport and
// defined with these.
#pragma once

#include <cstdint>
#include <string>

namespace vantor {

// Each leads the path or the thing it names.
extern const char kLoadFailureLead[];  // "ERROR: problems with data loading! Check consistency of "
extern const char kWriteFailureLead[];  // "ERROR: problems with writing results! Check "
extern const char kOutOfMemoryLead[];   // "ERROR: not enough memory to process "
extern const char kNoThreadMessage[];   // "ERROR: no thread could be started"

inline std::string LoadFailureMessage(const std::string& path) { return kLoadFailureLead + path; }
inline std::string WriteFailureMessage(const std::string& path) { return kWriteFailureLead + path; }
inline std::string OutOfMemoryMessage(const std::string& what) { return kOutOfMemoryLead + what; }

// An n x n correlation matrix refused before anything is allocated: `need`
// bytes wanted, `left` bytes free (UINT64_MAX: unknown, shown as 0).
std::string CorrMatrixTooLargeMessage(uint32_t n, double need, uint64_t left);

}  // namespace vantor
