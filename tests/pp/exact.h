// Helpers for the performance tests: powers that the compiler cannot fold
// at compile time (so the expected values come from the same C library pow
// as the code under test), and bit-exact comparison of doubles.
#ifndef QUORL_TESTS_PP_EXACT_H_
#define QUORL_TESTS_PP_EXACT_H_

#include <cmath>

#include "tests/support/bits.h"

namespace quorl_test {

inline double runtime_pow(double base, double exponent) {
  volatile double b = base;
  volatile double e = exponent;
  return std::pow(b, e);
}

}  // namespace quorl_test

#endif  // QUORL_TESTS_PP_EXACT_H_
