#include "messages.h"

#include <cstdio>

#include "progress.h"

namespace vantor {

namespace {
const char* const kRights = "Free software for research use, provided without any warranty.";
}  // namespace

void PrintBanner(const char* title) { std::printf("%s\n%s\n\n", title, kRights); }

void PrintLoadFailure(const char* path) {
  std::printf("ERROR: problems with data loading! Check consistency of %s\n", path);
}

void PrintOutOfMemory(const char* path) {
  std::printf("ERROR: not enough memory to process %s\n", path);
}

void ReportWriteFailure(const char* path) {
  EndProgress();
  std::printf("ERROR: problems with writing results! Check %s\n", path);
}

}  // namespace vantor
