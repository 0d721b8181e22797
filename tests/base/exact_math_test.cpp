// exact_pow, exact_log, exact_log10 and exact_fma. The edge cases are
// compared by bits with the host's libm where the host is the reference
// platform (x86-64 glibc 2.36 on a CPU with FMA), and skipped elsewhere;
// the pinned values and the fma cases hold on every platform.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "base/exact_math.h"
#include "base/exact_math_tables.h"
#include "base/exact_math_variants.h"
#include "tests/support/host_libc.h"

namespace {

using quorl::exact_fma;
using quorl::exact_log;
using quorl::exact_log10;
using quorl::exact_pow;

uint64_t bits(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}
double from_bits(uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double qnan = std::numeric_limits<double>::quiet_NaN();
const double snan = std::numeric_limits<double>::signaling_NaN();
const double neg_qnan = -std::numeric_limits<double>::quiet_NaN();
constexpr double min_sub = std::numeric_limits<double>::denorm_min();
constexpr double min_normal = std::numeric_limits<double>::min();
constexpr double max_double = std::numeric_limits<double>::max();

bool host_is_reference() {
#if defined(__x86_64__) && defined(__GLIBC__) && \
    (defined(__GNUC__) || defined(__clang__))
  return __GLIBC__ == 2 && __GLIBC_MINOR__ == 36 &&
         __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

// Through volatile so that the compiler cannot fold the library call at
// compile time (its own folding is correctly rounded, libm is not).
double host_pow(double x, double y) {
  volatile double vx = x, vy = y;
  return std::pow(vx, vy);
}
double host_log(double x) {
  volatile double vx = x;
  return std::log(vx);
}
double host_log10(double x) {
  volatile double vx = x;
  return std::log10(vx);
}

// Each build of the functions that this library has and this CPU runs.
struct exact_build {
  const char* name;
  double (*pow)(double, double);
  double (*log)(double);
  double (*log10)(double);
};
int exact_builds(exact_build* out) {
  namespace ed = quorl::exact_detail;
  int n = 0;
  out[n++] = {"picked", exact_pow, exact_log, exact_log10};
  out[n++] = {"soft", ed::soft_path::pow, ed::soft_path::log,
              ed::soft_path::log10};
#if defined(QUORL_EXACT_DISPATCH)
  if (ed::fma_path_available()) {
    out[n++] = {"fma", ed::fma_path::pow, ed::fma_path::log,
                ed::fma_path::log10};
  }
#endif
  return n;
}

struct pow_case {
  double x, y;
};

// Special cases, the sign of zeros and of odd powers, results at the edge
// of overflow and in the subnormal range, tiny and huge exponents, bases
// next to 1, and the decay and pp shapes of the formulas.
const pow_case pow_cases[] = {
    {0.0, 0.0},
    {-0.0, -0.0},
    {qnan, 0.0},
    {snan, -0.0},
    {1.0, qnan},
    {1.0, snan},
    {1.0, inf},
    {1.0, -inf},
    {-1.0, inf},
    {-1.0, -inf},
    {qnan, 1.0},
    {neg_qnan, 3.0},
    {neg_qnan, -3.0},
    {2.0, qnan},
    {qnan, neg_qnan},
    {neg_qnan, qnan},
    {0.5, inf},
    {0.5, -inf},
    {2.0, inf},
    {2.0, -inf},
    {-0.5, inf},
    {0.0, 3.0},
    {-0.0, 3.0},
    {-0.0, 2.0},
    {0.0, -1.0},
    {-0.0, -1.0},
    {-0.0, -2.0},
    {-0.0, -0.5},
    {0.0, inf},
    {-0.0, -inf},
    {inf, 2.0},
    {inf, -2.0},
    {-inf, 3.0},
    {-inf, 2.0},
    {-inf, -3.0},
    {-inf, -2.0},
    {-inf, 0.5},
    {-2.0, 3.0},
    {-2.0, 2.0},
    {-2.0, -3.0},
    {-2.0, 0.5},
    {-8.0, 1.0 / 3.0},
    {-1.0, 0x1p53},
    {-1.0, 0x1p52 + 1.0},
    {-3.0, 1e300},
    {-3.0, 0x1p-70},
    {min_sub, 0.5},
    {min_sub, 2.0},
    {min_sub, -0.5},
    {-min_sub, 3.0},
    {0x1.23456p-1050, 0.75},
    {min_normal, -1.0},
    {max_double, 1.0},
    {max_double, 2.0},
    {max_double, -1.0},
    {2.0, 1023.0},
    {2.0, 1024.0},
    {2.0, -1022.0},
    {2.0, -1074.0},
    {2.0, -1075.0},
    {2.0, -1022.5},
    {2.0, -1060.3},
    {-2.0, -1073.0},
    {-2.0, -1075.0},
    {-2.0, -1077.0},
    {-0.5, 1075.0},
    {10.0, 308.0},
    {10.0, -323.0},
    {2.718281828459045, 709.782712893384},
    {2.718281828459045, -745.1},
    {0.3, 1.3e5},
    {1.0 + 0x1p-52, 0x1p62},
    {1.0 - 0x1p-53, 0x1p63},
    {1.0 + 0x1p-52, 1e300},
    {1.0 - 0x1p-53, -1e19},
    {0.3, 1e-20},
    {3.0, 0x1p-70},
    {3.0, -0x1p-70},
    {0.7, 0x1p-66},
    {1.0, 1e300},
    {0.3, 0.0},
    {0.3, 0.4},
    {0.15, 1.5},
    {0.3, 0.016},
    {0.97, 13.7},
    {1.52163, 9.42},
    {0.99, 24.0},
    {613.5, 1.1},
    {512.25, 1.2165},
    {3.44, 3.0},
    {1427.0, 0.8},
    {1.0 + 0x1p-40, 0.5},
    {0x1.fffffffffffffp-1, 1.0},
};

TEST(ExactPow, EdgeCasesMatchReference) {
  if (!host_is_reference()) GTEST_SKIP() << "host libm is not the reference";
  exact_build builds[3];
  const int nb = exact_builds(builds);
  for (int b = 0; b < nb; ++b) {
    for (const pow_case& c : pow_cases) {
      EXPECT_EQ(bits(builds[b].pow(c.x, c.y)), bits(host_pow(c.x, c.y)))
          << builds[b].name << " pow(" << std::hexfloat << c.x << ", " << c.y
          << ")";
    }
  }
}

// Logs at the special values, the subnormals, the bounds of the near-1
// path, powers of ten, and both sides of 1.
const double log_cases[] = {
    0.0,
    -0.0,
    -1.0,
    -min_sub,
    inf,
    -inf,
    qnan,
    neg_qnan,
    snan,
    1.0,
    1.0 + 0x1p-52,
    1.0 - 0x1p-53,
    0x1.ep-1,
    from_bits(bits(0x1.ep-1) - 1),
    1.0 + 0x1.09p-4,
    from_bits(bits(1.0 + 0x1.09p-4) - 1),
    min_sub,
    3 * min_sub,
    0x1.fffffffffffffp-1023,
    min_normal,
    max_double,
    2.0,
    0.5,
    2.718281828459045,
    10.0,
    100.0,
    1000.0,
    1e22,
    1e23,
    0.1,
    0.001,
    1e-310,
    7.0,
    1.5,
    0.75,
    1427.0 / 1428.0,
    123456.789,
};

TEST(ExactLog, EdgeCasesMatchReference) {
  if (!host_is_reference()) GTEST_SKIP() << "host libm is not the reference";
  exact_build builds[3];
  const int nb = exact_builds(builds);
  for (int b = 0; b < nb; ++b) {
    for (double x : log_cases) {
      EXPECT_EQ(bits(builds[b].log(x)), bits(host_log(x)))
          << builds[b].name << " log(" << std::hexfloat << x << ")";
      EXPECT_EQ(bits(builds[b].log10(x)), bits(host_log10(x)))
          << builds[b].name << " log10(" << std::hexfloat << x << ")";
    }
  }
}

// Values of the reference where a product that its code fuses, rounded on
// its own instead, changes the last bit: they hold on any platform.
struct pinned_pow {
  double x, y;
  uint64_t want;
};
const pinned_pow pinned_pows[] = {
    {0x1.67b071648efd8p-3, 0x1.9ef9db22d0e56p+0, 0x3fae885271aab983ULL},
    {0x1.e9df13d22d29cp-2, 0x1.4083126e978d5p+0, 0x3fd96ce4b6a19f55ULL},
    {0x1.a83a937471816p-1, 0x1.5810624dd2f1bp-5, 0x3fefbf8d93a4569dULL},
    {0x1.72a87359f6b36p+0, 0x1.3ba5e353f7ceep+0, 0x3ff940a384815a1dULL},
    {0x1.edcce4cf81c6fp+0, 0x1.199999999999ap-1, 0x3ff6f6b300f74f2fULL},
    {0x1.ee776f02a04ap-2, 0x1.13d70a3d70a3dp+1, 0x3fcaa93ffe7cbad9ULL},
};

struct pinned_log {
  double x;
  uint64_t want;
};
const pinned_log pinned_logs[] = {
    {0x1.0ccf7d9cd8a9ep+0, 0x3fa900263e90bdb7ULL},
    {0x1.0a3bcadb6fc38p+0, 0x3fa411919f32e641ULL},
    {0x1.e3288fab30dap-1, 0xbfadaf8d8c11453fULL},
    {0x1.104521963a777p+0, 0x3faf8c41543db1bfULL},
    // Near a midpoint: the software build's plain route must leave these
    // to the emulation.
    {0x1.01aa79857c3f4p+0, 0x3f7a917d1c43d39cULL},
    {0x1.04ef697eb87c2p+0, 0x3f938d8d93b910a2ULL},
};
const pinned_log pinned_log10s[] = {
    {0x1.0db5d750ea211p+0, 0x3f97338d5fb18391ULL},
    {0x1.0f760d774c227p+0, 0x3f9a1434f44f070cULL},
    {0x1.0d966d90d7434p+0, 0x3f96ffbe8bfc4184ULL},
    {0x1.0f2f9707c5456p+0, 0x3f99a0b6bd3abc4bULL},
};

// Exact results halfway between two doubles (squares and cubes of short
// mantissas): the reference's rounding of them comes from its last bits of
// error, which the software build's usual route does not carry, so that
// route must see how close they are and leave them to the full emulation.
const pinned_pow pinned_midpoints[] = {
    {0x1.e4b48p-7, 3.0, 0x3ecb267292235a7cULL},
    {0x1.b6f4b44p-9, 2.0, 0x3ee785521598c751ULL},
    {0x1.ac5509cp-3, 2.0, 0x3fa66563a6cbcef9ULL},
    {0x1.6f3f6ecp-7, -2.0, 0x40bf1941218ce759ULL},
    {0x1.a66f8p+10, 3.0, 0x41f1f918f0220d4fULL},
    {0x1.b59fe4cp+26, 2.0, 0x434760da36ab9735ULL},
};

TEST(ExactMath, PinnedValuesWhereFusionMatters) {
  exact_build builds[3];
  const int nb = exact_builds(builds);
  for (int b = 0; b < nb; ++b) {
    for (const pinned_pow* list : {pinned_pows, pinned_midpoints}) {
      for (int i = 0; i < 6; ++i) {
        const pinned_pow& c = list[i];
        EXPECT_EQ(bits(builds[b].pow(c.x, c.y)), c.want)
            << builds[b].name << " pow(" << std::hexfloat << c.x << ", " << c.y
            << ")";
      }
    }
  }
  for (int b = 0; b < nb; ++b) {
    for (const pinned_log& c : pinned_logs) {
      EXPECT_EQ(bits(builds[b].log(c.x)), c.want)
          << builds[b].name << " log(" << std::hexfloat << c.x << ")";
    }
    for (const pinned_log& c : pinned_log10s) {
      EXPECT_EQ(bits(builds[b].log10(c.x)), c.want)
          << builds[b].name << " log10(" << std::hexfloat << c.x << ")";
    }
  }
}

// Host-independent facts of the results: exact powers of ten, exact small
// powers, the signs of NaN results as the reference gives them.
TEST(ExactMath, ExactValuesAndNaNBits) {
  for (int n = 0; n <= 22; ++n) {
    EXPECT_EQ(exact_log10(std::pow(10.0, n)), n) << "log10(1e" << n << ")";
  }
  EXPECT_EQ(exact_pow(2.0, 10.0), 1024.0);
  EXPECT_EQ(exact_pow(-2.0, 3.0), -8.0);
  EXPECT_EQ(exact_pow(9.0, 0.5), 3.0);
  EXPECT_EQ(bits(exact_pow(-0.0, -3.0)), bits(-inf));
  EXPECT_EQ(bits(exact_pow(-2.0, 0.5)), 0xfff8000000000000ULL);
  EXPECT_EQ(bits(exact_log(-1.0)), 0xfff8000000000000ULL);
  EXPECT_EQ(bits(exact_log10(-1.0)), 0x7ff8000000000000ULL);
  EXPECT_EQ(bits(exact_log(0.0)), bits(-inf));
  EXPECT_EQ(bits(exact_log10(-0.0)), bits(-inf));
}

// The shortcuts in exact_math.cpp lean on these properties of the tables:
// pow's 1/c are multiples of 1/256 (so z/c - 1 is exact), and the r^2
// coefficients that are multiplied without fusing are -1/2.
TEST(ExactMath, TablePropertiesTheCodeRelies) {
  using quorl::exact_tables::log_data;
  using quorl::exact_tables::pow_log_data;
  for (const auto& e : pow_log_data.tab) {
    const double scaled = e.invc * 256.0;
    EXPECT_EQ(scaled, std::floor(scaled)) << std::hexfloat << e.invc;
  }
  EXPECT_EQ(pow_log_data.poly[0], -0.5);
  // exp's ln2/128 high part, as pow's software route splits it.
  EXPECT_EQ(quorl::exact_tables::exp_data.neg_ln2_hi_n, -0x1.62e42fefap-8);
  EXPECT_EQ(log_data.poly_near1[0], -0.5);
}

struct fma_case {
  double a, b, c;
};

// Cancellation, ties decided by the bits below the product, signed zeros,
// gradual underflow, overflow, infinities and NaNs.
const fma_case fma_cases[] = {
    {1.0 + 0x1p-52, 1.0 + 0x1p-52, -1.0},
    {1.0 + 0x1p-52, 1.0 - 0x1p-53, -1.0},
    {1.0 + 0x1p-30, 1.0 + 0x1p-30, -(1.0 + 0x1p-29)},
    {0x1.fffffffffffffp-1, 0x1.fffffffffffffp-1, -0x1.ffffffffffffep-1},
    {1.0 + 0x1p-27, 1.0 + 0x1p-27, 0x1p-106},
    {1.0 + 0x1p-27, 1.0 - 0x1p-27, -1.0},
    {0x1.0000001p0, 0x1.0000001p-53, 1.0},
    {0x1.0000001p0, -0x1.0000001p-54, 1.0},
    {3.0, 1.0 / 3.0, -1.0},
    // c cancels the rounded product: what is left is its rounding error.
    {0x1.7afd2178f386ep-26, -0x1.56059bd6c693p-31, 0x1.fa56785e758a7p-57},
    {-0x1.df4619c498b5p-4, -0x1.59aec6b58ac08p-2, -0x1.43965731c6d6ap-5},
    // 1 - 2^-54, halfway below 1, less a bit of the product's rounding:
    // the gap below a power of two is half as wide.
    {0x1.0000000000001p0, -0x1.fffffffffffffp-55, 1.0},
    {0x1.0000000000001p0, 0x1.fffffffffffffp-55, -1.0},
    // Exactly halfway once the low part of the product is rounded: the
    // sign of that rounding decides.
    {0x1.0348cd921bd2fp+0, -0x1.f983b1f1272c8p-56, -0x1.db3d8fc506ab4p-2},
    {0x1.2eb37e70f64ddp+0, 0x1.b102083b7c7d1p-51, 0x1.fdb51f35f2054p+3},
    {0x1.65a0fad08b4bcp+0, 0x1.6e80bda3a1b5fp-49, -0x1.ba17e309d5ad4p+5},
    {0x1.f2632434df22p+0, 0x1.06fe056ef700dp-55, -0x1.55fad88b6109cp-1},
    {0.1, 10.0, -1.0},
    {2.0, 3.0, -6.0},
    {-2.0, 3.0, 6.0},
    {0.0, 5.0, -0.0},
    {-0.0, 5.0, -0.0},
    {0.0, -5.0, 0.0},
    {0x1p-600, 0x1p-600, 0.0},
    {-0x1p-600, 0x1p-600, 0.0},
    {0x1p-600, 0x1p-600, -0.0},
    {0x1p-537, 0x1p-537, 0x1p-1074},
    {0x1.8p-538, 0x1p-537, -0x1p-1074},
    {0x1.fffffffffffffp-1, min_normal, min_sub},
    {min_normal, 0.5, -min_sub},
    {min_sub, 0.5, 0.0},
    {min_sub, 0.75, 0.0},
    {min_sub, -0.5, min_sub},
    {3 * min_sub, 0.5, 0.0},
    {0x1p-1000, 0x1p-100, 0x1.5p-1070},
    {1e300, 1e10, -1e308},
    {1e300, 1e10, -inf},
    {1e300, 1e10, inf},
    {-1e300, 1e10, inf},
    {max_double, 2.0, -max_double},
    {max_double, 1.0 + 0x1p-52, 0.0},
    {max_double, 1.0 + 0x1p-53, 0x1p970},
    {0x1p1000, 0x1p30, 1.0},
    {0x1p-1074, 0x1p1000, -0x1p-74},
    {1e-320, 1e300, 1e-20},
    {7.0, 0x1p-1070, 0x1p-1073},
    {inf, 0.0, 1.0},
    {inf, 2.0, -inf},
    {inf, 2.0, 1.0},
    {1.0, 2.0, qnan},
    {qnan, 0.0, 1.0},
};

TEST(ExactFma, CasesMatchCorrectRounding) {
  QUORL_SKIP_UNLESS_GLIBC();
  for (const fma_case& c : fma_cases) {
    volatile double a = c.a, b = c.b, cc = c.c;
    const double want = std::fma(a, b, cc);
    const double got = exact_fma(c.a, c.b, c.c);
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(got)) << std::hexfloat << c.a << " " << c.b;
    } else {
      EXPECT_EQ(bits(got), bits(want))
          << "fma(" << std::hexfloat << c.a << ", " << c.b << ", " << c.c
          << ") = " << want << ", got " << got;
    }
  }
}

}  // namespace
