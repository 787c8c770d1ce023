// The value-field conversion against strtod followed by rounding to float,
// bit for bit, on millions of generated fields: plain decimals of every
// length and exponent, the rounding midpoints of float and double, the range
// limits of both, and every other form strtod accepts or stops in.
// VANTOR_PARSE_SWEEP=N adds N million random fields to the sweeps.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/float_bits.h"
#include "vantor_const.h"
#include "vantor_parse.h"

using vantor::DValue;
using vantor::testing_support::Bits;

namespace {

uint64_t Extra() {
  const char* n = std::getenv("VANTOR_PARSE_SWEEP");
  return n != nullptr ? std::strtoull(n, nullptr, 10) * 1000000u : 0;
}

// The form of a field by strtod's end: nothing read is text; bytes other
// than C white space behind the number make it partial; a whole number is
// non-finite when its float is.
vantor::ValueForm FormByStrtod(const std::string& field) {
  char* stop;
  const double d = std::strtod(field.c_str(), &stop);
  const size_t read = static_cast<size_t>(stop - field.c_str());
  if (read == 0) return vantor::FORM_TEXT;
  if (field.find_first_not_of(" \t\n\v\f\r", read) != std::string::npos)
    return vantor::FORM_PARTIAL;
  return std::isfinite(vantor::NarrowToDValue(d)) ? vantor::FORM_NUMBER : vantor::FORM_NONFINITE;
}

// Checks one field: ParseValue on the bare field, and ParseField with the
// field followed by another field and with the field at the end of a line,
// all against strtod on the field's text up to its first NUL; the forms
// that ParseField and ValueFormLiteral give against strtod's end.
class Checker {
 public:
  void Check(const std::string& field) {
    ++checked_;
    const uint32_t want = Bits(vantor::ParseValueLiteral(field.c_str()));
    const vantor::ValueForm wantForm = FormByStrtod(field);
    bool formsRight = vantor::ValueFormLiteral(field.c_str(), field.size()) == wantForm;

    buffer_.assign(field.begin(), field.end());
    buffer_.push_back('#');  // the byte after the field, which ParseValue may borrow
    char* b = buffer_.data();
    char* e = b + field.size();
    const uint32_t got = Bits(vantor::ParseValue(b, e));
    const bool restored = buffer_.back() == '#' && std::memcmp(b, field.data(), field.size()) == 0;

    // a field has no tab inside; the next one follows a tab
    const bool hasTab = field.find('\t') != std::string::npos;
    uint32_t inLine = want, atEnd = want;
    bool endsRight = true;
    if (!hasTab) {
      // more of the line behind, so that the field may be read 25 bytes on
      static const std::string rest = "\t7\t8901234567890123456789.5e\t-1";
      buffer_.assign(field.begin(), field.end());
      buffer_.insert(buffer_.end(), rest.begin(), rest.end());
      DValue v;
      char* lineEnd = buffer_.data() + buffer_.size();
      vantor::ParsedField parsed = vantor::ParseField(buffer_.data(), lineEnd, v);
      endsRight = parsed.end == buffer_.data() + field.size();
      inLine = Bits(v);
      formsRight = formsRight && parsed.form == wantForm;
      buffer_.assign(field.begin(), field.end());
      buffer_.push_back('\0');  // the spare byte past a table's last line
      lineEnd = buffer_.data() + field.size();
      parsed = vantor::ParseField(buffer_.data(), lineEnd, v);
      endsRight = endsRight && parsed.end == lineEnd;
      atEnd = Bits(v);
      formsRight = formsRight && parsed.form == wantForm;
    }
    if (got != want || inLine != want || atEnd != want || !restored || !endsRight || !formsRight) {
      if (++failures_ <= 20)
        ADD_FAILURE() << "field \"" << Printable(field) << "\": strtod " << std::hex << want
                      << ", ParseValue " << got << ", ParseField " << inLine << " / " << atEnd
                      << (restored ? "" : ", buffer changed")
                      << (endsRight ? "" : ", wrong field end")
                      << (formsRight ? "" : ", wrong form");
    }
  }
  uint64_t checked() const { return checked_; }

 private:
  static std::string Printable(const std::string& s) {
    std::string out;
    for (unsigned char c : s.substr(0, 200)) {
      if (c >= 0x20 && c < 0x7f) {
        out += static_cast<char>(c);
      } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        out += hex;
      }
    }
    return s.size() > 200 ? out + "... (" + std::to_string(s.size()) + " bytes)" : out;
  }
  std::vector<char> buffer_;
  uint64_t checked_ = 0;
  int failures_ = 0;
};

std::string Format(const char* format, double d) {
  char text[128];
  std::snprintf(text, sizeof text, format, d);
  return text;
}

std::string Format(const char* format, int precision, double d) {
  char text[1200];
  std::snprintf(text, sizeof text, format, precision, d);
  return text;
}

// The decimal expansion of a finite double to `precision` digits after the
// first (exact with enough of them: 760 for any double, 120 for the midpoint
// of two floats), then cut to `digits` significant digits (truncated) and
// that plus one unit in its last place: the decimals closest to it from
// below and above at that length.
void NearDecimals(double d, int precision, int digits, std::vector<std::string>& out) {
  const std::string exact = Format("%.*e", precision, d);
  out.push_back(exact);
  const size_t e = exact.find('e');
  std::string mantissa = exact.substr(0, e);  // d.ddd...
  const std::string exponent = exact.substr(e);
  const size_t sign = mantissa[0] == '-' ? 1 : 0;
  std::string cut = mantissa.substr(0, sign + 1 + (digits > 1 ? digits : 0));
  if (cut.back() == '.') cut.pop_back();
  out.push_back(cut + exponent);
  // one more in the last digit, carries and all
  std::string up = cut;
  int i = static_cast<int>(up.size()) - 1;
  for (; i >= static_cast<int>(sign); --i) {
    if (up[i] == '.') continue;
    if (up[i] < '9') {
      ++up[i];
      break;
    }
    up[i] = '0';
  }
  if (i < static_cast<int>(sign)) up.insert(sign, "1");
  out.push_back(up + exponent);
}

// The same in fixed notation with `decimals` digits after the point, the
// form tables are written in: d truncated there, and one more in the last
// digit.
void NearFixed(double d, int decimals, std::vector<std::string>& out) {
  std::string cut = Format("%.*f", decimals + 30, d);
  cut.resize(cut.size() - 30);
  out.push_back(cut);
  std::string up = cut;
  int i = static_cast<int>(up.size()) - 1;
  for (; i >= 0 && up[i] != '-'; --i) {
    if (up[i] == '.') continue;
    if (up[i] < '9') {
      ++up[i];
      break;
    }
    up[i] = '0';
  }
  if (i < 0 || up[i] == '-') up.insert(static_cast<size_t>(i + 1), "1");
  out.push_back(up);
}

TEST(ParseValue, PlainDecimalForm) {
  struct Case {
    const char* text;
    bool plain;
  } cases[] = {
      {"0", true},      {"-0", true},       {"12.5", true},    {".5", true},
      {"5.", true},     {"-.5", true},      {"1e5", true},     {"1E+5", true},
      {"1.5e-07", true}, {"007", true},     {"", false},       {"-", false},
      {".", false},     {"-.", false},      {"+1", false},     {" 1", false},
      {"1 ", false},    {"1e", false},      {"1e+", false},    {"e5", false},
      {"1.2.3", false}, {"--1", false},     {"0x10", false},   {"inf", false},
      {"nan", false},   {"1\r", false},     {"1,5", false},    {"1e5.0", false},
      {"1e5e5", false}, {"-1e-", false},    {"..1", false},    {"1d", false},
  };
  for (const Case& c : cases) {
    const char* b = c.text;
    EXPECT_EQ(c.plain, vantor::IsPlainDecimal(b, b + std::strlen(b))) << "\"" << c.text << "\"";
  }
  const char nul[] = {'1', '\0', '2'};
  EXPECT_FALSE(vantor::IsPlainDecimal(nul, nul + 3));
}

// What a field is, as the reader reports it: a number (blanks around it
// allowed), a number with more behind it, text, or a whole number whose
// float is an infinity or a NaN; only the first is read as a value.
TEST(ParseValue, FieldForms) {
  using vantor::FORM_NONFINITE;
  using vantor::FORM_NUMBER;
  using vantor::FORM_PARTIAL;
  using vantor::FORM_TEXT;
  struct Case {
    vantor::ValueForm form;
    std::vector<std::string> fields;
  } cases[] = {
      {FORM_NUMBER,
       {"1.5", " 2.5", "1.5 ", "1\r", "7 \v\f", "-0", "0x10", "5.", "3.4028235e38", "1e-400",
        std::string(30, '7')}},
      {FORM_NONFINITE,
       {"inf", "-Infinity", " inf ", "-nan", "+nan(12)", "1e400", "-1e999", "1e39",
        "3.4028235677973366e38", "1e50", std::string(300, '7')}},
      {FORM_TEXT, {"abc", "-", "?", ".", " ", "  \r", "", "e5", std::string(1, '\0') + "1.5"}},
      {FORM_PARTIAL,
       {"1.5x", "1,5", "1e", "1e+", "0x", "infinit", "1 2", "12.5%", std::string("3\0009", 3),
        std::string("3\0", 2)}},
  };
  for (const Case& c : cases) {
    for (const std::string& field : c.fields) {
      SCOPED_TRACE(::testing::Message() << "field \"" << field << "\"");
      EXPECT_EQ(c.form, vantor::ValueFormLiteral(field.c_str(), field.size()));
      std::vector<char> line(field.begin(), field.end());
      line.push_back('\0');
      DValue v;
      EXPECT_EQ(c.form, vantor::ParseField(line.data(), line.data() + field.size(), v).form);
    }
  }
}

// Hand-picked fields: the edges of both formats and the forms strtod alone reads.
TEST(ParseValue, EdgeFields) {
  std::vector<std::string> fields = {
      "", "-", "+", ".", "-.", "+.", "e", "1e", "1e+", "1e-", "-1e", "e5", "E5", ".e1", "1.2.3",
      "1..2", "--1", "+-1", "-+1", "+1", "+.5", " 1", "  -2.5", "\t3", "\n4", "\v5", "\f6", "\r7",
      "1\r", "1.5\r", "1 ", "1x", "1,5", "1_000", "1e5x", "1e+5 ", "0x10", "0X1p3", "0x1.8p-3",
      "-0x0.0000000000001p-1022", "0x", "0xg", "0x1p", "inf", "INF", "-inf", "+inf", "Infinity",
      "-infinity", "infinit", "infx", "iNf", "nan", "NaN", "-nan", "+nan", "nan(123)",
      "nan(0x7)", "nan(", "-nan()", "NAN(abc)", "i", "x", "#", "0", "-0", "00", "-00.000",
      "0e0", "0e99999999999", "-0e-99999999999", "0.0e400", "1e0", "1e22", "1e23", "1e-22",
      "1e-23", "9007199254740992", "9007199254740993", "9007199254740993e-5",
      "18446744073709551615", "18446744073709551616", "9999999999999999999",
      "99999999999999999999", "1234567890123456789", "12345678901234567890", "0.1", "0.2",
      "0.3", "3.14159265358979323846", "1e38", "3.4028234663852886e38",
      "3.40282346638528859811704183484516925440e+38", "3.4028235e38", "3.4028235677973366e38",
      "3.40282356779733661637539395458142568448e38", "3.4028235677973365e38",
      "3.4028235677973367e38", "-3.4028235677973366e38", "3.5e38", "1e39", "1.17549435e-38",
      "1.1754943508222875e-38", "1.1754942e-38", "1.401298464324817e-45", "1.4e-45", "1e-45",
      "7.006492321624085e-46", "7.0064923216240854e-46", "7.0064923216240862e-46", "2e-45",
      "2.1019476964872256e-45", "1e-46", "1.7976931348623157e308", "1.7976931348623158e308",
      "1.7976931348623159e308", "1.797693134862315807e308", "1.8e308", "1e308", "1e309",
      "-1e309", "2.2250738585072014e-308", "2.2250738585072011e-308", "4.9406564584124654e-324",
      "2.4703282292062327e-324", "2.4703282292062328e-324", "1e-324", "1e-400", "1e400",
      "1e-99999999999999999999", "1e99999999999999999999", "1e2147483648", "1e-2147483649",
      "-1e-99999", "0.000000000000000000000000000000000000000000001",
      "1000000000000000000000000000000000000000e-40", "1.5\x80", "\xff", "1e\xe9", "١",
  };
  fields.push_back(std::string("1\0002", 3));
  fields.push_back(std::string("\0001.5", 4));
  fields.push_back(std::string("1e5\000", 4));
  Checker c;
  for (const std::string& f : fields) c.Check(f);
  // the edge texts with the signs in front and exponent forms behind
  for (const std::string& f : fields) {
    c.Check("-" + f);
    c.Check(f + "e-3");
    c.Check(f + "E+3");
  }
}

// Digit strings of every shape: integer and fraction lengths 0 to 30,
// leading and trailing zeros, with and without sign and exponent.
TEST(ParseValue, GeneratedDecimals) {
  std::mt19937_64 rng(20261220);
  Checker c;
  auto digits = [&](int n, bool leadingZeros) {
    std::string s;
    for (int i = 0; i < n; ++i) {
      const unsigned r = rng() % 100;
      s += static_cast<char>('0' + (leadingZeros && r < 30 ? 0 : r < 10 ? 9 : r % 10));
    }
    return s;
  };
  for (int intDigits = 0; intDigits <= 30; ++intDigits) {
    for (int fracDigits = -1; fracDigits <= 30; ++fracDigits) {
      for (int trial = 0; trial < 300; ++trial) {
        std::string f;
        if (rng() % 3 == 0) f += '-';
        f += digits(intDigits, rng() % 4 == 0);
        if (fracDigits >= 0) f += '.' + digits(fracDigits, rng() % 4 == 0);
        switch (rng() % 4) {
          case 0:
            break;
          case 1:
            f += (rng() % 2 ? 'e' : 'E') + std::to_string(static_cast<int>(rng() % 61) - 30);
            break;
          case 2:
            f += "e+" + std::to_string(rng() % 400);
            break;
          case 3:
            f += "e-" + std::to_string(rng() % 400);
            break;
        }
        c.Check(f);
      }
    }
  }
  EXPECT_GT(c.checked(), 250000u);
}

// Every float's neighbourhood: the texts printf writes for random floats and
// doubles, and the decimals around the midpoint of each float and its
// successor, where rounding through double decides.
TEST(ParseValue, FloatNeighbourhoodsAndMidpoints) {
  std::mt19937_64 rng(7);
  Checker c;
  const char* formats[] = {"%.9g", "%.6g", "%.17g", "%g", "%.3f", "%.12e", "%.1e", "%a"};
  const uint64_t n = 60000 + Extra() / 16;
  std::vector<std::string> near;
  for (uint64_t i = 0; i < n; ++i) {
    // any finite float, also subnormal; and values of the usual table range
    uint32_t bits = static_cast<uint32_t>(rng());
    if (i % 2 == 0) bits = (bits & 0x807fffffu) | ((0x70u + static_cast<uint32_t>(rng() % 24)) << 23);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    if (!std::isfinite(f)) continue;
    for (const char* format : formats) c.Check(Format(format, static_cast<double>(f)));
    if (i % 8 == 0) {
      // the midpoint is exact in a double, so strtod's result is the midpoint
      // itself, and decimals a hair off it fall on either side of it
      const float next = std::nextafter(f, std::numeric_limits<float>::infinity());
      if (!std::isfinite(next)) continue;
      const double mid = (static_cast<double>(f) + static_cast<double>(next)) / 2;
      near.clear();
      for (int digits : {9, 16, 17, 18, 19, 20, 25, 40}) NearDecimals(mid, 120, digits, near);
      if (std::fabs(mid) < 1e7)
        for (int decimals = 0; decimals <= 17; ++decimals) NearFixed(mid, decimals, near);
      for (const std::string& s : near) c.Check(s);
    }
  }
  EXPECT_GT(c.checked(), 700000u);
}

// Fractions of 9 to 15 digits just below 1, where the digits as an integer
// pass 2^53 and so are no exact double: the decimals nearest to the float
// midpoints there, and their neighbours.
TEST(ParseValue, LongFractionsNearMidpoints) {
  std::mt19937_64 rng(53);
  Checker c;
  std::vector<std::string> near;
  const uint32_t from = Bits(0.9007199f), to = Bits(1.0f);
  for (int i = 0; i < 20000; ++i) {
    const uint32_t bits = from + static_cast<uint32_t>(rng() % (to - from));
    float f;
    std::memcpy(&f, &bits, sizeof f);
    const double mid = (static_cast<double>(f) + static_cast<double>(std::nextafter(f, 2.0f))) / 2;
    near.clear();
    for (int decimals = 9; decimals <= 16; ++decimals) {
      NearFixed(mid, decimals, near);
      NearFixed(-mid, decimals, near);
    }
    for (const std::string& s : near) c.Check(s);
  }
  EXPECT_GT(c.checked(), 300000u);
}

// The limits: around FLT_MAX, its rounding midpoint to infinity, FLT_MIN, the
// float subnormals, DBL_MAX, DBL_MIN and the double subnormals, at many
// lengths, and decimals of hundreds and thousands of digits.
TEST(ParseValue, RangeLimitsAndLongDigits) {
  Checker c;
  const double limits[] = {
      0x1.fffffep127,   0x1.ffffffp127, 0x1.fffffdp127, 0x1p-126, 0x1.fffffep-127,
      0x1p-149,         0x1p-150,       0x1.8p-149,     0x1.8p-150, 0x1p-151,
      0x1.fffffffffffffp1023, 0x1p-1022, 0x0.fffffffffffffp-1022, 0x0.0000000000001p-1022,
      1e38, 1e-38, 1e-45, 1e308, 1e-308, 1e-323, 1e22, 1e23, 9007199254740993.0};
  std::vector<std::string> near;
  for (double d : limits) {
    double x = d;
    for (int step = 0; step < 24 && std::isfinite(x); ++step) {
      near.clear();
      for (int digits = 1; digits <= 45; ++digits) NearDecimals(x, 760, digits, near);
      NearDecimals(x, 760, 120, near);
      for (const std::string& s : near) {
        c.Check(s);
        c.Check("-" + s);
      }
      x = std::nextafter(x, step < 12 ? 0.0 : std::numeric_limits<double>::infinity());
      if (step == 11) x = std::nextafter(d, std::numeric_limits<double>::infinity());
    }
  }
  // long digit strings, like the 10,000-digit fields a table may hold
  std::mt19937_64 rng(11);
  for (int length : {100, 250, 400, 767, 768, 800, 1000, 5000, 10000}) {
    for (int trial = 0; trial < 8; ++trial) {
      std::string digits;
      for (int i = 0; i < length; ++i) digits += static_cast<char>('0' + rng() % 10);
      c.Check(digits);
      c.Check("0." + digits);
      c.Check("-" + digits + "e-" + std::to_string(length + 20));
      c.Check(std::string(length, '9'));
      c.Check("1" + std::string(length, '0'));
      c.Check("0." + std::string(length, '0') + "1e" + std::to_string(length));
      c.Check("1." + std::string(length, '0') + "1");
      c.Check(digits.substr(0, 1) + "." + digits.substr(1) + "e37");
    }
  }
  EXPECT_GT(c.checked(), 100000u);
}

// Random bytes from the characters that matter to a number (and some that
// do not), so that every odd mix of signs, points, exponents, hex, words,
// blanks, CR and NUL meets both conversions.
TEST(ParseValue, RandomTexts) {
  std::mt19937_64 rng(99);
  const char alphabet[] = "0123456789000111999..--++eeEExXpPaAfFiInNtTyY  \r\n\v\f,_#";
  const size_t letters = sizeof alphabet - 1;
  Checker c;
  const uint64_t n = 1500000 + Extra();
  std::string f;
  for (uint64_t i = 0; i < n; ++i) {
    const size_t length = rng() % 14;
    f.clear();
    for (size_t k = 0; k < length; ++k) {
      const uint64_t r = rng();
      f += r % 64 == 0 ? '\0' : r % 64 == 1 ? static_cast<char>(0x80 + r % 128)
                                            : alphabet[(r >> 8) % letters];
    }
    c.Check(f);
  }
  EXPECT_EQ(n, c.checked());
}

}  // namespace
