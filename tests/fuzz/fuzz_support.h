// Helpers shared by the fuzz targets: a scratch folder per process and
// whole-file input and output.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "support/float_bits.h"

namespace vantor_fuzz {

// A violated invariant: say which, then abort so that libFuzzer keeps the input.
#define FUZZ_CHECK(cond)                                                   \
  do {                                                                     \
    if (!(cond)) {                                                         \
      std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #cond,       \
                   __FILE__, __LINE__);                                    \
      std::abort();                                                        \
    }                                                                      \
  } while (0)

// The process's own scratch folder, made once and removed at exit with the
// files named through Scratch(). A name's path stays valid for the whole run.
class ScratchDir {
 public:
  static ScratchDir& Get() {
    static ScratchDir dir;
    return dir;
  }
  // The same path for the same name on every call.
  const char* Path(const char* name) {
    for (auto& entry : files_)
      if (entry.first == name) return entry.second.c_str();
    files_.emplace_back(name, dir_ + "/" + name);
    return files_.back().second.c_str();
  }

 private:
  ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") +
                          "/vantor-fuzz-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    dir_ = buf.data();
  }
  ~ScratchDir() {
    for (auto& entry : files_) unlink(entry.second.c_str());
    rmdir(dir_.c_str());
  }
  std::string dir_;
  std::list<std::pair<std::string, std::string>> files_;
};

inline const char* Scratch(const char* name) { return ScratchDir::Get().Path(name); }

inline void WriteWhole(const char* path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path, "wb");
  FUZZ_CHECK(f != nullptr);
  FUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, f) == size);
  FUZZ_CHECK(std::fclose(f) == 0);
}

inline std::string ReadWhole(const char* path) {
  std::string text;
  FILE* f = std::fopen(path, "rb");
  FUZZ_CHECK(f != nullptr);
  char buf[65536];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, got);
  std::fclose(f);
  return text;
}

using vantor::testing_support::Bits;

}  // namespace vantor_fuzz
