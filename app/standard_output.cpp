/*
 * Sends a result without a file to std::cout, and turns the caller's errno value into the system's
 * text for the diagnostic.
 */
#include "standard_output.h"

#include <cstring>
#include <iostream>

#include "messages.h"
#include "progress.h"

namespace vantor {

std::ostream& FallbackOutput() { return std::cout; }

void ReportFallback(const char* path, int error, const char* what) {
  PrintDiagnostic("cannot open '%s' (%s); %s follows on standard output", path,
                  std::strerror(error), what);
  EndProgress();
}

}  // namespace vantor
