// Helpers for the performance tests: powers that the compiler cannot fold
// at compile time (so the expected values come from the same pow as the
// code under test: the C library's, or the exact one where the build takes
// it), and bit-exact comparison of doubles.
#ifndef QUORL_TESTS_PP_EXACT_H_
#define QUORL_TESTS_PP_EXACT_H_

#include <cmath>

#include "base/math.h"

#include "tests/support/bits.h"

namespace quorl_test {

inline double runtime_pow(double base, double exponent) {
  volatile double b = base;
  volatile double e = exponent;
  return quorl::math_pow(b, e);
}

inline double runtime_log10(double x) {
  volatile double v = x;
  return quorl::math_log10(v);
}

}  // namespace quorl_test

#endif  // QUORL_TESTS_PP_EXACT_H_
