// The settings of one run: read from the option table, printed as the
// settings block on standard output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "options.h"
#include "vantor_const.h"

namespace vantor {

// What a run uses when an option is not given; an option given as 0 means
// the default too, for the thread count and the power.
const int32_t kDefaultThreads = 2;
const int32_t kDefaultPower = 1;
const DValue kDefaultThreshold = 0.95f;

struct RunSettings {
  int32_t threads = kDefaultThreads;  // worker threads of both programs; negative means many
  int32_t power = kDefaultPower;      // soft-threshold power (cecalc)
  DValue threshold = kDefaultThreshold;  // hard threshold
  const char* infile = nullptr;  // borrowed from the option table's input row
  char* outfile = nullptr;       // owned: main result file
  char* outffile = nullptr;      // owned: filtered-table file
};

// Reads the option rows into `settings`, deriving the result names from the
// input path and `mainSuffix`; false when the input path is missing or
// empty (nothing is then allocated).
bool FillSettings(const OptionEntry* table, const char* mainSuffix, RunSettings& settings);
void FreeSettings(RunSettings& settings);

// The values of -t, -p and -s that FillSettings does not read wholly as a
// number (blanks at either end aside), each with what it reads them as:
// "threshold '0,8' read as 0". Empty values, which it passes over, are not
// named. A pure function of the table.
std::vector<std::string> DiagnoseValues(const OptionEntry* table);

void PrintSettings(const RunSettings* settings);

// The thread count as the pools take it: a negative count becomes a huge
// one, which every pool bounds by its work.
inline UValue RunThreads(const RunSettings& s) { return static_cast<UValue>(s.threads); }

// The table's parse takes at most 256 of them.
inline UValue ReaderThreads(const RunSettings& s) {
  const UValue threads = RunThreads(s);
  return threads < 256 ? threads : 256;
}

}  // namespace vantor
