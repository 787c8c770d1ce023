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
  const std::vector<OptionNote> notes =
      speaks ? DiagnoseOptions(argc, argv, table) : std::vector<OptionNote>();
  if (!notes.empty()) std::fflush(stdout);  // after the banner where both streams meet
  for (const OptionNote& note : notes) PrintDiagnostic("%s", note.text.c_str());
  ParseOptions(argc, argv, table);
  if (table[OPT_HELP].found || !table[OPT_INFILE].found) {
    if (speaks) PrintHelp(table);
    return false;
  }
  return true;
}

bool TakeSettings(const Program& program, RunSettings& settings, bool speaks) {
  const std::vector<std::string> lines =
      speaks ? DiagnoseValues(program.table) : std::vector<std::string>();
  if (!lines.empty()) std::fflush(stdout);
  for (const std::string& line : lines) PrintDiagnostic("%s", line.c_str());
  if (!FillSettings(program.table, program.mainSuffix, settings)) {
    // no path: no names can be derived and nothing can be loaded
    if (speaks) PrintLoadFailure("");
    return false;
  }
  if (speaks) {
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
  const char* path = settings.infile;
  if (stat(path, &st) != 0 || S_ISDIR(st.st_mode)) return true;
  const bool fileLike = S_ISREG(st.st_mode) && std::strncmp(path, "/dev/", 5) != 0 &&
                        std::strncmp(path, "/proc/", 6) != 0;
  if (fileLike) return true;
  EndProgress();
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
  try {
    StartProgress();
    UValue n = 0;
    if (AcceptInputNames(program, settings) && LoadTable(settings, genes, n) &&
        AcceptOutputs(program, settings) && program.job(settings, genes, n))
      status = 0;
    EndProgress();
  } catch (const std::bad_alloc&) {
    EndProgress();
    PrintOutOfMemory(settings.infile);
  }
  ReleaseRun(program, settings, genes);
  return status;
}

}  // namespace vantor
