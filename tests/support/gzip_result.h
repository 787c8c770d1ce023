// A gzip result file read back as the programs' reader reads it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/files.h"
#include "vantor_input.h"

namespace vantor {
namespace testing_support {

// The bytes of a gzip file as the programs' reader decompresses them (every
// member); a failure when it is no gzip file.
inline std::string Unpacked(const std::string& path) {
  const std::string raw = ReadFile(path);
  EXPECT_EQ(raw.substr(0, 2), "\x1f\x8b") << path << " is no gzip file";
  InputBytes bytes;
  uint64_t size = 0;
  EXPECT_TRUE(ReadInput(path.c_str(), bytes, size)) << path;
  return bytes.size() == 0 ? std::string() : std::string(bytes.data(), bytes.size());
}

}  // namespace testing_support
}  // namespace vantor
