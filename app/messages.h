// The programs' messages and their exit status for a failed run.
#pragma once

#include <string>

namespace vantor {

const int kExitFailure = 255;

void PrintBanner(const char* title);  // the title, the rights line, an empty line
void PrintLoadFailure(const char* path);
void PrintOutOfMemory(const char* path);
// Clears the progress line first, so that the message stands on a line of its own.
void ReportWriteFailure(const char* path);

// Diagnostics: one line on standard error, "NAME: " and the printf-style
// text, never on standard output. NAME is the program's, set once at the start.
void SetProgramName(const char* name);
const char* ProgramName();
void PrintDiagnostic(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A result that could not be written: the line on standard output
// (ReportWriteFailure), then `reason` on standard error when there is one.
void ReportWriteFailure(const char* path, const std::string& reason);

// Wall time since the program started, for the closing line of a run.
double SecondsSinceStart();

}  // namespace vantor
