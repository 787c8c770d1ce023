// The main flow of every program, as steps that each main and cecalc-mpi
// call in this order: parse the command line, take the settings, accept the
// input's result names, lock the result names, load the table, accept the
// result paths, run the program's job. A program brings its option table,
// its settings (ProgramSettings) and its job; the table, the settings and
// the option values release themselves.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "messages.h"
#include "options.h"
#include "result_lock.h"
#include "settings.h"
#include "vantor_libdata.h"
#include "vantor_table.h"

namespace vantor {

// A result file of a run, as the flow checks and locks it.
struct ResultPath {
  const char* path = nullptr;    // the name the run writes
  bool named = false;            // given by its option, not derived from the input's
  const char* option = nullptr;  // that option's short name: "-o"
  const char* noun = nullptr;    // what the file holds, as a diagnostic says it: "link list"
};

// A program's settings of one run: read from its option table, printed as
// its settings block, and the job that they describe. Each program has its
// own; micalc and cecalc share CalcSettings.
class ProgramSettings {
 public:
  virtual ~ProgramSettings() = default;
  // Reads the parsed table; false when it names no input (nothing is kept).
  virtual bool Fill(const OptionEntry* table) = 0;
  // The settings that make a run of little meaning, which goes on all the
  // same, a line each.
  virtual std::vector<std::string> Warnings(const OptionEntry* table) const = 0;
  // The settings block on standard output.
  virtual void Print() const = 0;
  virtual const char* Input() const = 0;
  // The files the job writes, none to two (AcceptInputNames names two at most).
  virtual std::vector<ResultPath> Results() const = 0;
  // The threads that parse the table.
  virtual UValue LoadThreads() const = 0;
  // Computes and writes the result files; false after it has reported a
  // result file that could not be written. May throw std::bad_alloc.
  virtual bool RunJob(const GeneTable& table) const = 0;
};

// What makes a program of the flow.
struct Program {
  const char* name = nullptr;    // the program's name, which begins its diagnostics
  const char* title = nullptr;   // first banner line
  OptionEntry* table = nullptr;  // the program's option table, with the -h and -i rows
  // The values of the table that the run cannot use, a line each
  // (CheckValues); a pure function of the table. Null: none checked.
  std::vector<std::string> (*diagnoseValues)(const OptionEntry* table) = nullptr;
  // Settings of a run, not yet filled.
  std::unique_ptr<ProgramSettings> (*newSettings)() = nullptr;
};

// The settings of micalc and cecalc: RunSettings, read, checked and printed
// as both programs do, and the program's job over them.
struct CalcKind {
  const char* mainSuffix = nullptr;  // default suffix of the main result file
  const char* mainNoun = nullptr;    // what it holds: "link list"
  bool writesFiltered = false;       // whether the job writes `outffile` too
  // null where a subclass of CalcSettings runs its own (cecalc's)
  bool (*job)(const RunSettings& settings, const Gene* genes, UValue n) = nullptr;
};

class CalcSettings : public ProgramSettings {
 public:
  explicit CalcSettings(const CalcKind& kind) : kind_(kind) {}
  ~CalcSettings() override { FreeSettings(run); }
  CalcSettings(const CalcSettings&) = delete;
  CalcSettings& operator=(const CalcSettings&) = delete;

  bool Fill(const OptionEntry* table) override;
  std::vector<std::string> Warnings(const OptionEntry* table) const override;
  void Print() const override { PrintSettings(&run); }
  const char* Input() const override { return run.infile; }
  std::vector<ResultPath> Results() const override;
  UValue LoadThreads() const override { return ReaderThreads(run); }
  bool RunJob(const GeneTable& table) const override;

  RunSettings run;

 private:
  CalcKind kind_;
  bool mainNamed_ = false, filteredNamed_ = false;
};

// The option values of a program's table, released when the run ends.
class HeldOptions {
 public:
  explicit HeldOptions(const Program& program) : table_(program.table) {}
  ~HeldOptions() { FreeOptions(table_); }
  HeldOptions(const HeldOptions&) = delete;
  HeldOptions& operator=(const HeldOptions&) = delete;

 private:
  OptionEntry* table_;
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
bool TakeSettings(const Program& program, ProgramSettings& settings, bool speaks = true);

// Results named after an input that is no regular file (a pipe, a device,
// a name under /dev or /proc) would be made beside it: such a run must name
// them with -o (and -f). False after a diagnostic saying which.
bool AcceptInputNames(const ProgramSettings& settings);

// The table on the run's threads; false, the table empty, after the load
// failure message. Throws std::bad_alloc.
bool LoadTable(const ProgramSettings& settings, GeneTable& table);

// Refuses a result path that names the input table, which writing would
// destroy, and one file named for two results: false after a message for
// each such path.
bool AcceptOutputs(const ProgramSettings& settings);

// Takes the locks of the run's result names (result_lock.h); false after
// the write failure for a name that another run holds, naming its process.
bool LockResults(const ProgramSettings& settings, ResultLocks& locks);

// Whether `output` names the file `input` (however spelled: links, "./").
bool SameFile(const char* input, const char* output);

// The whole flow; the exit status.
int RunProgram(int argc, char** argv, const Program& program);

}  // namespace vantor
