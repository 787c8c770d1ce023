#include "progress.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "vantor_progress.h"

namespace vantor {

namespace {

typedef std::chrono::steady_clock Clock;

const char* const kPhaseNames[] = {"reading the table", "scoring pairs", "writing results"};

Clock::time_point runStart, phaseStart, lastShown;
int currentPhase = -1;
bool shown = false;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void Show(int phase, uint64_t done, uint64_t total) {
  const auto now = Clock::now();
  if (phase != currentPhase) {
    currentPhase = phase;
    phaseStart = now;
  } else if (shown && now - lastShown < std::chrono::milliseconds(250)) {
    return;  // a few updates a second at most
  }
  lastShown = now;
  shown = true;
  const char* name = phase >= 0 && phase <= PROGRESS_WRITING ? kPhaseNames[phase] : "working";
  char line[128];
  int at = std::snprintf(line, sizeof line, "\r%s", name);
  if (total > 0) {
    const double part = static_cast<double>(done) / static_cast<double>(total);
    at += std::snprintf(line + at, sizeof line - at, " %5.1f%%", 100.0 * part);
    const double inPhase = Seconds(now - phaseStart);
    // the rate so far in this phase, once there is enough of it to judge
    if (part > 0.01 && inPhase > 0.5)
      at += std::snprintf(line + at, sizeof line - at, ", about %.0f s left",
                          inPhase * (1.0 - part) / part);
  }
  at += std::snprintf(line + at, sizeof line - at, ", %.0f s in all", Seconds(now - runStart));
  // pad over what a longer line before left on the terminal
  std::fprintf(stderr, "%-60s", line);
  std::fflush(stderr);
}

}  // namespace

void StartProgress() {
  shown = false;
  currentPhase = -1;
  runStart = Clock::now();
  if (isatty(STDERR_FILENO)) progressHook = Show;
}

void EndProgress() {
  progressHook = nullptr;
  if (!shown) return;
  std::fprintf(stderr, "\r%60s\r", "");
  std::fflush(stderr);
  shown = false;
}

}  // namespace vantor
