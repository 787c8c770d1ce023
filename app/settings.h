// The settings of one run: read from the option table, printed as the
// settings block on standard output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "options.h"
#include "vantor_const.h"
#include "vantor_defaults.h"

namespace vantor {

// The defaults are vantor_defaults.h's, which the packages share.
const int32_t kEveryCore = -1;  // the thread count that means every core

struct RunSettings {
  int32_t threads = kDefaultThreads;  // worker threads of both programs (kEveryCore: all)
  int32_t power = kDefaultPower;      // soft-threshold power (cecalc)
  DValue threshold = kDefaultThreshold;  // hard threshold
  const char* infile = nullptr;  // borrowed from the option table's input row
  char* outfile = nullptr;       // owned: main result file
  char* outffile = nullptr;      // owned: filtered-table file
};

// The thread count of a -t row: its value read as strtol reads it and
// narrowed to 32 bits by keeping the low bits; given as 0, the default;
// `current` where the row is not given or has no value.
int32_t ThreadsOfRow(const OptionEntry& row, int32_t current);

// Reads the option rows into `settings`, deriving the result names from the
// input path and `mainSuffix`; false when the input path is missing or
// empty (nothing is then allocated).
bool FillSettings(const OptionEntry* table, const char* mainSuffix, RunSettings& settings);
void FreeSettings(RunSettings& settings);

// The values of -t, -p and -s that the run cannot use, each a line saying
// why (ValueProblem): -t and -p take whole numbers of 32 bits, -t none below
// -1, and -s a number. "threshold '0,8' is not a number". Each one stops the
// run. A pure function of the table.
std::vector<std::string> DiagnoseValues(const OptionEntry* table);

// The settings that make a run of little meaning, which goes on all the
// same: a threshold above 1 or below 0, outside the scores' range, and
// where the power row is used (cecalc) a negative power, which lifts every
// |r|^power to 1 or more. "threshold 1.5 is above 1: no score exceeds it".
std::vector<std::string> SettingsWarnings(const RunSettings& settings, const OptionEntry* table);

// The settings block: PrintSettingsLines, then PrintWaitLine. A program
// whose settings say more prints its own lines between the two.
void PrintSettings(const RunSettings* settings);
void PrintSettingsLines(const RunSettings& settings);
void PrintWaitLine();

// The cores this process may run on (its affinity mask; the online CPUs
// where that cannot be read), at least 1.
UValue EveryCore();

// The thread count as the pools take it: kEveryCore is EveryCore(); any
// other negative count, which the command line refuses, becomes a huge one,
// which every pool bounds by its work.
inline UValue RunThreads(const RunSettings& s) {
  return s.threads == kEveryCore ? EveryCore() : static_cast<UValue>(s.threads);
}

// The table's parse takes at most 256 of them.
inline UValue ReaderThreads(const RunSettings& s) {
  const UValue threads = RunThreads(s);
  return threads < 256 ? threads : 256;
}

}  // namespace vantor
