// The sign of a NaN that an operation makes. An invalid operation (0 / 0,
// inf - inf, 0 * inf) gives x86's "default NaN", whose sign bit is set;
// ARM and most other processors give the positive one. Only such a new NaN
// differs: a NaN operand passes through on both. Operations that reach a
// printed or stored number and can be invalid go through x86_nan with
// their operands, one operation at a time, so that every build prints and
// stores what the reference build on x86-64 does. On x86 it is the result
// itself.
#ifndef QUORL_BASE_X86_NAN_H_
#define QUORL_BASE_X86_NAN_H_

#include <cmath>
#include <cstdint>
#include <cstring>

namespace quorl {

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || \
    defined(_M_IX86)

template <typename... Operands>
inline double x86_nan(double result, Operands...) {
  return result;
}

#else

// `result` unless it is a NaN that none of `operands` was: then x86's.
template <typename... Operands>
inline double x86_nan(double result, Operands... operands) {
  if (!std::isnan(result)) [[likely]]
    return result;
  if ((std::isnan(static_cast<double>(operands)) || ...)) return result;
  // Read through a volatile: with a NaN it knows, the compiler folds the
  // arithmetic that follows into its own, positive, NaN.
  static const volatile uint64_t x86_default_nan = 0xfff8000000000000ULL;
  const uint64_t bits = x86_default_nan;
  double nan;
  std::memcpy(&nan, &bits, sizeof nan);
  return nan;
}

#endif

// a * b * c ..., left to right as written, each product through x86_nan:
// where a new NaN meets a NaN operand further on, both builds then carry
// x86's.
inline double x86_product(double a, double b) {
  return x86_nan(a * b, a, b);
}

template <typename... More>
inline double x86_product(double a, double b, double c, More... more) {
  return x86_product(x86_nan(a * b, a, b), c, more...);
}

}  // namespace quorl

#endif  // QUORL_BASE_X86_NAN_H_
