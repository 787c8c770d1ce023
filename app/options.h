// The table-driven option parser and help printer shared by both programs,
// and the rows that their tables share word for word.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantor {

struct OptionEntry {
  const char* shortName;    // "-h"; null only in the terminator row
  const char* longName;     // "--threads=": ends with '=' when a value follows
  int32_t takesValue;       // non-zero if the option takes a value
  char* value;              // owned (array-new), null until set
  int32_t found;            // set to 1 when given; never reset
  const char* description;  // help text, may be null or empty
};

// Row positions, the same in both programs' tables.
enum OptionRow {
  OPT_HELP = 0,
  OPT_THREADS = 1,
  OPT_POWER = 2,
  OPT_THRESHOLD = 3,
  OPT_INFILE = 4,
  OPT_OUTFILE = 5,
  OPT_OUTFFILE = 6,
};

// A row of an option that takes a value.
constexpr OptionEntry ValueOption(const char* shortName, const char* longName,
                                  const char* description) {
  return {shortName, longName, 1, nullptr, 0, description};
}

// Rows 0, 4, 5 and 6 and the terminator, the same in both tables (row 5
// names the ".ce" ending in micalc too, as users know it).
constexpr OptionEntry kHelpOption = {"-h", "--help", 0, nullptr, 0, "Show this help message"};
constexpr OptionEntry kInfileOption = ValueOption("-i", "--infile=", "Input file name");
constexpr OptionEntry kOutfileOption = ValueOption(
    "-o", "--outfile=",
    "Output file name. by default output file name will be the same as input, but with "
    "ending '.ce'");
constexpr OptionEntry kOutffileOption = ValueOption(
    "-f", "--outffile=",
    "Output filtered-file name. by default output filtered-file name will be the same as "
    "input, but with ending '.flt'");
constexpr OptionEntry kEndOfOptions = {nullptr, nullptr, 0, nullptr, 0, nullptr};

// The help text of a row that a program takes but does not use (micalc's
// -p): its value is checked as the other programs check it, and no warning
// speaks of its effect.
constexpr const char kNotUsed[] = "Not used";
bool RowUsed(const OptionEntry& row);

void ParseOptions(int32_t argc, char** argv, OptionEntry* table);
void PrintHelp(const OptionEntry* table);
void FreeOptions(OptionEntry* table);

// An argument that the parser skips or does not know, with its likely
// meaning: "'-s0.8': unknown option (did you mean '-s 0.8'?)". Each one
// stops the run, unless the help is asked for.
struct OptionNote {
  int32_t arg;       // the argument it names; never 0, the program's name
  int32_t args;      // 2 when the note also stands for the value after it
  std::string text;  // without the program's name
};

// The notes of a command line, in argument order. A pure function of argv
// and the table's names: run it before ParseOptions, which lowers the names
// in place, so that each note names its argument as given.
std::vector<OptionNote> DiagnoseOptions(int32_t argc, const char* const* argv,
                                        const OptionEntry* table);

// Whether -V or --version (names as the table's: any case, a long name may
// carry more characters) stands where the parser looks for an option. No
// row of the table: the help stays as it is.
bool AsksVersion(int32_t argc, const char* const* argv, const OptionEntry* table);

// "NAME VERSION", the version being what the banner title names after "Ver ".
void PrintVersion(const char* name, const char* title);

// A command line that stops the run, marked in the table's terminator row
// (which no argument sets): the steps after the parse see the table alone.
void StopOptions(OptionEntry* table);
bool OptionsStopped(const OptionEntry* table);

// An argument as the diagnostics show it: quoted, on one line (control bytes
// as \xHH), long ones cut so that a line stays within PrintDiagnostic's.
std::string Quoted(const std::string& text);

}  // namespace vantor
