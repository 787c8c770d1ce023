// The main flow that both programs share: banner, options, settings, load,
// result matrix, the program's own job, releases.
#pragma once

#include "options.h"
#include "settings.h"
#include "vantor_libdata.h"

namespace vantor {

struct Program {
  const char* title;       // first banner line
  const char* mainSuffix;  // default suffix of the main result file
  OptionEntry* table;      // the program's option table
  bool writesFiltered;     // whether the job writes `outffile` too
  bool needsMatrix;        // whether the job gets an n x n matrix (else null)
  // Fills the matrix and writes the result files; false after it has
  // reported a result file that could not be written.
  bool (*job)(const RunSettings& settings, const Gene* genes, UValue n,
              CValue** matrix);
};

const int kExitFailure = 255;

// Reads the option rows into `settings`; false when the input path is missing
// or empty (nothing is then allocated).
bool FillSettings(const OptionEntry* table, const char* mainSuffix,
                  RunSettings& settings);
void FreeSettings(RunSettings& settings);

// n rows of n cells in one allocation of untouched zero pages: 0 everywhere,
// the diagonal included; the job sets the diagonal from its own threads.
CValue** NewZeroMatrix(UValue n);
// The same with 1 on the diagonal.
CValue** NewResultMatrix(UValue n);
// Releases a matrix of either kind.
void FreeResultMatrix(CValue** matrix, UValue n);

void PrintBanner(const char* title);  // the title, the rights line, an empty line
void PrintLoadFailure(const char* path);
void PrintOutOfMemory(const char* path);
void ReportWriteFailure(const char* path);

// Whether `output` names the file `input` (however spelled: links, "./").
bool SameFile(const char* input, const char* output);

int RunProgram(int argc, char** argv, const Program& program);

}  // namespace vantor
