// The special values of vantor_const.
#include <gtest/gtest.h>

#include <cstdint>

#include "support/float_bits.h"
#include "vantor_const.h"

using vantor::testing_support::Bits;

namespace {

// Positive quiet NaN with no payload: exponent all ones, only the top fraction bit set.
const uint32_t kNaNBits = 0x7fc00000u;
const uint32_t kInfBits = 0x7f800000u;

TEST(StatsConstants, SpecialValuesHaveTheirBitPatterns) {
  // Compared as bits, since a NaN is unequal even to itself.
  EXPECT_EQ(kNaNBits, Bits(vantor::DV_NAN));
  EXPECT_EQ(kInfBits, Bits(vantor::DV_INF));
}

}  // namespace
