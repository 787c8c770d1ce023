// Where a result goes when its file cannot be opened: standard output, after
// a line on standard error that says so. The writers reach the console only
// through these and the interrupt registry, so that a host without a
// console (the R package) links its own forms instead of this file's.
#pragma once

#include <ostream>

namespace vantor {

// The stream a result falls back to.
std::ostream& FallbackOutput();

// The line naming the path that could not be opened, its reason and `what`
// follows instead; the progress line is cleared first, as the result's lines
// go to the terminal it is on.
void ReportFallback(const char* path, int error, const char* what);

}  // namespace vantor
