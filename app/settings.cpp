/*
 * Turns the parsed option table into a run's settings, warns of thresholds and powers that make
 * the cut pointless, and prints the settings. Filling starts from the values already in the
 * settings, so an absent option keeps them. The output names are released through FreeSettings,
 * while the input name still points at the table's text, which must outlive its use.
 */
#include "settings.h"

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vantor_text.h"

namespace vantor {

namespace {

// strtol's result narrowed to 32 bits by keeping the low bits, as a cast does.
int32_t ToInt32(const char* text) {
  // Text without a leading number gives 0, which the callers turn into the default. With a 64-bit
  // long, 4294967297 keeps its low 32 bits and becomes 1.
  long v = std::strtol(text, nullptr, 10);
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long>(v)));
}

DValue ToThreshold(const char* text) {
  return NarrowToDValue(std::strtod(text, nullptr));
}

char* WithSuffix(const char* path, const char* suffix) {
  size_t size = std::strlen(path) + std::strlen(suffix) + 1;
  char* name = new char[size];
  std::snprintf(name, size, "%s%s", path, suffix);
  return name;
}

}  // namespace

int32_t ThreadsOfRow(const OptionEntry& row, int32_t current) {
  if (row.found && HasValue(row)) current = ToInt32(row.value);
  // Tested after the value is read, so that a given 0 means the default; a row not found leaves
  // `current` as it came, even 0.
  if (row.found && current == 0) current = kDefaultThreads;
  return current;
}

bool FillSettings(const OptionEntry* table, const char* mainSuffix, RunSettings& s) {
  s.threads = ThreadsOfRow(table[OPT_THREADS], s.threads);

  const OptionEntry& power = table[OPT_POWER];
  if (power.found && HasValue(power)) s.power = ToInt32(power.value);
  if (power.found && s.power == 0) s.power = kDefaultPower;

  const OptionEntry& threshold = table[OPT_THRESHOLD];
  if (threshold.found && HasValue(threshold))
    s.threshold = ToThreshold(threshold.value);

  // Without an input file there is no name to derive the outputs from, so this fails with the
  // three names untouched, though threads, power and threshold may already have changed.
  if (!HasValue(table[OPT_INFILE])) return false;
  s.infile = table[OPT_INFILE].value;
  s.outfile = HasValue(table[OPT_OUTFILE]) ? CopyText(table[OPT_OUTFILE].value)
                                           : WithSuffix(s.infile, mainSuffix);
  // An output not named takes the input's name plus a suffix: table.txt gives table.txt.flt here.
  s.outffile = HasValue(table[OPT_OUTFFILE]) ? CopyText(table[OPT_OUTFFILE].value)
                                             : WithSuffix(s.infile, ".flt");
  return true;
}

std::vector<std::string> DiagnoseValues(const OptionEntry* table) {
  const ValueCheck checks[] = {
      {OPT_THREADS, ValueKind::kWhole, kEveryCore},
      {OPT_POWER, ValueKind::kWhole},
      {OPT_THRESHOLD, ValueKind::kNumber},
  };
  return CheckValues(table, checks, sizeof checks / sizeof checks[0]);
}

std::vector<std::string> SettingsWarnings(const RunSettings& s, const OptionEntry* table) {
  std::vector<std::string> lines;
  // named as given: %g could print a threshold just above 1 as 1
  const auto given = [table](int row, const char* number) {
    return table[row].value != nullptr ? Quoted(table[row].value) : std::string(number);
  };
  char number[32];
  // the scores, |r| and the normalised mutual information, lie in 0 to 1;
  // under a negative power the cut is threshold^(1/power), which the power's
  // own line speaks for
  const bool negativePower = RowUsed(table[OPT_POWER]) && s.power < 0;
  const double t = static_cast<double>(s.threshold);
  // The bounds themselves, 0 and 1, give no warning.
  if ((t > 1 || t < 0) && !negativePower) {
    std::snprintf(number, sizeof number, "%g", t);
    lines.push_back(
        "threshold " + given(OPT_THRESHOLD, number) +
        (t > 1 ? " is above 1: no score exceeds it" : " is below 0: every score exceeds it"));
  }
  if (negativePower) {
    std::snprintf(number, sizeof number, "%d", s.power);
    lines.push_back("power " + given(OPT_POWER, number) +
                    " is negative: every |r|^power is 1 or more");
  }
  return lines;
}

UValue EveryCore() {
  // as the Python package counts them: the affinity mask, else the online CPUs
  cpu_set_t set;
  CPU_ZERO(&set);
  // The call fails when the kernel's mask is larger than cpu_set_t; the online count then serves,
  // or 1 if that is unknown too.
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<UValue>(CPU_COUNT(&set));
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<UValue>(online) : 1;
}

void FreeSettings(RunSettings& s) {
  delete[] s.outfile;
  delete[] s.outffile;
  // Nulling the pointers makes a second call harmless, since delete[] on null does nothing. The
  // input name is not freed, as it belongs to the table.
  s.outfile = s.outffile = nullptr;
}

void PrintSettings(const RunSettings* settings) {
  if (settings == nullptr) return;
  PrintSettingsLines(*settings);
  PrintWaitLine();
}

void PrintSettingsLines(const RunSettings& settings) {
  // The width of 25 right-aligns the labels so that the colons line up.
  std::printf("%*s: %d\n", 25, "threads", settings.threads);
  std::printf("%*s: %s\n", 25, "input data file", settings.infile);
  std::printf("%*s: %s\n", 25, "output coexpression file", settings.outfile);
  std::printf("%*s: %s\n", 25, "output filtered file", settings.outffile);
  std::printf("%*s: %d\n", 25, "correlation pwr", settings.power);
  std::printf("%*s: %g\n", 25, "threshold", static_cast<double>(settings.threshold));
}

void PrintWaitLine() { std::printf("\n%*s\n\n", 29, "[please, wait...]"); }

}  // namespace vantor
