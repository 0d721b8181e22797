// The span number readers against the C library's sscanf: the same verdict
// and the same bits on every input, without reading past the span.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "reader/numbers.h"
#include "tests/support/bits.h"
#include "tests/support/host_libc.h"

namespace {

using quorl::read_number;
using quorl::scan_double;
using quorl::scan_int;
using quorl::scan_uint;
using quorl::span;

using quorl_test::bits;

// The text is copied into a heap block of exactly its size, so that a read
// past the span is caught by the sanitizers.
struct exact_block {
  // Copies just the characters of the string, embedded zero bytes included, and leaves out the
  // terminating zero. A reader that relies on finding that zero therefore runs off the block.
  explicit exact_block(const std::string& s) : bytes(s.begin(), s.end()) {}
  // The span borrows the vector's storage, so it is valid only while the block lives. For an empty
  // text both ends are equal and may be null.
  span whole() const { return span{bytes.data(), bytes.data() + bytes.size()}; }
  std::vector<char> bytes;
};

// Runs sscanf and scan_double on one text and compares verdict, value and the untouched output
// after a failure. The text must hold no zero byte: c_str() makes sscanf stop there, while the
// span goes on to the full size.
void expect_double_like_sscanf(const std::string& text) {
  double expected = 0.0;
  // sscanf gives 0 when the text does not match and EOF when it ends before a conversion, as ""
  // does; comparing with 1 folds both into a plain failure.
  bool expected_ok = std::sscanf(text.c_str(), "%lf", &expected) == 1;
  exact_block block(text);
  // A marker value: if the reader fails and this is still in place, nothing was written.
  double got = 12345.0;
  bool ok = scan_double(block.whole(), &got);
  // A fatal assertion returns from this helper alone, so the caller's loop still goes on to the
  // next text.
  ASSERT_EQ(ok, expected_ok) << "input [" << text << "]";
  if (ok) {
    // Bit patterns are compared because == would accept 0 for "-0" and would reject a NaN that
    // matches the expected one.
    EXPECT_EQ(bits(got), bits(expected)) << "input [" << text << "]";
  } else {
    EXPECT_EQ(got, 12345.0) << "failure must not write: [" << text << "]";
  }
}

// Runs one text through both integer readers. What sscanf stores for a number out of range is left
// open by the C standard, so the expected values are taken from the library at run time instead of
// from a table.
void expect_int_like_sscanf(const std::string& text) {
  int expected_d = 0;
  unsigned expected_u = 0;
  bool ok_d = std::sscanf(text.c_str(), "%d", &expected_d) == 1;
  bool ok_u = std::sscanf(text.c_str(), "%u", &expected_u) == 1;
  exact_block block(text);
  int32_t got_d = 0;
  uint32_t got_u = 0;
  // The verdicts are compared first, since the values mean something only where the conversion
  // succeeded.
  ASSERT_EQ(scan_int(block.whole(), &got_d), ok_d) << "%d [" << text << "]";
  ASSERT_EQ(scan_uint(block.whole(), &got_u), ok_u) << "%u [" << text << "]";
  if (ok_d) {
    EXPECT_EQ(got_d, expected_d) << "%d [" << text << "]";
  }
  if (ok_u) {
    EXPECT_EQ(got_u, expected_u) << "%u [" << text << "]";
  }
}

// clang-format off
const char* const kTrickyDoubles[] = {
    // plain forms of the fast path
    "0", "-0", "+0", "256", "-256", "1.5", "-1.5", "1.", ".5", "-.5", "+.5",
    "0.1", "0.2", "0.3", "123.456", "100,500", "1.2.3", "1,5", "007",
    "0.000", "-0.0", "3.14159265358979323", "1234567890123456789",
    "9007199254740992", "9007199254740993", "9007199254740993.0",
    "0.0000000000000000000001", "0.00000000000000000000001",
    "0.1234567890123456789", "0.12345678901234567890",
    // leading blanks: every isspace byte is skipped
    " 5", "\t5", "\n5", "\v5", "\f5", "\r5", " \t\v\f\r\n-7.25",
    // signs
    "-", "+", "--1", "+-1", "-+1", "- 1", "-x", "",
    // exponents and their incomplete forms
    "1e5", "1E5", "1e+5", "1e-5", "1e", "1e+", "1e-", "1ex", "1.e5", ".e5",
    "e5", "1.5e308", "1e309", "-1e309", "1e-320", "1e-400", "4.9e-324",
    "2.4703282292062327e-324", "2.4703282292062328e-324",
    "2.2250738585072011e-308", "1e23", "8.988465674311579e307",
    // hexadecimal
    "0x", "0X", "0x1", "0x1p3", "0x1P-2", "0x.8", "0xg", "-0x10", "00x1",
    "0x1p", "0x1.8p1",
    // infinities and NaN
    "inf", "-inf", "INF", "infinity", "Infinity", "infinit", "infx", "in",
    "i", "nan", "-nan", "NaN", "nan(123)", "nan(abc_1)", "nan(", "nan()",
    "nanx",
    // trailing garbage and a point that does not continue the number
    "5x", "5 ", "5|3", "5:3", "12.5abc", "1.5.", "5_", "5(",
    // halfway points between neighbouring doubles
    "9007199254740993", "9007199254740995",
    "1.00000000000000011102230246251565",
    "1.0000000000000001110223024625156540423631668090820312500001",
    "1.0000000000000001110223024625156540423631668090820312499999",
    "0.500000000000000027755575615628913510590791702270507812",
    "1.00000005960464477539062586736", "16777217", "16777216.5",
    "33554431.999999999", "3.4028235677973366e38",
};
// clang-format on

TEST(ScanDouble, MatchesSscanfOnTrickyInputs) {
  QUORL_SKIP_UNLESS_GLIBC();
  for (const char* text : kTrickyDoubles) expect_double_like_sscanf(text);
}

TEST(ScanDouble, MatchesSscanfOnLongDigitStrings) {
  // 800 ones overflow to infinity by themselves, but with "e-790" they come back to about 1.1e9. A
  // reader that gives up on the digits before it has seen the exponent gets that case wrong.
  std::string ones(800, '1');
  std::string zeros(500, '0');
  for (const std::string& text :
       {ones, "-" + ones, zeros + "1.5", "0." + zeros + "1", ones + "e-790",
        "0." + ones, ones + "." + ones, std::string(300, ' ') + "2.5",
        "1." + std::string(30, '0'), "1" + std::string(400, '0') + ".5"}) {
    expect_double_like_sscanf(text);
  }
}

// Bytes after the end of the span must not change the reading.
TEST(ScanDouble, StaysInsideItsSpan) {
  struct row {
    const char* text;
    // The length is given apart from the text because some rows hold a zero byte or stop in the
    // middle of the literal.
    size_t length;
    bool ok;
    double value;
  };
  // "12345" with length 2 must read as 12. The rows with a zero byte split the literal after "\0",
  // because "\05" in one piece would be a single octal escape.
  const row rows[] = {
      {"12345", 2, true, 12.0},
      {"1.5e3", 3, true, 1.5},
      {"0x10", 1, true, 0.0},
      {"  7", 2, false, 0.0},
      {"-5", 1, false, 0.0},
      {"infinity", 3, true, INFINITY},
      {"1\0"
       "5",
       3, true, 1.0},
      {"\0"
       "5",
       2, false, 0.0},
  };
  for (const row& r : rows) {
    // Cuts the text to the row's length before the copy, so the bytes after it are not in the
    // block at all.
    exact_block block(std::string(r.text, r.length));
    double v = 0.0;
    EXPECT_EQ(scan_double(block.whole(), &v), r.ok) << r.text;
    if (r.ok) {
      EXPECT_EQ(v, r.value) << r.text;
    }
  }
  // A long number in the middle of a longer buffer: the slow path copies
  // only the span.
  std::string digits(200, '3');
  // Here the following bytes do exist and would continue the number: 200 threes are about 3.3e199,
  // but reading on through "9999e5" would give about 3.3e208.
  std::string text = digits + "9999e5";
  double v = 0.0;
  ASSERT_TRUE(scan_double(span{text.data(), text.data() + 200}, &v));
  double expected;
  std::sscanf(digits.c_str(), "%lf", &expected);
  EXPECT_EQ(bits(v), bits(expected));
}

TEST(ScanDouble, MatchesSscanfOnGeneratedInputs) {
  QUORL_SKIP_UNLESS_GLIBC();
  std::mt19937_64 rng(20240613);
  auto pick = [&](int n) { return static_cast<int>(rng() % n); };
  // Structured decimals around the limits of the fast path.
  for (int i = 0; i < 200000; ++i) {
    std::string s;
    if (pick(4) == 0) s += " \t\v\f\r\n"[pick(6)];
    if (pick(3) == 0) s += pick(2) ? '-' : '+';
    int int_digits = pick(22);
    for (int k = 0; k < int_digits; ++k) s += static_cast<char>('0' + pick(10));
    if (pick(2)) {
      s += '.';
      int frac_digits = pick(26);
      for (int k = 0; k < frac_digits; ++k) {
        s += static_cast<char>('0' + pick(10));
      }
    }
    if (pick(8) == 0) {
      s += pick(2) ? 'e' : 'E';
      if (pick(2)) s += pick(2) ? '-' : '+';
      int exp_digits = pick(4);
      for (int k = 0; k < exp_digits; ++k) {
        s += static_cast<char>('0' + pick(10));
      }
    }
    if (pick(4) == 0) s += ",|:x. "[pick(6)];
    expect_double_like_sscanf(s);
  }
  // Shortest and full round-trip texts of random doubles.
  for (int i = 0; i < 50000; ++i) {
    uint64_t b = rng();
    double d;
    std::memcpy(&d, &b, sizeof d);
    if (!std::isfinite(d)) continue;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", d);
    expect_double_like_sscanf(buf);
    std::snprintf(buf, sizeof buf, "%.*f", pick(8), std::fmod(d, 1e6));
    expect_double_like_sscanf(buf);
  }
  // Byte soup from the alphabet of numbers.
  const char alphabet[] = "0123456789+-.eExXpPinfatyINFAN \t\v\f\r\n(),_|";
  for (int i = 0; i < 200000; ++i) {
    std::string s;
    int n = pick(14);
    for (int k = 0; k < n; ++k) s += alphabet[pick(sizeof alphabet - 1)];
    expect_double_like_sscanf(s);
  }
}

// clang-format off
const char* const kTrickyIntegers[] = {
    "0", "-0", "+0", "5", "+5", "-5", "007", "  \v\f12", "\t-3", "12abc",
    "1.5", "1e5", "0x10", "", " ", "-", "+", "--1", "+-1", "- 1", "x",
    "999999999", "1000000000", "2147483647", "2147483648", "-2147483648",
    "-2147483649", "4294967295", "4294967296", "4294967297", "-4294967295",
    "-4294967296", "9223372036854775807", "9223372036854775808",
    "-9223372036854775808", "-9223372036854775809", "18446744073709551615",
    "18446744073709551616", "-18446744073709551615", "-18446744073709551616",
    "99999999999999999999999", "-99999999999999999999999",
    "000000000000000000000000000012", "255", "256", "-1", "|2", "2|0|8",
};
// clang-format on

TEST(ScanInteger, MatchesSscanfOnTrickyInputs) {
  QUORL_SKIP_UNLESS_GLIBC();
  for (const char* text : kTrickyIntegers) expect_int_like_sscanf(text);
  expect_int_like_sscanf(std::string(300, '9'));
  expect_int_like_sscanf("-" + std::string(300, '0') + "7");
}

TEST(ScanInteger, MatchesSscanfOnGeneratedInputs) {
  QUORL_SKIP_UNLESS_GLIBC();
  std::mt19937_64 rng(77);
  const char alphabet[] = "0123456789999+- \t\v|x";
  for (int i = 0; i < 200000; ++i) {
    std::string s;
    int n = static_cast<int>(rng() % 24);
    for (int k = 0; k < n; ++k) s += alphabet[rng() % (sizeof alphabet - 1)];
    expect_int_like_sscanf(s);
  }
}

TEST(ScanInteger, StaysInsideItsSpan) {
  QUORL_SKIP_UNLESS_GLIBC();
  std::string text = "12345";
  int32_t d = 0;
  uint32_t u = 0;
  EXPECT_TRUE(scan_int(span{text.data(), text.data() + 3}, &d));
  EXPECT_EQ(d, 123);
  EXPECT_TRUE(scan_uint(span{text.data(), text.data() + 1}, &u));
  EXPECT_EQ(u, 1u);
  std::string minus = "-7";
  EXPECT_FALSE(scan_uint(span{minus.data(), minus.data() + 1}, &u));
  std::string long_digits = std::string(200, '1') + "1";
  EXPECT_TRUE(scan_int(span{long_digits.data(), long_digits.data() + 200}, &d));
  int expected;
  std::sscanf(std::string(200, '1').c_str(), "%d", &expected);
  EXPECT_EQ(d, expected);
}

TEST(ReadNumber, SignAndInfinity) {
  struct row {
    const char* text;
    bool ok;
    // Also checked on failure: unlike scan_double, read_number then stores 1.0, or -1.0 after a
    // leading minus.
    double value;
  };
  // The bytes E2 88 9E are the infinity sign in UTF-8. A minus decides the sign even when nothing
  // readable follows, so "-x" leaves -1.0, while "+x" leaves 1.0.
  const row rows[] = {
      {"\xE2\x88\x9E", true, INFINITY},
      {"-\xE2\x88\x9E", true, -INFINITY},
      {"\xE2\x88\x9Ejunk", true, INFINITY},  // whatever follows
      {"-\xE2\x88\x9E"
       "5",
       true, -INFINITY},
      {" \xE2\x88\x9E", false, 1.0},  // only the first bytes are looked at
      {"--\xE2\x88\x9E", false, -1.0},
      {"\xE2\x88", false, 1.0},  // a cut-off sign is not one
      {"-\xE2\x88", false, -1.0},
      {"x", false, 1.0},
      {"-x", false, -1.0},
      {"-", false, -1.0},
      {"", false, 1.0},
      {"+x", false, 1.0},
      {"-5", true, -5.0},
      {" -5", true, -5.0},
      {"- 5", false, -1.0},
      {"-inf", true, -INFINITY},
      {"1e3", true, 1000.0},
  };
  for (const row& r : rows) {
    std::string text = r.text;
    exact_block block(text);
    double v = 0.0;
    EXPECT_EQ(read_number(block.whole(), &v), r.ok) << r.text;
    EXPECT_EQ(bits(v), bits(r.value)) << r.text;
  }
}

}  // namespace
