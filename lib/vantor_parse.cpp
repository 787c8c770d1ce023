#include "vantor_parse.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace vantor {

namespace {

inline bool IsDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// 10^0 .. 10^22, every one exact in a double
const double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

const uint64_t kIntPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// ---------------------------------------------------------------- eight bytes at a time
// A word holds 8 characters, the first in its lowest byte (little-endian).
// After t = word ^ "00000000" a digit byte holds its value 0..9.

const uint64_t kZeros = 0x3030303030303030ull;

inline uint64_t Load8(const char* p) {
  uint64_t t;
  std::memcpy(&t, p, 8);
  return t;
}

// The top bit of every byte of t that is no digit: t + 0x76 sets it for
// 10..0x7f, t itself has it from 0x80 on. A carry only runs into later bytes
// and only out of a byte already flagged, so the lowest flag is exact.
inline uint64_t NonDigits(uint64_t t) {
  return (t | (t + 0x7676767676767676ull)) & 0x8080808080808080ull;
}

// The number of eight digit values, byte 0 the most significant.
inline uint64_t Eight(uint64_t t) {
  t = t * 10 + (t >> 8);  // pairs
  return (((t & 0x000000FF000000FFull) * 0x000F424000000064ull) +
          (((t >> 16) & 0x000000FF000000FFull) * 0x0000271000000001ull)) >> 32;
}

// The first n bytes of a word (n <= 8).
inline uint64_t Keep(int n) { return n == 0 ? 0 : ~uint64_t(0) >> (64 - 8 * n); }

// The digits from p on into m (m * 10 + digit for each; wrapping beyond 19
// digits, which the caller refuses); the result is the first non-digit.
inline const char* Digits(const char* p, const char* e, uint64_t& m) {
  while (e - p >= 8) {
    const uint64_t t = Load8(p) ^ kZeros;
    const uint64_t flags = NonDigits(t);
    const int n = flags == 0 ? 8 : __builtin_ctzll(flags) >> 3;
    if (n > 0) m = m * kIntPow10[n] + Eight(t << (8 * (8 - n)));  // zeros in front
    p += n;
    if (n < 8) return p;
  }
  for (; p < e && IsDigit(*p); ++p) m = m * 10 + static_cast<unsigned>(*p - '0');
  return p;
}

// ---------------------------------------------------------------- exact short forms

// The usual field, [-]D{1,7} or [-]D{1,7}.D{0,8} or [-]0{1,7}.D{9,15},
// ended by a tab. Its digits make m * 10^-k, k = 0, 8 or 16, the fraction
// read as 8 or 16 digits with zeros behind, which keeps the value. m is an
// exact double: below 10^15 < 2^53, or for k = 16 below 10^16 < 2^54 and
// ending in a zero, so even. 10^k is exact as well, and one IEEE division
// rounds their exact quotient correctly, which is the value strtod gives;
// below 10^7 in magnitude it rounds to float by a plain cast. Reads the 25
// bytes from b on; false for any other field.
inline bool UsualField(const char* b, DValue& v, const char*& end) {
  const bool negative = *b == '-';
  const char* p = b + negative;
  const uint64_t t = Load8(p) ^ kZeros;
  const uint64_t flags = NonDigits(t);
  if (flags == 0 || (flags & 0x80) != 0) return false;  // 1 to 7 integer digits
  const int digits = __builtin_ctzll(flags) >> 3;
  const uint64_t whole = Eight(t << (8 * (8 - digits)));
  const char* q = p + digits;
  uint64_t m = whole;
  int k = 0;
  if (*q == '.') {
    const uint64_t f0 = Load8(q + 1) ^ kZeros;
    const uint64_t f1 = Load8(q + 9) ^ kZeros;
    const uint64_t n0 = NonDigits(f0), n1 = NonDigits(f1);
    const int fraction = n0 != 0 ? __builtin_ctzll(n0) >> 3
                         : n1 != 0 ? 8 + (__builtin_ctzll(n1) >> 3)
                                   : 16;
    q += 1 + fraction;
    if (fraction <= 8) {
      m = whole * 100000000u + Eight(f0 & Keep(fraction));  // below 10^15
      k = 8;
    } else {
      if (fraction == 16 || whole != 0) return false;
      m = Eight(f0) * 100000000u + Eight(f1 & Keep(fraction - 8));
      k = 16;
    }
  }
  if (*q != '\t') return false;
  // q = m / 10^k. x = RN(m * RN(10^-k)) is q(1 + e) with |e| <= 2^-52 + 2^-106,
  // so x and the double strtod gives, RN(q), lie less than 3 units of x's
  // last place apart. Rounded to float they agree unless a float rounding
  // midpoint lies between them: a double whose low 29 mantissa bits are
  // 1 << 28 (floats keep 24 of the 53 bits). Within 16 units of one, the
  // division gives RN(q) itself.
  static const double kInverse[] = {1, 1e-8, 1e-16};
  double x = static_cast<double>(m) * kInverse[k >> 3];
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  if ((bits & 0x1fffffffu) - ((1u << 28) - 16) <= 32) x = static_cast<double>(m) / kPow10[k];
  v = static_cast<DValue>(negative ? -x : x);
  end = q;
  return true;
}

// Scans a plain decimal from p on, up to e or the first byte that cannot
// continue one, and returns that position. `d` is set, and `ok` true, when
// [p, result) is a plain decimal of at most 19 significant digits whose value
// is m * 10^k with m <= 2^53 and |k| <= 22: then m and 10^|k| are exact
// doubles, and one IEEE multiplication or division rounds their exact
// product or quotient correctly, which is the value strtod gives. Its
// magnitude is at most 2^53 * 10^22 < FLT_MAX, so a plain cast rounds it to
// float as NarrowToDValue would.
const char* ScanShortDecimal(const char* p, const char* e, double& d, bool& ok) {
  ok = false;
  const bool negative = p < e && *p == '-';
  p += negative;
  const char* const digitsBegin = p;
  while (p < e && *p == '0') ++p;  // leading zeros are no significant digits
  uint64_t m = 0;
  const char* s = p;
  p = Digits(p, e, m);
  int64_t significant = p - s;
  int64_t k = 0;
  bool digits = p > digitsBegin;
  if (p < e && *p == '.') {
    ++p;
    if (significant == 0) {
      s = p;
      while (p < e && *p == '0') ++p;
      k -= p - s;
      digits = digits || p > s;
    }
    s = p;
    p = Digits(p, e, m);
    significant += p - s;
    k -= p - s;
    digits = digits || p > s;
  }
  if (!digits) return p;
  if (p < e && (*p == 'e' || *p == 'E')) {
    ++p;
    const bool minus = p < e && *p == '-';
    p += p < e && (*p == '-' || *p == '+');
    if (p == e || !IsDigit(*p)) return p;
    int64_t x = 0;  // held below 10^6: beyond 22 either way
    for (; p < e && IsDigit(*p); ++p)
      if (x < 100000) x = x * 10 + (*p - '0');
    k += minus ? -x : x;
  }
  if (significant > 19) return p;
  if (m == 0) {
    d = negative ? -0.0 : 0.0;
    ok = true;
    return p;
  }
  if (m > (uint64_t(1) << 53) || k < -22 || k > 22) return p;
  const double v = k < 0 ? static_cast<double>(m) / kPow10[-k] : static_cast<double>(m) * kPow10[k];
  d = negative ? -v : v;
  ok = true;
  return p;
}

// strtod's white space, which may stand behind a number
inline bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The form of field [b, e) whose number strtod ended at `stop`.
ValueForm FormOf(const char* b, const char* stop, const char* e) {
  if (stop == b) return FORM_TEXT;
  for (const char* p = stop; p < e; ++p)
    if (!IsSpace(*p)) return FORM_PARTIAL;
  return FORM_NUMBER;
}

// Every form of field [b, e) that the short scan leaves: from_chars on a
// plain decimal, strtod on anything else and on a range error of from_chars
// (whose value is then unspecified).
DValue ConvertField(char* b, char* e, ValueForm& form) {
  if (IsPlainDecimal(b, e)) {
    double d;
    const std::from_chars_result r = std::from_chars(b, e, d, std::chars_format::general);
    if (r.ec == std::errc() && r.ptr == e) {
      const DValue v = NarrowToDValue(d);
      form = std::isfinite(v) ? FORM_NUMBER : FORM_NONFINITE;  // beyond the float range
      return v;
    }
  }
  const char saved = *e;
  *e = '\0';
  char* stop;
  // strtod then rounding to float, as ParseValueLiteral
  const DValue v = NarrowToDValue(std::strtod(b, &stop));
  *e = saved;
  form = FormOf(b, stop, e);
  if (form == FORM_NUMBER && !std::isfinite(v)) form = FORM_NONFINITE;
  return v;
}

// ParseField for every field that is not the usual one, or that stands
// within 25 bytes of the end of its line.
__attribute__((noinline)) ParsedField OtherField(char* b, char* e, DValue& v) {
  double d = 0;
  bool ok;
  // the scan stops at the field's tab at the latest
  char* end = const_cast<char*>(ScanShortDecimal(b, e, d, ok));
  const char* stop = end;
  if (end < e && *end != '\t') {
    end = static_cast<char*>(std::memchr(end, '\t', static_cast<size_t>(e - end)));
    if (end == nullptr) end = e;
  }
  ValueForm form = FORM_NUMBER;
  v = ok && stop == end ? static_cast<DValue>(d) : ConvertField(b, end, form);
  return {end, form};
}

}  // namespace

DValue ParseValueLiteral(const char* text) {
  // strtod then rounding to float; strtof differs on rare inputs
  return NarrowToDValue(std::strtod(text, nullptr));
}

bool IsPlainDecimal(const char* b, const char* e) {
  const char* p = b;
  if (p < e && *p == '-') ++p;
  bool digits = false, dot = false;
  for (; p < e; ++p) {
    if (IsDigit(*p)) {
      digits = true;
    } else if (*p == '.' && !dot) {
      dot = true;
    } else {
      break;
    }
  }
  if (!digits) return false;
  if (p < e && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < e && (*p == '+' || *p == '-')) ++p;
    if (p == e || !IsDigit(*p)) return false;
    while (p < e && IsDigit(*p)) ++p;
  }
  return p == e;
}

ValueForm ValueFormLiteral(const char* text, size_t length) {
  char* stop;
  const DValue v = NarrowToDValue(std::strtod(text, &stop));
  const ValueForm form = FormOf(text, stop, text + length);
  return form == FORM_NUMBER && !std::isfinite(v) ? FORM_NONFINITE : form;
}

DValue ParseValue(char* b, char* e) {
  double d = 0;
  bool ok;
  if (ScanShortDecimal(b, e, d, ok) == e && ok) return static_cast<DValue>(d);
  ValueForm form;
  return ConvertField(b, e, form);
}

ParsedField ParseField(char* b, char* e, DValue& v) {
  const char* end;
  if (e - b >= 25 && UsualField(b, v, end)) return {const_cast<char*>(end), FORM_NUMBER};
  return OtherField(b, e, v);
}

}  // namespace vantor
