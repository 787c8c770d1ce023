/*
 * Shares cecalc's option table with the code that describes the program.
 */
#pragma once

#include "options.h"

namespace vantor {
extern OptionEntry cecalcOptions[];
}
