// Descriptive statistics: the plain forms, the forms that skip non-finite
// elements, and SortFinite.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/float_bits.h"
#include "vantor_const.h"
#include "vantor_libutil.h"

using vantor::testing_support::Bits;
using vantor::testing_support::FromBits;

namespace {

using vantor::DValue;
using vantor::UValue;

// Two families of float statistics are checked here: the plain forms use every element, while the
// _i forms leave out NaN and infinities and, except for the sum, report in n how many elements
// they used. Edge cases sit in a table that Call dispatches, worked values repeat the same
// single-precision steps inside the test, and SortFinite has a table of arrays before and after.
// Results are mostly compared by bits, because NaN is not equal to itself and -0 equals +0, so ==
// would reject a right answer or accept a wrong one.
const DValue kNaN = std::numeric_limits<DValue>::quiet_NaN();
const DValue kInf = std::numeric_limits<DValue>::infinity();
// Larger than any array size used here, so no real count can be mistaken for it.
const UValue kSentinel = 12345;

// The exact pattern expected of a NaN result: positive, quiet and without payload. A NaN with
// other bits fails the comparison.
const uint32_t kNaNBits = 0x7fc00000u;
const uint32_t kInfBits = 0x7f800000u;

// ---------------------------------------------------------------------------
// Degenerate cases of the forms that skip non-finite elements.

enum class Fn { kSumI, kMeanI, kVarI, kStdI };

// The strings also become part of the test names, which gtest limits to letters, digits and
// underscores.
const char* FnName(Fn f) {
  switch (f) {
    case Fn::kSumI: return "psum_i";
    case Fn::kMeanI: return "pmean_i";
    case Fn::kVarI: return "pvar_i";
    case Fn::kStdI: return "pstd_i";
  }
  return "?";
}

// Gives the four functions one signature. psum_i takes no count, so n keeps what the caller put in
// it, and its rows in the table expect the sentinel.
DValue Call(Fn f, const DValue* d, const UValue& sz, UValue& n) {
  switch (f) {
    case Fn::kSumI: return vantor::psum_i(d, sz);
    case Fn::kMeanI: return vantor::pmean_i(d, sz, n);
    case Fn::kVarI: return vantor::pvar_i(d, sz, n);
    case Fn::kStdI: return vantor::pstd_i(d, sz, n);
  }
  return 0;
}

struct DegenerateCase {
  // Must be unique among the cases of one function, since function and label together form the
  // test name.
  const char* label;
  Fn fn;
  std::vector<DValue> values;  // sz is values.size()
  // Stored as bits so that an expected NaN can be checked with plain equality.
  uint32_t resultBits;
  UValue n;  // expected n; kSentinel when n must stay untouched (and for psum_i)
};

// labels only: the default printer would dump the bytes, padding included
void PrintTo(const DegenerateCase& c, std::ostream* os) { *os << c.label; }

class StatsDegenerate : public ::testing::TestWithParam<DegenerateCase> {};

TEST_P(StatsDegenerate, ResultAndOutCount) {
  const DegenerateCase& c = GetParam();
  // one spare element, so that sz 0 still gets a valid pointer
  std::vector<DValue> buf = c.values;
  // sz is taken from c.values, so the 99 lies outside the range. A function that read one element
  // too far would return 104 instead of 5 for the sum of {5}.
  buf.push_back(99.0f);
  const UValue sz = static_cast<UValue>(c.values.size());
  UValue n = kSentinel;
  DValue r = Call(c.fn, buf.data(), sz, n);
  EXPECT_EQ(c.resultBits, Bits(r)) << FnName(c.fn) << " gave " << r;
  EXPECT_EQ(c.n, n) << FnName(c.fn) << (c.n == kSentinel ? ": n must stay untouched" : "");
}

// The sum and mean rows are written out because their results differ. The variance and deviation
// agree in each degenerate case, so one loop makes the rows for both.
std::vector<DegenerateCase> DegenerateCases() {
  const uint32_t zero = Bits(0.0f);
  const uint32_t five = Bits(5.0f);
  const uint32_t seven = Bits(7.0f);
  const UValue U = kSentinel;  // untouched
  // Size 0 gives NaN for the sum and the mean. With elements but none finite, the sum is 0 and the
  // mean is positive infinity, even when the only element is -inf.
  std::vector<DegenerateCase> cs = {
      // psum_i has no out-count
      {"Sz0", Fn::kSumI, {}, kNaNBits, U},
      {"Sz1Finite", Fn::kSumI, {5.0f}, five, U},
      {"Sz1NaN", Fn::kSumI, {kNaN}, zero, U},
      {"Sz1Inf", Fn::kSumI, {kInf}, zero, U},
      {"NoFinite", Fn::kSumI, {kNaN, -kInf, kInf}, zero, U},
      {"OneFinite", Fn::kSumI, {kNaN, 7.0f, kInf}, seven, U},

      {"Sz0", Fn::kMeanI, {}, kNaNBits, U},
      {"Sz1Finite", Fn::kMeanI, {5.0f}, five, 1},
      {"Sz1NaN", Fn::kMeanI, {kNaN}, kInfBits, 0},
      {"Sz1NegInf", Fn::kMeanI, {-kInf}, kInfBits, 0},
      {"FiveNaNs", Fn::kMeanI, {kNaN, kNaN, kNaN, kNaN, kNaN}, kInfBits, 0},
      {"OneFinite", Fn::kMeanI, {kInf, 7.0f, kNaN}, seven, 1},
  };
  for (Fn f : {Fn::kVarI, Fn::kStdI}) {
    // At sizes 0 and 1 the result is infinity and n is not written, whatever the element is.
    cs.push_back({"Sz0", f, {}, kInfBits, U});
    cs.push_back({"Sz1Finite", f, {5.0f}, kInfBits, U});
    cs.push_back({"Sz1NaN", f, {kNaN}, kInfBits, U});
    // From size 2 on n is written even though the result is still infinity: {7, NaN} reports 1.
    cs.push_back({"NoFinite", f, {kNaN, kInf}, kInfBits, 0});
    cs.push_back({"OneFinite", f, {7.0f, kNaN}, kInfBits, 1});
    cs.push_back({"OneFiniteAmongInf", f, {-kInf, 7.0f, kInf}, kInfBits, 1});
  }
  return cs;
}

INSTANTIATE_TEST_SUITE_P(AllSkipForms, StatsDegenerate, ::testing::ValuesIn(DegenerateCases()),
                         [](const ::testing::TestParamInfo<DegenerateCase>& info) {
                           // Gives names such as pvar_i_Sz0. The function name is needed because
                           // labels repeat between functions.
                           return std::string(FnName(info.param.fn)) + "_" + info.param.label;
                         });

// ---------------------------------------------------------------------------
// Worked values.

TEST(StatsPlain, OneTwoThreeFour) {
  const DValue d[] = {1.0f, 2.0f, 3.0f, 4.0f};
  const UValue sz = 4;
  // the same single-precision steps, in index order
  DValue s = d[0];
  for (UValue k = 1; k < sz; ++k) s = s + d[k];
  const DValue m = s / static_cast<DValue>(sz);
  // The deviations -1.5, -0.5, 0.5 and 1.5 square to 2.25 + 0.25 + 0.25 + 2.25 = 5, and 5 / (4 -
  // 1) is the variance.
  DValue acc = 0;
  for (UValue k = 0; k < sz; ++k) acc = acc + (d[k] - m) * (d[k] - m);
  const DValue v = acc / static_cast<DValue>(sz - 1);
  const DValue sd = std::sqrt(v);  // float overload, as sqrtf
  // These check the test's own arithmetic, so a slip there stops the test before the library is
  // judged by it.
  ASSERT_EQ(2.5f, m);
  ASSERT_EQ(5.0f / 3.0f, v);
  ASSERT_EQ(sqrtf(5.0f / 3.0f), sd);

  EXPECT_BITS_EQ(10.0f, vantor::psum(d, sz));
  EXPECT_BITS_EQ(2.5f, vantor::pmean(d, sz));
  EXPECT_BITS_EQ(v, vantor::pvar(d, sz));
  EXPECT_BITS_EQ(sd, vantor::pstd(d, sz));
  // A looser comparison with decimal constants, which does not depend on the steps repeated above.
  EXPECT_NEAR(1.6666666, vantor::pvar(d, sz), 1e-6);
  EXPECT_NEAR(1.2909944, vantor::pstd(d, sz), 1e-6);
}

TEST(StatsPlain, SizeOne) {
  // psum starts from d[0]: a lone -0 stays -0 (0 + -0 would be +0)
  const DValue d[] = {-0.0f};
  const UValue one = 1;
  EXPECT_BITS_EQ(-0.0f, vantor::psum(d, one));
  EXPECT_BITS_EQ(-0.0f, vantor::pmean(d, one));
  EXPECT_BITS_EQ(vantor::DV_INF, vantor::pvar(d, one));
  EXPECT_BITS_EQ(vantor::DV_INF, vantor::pstd(d, one));
  const DValue e[] = {kNaN};
  // The size decides before the value matters: a lone NaN gives infinity as well, where computing
  // with it would give NaN.
  EXPECT_BITS_EQ(vantor::DV_INF, vantor::pvar(e, one));
  EXPECT_BITS_EQ(vantor::DV_INF, vantor::pstd(e, one));
}

TEST(StatsPlain, IndexOrderInSinglePrecision) {
  // 1e8 + 1 rounds back to 1e8 in single precision; another order would give 1
  const DValue d[] = {1e8f, 1.0f, -1e8f};
  const UValue sz = 3;
  // Neighbouring floats near 1e8 are 8 apart, so the 1 is lost before -1e8 brings the sum back to
  // 0.
  EXPECT_BITS_EQ(0.0f, vantor::psum(d, sz));
  EXPECT_BITS_EQ(0.0f, vantor::pmean(d, sz));
  // The same three values with non-finite ones between them. Skipping must keep the index order,
  // so the sum is again 0.
  const DValue e[] = {1e8f, kNaN, 1.0f, kInf, -1e8f};
  const UValue esz = 5;
  UValue n = kSentinel;
  EXPECT_BITS_EQ(0.0f, vantor::psum_i(e, esz));
  EXPECT_BITS_EQ(0.0f, vantor::pmean_i(e, esz, n));
  EXPECT_EQ(3u, n);
}

TEST(StatsPlain, NonFiniteElementsPropagate) {
  const UValue sz = 3;
  const DValue withInf[] = {1.0f, kInf, 3.0f};
  EXPECT_BITS_EQ(kInf, vantor::psum(withInf, sz));
  EXPECT_BITS_EQ(kInf, vantor::pmean(withInf, sz));
  // Only being NaN is checked, since the sign and payload of a NaN that comes out of arithmetic
  // can differ between platforms.
  EXPECT_TRUE(std::isnan(vantor::pvar(withInf, sz)));  // inf - inf
  EXPECT_TRUE(std::isnan(vantor::pstd(withInf, sz)));
  const DValue withNaN[] = {1.0f, kNaN, 3.0f};
  EXPECT_TRUE(std::isnan(vantor::psum(withNaN, sz)));
  EXPECT_TRUE(std::isnan(vantor::pmean(withNaN, sz)));
  EXPECT_TRUE(std::isnan(vantor::pvar(withNaN, sz)));
  EXPECT_TRUE(std::isnan(vantor::pstd(withNaN, sz)));
}

TEST(StatsSkipping, OneNaNThree) {
  const DValue d[] = {1.0f, kNaN, 3.0f};
  const UValue sz = 3;
  UValue n = kSentinel;
  EXPECT_BITS_EQ(4.0f, vantor::psum_i(d, sz));
  EXPECT_BITS_EQ(2.0f, vantor::pmean_i(d, sz, n));
  EXPECT_EQ(2u, n);
  n = kSentinel;
  // The divisor is the finite count less one: (1 + 1) / (2 - 1) = 2. Using sz - 1 would give 1.
  EXPECT_BITS_EQ(2.0f, vantor::pvar_i(d, sz, n));
  EXPECT_EQ(2u, n);
  n = kSentinel;
  EXPECT_BITS_EQ(sqrtf(2.0f), vantor::pstd_i(d, sz, n));
  EXPECT_EQ(2u, n);
}

TEST(StatsSkipping, InfinitiesAreSkipped) {
  const UValue three = 3, one = 1;
  UValue n = kSentinel;
  const DValue a[] = {1.0f, kInf, 3.0f};
  EXPECT_BITS_EQ(2.0f, vantor::pmean_i(a, three, n));
  EXPECT_EQ(2u, n);
  n = kSentinel;
  const DValue b[] = {1.0f, -kInf, 3.0f};
  EXPECT_BITS_EQ(2.0f, vantor::pvar_i(b, three, n));
  EXPECT_EQ(2u, n);
  const DValue c[] = {kInf};
  // Nothing is left to add, so the sum is 0; NaN is the answer for size 0 only.
  EXPECT_BITS_EQ(0.0f, vantor::psum_i(c, one));
  const DValue e[] = {kNaN, 2.0f, 3.0f};
  // A NaN in front must not seed the sum the way d[0] does in psum, or the result would be NaN.
  EXPECT_BITS_EQ(5.0f, vantor::psum_i(e, three));
}

TEST(StatsSkipping, MatchesTheSameFloatSteps) {
  // values whose sums and squares round, mixed with non-finite ones
  const DValue d[] = {0.1f, kNaN, 0.2f, kInf, 0.7f, 1.3f, -kInf};
  const UValue sz = 7;
  UValue cnt = 0;
  DValue s = 0;
  for (DValue x : d)
    if (std::isfinite(x)) {
      cnt = cnt + 1;
      s = s + x;
    }
  // Divides by the 4 finite values, not by sz = 7. The deviations need the finished mean, hence
  // the second pass.
  const DValue m = s / static_cast<DValue>(cnt);
  DValue acc = 0;
  for (DValue x : d)
    if (std::isfinite(x)) acc = acc + (x - m) * (x - m);
  const DValue v = acc / static_cast<DValue>(cnt - 1);
  ASSERT_EQ(4u, cnt);

  UValue n = kSentinel;
  EXPECT_BITS_EQ(s, vantor::psum_i(d, sz));
  EXPECT_BITS_EQ(m, vantor::pmean_i(d, sz, n));
  EXPECT_EQ(4u, n);
  n = kSentinel;
  EXPECT_BITS_EQ(v, vantor::pvar_i(d, sz, n));
  EXPECT_EQ(4u, n);
  n = kSentinel;
  EXPECT_BITS_EQ(std::sqrt(v), vantor::pstd_i(d, sz, n));
  EXPECT_EQ(4u, n);

  // the plain forms over the finite values alone follow the same steps
  const DValue f[] = {0.1f, 0.2f, 0.7f, 1.3f};
  const UValue fsz = 4;
  // Starting from d[0] or from 0 makes no difference here, because 0 + 0.1f is exact, so both
  // forms give the same bits.
  EXPECT_BITS_EQ(v, vantor::pvar(f, fsz));
  EXPECT_BITS_EQ(std::sqrt(v), vantor::pstd(f, fsz));
}

TEST(StatsSkipping, StdOfOverflowingVarianceIsInf) {
  // the squared deviations overflow single precision: the variance is inf
  const DValue d[] = {-3e38f, 3e38f / 2, 3e38f};
  const UValue sz = 3;
  UValue n = kSentinel;
  EXPECT_TRUE(std::isinf(vantor::pvar_i(d, sz, n)));
  // n counts the elements used and says nothing about the result, so it is 3 although the variance
  // overflowed.
  EXPECT_EQ(3u, n);
  n = kSentinel;
  EXPECT_BITS_EQ(vantor::DV_INF, vantor::pstd_i(d, sz, n));
  EXPECT_EQ(3u, n);
}

// ---------------------------------------------------------------------------
// SortFinite

struct SortCase {
  const char* label;
  std::vector<DValue> in;
  UValue sz;  // may be less than in.size(): the rest must stay untouched
  // Describes the whole array after the call, including the part beyond sz, so it must be as long
  // as in.
  std::vector<DValue> out;
};

void PrintTo(const SortCase& c, std::ostream* os) { *os << c.label; }

class StatsSortFinite : public ::testing::TestWithParam<SortCase> {};

TEST_P(StatsSortFinite, Rearranges) {
  const SortCase& c = GetParam();
  ASSERT_EQ(c.in.size(), c.out.size());
  // SortFinite works in place and the parameter is const, so a copy is sorted.
  std::vector<DValue> d = c.in;
  vantor::SortFinite(d.data(), c.sz);
  for (size_t i = 0; i < d.size(); ++i) {
    // The NaN and infinity branches only add a clearer message; the comparison of bits below
    // decides.
    if (std::isnan(c.out[i])) {
      EXPECT_TRUE(std::isnan(d[i])) << "index " << i << ": " << d[i];
    } else if (std::isinf(c.out[i])) {
      EXPECT_TRUE(std::isinf(d[i])) << "index " << i << ": " << d[i];
    }
    // bit for bit, which also tells the NaN payloads and the infinities apart
    EXPECT_EQ(Bits(c.out[i]), Bits(d[i])) << "index " << i << ": expected " << c.out[i]
                                          << ", got " << d[i];
  }
}

// Its sign bit and payload differ from those of kNaN, so a swap of the two shows up in the result.
const DValue kNaN2 = FromBits(0xffc00001u);  // a second NaN, distinguishable by its bits

// Finite values come first in ascending order, and the others follow in their original order. In
// NonFiniteOrderKept, 5, -2, 1, 0.5 become -2, 0.5, 1, 5, while -inf stays behind the first NaN
// instead of sorting as the smallest number. In OnlyThePrefix, sz 3 turns inf, 2, 1 into 1, 2, inf
// and leaves NaN and -5 alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatsSortFinite,
    ::testing::Values(
        SortCase{"Mixed", {3, kNaN, 1, kInf, 2}, 5, {1, 2, 3, kNaN, kInf}},
        SortCase{"TwoNaNsUnchanged", {kNaN2, kNaN}, 2, {kNaN2, kNaN}},
        SortCase{"Size0Untouched", {3, kNaN, 1}, 0, {3, kNaN, 1}},
        SortCase{"OnlyFinite", {4, -1, 3.5f, 0.5f, -7, 2}, 6, {-7, -1, 0.5f, 2, 3.5f, 4}},
        SortCase{"NonFiniteOrderKept",
                 {kInf, 5, kNaN, -2, -kInf, 1, kNaN2, 0.5f},
                 8,
                 {-2, 0.5f, 1, 5, kInf, kNaN, -kInf, kNaN2}},
        SortCase{"OnlyNonFinite", {-kInf, kNaN, kInf, kNaN2}, 4, {-kInf, kNaN, kInf, kNaN2}},
        SortCase{"SingleNaN", {kNaN}, 1, {kNaN}},
        SortCase{"SingleFinite", {2}, 1, {2}},
        SortCase{"NonFiniteFirst", {kNaN, 2, 1}, 3, {1, 2, kNaN}},
        SortCase{"OnlyThePrefix", {kInf, 2, 1, kNaN, -5}, 3, {1, 2, kInf, kNaN, -5}}),
    [](const ::testing::TestParamInfo<SortCase>& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// Asserted preconditions: the diagnostic names the source file, the function
// and the expression.

TEST(StatsDeathTest, NullArray) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // Not zero, so that the null pointer alone can trip an assertion.
  const UValue sz = 3;
  UValue n = 0;
  // The escaped bracket after the name tells psum from psum_i, whose message would otherwise match
  // as well.
  EXPECT_DEATH(vantor::psum(nullptr, sz), "vantor_libutil.*psum\\(.*0 != d");
  EXPECT_DEATH(vantor::pmean(nullptr, sz), "vantor_libutil.*pmean\\(.*0 != d");
  EXPECT_DEATH(vantor::pvar(nullptr, sz), "vantor_libutil.*pvar\\(.*0 != d");
  EXPECT_DEATH(vantor::pstd(nullptr, sz), "vantor_libutil.*pstd\\(.*0 != d");
  EXPECT_DEATH(vantor::psum_i(nullptr, sz), "vantor_libutil.*psum_i\\(.*0 != d");
  EXPECT_DEATH(vantor::pmean_i(nullptr, sz, n), "vantor_libutil.*pmean_i\\(.*0 != d");
  EXPECT_DEATH(vantor::pvar_i(nullptr, sz, n), "vantor_libutil.*pvar_i\\(.*0 != d");
  EXPECT_DEATH(vantor::pstd_i(nullptr, sz, n), "vantor_libutil.*pstd_i\\(.*0 != d");
}

TEST(StatsDeathTest, PlainFormsWithSizeZero) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  const DValue d[] = {1.0f};
  const UValue zero = 0;
  // The pointer is valid, so the size is what fails. The skipping forms accept size 0 and answer
  // with NaN or infinity.
  EXPECT_DEATH(vantor::psum(d, zero), "vantor_libutil.*psum\\(.*0 != sz");
  EXPECT_DEATH(vantor::pmean(d, zero), "vantor_libutil.*pmean\\(.*0 != sz");
  EXPECT_DEATH(vantor::pvar(d, zero), "vantor_libutil.*pvar\\(.*0 != sz");
  EXPECT_DEATH(vantor::pstd(d, zero), "vantor_libutil.*pstd\\(.*0 != sz");
}

}  // namespace
