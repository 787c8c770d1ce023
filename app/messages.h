// The programs' messages and their exit status for a failed run.
#pragma once

namespace vantor {

const int kExitFailure = 255;

void PrintBanner(const char* title);  // the title, the rights line, an empty line
void PrintLoadFailure(const char* path);
void PrintOutOfMemory(const char* path);
// Clears the progress line first, so that the message stands on a line of its own.
void ReportWriteFailure(const char* path);

}  // namespace vantor
