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
  const OptionEntry* help = FindOption(table, kHelpOption.shortName);
  const OptionEntry* input = FindOption(table, kInfileOption.shortName);
  const bool helpAsked = help != nullptr && help->found;
  // beside the help the values are not read
  if (!helpAsked && program.diagnoseValues != nullptr)
    for (const std::string& line : program.diagnoseValues(table)) problems.push_back(line);
  if (speaks && !problems.empty()) {
    std::fflush(stdout);  // after the banner where both streams meet
    for (const std::string& line : problems) PrintDiagnostic("%s", line.c_str());
  }
  if (helpAsked || (problems.empty() && (input == nullptr || !input->found))) {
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

bool TakeSettings(const Program& program, ProgramSettings& settings, bool speaks) {
  if (OptionsStopped(program.table)) return false;  // ParseCommandLine has said why
  if (!settings.Fill(program.table)) {
    // no path: no names can be derived and nothing can be loaded
    if (speaks) PrintLoadFailure("");
    return false;
  }
  if (speaks) {
    const std::vector<std::string> warnings = settings.Warnings(program.table);
    if (!warnings.empty()) std::fflush(stdout);
    for (const std::string& line : warnings) PrintDiagnostic("%s", line.c_str());
    settings.Print();
    std::fflush(stdout);
  }
  return true;
}

bool AcceptInputNames(const ProgramSettings& settings) {
  const std::vector<ResultPath> results = settings.Results();
  const ResultPath* unnamed = nullptr;
  size_t unnamedCount = 0;
  for (const ResultPath& result : results)
    if (!result.named && unnamedCount++ == 0) unnamed = &result;
  if (unnamed == nullptr) return true;
  // a path that names nothing, or a folder, is the load's to report
  const char* input = settings.Input();
  struct stat st;
  if (stat(input, &st) != 0 || S_ISDIR(st.st_mode)) return true;
  const bool fileLike = S_ISREG(st.st_mode) && std::strncmp(input, "/dev/", 5) != 0 &&
                        std::strncmp(input, "/proc/", 6) != 0;
  if (fileLike) return true;
  EndProgress();
  const std::string shown = PrintableName(input);
  const char* path = shown.c_str();
  if (results.size() == 1)
    PrintDiagnostic("the input '%s' is not a regular file: name the result with %s", path,
                    unnamed->option);
  else if (unnamedCount == 2 && results.size() == 2)
    PrintDiagnostic("the input '%s' is not a regular file: name the results with %s and %s", path,
                    results[0].option, results[1].option);
  else  // the first unnamed one; the next run names the others
    PrintDiagnostic("the input '%s' is not a regular file: name the %s with %s", path,
                    unnamed->noun, unnamed->option);
  return false;
}

bool LoadTable(const ProgramSettings& settings, GeneTable& table) {
  LoadReport report;
  const char* input = settings.Input();
  Gene* genes = nullptr;
  LoadGenes(input, genes, settings.LoadThreads(), report);
  table = GeneTable(genes);
  if (!table.empty()) {
    const std::vector<std::string> notes = OddValuesTexts(report);
    for (const std::string& note : notes) PrintDiagnostic("%s", note.c_str());
    // a diagnostic ends the progress line: it goes on for the computation
    if (!notes.empty()) StartProgress();
    return true;
  }
  table.Reset();
  EndProgress();
  PrintLoadFailure(input);
  std::fflush(stdout);  // the reason follows the message, also on a terminal
  PrintDiagnostic("%s", LoadFailureText(report.failure, input).c_str());
  return false;
}

bool AcceptOutputs(const ProgramSettings& settings) {
  const std::vector<ResultPath> results = settings.Results();
  bool overInput = false;
  for (const ResultPath& result : results) {
    if (!SameFile(settings.Input(), result.path)) continue;
    ReportWriteFailure(result.path);
    overInput = true;
  }
  if (overInput) return false;
  // one file cannot hold two results: the second would overwrite the first
  for (size_t second = 1; second < results.size(); ++second)
    for (size_t first = 0; first < second; ++first)
      if (SameResultFile(results[first].path, results[second].path)) {
        ReportWriteFailure(results[second].path);
        return false;
      }
  return true;
}

bool LockResults(const ProgramSettings& settings, ResultLocks& locks) {
  for (const ResultPath& result : settings.Results()) {
    long holder = 0;
    if (locks.Take(result.path, holder)) continue;
    std::string reason = "'" + PrintableName(result.path) + "' is being written by another run";
    if (holder > 0) reason += " (process " + std::to_string(holder) + ")";
    ReportWriteFailure(result.path, reason);
    locks.Release();
    return false;
  }
  return true;
}

bool CalcSettings::Fill(const OptionEntry* table) {
  if (!FillSettings(table, kind_.mainSuffix, run)) return false;
  mainNamed_ = HasValue(table[OPT_OUTFILE]);
  filteredNamed_ = HasValue(table[OPT_OUTFFILE]);
  return true;
}

std::vector<std::string> CalcSettings::Warnings(const OptionEntry* table) const {
  return SettingsWarnings(run, table);
}

std::vector<ResultPath> CalcSettings::Results() const {
  std::vector<ResultPath> results = {{run.outfile, mainNamed_, "-o", kind_.mainNoun}};
  if (kind_.writesFiltered)
    results.push_back({run.outffile, filteredNamed_, "-f", "filtered table"});
  return results;
}

bool CalcSettings::RunJob(const GeneTable& table) const {
  return kind_.job(run, table.genes(), table.n());
}

bool SameFile(const char* input, const char* output) {
  struct stat in, out;
  if (stat(input, &in) != 0 || stat(output, &out) != 0) return false;
  return in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

int RunProgram(int argc, char** argv, const Program& program) {
  const InterruptHandlers interrupts;  // for the whole run
  const HeldOptions options(program);
  if (!ParseCommandLine(argc, argv, program)) return 0;
  const std::unique_ptr<ProgramSettings> settings = program.newSettings();
  if (!TakeSettings(program, *settings)) return kExitFailure;
  int status = kExitFailure;
  GeneTable table;
  ResultLocks locks;  // held from before the load until the results are in place
  try {
    StartProgress();
    if (AcceptInputNames(*settings) && LockResults(*settings, locks) &&
        LoadTable(*settings, table) && AcceptOutputs(*settings) && settings->RunJob(table))
      status = 0;
    EndProgress();
  } catch (const std::bad_alloc&) {
    EndProgress();
    PrintOutOfMemory(settings->Input());
  }
  locks.Release();
  return status;
}

}  // namespace vantor
