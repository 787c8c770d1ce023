// Bit patterns of single-precision values, for exact comparisons in tests.
#pragma once

#include <cstdint>
#include <cstring>

namespace vantor {
namespace testing_support {

inline uint32_t Bits(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

inline float FromBits(uint32_t bits) {
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

}  // namespace testing_support
}  // namespace vantor

// Bit-exact float equality in a test, with a readable failure message.
#define EXPECT_BITS_EQ(expected, actual)                              \
  EXPECT_EQ(::vantor::testing_support::Bits(expected),                \
            ::vantor::testing_support::Bits(actual))                  \
      << "expected " << (expected) << ", got " << (actual)
