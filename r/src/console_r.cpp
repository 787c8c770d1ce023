// The console that the result writers reach, as R has it: no standard output
// to fall back to (a result whose file cannot be opened is a write error,
// raised as a condition by the glue) and no signal handlers, because R owns
// SIGINT and the glue removes an abandoned result itself.
#include <exception>
#include <streambuf>

#include "interrupt.h"
#include "standard_output.h"

namespace vantor {

namespace {

// every write fails, so a writer that falls back reports its failure
struct NoOutput : std::streambuf {
  int overflow(int) override { return traits_type::eof(); }
};

}  // namespace

std::ostream& FallbackOutput() {
  static NoOutput none;
  static std::ostream out(&none);
  return out;
}

void ReportFallback(const char*, int, const char*) {}

int RegisterResult(const char*, const char*) { return -1; }
void ResultOpened(int) {}
void ResultWritten(int) {}
void ResultDropped(int) {}
void ResultGone(int) {}
bool Interrupted() { return false; }
[[noreturn]] void WaitForTheEnd() { std::terminate(); }  // never reached: nothing is interrupted

}  // namespace vantor
