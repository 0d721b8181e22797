// The transcendental functions of the rating formulas: pow, log and log10.
// Their results are specified as the reference C library gives them (x86-64
// glibc). A build whose C library may round differently (WebAssembly's
// musl, another platform) is configured with QUORL_EXACT_MATH and takes the
// library's own exact versions instead, which give the same bits anywhere.
#ifndef QUORL_BASE_MATH_H_
#define QUORL_BASE_MATH_H_

#include <cmath>

#include "base/exact_math.h"
#include "base/x86_nan.h"

namespace quorl {

inline double math_pow(double x, double y) {
#if QUORL_EXACT_MATH
  return exact_pow(x, y);
#else
  return std::pow(x, y);
#endif
}

inline double math_log(double x) {
#if QUORL_EXACT_MATH
  return exact_log(x);
#else
  return std::log(x);
#endif
}

inline double math_log10(double x) {
#if QUORL_EXACT_MATH
  return exact_log10(x);
#else
  return std::log10(x);
#endif
}

}  // namespace quorl

#endif  // QUORL_BASE_MATH_H_
