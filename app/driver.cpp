#include "driver.h"

#include <cstdio>
#include <new>

#include <sys/stat.h>

#include "progress.h"

namespace vantor {

bool ParseCommandLine(int argc, char** argv, const Program& program, bool speaks) {
  if (speaks) PrintBanner(program.title);
  OptionEntry* table = program.table;
  ParseOptions(argc, argv, table);
  if (table[OPT_HELP].found || !table[OPT_INFILE].found) {
    if (speaks) PrintHelp(table);
    return false;
  }
  return true;
}

bool TakeSettings(const Program& program, RunSettings& settings, bool speaks) {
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

bool LoadTable(const RunSettings& settings, Gene*& genes, UValue& n) {
  LoadGenes(settings.infile, genes, ReaderThreads(settings));
  n = genes == nullptr ? 0 : getGenesLength(genes);
  if (n > 0) return true;
  EndProgress();
  PrintLoadFailure(settings.infile);
  return false;
}

bool AcceptOutputs(const Program& program, const RunSettings& settings) {
  const bool mainOverInput = SameFile(settings.infile, settings.outfile);
  const bool filteredOverInput =
      program.writesFiltered && SameFile(settings.infile, settings.outffile);
  if (mainOverInput) ReportWriteFailure(settings.outfile);
  if (filteredOverInput) ReportWriteFailure(settings.outffile);
  return !mainOverInput && !filteredOverInput;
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
    if (LoadTable(settings, genes, n) && AcceptOutputs(program, settings) &&
        program.job(settings, genes, n))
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
