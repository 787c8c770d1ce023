#include "progress.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "vantor_progress.h"

namespace vantor {

namespace {

std::chrono::steady_clock::time_point lastShown;
bool shown = false;

void Show(int /*phase*/, uint64_t done, uint64_t total) {
  const auto now = std::chrono::steady_clock::now();
  // a few updates a second at most
  if (shown && now - lastShown < std::chrono::milliseconds(250)) return;
  lastShown = now;
  shown = true;
  const double percent = total == 0 ? 100.0 : 100.0 * static_cast<double>(done) / total;
  std::fprintf(stderr, "\r%5.1f%% of %llu pairs", percent, static_cast<unsigned long long>(total));
  std::fflush(stderr);
}

}  // namespace

void StartProgress() {
  shown = false;
  if (isatty(STDERR_FILENO)) progressHook = Show;
}

void EndProgress() {
  progressHook = nullptr;
  if (!shown) return;
  std::fprintf(stderr, "\r%40s\r", "");
  std::fflush(stderr);
  shown = false;
}

}  // namespace vantor
