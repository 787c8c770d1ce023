// The parts of a manual page that come from a program: its options as roff,
// from its option table and the manual lines kept beside it, and the
// version its banner names.
#pragma once

#include <string>

#include "options.h"

namespace vantor {

// Plain text as roff text on one line: a backslash as \e, a hyphen that
// starts a word (an option, a minus sign) as \-, and a leading '.' or '\''
// guarded, so that no text reads as a request.
std::string RoffText(const std::string& text);

// Every row of `table` as a .TP paragraph: its names in bold, its value's
// name in italics, `manual[row]` = {value name, text, default}; "Default:"
// only where the default is not empty.
std::string ManOptions(const OptionEntry* table, const char* const (*manual)[3]);

// What follows the last "Ver " of a banner title ("1.0.0"), as -V prints it;
// empty when it names none.
std::string BannerVersion(const char* title);

// `text` with each line that is "@OPTIONS@" alone replaced by `options` and
// each "@VERSION@" by `version`.
std::string FillTemplate(const std::string& text, const std::string& options,
                         const std::string& version);

}  // namespace vantor
