// The reader's own "%lf", "%d" and "%u" scanners against the host's sscanf
// on the spellings where C libraries part ways: the same verdict and the
// same bits. The reference is glibc, so these rows say something only on a
// glibc host.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "reader/scan.h"
#include "tests/support/bits.h"
#include "tests/support/host_libc.h"

namespace {

using quorl_test::bits;

const char* const kSpellings[] = {
    // Infinities and NaNs: a half-written "infinity" is no number at all,
    // a NaN's payload is not read but its sign is kept.
    "inf",
    "-INF",
    "+Infinity",
    "infinityx",
    "infx",
    "infi",
    "infin",
    "infinit",
    "-infinit",
    "nan",
    "-nan",
    "NaN(123)",
    "-nan(",
    "nan(x",
    "na",
    "n",
    "i",
    // Hexadecimal: "0x" needs a digit or a point after it; "0x." is zero.
    "0x",
    "-0x",
    "0xg",
    "0x.",
    "-0x.",
    "0x.p1",
    "0xp1",
    "0x1p",
    "0x1p+",
    "0x1P-3",
    "0x1.8p1",
    "0X.8",
    "00x1",
    "0x1e",
    "0x1.fffffffffffff8p1023",
    "0x1.fffffffffffff7ffp1023",
    "0x1p-1074",
    "0x1p-1075",
    "0x1.0000000000001p-1075",
    "0x0.0000000000000000000001p90",
    "0x1.00000000000008p0",
    "0x1.000000000000080000001p0",
    "0x1.00000000000018p0",
    // Decimal forms around the exponent mark and the point.
    "1e",
    "1e+",
    "1E-",
    "1.e3",
    ".e3",
    ".",
    "-.",
    "-",
    "+-1",
    "5.",
    ".5",
    "1..2",
    "1e+-5",
    "1.5e3.5",
    "e5",
    " \t\n\v\f\r-0",
    "-0.0e99999999999",
    // Rounding: halfway cases, subnormals, overflow and underflow.
    "9007199254740993",
    "9007199254740993.0000000000000000000001",
    "9007199254740995",
    "2.2250738585072011e-308",
    "2.2250738585072012e-308",
    "4.9406564584124654e-324",
    "2.4703282292062327e-324",
    "2.4703282292062328e-324",
    "1.7976931348623158e308",
    "1.7976931348623159e308",
    "1e400",
    "-1e400",
    "1e-400",
    "1.5e99999999999999999999",
    "123456789012345678901234567890.5",
    "0.1000000000000000055511151231257827021181583404541015625",
    "0.1000000000000000055511151231257827021181583404541015624",
    "0.000000000000000000000000001",
    "0000000000000000000000000001.5",
};

TEST(ScanLf, AgreesWithSscanf) {
  QUORL_SKIP_UNLESS_GLIBC();
  for (const char* text : kSpellings) {
    double want = 12345.0;
    bool want_ok = std::sscanf(text, "%lf", &want) == 1;
    double got = 12345.0;
    bool got_ok = quorl::scan_lf(text, &got);
    EXPECT_EQ(got_ok, want_ok) << "[" << text << "]";
    EXPECT_EQ(bits(got), bits(want)) << "[" << text << "]";
  }
}

// The digits that tell a value from the point halfway between two doubles
// run to hundreds of places; a digit past the 800th still decides.
TEST(ScanLf, LongDigitStrings) {
  QUORL_SKIP_UNLESS_GLIBC();
  const std::string cases[] = {
      // 1 + 2^-53, halfway between 1 and the next double: to even, then up.
      "1.00000000000000011102230246251565404236316680908203125",
      "1.00000000000000011102230246251565404236316680908203125" +
          std::string(900, '0') + "1",
      "0." + std::string(1000, '0') + "1e1001",
      std::string(1200, '9'),
      "0." + std::string(330, '0') +
          "2470328229206232720882843964341106861825299013071623822",
      // 2^-51 written out exactly.
      "4.44089209850062616169452667236328125e-16",
  };
  for (const std::string& text : cases) {
    double want = 12345.0;
    bool want_ok = std::sscanf(text.c_str(), "%lf", &want) == 1;
    double got = 12345.0;
    ASSERT_EQ(quorl::scan_lf(text.c_str(), &got), want_ok)
        << text.substr(0, 60);
    EXPECT_EQ(bits(got), bits(want)) << text.substr(0, 60);
  }
}

// strtol's long is 64 bits here, saturating before the value is cut to 32.
TEST(ScanIntegers, AgreeWithSscanf) {
  QUORL_SKIP_UNLESS_GLIBC();
  const char* const texts[] = {
      "0",
      "-0",
      "+7",
      "  42x",
      "-",
      "+",
      "x1",
      "+-1",
      "2147483647",
      "2147483648",
      "-2147483648",
      "-2147483649",
      "4294967295",
      "4294967296",
      "-4294967296",
      "9223372036854775807",
      "9223372036854775808",
      "-9223372036854775808",
      "-9223372036854775809",
      "18446744073709551615",
      "18446744073709551616",
      "-18446744073709551615",
      "-18446744073709551616",
      "99999999999999999999999",
      "-99999999999999999999999",
      "000000000000000000000000000012",
  };
  for (const char* text : texts) {
    int want_d = 12345, got_d = 12345;
    bool ok_d = std::sscanf(text, "%d", &want_d) == 1;
    EXPECT_EQ(quorl::scan_d(text, &got_d), ok_d) << "%d [" << text << "]";
    EXPECT_EQ(got_d, want_d) << "%d [" << text << "]";
    unsigned want_u = 12345, got_u = 12345;
    bool ok_u = std::sscanf(text, "%u", &want_u) == 1;
    EXPECT_EQ(quorl::scan_u(text, &got_u), ok_u) << "%u [" << text << "]";
    EXPECT_EQ(got_u, want_u) << "%u [" << text << "]";
  }
}

}  // namespace
