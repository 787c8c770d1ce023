#pragma once

#include "options.h"

namespace vantor {
extern OptionEntry micalcOptions[];

// What the manual page says of each row of micalcOptions, in its order:
// {the value's name, what the option does, its default}. The help texts keep
// the wording users know; these say what is true, so that the page may.
extern const char* const kMicalcManual[][3];
}
