// The main flow that both programs share, as steps that each main and
// cecalc-mpi call in this order: parse the command line, take the settings,
// accept the input's result names, lock the result names, load the table,
// accept the result paths, run the program's job, release.
#pragma once

#include "messages.h"
#include "options.h"
#include "result_lock.h"
#include "settings.h"
#include "vantor_libdata.h"

namespace vantor {

// What makes a program of the flow.
struct Program {
  const char* name = nullptr;        // the program's name, which begins its diagnostics
  const char* title = nullptr;       // first banner line
  const char* mainSuffix = nullptr;  // default suffix of the main result file
  OptionEntry* table = nullptr;      // the program's option table
  bool writesFiltered = false;       // whether the job writes `outffile` too
  // Computes and writes the result files; false after it has reported a
  // result file that could not be written. May throw std::bad_alloc.
  bool (*job)(const RunSettings& settings, const Gene* genes, UValue n) = nullptr;
};

// The banner and the options; false when the run ends here with the help
// (status 0). Arguments the run cannot use are named, then "nothing was
// run", and the table is marked stopped: true, and TakeSettings then ends
// the run (status 255). Only a process that `speaks` prints. A standard
// stream that is closed is held first, so that no file the run opens takes
// its place.
bool ParseCommandLine(int argc, char** argv, const Program& program, bool speaks = true);

// The settings from the options, printed, with a warning for each number
// that links nothing; false (status 255), with nothing allocated and
// nothing printed, for a command line that ParseCommandLine stopped, and
// after the load failure for a missing input path.
bool TakeSettings(const Program& program, RunSettings& settings, bool speaks = true);

// Results named after an input that is no regular file (a pipe, a device,
// a name under /dev or /proc) would be made beside it: such a run must name
// them with -o (and -f). False after a diagnostic saying which.
bool AcceptInputNames(const Program& program, const RunSettings& settings);

// The table on the run's threads; false, genes null and n 0, after the load
// failure message. Throws std::bad_alloc.
bool LoadTable(const RunSettings& settings, Gene*& genes, UValue& n);

// Refuses a result path that names the input table, which writing would
// destroy, and one file named for both results: false after a message for
// each such path.
bool AcceptOutputs(const Program& program, const RunSettings& settings);

// Takes the locks of the run's result names (result_lock.h); false after
// the write failure for a name that another run holds, naming its process.
bool LockResults(const Program& program, const RunSettings& settings, ResultLocks& locks);

// Releases the genes, the settings and the option values.
void ReleaseRun(const Program& program, RunSettings& settings, Gene*& genes);

// Whether `output` names the file `input` (however spelled: links, "./").
bool SameFile(const char* input, const char* output);

// The whole flow; the exit status.
int RunProgram(int argc, char** argv, const Program& program);

}  // namespace vantor
