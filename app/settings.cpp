/*
 * Turns a parsed option table into the settings of a run, notes numeric values read only in part,
 * and prints the settings block. FillSettings and DiagnoseValues share the same converters, so a
 * note shows the number the conversion really gave. Both need the table already parsed. The
 * settings borrow the input path from the table, which must outlive them, and own the two result
 * names until FreeSettings.
 */
#include "settings.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vantor_text.h"

namespace vantor {

namespace {

bool HasValue(const OptionEntry& row) {
  return row.value != nullptr && row.value[0] != '\0';
}

// strtol's result narrowed to 32 bits by keeping the low bits, as a cast
// does; `end` is where strtol stopped.
int32_t ToInt32(const char* text, char** end = nullptr) {
  // Where long has 64 bits, 4294967297 becomes 1, and a number too large for long stops at
  // LONG_MAX, whose low bits give -1.
  long v = std::strtol(text, end, 10);
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long>(v)));
}

DValue ToThreshold(const char* text, char** end = nullptr) {
  return NarrowToDValue(std::strtod(text, end));
}

// Whether a conversion that stopped at `end` read all of `text` but blanks.
bool ReadWhole(const char* text, const char* end) {
  // Nothing was converted. Without this test a value of blanks alone would pass as wholly read.
  if (end == text) return false;
  while (std::isspace(static_cast<unsigned char>(*end))) ++end;
  return *end == '\0';
}

char* WithSuffix(const char* path, const char* suffix) {
  size_t size = std::strlen(path) + std::strlen(suffix) + 1;
  char* name = new char[size];
  std::snprintf(name, size, "%s%s", path, suffix);
  return name;
}

}  // namespace

bool FillSettings(const OptionEntry* table, const char* mainSuffix, RunSettings& s) {
  const OptionEntry& threads = table[OPT_THREADS];
  if (threads.found && HasValue(threads)) s.threads = ToInt32(threads.value);
  // Text without a leading number also converts to 0, so "-t abc" runs with the default.
  if (threads.found && s.threads == 0) s.threads = kDefaultThreads;

  const OptionEntry& power = table[OPT_POWER];
  if (power.found && HasValue(power)) s.power = ToInt32(power.value);
  if (power.found && s.power == 0) s.power = kDefaultPower;

  // Unlike the two counts above, a threshold of 0 is kept as given.
  const OptionEntry& threshold = table[OPT_THRESHOLD];
  if (threshold.found && HasValue(threshold))
    s.threshold = ToThreshold(threshold.value);

  if (!HasValue(table[OPT_INFILE])) return false;
  s.infile = table[OPT_INFILE].value;
  // Both names are overwritten without being freed, so call FreeSettings before filling the same
  // settings again.
  s.outfile = HasValue(table[OPT_OUTFILE]) ? CopyText(table[OPT_OUTFILE].value)
                                           : WithSuffix(s.infile, mainSuffix);
  s.outffile = HasValue(table[OPT_OUTFFILE]) ? CopyText(table[OPT_OUTFFILE].value)
                                             : WithSuffix(s.infile, ".flt");
  return true;
}

std::vector<std::string> DiagnoseValues(const OptionEntry* table) {
  std::vector<std::string> lines;
  for (const int row : {OPT_THREADS, OPT_POWER, OPT_THRESHOLD}) {
    const OptionEntry& option = table[row];
    if (!option.found || !HasValue(option)) continue;
    char* end = nullptr;
    char number[32];
    if (row == OPT_THRESHOLD)
      std::snprintf(number, sizeof number, "%g",
                    static_cast<double>(ToThreshold(option.value, &end)));
    else
      std::snprintf(number, sizeof number, "%d", ToInt32(option.value, &end));
    // For "8x" the conversion stops at the x, giving "threads '8x' read as 8". A 0 is shown as 0,
    // before FillSettings puts the default in its place.
    if (ReadWhole(option.value, end)) continue;
    // the long name without its dashes and '=' names the value
    std::string name = option.longName + 2;
    if (!name.empty() && name.back() == '=') name.pop_back();
    lines.push_back(name + " " + Quoted(option.value) + " read as " + number);
  }
  return lines;
}

// Clearing the pointers makes a second call harmless.
void FreeSettings(RunSettings& s) {
  delete[] s.outfile;
  delete[] s.outffile;
  s.outfile = s.outffile = nullptr;
}

// Needs settings that FillSettings accepted, since the three names are printed as strings and must
// not be null.
void PrintSettings(const RunSettings* settings) {
  if (settings == nullptr) return;
  std::printf("%*s: %d\n", 25, "threads", settings->threads);
  std::printf("%*s: %s\n", 25, "input data file", settings->infile);
  std::printf("%*s: %s\n", 25, "output coexpression file", settings->outfile);
  std::printf("%*s: %s\n", 25, "output filtered file", settings->outffile);
  std::printf("%*s: %d\n", 25, "correlation pwr", settings->power);
  std::printf("%*s: %g\n", 25, "threshold", static_cast<double>(settings->threshold));
  std::printf("\n%*s\n\n", 29, "[please, wait...]");
}

}  // namespace vantor
