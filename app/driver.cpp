#include "driver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>
#include <sys/stat.h>

#include "progress.h"
#include "vantor_memory.h"

namespace vantor {

namespace {

const char* kRights = "Free software for research use, provided without any warranty.";

bool HasValue(const OptionEntry& row) {
  return row.value != nullptr && row.value[0] != '\0';
}

// strtol's result narrowed to 32 bits by keeping the low bits, as a cast does.
int32_t ToInt32(const char* text) {
  long v = std::strtol(text, nullptr, 10);
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long>(v)));
}

char* CopyText(const char* s) {
  size_t len = std::strlen(s);
  char* copy = new char[len + 1];
  std::memcpy(copy, s, len + 1);
  return copy;
}

char* WithSuffix(const char* path, const char* suffix) {
  size_t size = std::strlen(path) + std::strlen(suffix) + 1;
  char* name = new char[size];
  std::snprintf(name, size, "%s%s", path, suffix);
  return name;
}

}  // namespace

void PrintBanner(const char* title) { std::printf("%s\n%s\n\n", title, kRights); }

void PrintLoadFailure(const char* path) {
  std::printf("ERROR: problems with data loading! Check consistency of %s\n", path);
}

void PrintOutOfMemory(const char* path) {
  std::printf("ERROR: not enough memory to process %s\n", path);
}

bool FillSettings(const OptionEntry* table, const char* mainSuffix,
                  RunSettings& s) {
  const OptionEntry& threads = table[OPT_THREADS];
  if (threads.found && HasValue(threads)) s.threads = ToInt32(threads.value);
  if (threads.found && s.threads == 0) s.threads = 2;

  const OptionEntry& power = table[OPT_POWER];
  if (power.found && HasValue(power)) s.power = ToInt32(power.value);
  if (power.found && s.power == 0) s.power = 1;

  const OptionEntry& threshold = table[OPT_THRESHOLD];
  if (threshold.found && HasValue(threshold))
    s.threshold = NarrowToDValue(std::strtod(threshold.value, nullptr));

  if (!HasValue(table[OPT_INFILE])) return false;
  s.infile = table[OPT_INFILE].value;
  s.outfile = HasValue(table[OPT_OUTFILE]) ? CopyText(table[OPT_OUTFILE].value)
                                           : WithSuffix(s.infile, mainSuffix);
  s.outffile = HasValue(table[OPT_OUTFFILE]) ? CopyText(table[OPT_OUTFFILE].value)
                                             : WithSuffix(s.infile, ".flt");
  return true;
}

void FreeSettings(RunSettings& s) {
  delete[] s.outfile;
  delete[] s.outffile;
  s.outfile = s.outffile = nullptr;
}

CValue** NewZeroMatrix(UValue n) {
  const size_t bytes = static_cast<size_t>(n) * n;
  CValue** matrix = new CValue*[n > 0 ? n : 1];
  CValue* cells = nullptr;
  if (bytes > 0) {
    // anonymous pages come zeroed from the kernel and are first touched by
    // whichever thread writes them, not by one thread clearing them all
    void* map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) {
      delete[] matrix;
      throw std::bad_alloc();
    }
    cells = static_cast<CValue*>(map);
  }
  for (UValue i = 0; i < n; ++i) matrix[i] = cells + static_cast<size_t>(i) * n;
  return matrix;
}

CValue** NewResultMatrix(UValue n) {
  CValue** matrix = NewZeroMatrix(n);
  for (UValue i = 0; i < n; ++i) matrix[i][i] = 1;
  return matrix;
}

void FreeResultMatrix(CValue** matrix, UValue n) {
  if (matrix == nullptr) return;
  if (n > 0) munmap(matrix[0], static_cast<size_t>(n) * n);
  delete[] matrix;
}

bool SameFile(const char* input, const char* output) {
  struct stat in, out;
  if (stat(input, &in) != 0 || stat(output, &out) != 0) return false;
  return in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

void ReportWriteFailure(const char* path) {
  EndProgress();  // the message must not land inside the progress line
  std::printf("ERROR: problems with writing results! Check %s\n", path);
}

int RunProgram(int argc, char** argv, const Program& program) {
  PrintBanner(program.title);
  OptionEntry* table = program.table;
  ParseOptions(argc, argv, table);
  if (table[OPT_HELP].found || !table[OPT_INFILE].found) {
    PrintHelp(table);
    FreeOptions(table);
    return 0;
  }

  RunSettings settings;
  if (!FillSettings(table, program.mainSuffix, settings)) {
    // No path: no names can be derived and nothing can be loaded.
    PrintLoadFailure("");
    FreeOptions(table);
    return kExitFailure;
  }
  PrintSettings(&settings);
  std::fflush(stdout);

  int status = 0;
  Gene* genes = nullptr;
  CValue** matrix = nullptr;
  UValue n = 0;
  try {
    StartProgress();
    // the run's threads parse the table too (a negative count means many)
    const UValue threads = static_cast<UValue>(settings.threads);
    LoadGenes(settings.infile, genes, threads < 256 ? threads : 256);
    n = genes == nullptr ? 0 : getGenesLength(genes);
    // writing over the table would destroy the user's data
    const bool mainOverInput = n > 0 && SameFile(settings.infile, settings.outfile);
    const bool filteredOverInput =
        n > 0 && program.writesFiltered && SameFile(settings.infile, settings.outffile);
    if (n == 0) {
      EndProgress();
      PrintLoadFailure(settings.infile);
      status = kExitFailure;
    } else if (mainOverInput || filteredOverInput) {
      EndProgress();
      if (mainOverInput) ReportWriteFailure(settings.outfile);
      if (filteredOverInput) ReportWriteFailure(settings.outffile);
      status = kExitFailure;
    } else {
      if (program.needsMatrix) {
        // a matrix that cannot fit must not page the machine to a halt first
        NeedMemory(static_cast<uint64_t>(n) * n + static_cast<uint64_t>(n) * sizeof(CValue*));
        matrix = NewZeroMatrix(n);  // the job sets the diagonal from its threads
      }
      const bool written = program.job(settings, genes, n, matrix);
      EndProgress();
      if (!written) status = kExitFailure;
    }
  } catch (const std::bad_alloc&) {
    EndProgress();
    PrintOutOfMemory(settings.infile);
    status = kExitFailure;
  }
  FreeResultMatrix(matrix, n);
  FreeGenes(genes);
  FreeSettings(settings);
  FreeOptions(table);
  return status;
}

}  // namespace vantor
