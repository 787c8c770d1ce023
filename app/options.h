// The table-driven option parser and help printer shared by both programs.
#pragma once

#include <cstdint>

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

void ParseOptions(int32_t argc, char** argv, OptionEntry* table);
void PrintHelp(const OptionEntry* table);
void FreeOptions(OptionEntry* table);

}  // namespace vantor
