// Files for tests: whole files read back, fresh paths under the test
// temporary directory, and a file that is removed again.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace vantor {
namespace testing_support {

// Every byte of the file; empty when it cannot be opened.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A path that no other call and no other test process returns: the test
// runs in parallel with others (and with other builds' copies of itself).
inline std::string TempPath(const std::string& tag) {
  static std::atomic<unsigned> serial(0);
  return ::testing::TempDir() + "vantor_" + tag + "_" + std::to_string(getpid()) + "_" +
         std::to_string(serial++);
}

// A fresh file holding `content`, removed at the end of its scope.
class TempFile {
 public:
  explicit TempFile(const std::string& content, const std::string& tag = "file")
      : path_(TempPath(tag)) {
    std::ofstream out(path_, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  ~TempFile() { std::remove(path_.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const char* path() const { return path_.c_str(); }
  std::string Read() const { return ReadFile(path_); }

 private:
  std::string path_;
};

}  // namespace testing_support
}  // namespace vantor
