// The settings of one run and the settings block on standard output.
#pragma once

#include <cstdint>

#include "vantor_const.h"

namespace vantor {

struct RunSettings {
  int32_t threads = 2;        // worker threads (cecalc); 0 on the command line means 2
  int32_t power = 1;          // soft-threshold power; 0 on the command line means 1
  DValue threshold = 0.95f;   // hard threshold
  const char* infile = nullptr;  // borrowed from option row 4
  char* outfile = nullptr;       // owned: main result file
  char* outffile = nullptr;      // owned: filtered-table file
};

void PrintSettings(const RunSettings* settings);

}  // namespace vantor
