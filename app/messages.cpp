#include "messages.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "progress.h"
#include "vantor_messages.h"
#include "vantor_text.h"

namespace vantor {

namespace {
const char* const kRights = "Free software for research use, provided without any warranty.";
const char* programName = "vantor";
// taken as the program is loaded, before main
const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
}  // namespace

void PrintBanner(const char* title) { std::printf("%s\n%s\n\n", title, kRights); }

void PrintLoadFailure(const char* path) { std::printf("%s%s\n", kLoadFailureLead, path); }

void PrintOutOfMemory(const char* path) { std::printf("%s%s\n", kOutOfMemoryLead, path); }

void ReportWriteFailure(const char* path) {
  EndProgress();
  std::printf("%s%s\n", kWriteFailureLead, path);
}

void ReportWriteFailure(const char* path, const std::string& reason) {
  ReportWriteFailure(path);
  if (reason.empty()) return;
  std::fflush(stdout);  // the reason follows the message, also on a terminal
  PrintDiagnostic("%s", reason.c_str());
}

double SecondsSinceStart() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

void SetProgramName(const char* name) { programName = name; }

const char* ProgramName() { return programName; }

void PrintDiagnostic(const char* format, ...) {
  EndProgress();  // the line must not land inside the progress line
  va_list args;
  va_start(args, format);
  std::string text = FormattedV(format, args);
  va_end(args);
  // one write per line, so that lines from several threads never interleave
  const std::string line = std::string(programName) + ": " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace vantor
