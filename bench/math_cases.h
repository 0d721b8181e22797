// The arguments of quorl_math_check and quorl_wasm_math_check: spread as
// the rating and scoring formulas spread them (decay bases raised to gaps in
// seconds, pp sums raised to 1.1 or 1.2165, accuracies to 24, logs of gap
// ratios, log10 of object counts) and also drawn as uniformly random bit
// patterns, with subnormals, values near 1, results at the edge of overflow
// and underflow, and negative bases. The same seed gives the same arguments
// on every host with the same libm (the draws use std::exp and std::log).
#ifndef QUORL_BENCH_MATH_CASES_H_
#define QUORL_BENCH_MATH_CASES_H_

#include <cmath>
#include <cstdint>
#include <cstring>

#include "bench/splitmix.h"
#include "tests/support/bits.h"

namespace quorl {
namespace bench {

using quorl_test::bits;

// memcpy, not std::bit_cast, so that the checks also build with the
// WebAssembly toolchain (whose libc++ has no std::bit_cast).
inline double from_bits(uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

// A double in [0, 1) with all 53 bits random.
inline double unit(rng* r) {
  return static_cast<double>(r->next() >> 11) * 0x1p-53;
}

// A double spread evenly in log scale over [lo, hi], both positive.
inline double log_uniform(rng* r, double lo, double hi) {
  return lo * std::exp(unit(r) * std::log(hi / lo));
}

// Any finite or infinite double, or a NaN: a random bit pattern.
inline double any_bits(rng* r) {
  return from_bits(r->next());
}

// A gap between two objects in milliseconds, as maps and rate mods make it.
inline double gap_ms(rng* r) {
  static const double rates[] = {1.0, 1.5, 0.75, 1.25, 2.0, 0.5};
  const double rate = rates[r->below(6)];
  double ms;
  switch (r->below(4)) {
    case 0:
      ms = r->between(0, 2000);  // integer gaps
      break;
    case 1:
      ms = unit(r) * 600.0;  // fractional beat lengths
      break;
    case 2:
      ms = log_uniform(r, 1e-3, 1e7);  // breaks and far-off objects
      break;
    default:
      ms = (60000.0 / (60.0 + unit(r) * 300.0)) / (1 << r->below(5));
      break;
  }
  return ms / rate;
}

// pow arguments whose exact result is a double, a midpoint between two or
// close to one: squares and cubes of short mantissas, square roots of
// squares, powers of small integers and of 2, exponents a hair from an
// integer, y = +-1, and results at the edges of pow's shortcuts (|y log x|
// near 512, the overflow and the underflow thresholds).
inline void near_midpoint(rng* r, double* xp, double* yp) {
  double x, y;
  switch (r->below(8)) {
    case 0: {  // a mantissa of up to 27 bits squared: up to 54 bits, over
               // the whole range of results
      const double m = static_cast<double>(r->next() >> (64 - 27) | 1);
      x = std::ldexp(m,
                     r->below(2) ? -r->between(0, 40) : r->between(-540, 485));
      y = r->below(4) ? 2.0 : -2.0;
      break;
    }
    case 1: {  // the same to the third power, from up to 18 bits
      const double m = static_cast<double>(r->next() >> (64 - 18) | 1);
      x = std::ldexp(m,
                     r->below(2) ? -r->between(0, 30) : r->between(-370, 325));
      y = 3.0;
      break;
    }
    case 2: {  // square roots of squares
      const double m = static_cast<double>(r->next() >> (64 - 26) | 1);
      x = std::ldexp(m * m, 2 * r->between(-100, 50));
      y = r->below(2) ? 0.5 : 1.5;
      break;
    }
    case 3:  // powers of small integers and of 2
      x = static_cast<double>(r->between(2, 40));
      if (r->below(3) == 0) x = 2.0;
      y = static_cast<double>(r->between(-60, 60));
      break;
    case 4:  // exponents a hair from an integer
      x = log_uniform(r, 1e-3, 1e3);
      y = static_cast<double>(r->between(-40, 40)) +
          (unit(r) - 0.5) * std::ldexp(1.0, -r->between(30, 52));
      break;
    case 5:  // y = +-1: x itself, or its reciprocal
      x = log_uniform(r, 1e-300, 1e300);
      y = r->below(2) ? 1.0 : -1.0;
      break;
    case 6: {  // |y log x| near 512 and near where the result leaves the
               // normal and the subnormal range
      static const double edges[] = {512.0,   -512.0,  709.78, -708.39,
                                     -744.44, -745.13, 710.0,  -746.0};
      x = log_uniform(r, 1e-20, 1e20);
      const double target =
          edges[r->below(8)] * (1.0 + (unit(r) - 0.5) * 0x1p-30);
      y = target / std::log(x);
      break;
    }
    default:  // bases next to 1 to moderate powers
      x = 1.0 + static_cast<double>(r->between(-64, 64)) *
                    std::ldexp(1.0, -r->between(20, 53));
      y = static_cast<double>(r->between(-1000, 1000)) * 0.5;
      break;
  }
  *xp = x;
  *yp = y;
}

inline void pow_args(rng* r, double* xp, double* yp) {
  static const double decay_bases[] = {0.3, 0.15, 0.9, 0.97, 0.985, 1.52163};
  static const double exponents[] = {
      0.8, 0.99, 1.1, 1.2165,    1.1125, 3.0,  24.0,         15.0, 0.7,
      0.4, 0.3,  0.5, 1.0 / 1.1, 2.0,    0.35, 1.0 / 1.2165, 0.1,  1.8};
  const int kind = r->below(13);
  double x, y;
  switch (kind) {
    case 0:
    case 1:  // strain decay over a gap
      x = decay_bases[r->below(6)];
      y = gap_ms(r) / 1000.0;
      break;
    case 2:  // any base in (0, 2] over a gap
      x = 2.0 * (1.0 - unit(r));
      y = gap_ms(r) / 1000.0;
      break;
    case 3:
    case 4:  // skill values, pp parts, lengths and combos to fixed powers
      x = r->below(8) == 0 ? static_cast<double>(r->between(0, 20000))
                           : log_uniform(r, 1e-6, 1e6);
      y = exponents[r->below(sizeof exponents / sizeof exponents[0])];
      break;
    case 5:  // accuracies to fixed powers, misses and OD as exponents
      x = r->below(2) ? 1.0 - unit(r) * 0.5 : decay_bases[r->below(6)];
      y = r->below(2)
              ? exponents[r->below(sizeof exponents / sizeof exponents[0])]
              : 0.35 * r->between(0, 3000) + r->between(0, 3000);
      if (r->below(4) == 0) y = unit(r) * 12.0;
      break;
    case 6:  // uniform bit patterns
      x = any_bits(r);
      y = any_bits(r);
      break;
    case 7:  // a random base, moderate exponents of either sign
      x = log_uniform(r, 1e-300, 1e300);
      y = (unit(r) - 0.5) * 60.0;
      break;
    case 8: {  // results near overflow and in the subnormal range
      x = log_uniform(r, 1e-10, 1e10);
      const double target =
          r->below(2) ? 709.0 + unit(r) * 0.8 : -(708.0 + unit(r) * 38.0);
      y = target / std::log(x);
      break;
    }
    case 9:  // bases near 1, large exponents
      x = 1.0 + (unit(r) - 0.5) * std::ldexp(1.0, -r->between(1, 52));
      y = (unit(r) - 0.5) * std::ldexp(1.0, r->between(0, 62));
      break;
    case 10:  // negative bases with integer and non-integer exponents
      x = -log_uniform(r, 1e-5, 1e5);
      y = r->below(2) ? static_cast<double>(r->between(-60, 60))
                      : (unit(r) - 0.5) * 20.0;
      break;
    case 12:  // results on or next to a midpoint between two doubles
      near_midpoint(r, &x, &y);
      break;
    default:  // subnormal bases, tiny and huge exponents
      x = from_bits(r->next() >> 12) * (r->below(2) ? 1.0 : -1.0);
      y = r->below(2) ? (unit(r) - 0.5) * std::ldexp(1.0, -r->between(50, 80))
                      : (unit(r) - 0.5) * 2e-3;
      break;
  }
  *xp = x;
  *yp = y;
}

inline double log_arg(rng* r) {
  double x;
  switch (r->below(6)) {
    case 0:
    case 1: {  // the ratio of two gaps
      const double a = gap_ms(r), b = gap_ms(r);
      x = b > 0.0 ? a / b : a;
      break;
    }
    case 2:  // close to 1
      x = 1.0 + (unit(r) - 0.5) * std::ldexp(1.0, -r->between(0, 55));
      break;
    case 3:  // uniform bit patterns, either sign
      x = any_bits(r);
      break;
    case 4:  // subnormals
      x = from_bits(r->next() >> 12);
      break;
    default:  // the whole positive range
      x = log_uniform(r, 1e-307, 1e307);
      break;
  }
  return x;
}

inline double log10_arg(rng* r) {
  double x;
  switch (r->below(6)) {
    case 0:  // object counts and their ratios
      x = static_cast<double>(r->between(1, 100000));
      if (r->below(2)) x /= 1500.0;
      break;
    case 1:
    case 2:  // values around 1 .. 1e6
      x = log_uniform(r, 0.5, 2e6);
      break;
    case 3:  // near powers of ten, and on them
      x = std::pow(10.0, r->between(-30, 30));
      if (r->below(2)) x = from_bits(bits(x) + r->between(-3, 3));
      break;
    case 4:  // uniform bit patterns and subnormals
      x = r->below(2) ? any_bits(r) : from_bits(r->next() >> 12);
      break;
    default:
      x = 1.0 + (unit(r) - 0.5) * std::ldexp(1.0, -r->between(0, 40));
      break;
  }
  return x;
}

inline void fma_args(rng* r, double* ap, double* bp, double* cp) {
  double a, b, c;
  switch (r->below(6)) {
    case 0:  // uniform bit patterns
      a = any_bits(r);
      b = any_bits(r);
      c = any_bits(r);
      break;
    case 1:  // moderate magnitudes
      a = (unit(r) - 0.5) * std::ldexp(1.0, r->between(-60, 60));
      b = (unit(r) - 0.5) * std::ldexp(1.0, r->between(-60, 60));
      c = (unit(r) - 0.5) * std::ldexp(1.0, r->between(-130, 130));
      break;
    case 2: {  // c cancels most of the product: the low bits decide
      a = (unit(r) - 0.5) * std::ldexp(1.0, r->between(-30, 30));
      b = (unit(r) - 0.5) * std::ldexp(1.0, r->between(-30, 30));
      const double p = a * b;
      c = -from_bits(bits(p) + r->between(-4, 4));
      if (r->below(2)) c *= 1.0 + r->between(-3, 3) * 0x1p-52;
      break;
    }
    case 3: {  // a * b + c close to halfway between two doubles
      c = (unit(r) + 1.0) * std::ldexp(1.0, r->between(-5, 5)) *
          (r->below(2) ? 1 : -1);
      const double ulp = std::ldexp(1.0, std::ilogb(c) - 52);
      double target =
          ulp * (0.5 * r->between(-3, 3)) * std::ldexp(1.0, -r->between(0, 2));
      if (target == 0.0) target = 0.5 * ulp;
      a = unit(r) + 1.0;
      b = from_bits(bits(target / a) + r->between(-2, 2));
      break;
    }
    case 4: {  // a sum just below a power of two, where the gap halves
      c = std::ldexp(r->below(2) ? 1.0 : -1.0, r->between(-20, 20));
      const double target = -c * 0x1p-54 * (1.0 + (unit(r) - 0.5) * 0x1p-40);
      a = unit(r) + 1.0;
      b = from_bits(bits(target / a) + r->between(-2, 2));
      break;
    }
    default:  // subnormal and huge results
      a = (unit(r) + 0.5) * std::ldexp(1.0, r->between(-600, 600));
      b = (unit(r) - 0.5) * std::ldexp(1.0, r->between(-600, 600));
      c = (unit(r) - 0.5) * std::ldexp(1.0, r->between(-1074, 1023));
      if (r->below(3) == 0) c = -a * b;
      break;
  }
  *ap = a;
  *bp = b;
  *cp = c;
}

// The arguments that quorl_math_check --speed and --calls and
// quorl_wasm_math_check --speed time the functions on: pow's bases in
// (0, 2] to gaps in seconds, log's and log10's from 1e-3 to 1e6, fma's b
// from 0.5 to 1.5 (with c = -1).
inline void speed_args(int n, double* xs, double* ys, double* ls, double* gs) {
  rng r{12345};
  for (int i = 0; i < n; ++i) {
    xs[i] = 2.0 * (1.0 - unit(&r));
    ys[i] = gap_ms(&r) / 1000.0;
    ls[i] = log_uniform(&r, 1e-3, 1e6);
    gs[i] = unit(&r) + 0.5;
  }
}

// quorl_math_check --write's file: the 8 bytes of math_file_magic, a
// math_file_header, then per argument set i, as doubles: pow's x, y and
// result; log's x and result; log10's x and result; and when i % 4 == 0,
// fma's a, b, c and result. Every number is little-endian, as on x86-64
// and in WebAssembly.
inline constexpr char math_file_magic[8] = {'Q', 'M', 'A',  'T',
                                            'H', '1', '\0', '\0'};
struct math_file_header {
  uint64_t count;  // argument sets
  uint64_t seed;
};

}  // namespace bench
}  // namespace quorl

#endif  // QUORL_BENCH_MATH_CASES_H_
