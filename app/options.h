// The table-driven option parser, its diagnostics and the help printer, for
// any program's table; the checks of its rows' values; and the rows that
// micalc's and cecalc's tables share word for word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vantor {

struct OptionEntry {
  const char* shortName;    // "-h", "" for none; null only in the terminator row
  const char* longName;     // "--threads=": ends with '=' when a value follows
  int32_t takesValue;       // non-zero if the option takes a value
  char* value;              // owned (array-new), null until set
  int32_t found;            // set to 1 when given; never reset
  const char* description;  // help text, may be null or empty
};

// Row positions, the same in micalc's and cecalc's tables.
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

// The row whose short name is `shortName` ("-i"), or null: the flow finds
// the help and input rows of any table by their names.
const OptionEntry* FindOption(const OptionEntry* table, const char* shortName);

// Whether a row was given a value that is not empty.
bool HasValue(const OptionEntry& row);

// How a run reads the value of a row, for CheckValues.
enum class ValueKind {
  kWhole,       // a whole number of 32 bits
  kNumber,      // a number, not NaN
  kWholeList,   // whole numbers of 32 bits separated by commas: "4,6,8"
  kNumberList,  // numbers separated by commas: "0.5,0.8"
  kShare,       // a number above 0 and at most 1
  kName,        // one of `names`, in any case
};

// A row of a table (by position) and how its value is checked; `least` is
// the smallest whole number taken (each one of a list), `names` the names
// a kName row takes (null-terminated).
struct ValueCheck {
  int32_t row;
  ValueKind kind;
  int64_t least = INT32_MIN;
  const char* const* names = nullptr;
};

// The position in `names` (null-terminated) of the name `text` gives, in
// any case, blanks at either end taken; -1 for none.
int32_t NameIndex(const char* text, const char* const* names);

// Why the run cannot use the value of a row given on the command line, named
// by its long name: "threshold '0,8' is not a number", "power '2.5' is not a
// whole number", "threads '-2' is below -1", "power '2147483648' is out of
// range", "powers '4,x' is not a list of whole numbers", "powers '4,0' has a
// number below 1", "maxpoutliers '2' is not in (0, 1]", "method 'kendall' is
// not one of pearson, spearman, bicor", "threads given without a value".
// Empty when it can, or when the row is not given. Blanks at either end of
// a number (of each item of a list) or a name are taken.
std::string ValueProblem(const OptionEntry& row, const ValueCheck& check);

// The problems of `checks`, in their order, a line each. A pure function of
// the table.
std::vector<std::string> CheckValues(const OptionEntry* table, const ValueCheck* checks,
                                     size_t count);

// The items of a list value, split at its commas as given ("4, 6" is "4"
// and " 6").
std::vector<std::string> ListItems(const char* text);

// An argument as the diagnostics show it: quoted, on one line (control bytes
// as \xHH), long ones cut so that a line stays within PrintDiagnostic's.
std::string Quoted(const std::string& text);

}  // namespace vantor
