#include "driver.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "interrupt.h"
#include "progress.h"
#include "result_lock.h"
#include "vantor_text.h"

namespace vantor {

namespace {

// A standard stream closed by whoever started us would be the first file
// the run opens, so that messages and results of other files would land in
// it. Each closed one is held by /dev/null opened for reading: writes to it
// still fail, as they would have, and are reported as failures.
void HoldStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = open("/dev/null", O_RDONLY);  // the lowest free descriptor: fd
    (void)held;
  }
}

// The folder part of a path ("." for a bare name), for stat.
std::string FolderOf(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return ".";
  if (slash == path) return "/";
  return std::string(path, slash);
}

// Whether two result paths name one regular file, existing or yet to be
// created in one folder. Devices such as /dev/null may take both results.
bool SameResultFile(const char* a, const char* b) {
  struct stat sa, sb;
  const bool hasA = stat(a, &sa) == 0, hasB = stat(b, &sb) == 0;
  if (hasA && hasB) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino && S_ISREG(sa.st_mode);
  if (hasA || hasB) return false;
  const char* nameA = std::strrchr(a, '/');
  const char* nameB = std::strrchr(b, '/');
  nameA = nameA == nullptr ? a : nameA + 1;
  nameB = nameB == nullptr ? b : nameB + 1;
  if (std::strcmp(nameA, nameB) != 0 || *nameA == '\0') return false;
  return stat(FolderOf(a).c_str(), &sa) == 0 && stat(FolderOf(b).c_str(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

bool ParseCommandLine(int argc, char** argv, const Program& program, bool speaks) {
  HoldStandardStreams();
  SetProgramName(program.name);
  OptionEntry* table = program.table;
  // the version line stands alone: no banner, nothing else read
  if (AsksVersion(argc, argv, table)) {
    if (speaks) PrintVersion(program.name, program.title);
    return false;
  }
  if (speaks) PrintBanner(program.title);
  // before ParseOptions lowers the names, so that each note names its argument as given
  std::vector<std::string> problems;
  for (const OptionNote& note : DiagnoseOptions(argc, argv, table)) problems.push_back(note.text);
  ParseOptions(argc, argv, table);
  // beside the help the values are not read
  if (!table[OPT_HELP].found)
    for (const std::string& line : DiagnoseValues(table)) problems.push_back(line);
  if (speaks && !problems.empty()) {
    std::fflush(stdout);  // after the banner where both streams meet
    for (const std::string& line : problems) PrintDiagnostic("%s", line.c_str());
  }
  if (table[OPT_HELP].found || (problems.empty() && !table[OPT_INFILE].found)) {
    if (speaks) PrintHelp(table);
    return false;
  }
  if (!problems.empty()) {
    // TakeSettings ends the run (status 255) before the table is read
    if (speaks) PrintDiagnostic("nothing was run (see %s -h)", ProgramName());
    StopOptions(table);
  }
  return true;
}

bool TakeSettings(const Program& program, RunSettings& settings, bool speaks) {
  if (OptionsStopped(program.table)) return false;  // ParseCommandLine has said why
  if (!FillSettings(program.table, program.mainSuffix, settings)) {
    // no path: no names can be derived and nothing can be loaded
    if (speaks) PrintLoadFailure("");
    return false;
  }
  if (speaks) {
    const std::vector<std::string> warnings = SettingsWarnings(settings, program.table);
    if (!warnings.empty()) std::fflush(stdout);
    for (const std::string& line : warnings) PrintDiagnostic("%s", line.c_str());
    PrintSettings(&settings);
    std::fflush(stdout);
  }
  return true;
}

bool AcceptInputNames(const Program& program, const RunSettings& settings) {
  const OptionEntry* table = program.table;
  const bool mainNamed = table[OPT_OUTFILE].value != nullptr && table[OPT_OUTFILE].value[0] != '\0';
  const bool filteredNamed = !program.writesFiltered ||
                             (table[OPT_OUTFFILE].value != nullptr && table[OPT_OUTFFILE].value[0] != '\0');
  if (mainNamed && filteredNamed) return true;
  // a path that names nothing, or a folder, is the load's to report
  struct stat st;
  if (stat(settings.infile, &st) != 0 || S_ISDIR(st.st_mode)) return true;
  const bool fileLike = S_ISREG(st.st_mode) && std::strncmp(settings.infile, "/dev/", 5) != 0 &&
                        std::strncmp(settings.infile, "/proc/", 6) != 0;
  if (fileLike) return true;
  EndProgress();
  const std::string shown = PrintableName(settings.infile);
  const char* path = shown.c_str();
  if (!program.writesFiltered)
    PrintDiagnostic("the input '%s' is not a regular file: name the result with -o", path);
  else if (!mainNamed && !filteredNamed)
    PrintDiagnostic("the input '%s' is not a regular file: name the results with -o and -f", path);
  else
    PrintDiagnostic("the input '%s' is not a regular file: name the %s with %s", path,
                    mainNamed ? "filtered table" : "link list", mainNamed ? "-f" : "-o");
  return false;
}

bool LoadTable(const RunSettings& settings, Gene*& genes, UValue& n) {
  LoadReport report;
  LoadGenes(settings.infile, genes, ReaderThreads(settings), report);
  n = genes == nullptr ? 0 : getGenesLength(genes);
  if (n > 0) {
    const std::vector<std::string> notes = OddValuesTexts(report);
    for (const std::string& note : notes) PrintDiagnostic("%s", note.c_str());
    // a diagnostic ends the progress line: it goes on for the computation
    if (!notes.empty()) StartProgress();
    return true;
  }
  EndProgress();
  PrintLoadFailure(settings.infile);
  std::fflush(stdout);  // the reason follows the message, also on a terminal
  PrintDiagnostic("%s", LoadFailureText(report.failure, settings.infile).c_str());
  return false;
}

bool AcceptOutputs(const Program& program, const RunSettings& settings) {
  const bool mainOverInput = SameFile(settings.infile, settings.outfile);
  const bool filteredOverInput =
      program.writesFiltered && SameFile(settings.infile, settings.outffile);
  if (mainOverInput) ReportWriteFailure(settings.outfile);
  if (filteredOverInput) ReportWriteFailure(settings.outffile);
  if (mainOverInput || filteredOverInput) return false;
  // one file cannot hold both results: the second would overwrite the first
  if (program.writesFiltered && SameResultFile(settings.outfile, settings.outffile)) {
    ReportWriteFailure(settings.outffile);
    return false;
  }
  return true;
}

bool LockResults(const Program& program, const RunSettings& settings, ResultLocks& locks) {
  const char* const paths[] = {settings.outfile, program.writesFiltered ? settings.outffile : nullptr};
  for (const char* path : paths) {
    long holder = 0;
    if (path == nullptr || locks.Take(path, holder)) continue;
    std::string reason = "'" + PrintableName(path) + "' is being written by another run";
    if (holder > 0) reason += " (process " + std::to_string(holder) + ")";
    ReportWriteFailure(path, reason);
    locks.Release();
    return false;
  }
  return true;
}

void ReleaseRun(const Program& program, RunSettings& settings, Gene*& genes) {
  FreeGenes(genes);
  genes = nullptr;
  FreeSettings(settings);
  FreeOptions(program.table);
}

bool SameFile(const char* input, const char* output) {
  struct stat in, out;
  if (stat(input, &in) != 0 || stat(output, &out) != 0) return false;
  return in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

int RunProgram(int argc, char** argv, const Program& program) {
  const InterruptHandlers interrupts;  // for the whole run
  if (!ParseCommandLine(argc, argv, program)) {
    FreeOptions(program.table);
    return 0;
  }
  RunSettings settings;
  if (!TakeSettings(program, settings)) {
    FreeOptions(program.table);
    return kExitFailure;
  }
  int status = kExitFailure;
  Gene* genes = nullptr;
  ResultLocks locks;  // held from before the load until the results are in place
  try {
    StartProgress();
    UValue n = 0;
    if (AcceptInputNames(program, settings) && LockResults(program, settings, locks) &&
        LoadTable(settings, genes, n) && AcceptOutputs(program, settings) &&
        program.job(settings, genes, n))
      status = 0;
    EndProgress();
  } catch (const std::bad_alloc&) {
    EndProgress();
    PrintOutOfMemory(settings.infile);
  }
  locks.Release();
  ReleaseRun(program, settings, genes);
  return status;
}

}  // namespace vantor
