// pow, log and log10 as the reference math library computes them: a log
// through a 128-entry table of 1/c and log(c) and a short polynomial, and for
// pow an exp through a table of 2^(k/128). The reference runs the code
// compiled for CPUs with FMA, where the compiler fused many a * b + c into
// one rounding; every such place is an explicit fused() here, found in the
// reference's machine code, and every other operation is rounded on its own
// (this file, like all of quorl, is built with -ffp-contract=off). Reordering
// any sum or fusing one more product changes last bits.
//
// This file is compiled twice on x86-64: as it is, with the fused
// operations in software, and with QUORL_EXACT_FMA_VARIANT, where the code
// after the headers is built for CPUs with FMA and uses the instruction.
// exact_math_dispatch.cpp picks one when the program runs. The software
// build first takes pow_fast, log_core_fast and log_near_one_fast: plain
// arithmetic with a bound on how far it can be from the reference's
// unrounded result, and the emulation only where that bound reaches a
// midpoint.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/exact_math_tables.h"
#include "base/exact_math_variants.h"

#if defined(QUORL_EXACT_FMA_VARIANT)
// Only what follows the headers: their inline functions stay built for any
// CPU, so that the linker can never keep a copy that needs FMA.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("fma"))), \
                             apply_to = function)
#else
#pragma GCC target("fma")
#endif
#define QUORL_HW_FMA 1
#define QUORL_EXACT_VARIANT fma_path
#else
#define QUORL_EXACT_VARIANT soft_path
#endif

namespace quorl::exact_detail::QUORL_EXACT_VARIANT {

namespace {

using exact_tables::exp_data;
using exact_tables::log_data;
using exact_tables::pow_log_data;
using exact_tables::table_size;

constexpr uint64_t sign_bit = 0x8000000000000000ULL;
constexpr uint64_t quiet_bit = 0x0008000000000000ULL;
constexpr uint64_t one_bits = 0x3ff0000000000000ULL;  // 1.0
// The NaN an invalid operation gives on x86 (0/0, inf - inf): negative.
constexpr uint64_t default_nan_bits = 0xfff8000000000000ULL;
constexpr uint64_t inf_bits = 0x7ff0000000000000ULL;

// memcpy rather than std::bit_cast: the C++ library of the WebAssembly
// toolchain has no bit_cast yet.
inline uint64_t bits(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}
inline double from_bits(uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}
inline double quiet(double nan) {
  return from_bits(bits(nan) | quiet_bit);
}
inline bool is_nan_bits(uint64_t b) {
  return (b & ~sign_bit) > inf_bits;
}
inline bool is_signaling_bits(uint64_t b) {
  return is_nan_bits(b) && !(b & quiet_bit);
}

// The NaN x86 gives for x + y when one of them is a NaN: the first NaN
// operand, made quiet. WebAssembly leaves a NaN's sign and payload open, so
// they are set here rather than left to the arithmetic.
inline double nan_of(double x, double y) {
  return is_nan_bits(bits(x)) ? quiet(x) : quiet(y);
}

// (x - x) / (x - x) on x86: x itself, quiet, if it is a NaN, else the
// default NaN.
inline double invalid(double x) {
  return is_nan_bits(bits(x)) ? quiet(x) : from_bits(default_nan_bits);
}

// ---------------------------------------------------------------------------
// Fused multiply-add
//
// The pieces are forced inline: a call per fused operation would cost more
// than the arithmetic, and the constant factors' splits fold away inline.

#if !defined(QUORL_HW_FMA)
// The product of two doubles as an unevaluated sum hi + lo, exactly (Dekker):
// each factor splits into two halves of 26 bits whose products are exact.
// Needs |a|, |b| < 2^995 and an exact low part above the subnormal range.
[[gnu::always_inline]] inline void two_product(double a, double b, double* hi,
                                               double* lo) {
  constexpr double splitter = 134217729.0;  // 2^27 + 1
  const double p = a * b;
  const double ca = splitter * a;
  const double a_hi = ca - (ca - a);
  const double a_lo = a - a_hi;
  const double cb = splitter * b;
  const double b_hi = cb - (cb - b);
  const double b_lo = b - b_hi;
  *hi = p;
  *lo = ((a_hi * b_hi - p) + a_hi * b_lo + a_lo * b_hi) + a_lo * b_lo;
}

// a + b as s + err exactly (Knuth's branch-free two-sum).
[[gnu::always_inline]] inline void two_sum(double a, double b, double* s,
                                           double* err) {
  const double sum = a + b;
  const double bb = sum - a;
  *s = sum;
  *err = (a - (sum - bb)) + (b - bb);
}
#endif

// The rounding error of a * b (what a fused a * b - (a * b) gives), for
// factors in fma_split's range.
[[gnu::always_inline]] inline double product_error(double a, double b) {
#if defined(QUORL_HW_FMA)
  return __builtin_fma(a, b, -(a * b));
#else
  double hi, lo;
  two_product(a, b, &hi, &lo);
  return lo;
#endif
}

// z * invc - 1 rounded once, for z * invc within 2^-7 of 1: z * invc - 1 is
// then exact in the rounded product (Sterbenz), so one sum with the
// product's error rounds the exact value.
[[gnu::always_inline]] inline double near_one_product_minus_one(double z,
                                                                double invc) {
#if defined(QUORL_HW_FMA)
  return __builtin_fma(z, invc, -1.0);
#else
  double p, e;
  two_product(z, invc, &p, &e);
  return (p - 1.0) + e;
#endif
}

// 128-bit integers are a GCC and Clang extension (WebAssembly included).
__extension__ typedef unsigned __int128 u128;

// Exponent field of a double.
inline int exponent_field(uint64_t b) {
  return static_cast<int>(b >> 52) & 0x7ff;
}

#if !defined(QUORL_HW_FMA)
// The software fused multiply-add, for targets without the instruction.

// Highest set bit of a nonzero 128-bit value.
inline int top_bit(u128 v) {
  const uint64_t hi = static_cast<uint64_t>(v >> 64);
  if (hi) return 127 - std::countl_zero(hi);
  return 63 - std::countl_zero(static_cast<uint64_t>(v));
}

// a * b + c for finite nonzero a, b, c, in integers: the 106-bit product and
// c aligned in 128 bits with a sticky bit, one rounding to nearest even at
// the end, gradual underflow and overflow to infinity included.
double fma_integer(double a, double b, double c) {
  struct parts {
    bool negative;
    uint64_t mant;  // bit 52 set
    int exp;        // value = mant * 2^exp
  };
  const auto split = [](double x) {
    const uint64_t xb = bits(x);
    parts p;
    p.negative = (xb >> 63) != 0;
    const int field = exponent_field(xb);
    p.mant = xb & ((1ULL << 52) - 1);
    if (field) {
      p.mant |= 1ULL << 52;
      p.exp = field - 1075;
    } else {
      const int lift = std::countl_zero(p.mant) - 11;
      p.mant <<= lift;
      p.exp = -1074 - lift;
    }
    return p;
  };
  const parts pa = split(a), pb = split(b), pc = split(c);

  // Both terms with their top bit at 125, leaving two bits for the carry.
  u128 prod = static_cast<u128>(pa.mant) * pb.mant;
  const int prod_shift = 125 - top_bit(prod);
  prod <<= prod_shift;
  int prod_exp = pa.exp + pb.exp - prod_shift;
  const bool prod_negative = pa.negative != pb.negative;
  u128 addend = static_cast<u128>(pc.mant) << 73;
  int addend_exp = pc.exp - 73;

  // The larger term keeps its place; the smaller one moves right, and bits
  // that fall off leave a sticky 1. A term more than one place lower has at
  // most one bit of cancellation against it, so the sticky bit still lies
  // far below the rounding point.
  u128 big = prod, small = addend;
  int exp = prod_exp, small_exp = addend_exp;
  bool negative = prod_negative;
  bool small_negative = pc.negative;
  if (addend_exp > prod_exp || (addend_exp == prod_exp && addend > prod)) {
    big = addend;
    small = prod;
    exp = addend_exp;
    small_exp = prod_exp;
    negative = pc.negative;
    small_negative = prod_negative;
  }
  const int gap = exp - small_exp;
  if (gap >= 128) {
    small = 1;
  } else if (gap > 0) {
    const u128 lost = small & ((static_cast<u128>(1) << gap) - 1);
    small = (small >> gap) | (lost != 0);
  }
  u128 sum = negative == small_negative ? big + small : big - small;
  if (sum == 0)
    return 0.0;  // exact cancellation is +0 when rounding to nearest

  // Round to 53 bits, or to the subnormal grid 2^-1074 below 2^-1022.
  const int top = top_bit(sum);
  int drop = top - 52;
  if (top + exp < -1022) drop = -1074 - exp;
  uint64_t mant;
  if (drop >= 128) {
    mant = 0;  // not reached while c is nonzero; no shift may pass 127
  } else if (drop <= 0) {
    mant = static_cast<uint64_t>(sum << -drop);
  } else {
    mant = static_cast<uint64_t>(sum >> drop);
    const u128 rest = sum & ((static_cast<u128>(1) << drop) - 1);
    const u128 half = static_cast<u128>(1) << (drop - 1);
    if (rest > half || (rest == half && (mant & 1))) ++mant;
  }
  int lsb_exp = exp + drop;  // value = mant * 2^lsb_exp
  if (mant >> 53) {
    mant >>= 1;  // rounding carried into a new binade; the dropped bit is 0
    ++lsb_exp;
  }
  const uint64_t sign = negative ? sign_bit : 0;
  if (!(mant >> 52)) return from_bits(sign | mant);  // subnormal
  const int field = lsb_exp + 1075;
  if (field >= 0x7ff) return from_bits(sign | inf_bits);
  return from_bits(sign | (static_cast<uint64_t>(field) << 52) |
                   (mant & ((1ULL << 52) - 1)));
}

// True when a * b + c can take fma_split: factors 0 or normal below 2^995,
// a product from 2^-860 to 2^960 unless it is 0, and c 0 or from 2^-860 to
// 2^1000. Dekker's split and its low products then stay normal and exact,
// and the sums stay finite.
[[gnu::always_inline]] inline bool fma_fast_range(uint64_t ab, uint64_t bb,
                                                  uint64_t cb) {
  const unsigned ea = exponent_field(ab), eb = exponent_field(bb);
  const unsigned ec = exponent_field(cb);
  const bool a_zero = (ab << 1) == 0, b_zero = (bb << 1) == 0;
  const bool a_ok = a_zero || ea - 1 < 2018;
  const bool b_ok = b_zero || eb - 1 < 2018;
  const bool product_ok = a_zero || b_zero || ea + eb - (2046 - 860) <= 1820;
  const bool c_ok = (cb << 1) == 0 || ec - (1023 - 860) <= 1860;
  return a_ok & b_ok & product_ok & c_ok;
}

// a * b + c in the fast range, unless the result is 0 (then 0 is returned
// and the caller redoes it, for the sign). The exact value is th + tl + ul:
// the product as uh + ul, and c + uh as th + tl. Rounding tl + ul first and
// then th + (tl + ul) is a double rounding, but tl + ul lies at least 50
// bits below th (or tl is 0 and the sum is exact), so the first rounding
// can only matter when th + v is exactly halfway between two doubles; then
// the sign of the first rounding's error breaks the tie.
[[gnu::always_inline]] inline double fma_split(double a, double b, double c) {
  double uh, ul, th, tl;
  two_product(a, b, &uh, &ul);
  two_sum(c, uh, &th, &tl);
  const double v = tl + ul;
  const double res = th + v;
  // The second rounding's error (exact: res - th is, by Sterbenz), and the
  // neighbour of res on its side.
  const double d = v - (res - th);
  const uint64_t rb = bits(res);
  const uint64_t toward = ((bits(d) ^ rb) >> 63) ? rb - 1 : rb + 1;
  if (from_bits(toward) - res == 2.0 * d) [[unlikely]] {
    double vs, verr;
    two_sum(tl, ul, &vs, &verr);
    if (verr != 0.0 && (verr > 0.0) == (d > 0.0)) return from_bits(toward);
  }
  return res;
}

// Everything outside the fast range, and zero results.
[[gnu::noinline]] double fma_rare(double a, double b, double c) {
  const uint64_t ab = bits(a), bb = bits(b), cb = bits(c);
  const bool a_finite = exponent_field(ab) != 0x7ff;
  const bool b_finite = exponent_field(bb) != 0x7ff;
  const bool c_finite = exponent_field(cb) != 0x7ff;
  if (!a_finite || !b_finite || !c_finite || (ab << 1) == 0 || (bb << 1) == 0) {
    // An infinite c against a finite product that would overflow on its
    // own; everything else here (NaN, infinity, a zero factor) is exact in
    // plain arithmetic.
    if (a_finite && b_finite && !c_finite) return c + c;
    return a * b + c;
  }
  // A zero c: the product rounded once, keeping its sign when it underflows.
  if ((cb << 1) == 0) return a * b;
  return fma_integer(a, b, c);
}

[[gnu::always_inline]] inline double fma_soft(double a, double b, double c) {
  if (fma_fast_range(bits(a), bits(b), bits(c))) [[likely]] {
    const double res = fma_split(a, b, c);
    if (res != 0.0) [[likely]]
      return res;
  }
  return fma_rare(a, b, c);
}
#endif  // !QUORL_HW_FMA

// The fused multiply-add of the reference's code paths. QUORL_HW_FMA asks
// for the CPU's instruction (only where the target has one: the compiler
// would call the C library's fma otherwise); both round the same.
[[gnu::always_inline]] inline double fused(double a, double b, double c) {
#if defined(QUORL_HW_FMA)
  return __builtin_fma(a, b, c);
#else
  return fma_soft(a, b, c);
#endif
}

// fused(a, b, c) for a Horner step, where |a * b| is mostly far below |c|.
// c + a * b rounded once to th is then already the fused result, unless the
// two rounding errors (that of the sum, tl, exact, and that of the product,
// at most |a * b| 2^-53) could move it to a neighbour; only then does it
// take the full route. Any a, b, c give the fused result; the shortcut only
// makes the usual case cheaper.
//
// The test: with e = |p| 2^-51, th + (tl + e) and th + (tl - e) both
// rounding to th. Since |tl| <= |p|, the sums tl +- e are off by at most
// |p| 2^-52 and still reach past the product's error either way, so the
// exact a * b + c lies between two values that round to th, and rounding
// is monotone. That needs the product's error bound (p normal, or exact
// when a factor is 0); a subnormal th needs nothing more. An infinite or
// NaN th makes tl a NaN (th - c is infinite or NaN too), and the test
// fails.
[[gnu::always_inline]] inline double fused_small(double a, double b, double c) {
#if defined(QUORL_HW_FMA)
  return __builtin_fma(a, b, c);
#else
  const double p = a * b;
  const double th = c + p;
  const double bb = th - c;
  const double tl = (c - (th - bb)) + (p - bb);
  const double ap = std::fabs(p);
  const double e = ap * 0x1p-51;
  const bool in_range = ap >= 0x1p-960 || (p == 0.0 && (a == 0.0 || b == 0.0));
  if (in_range && th + (tl + e) == th && th + (tl - e) == th) [[likely]] {
    return th;
  }
  return fma_soft(a, b, c);
#endif
}

// ---------------------------------------------------------------------------
// log

constexpr uint64_t log_off = 0x3fe6000000000000ULL;

// log(x) for x in [1 - 2^-4, 1 + 0x1.09p-4): log1p(r) by one polynomial,
// with r^2 / 2 carried in two parts.
double log_near_one(double x) {
  const double* const b = log_data.poly_near1;
  const double r = x - 1.0;
  const double r2 = r * r;
  const double r3 = r * r2;
  const double p0 = fused_small(r2, b[3], fused_small(r, b[2], b[1]));
  const double p1 = fused_small(r2, b[6], fused_small(r, b[5], b[4]));
  const double p2 =
      fused_small(r3, b[10], fused_small(r2, b[9], fused_small(r, b[8], b[7])));
  const double poly = fused_small(fused_small(p2, r3, p1), r3, p0);
  // r split at 2^-27 of its size so that rhi^2 is exact. r * 2^27 is exact,
  // so the fused r + r * 2^27 of the reference rounds as this sum does.
  const double w = r * 0x1p27;
  const double rhi = r + w - w;
  const double rlo = r - rhi;
  // b[0] is -1/2: rhi^2 * b[0] is exact, so fusing it changes nothing.
  const double half_sq = rhi * rhi * b[0];
  const double hi = r + half_sq;
  double lo = r - hi + half_sq;
  lo = fused(b[0] * rlo, rhi + r, lo);
  return hi + fused(poly, r3, lo);
}

double log_special(double x, uint64_t ix);

// x = 2^k z with z in [0x1.6p-1, 0x1.6p0); the top bits of z pick the
// subinterval whose centre c has 1/c and log(c) in the table.
struct log_reduction {
  double invc;
  double logc;
  double z;
  double kd;
};

[[gnu::always_inline]] inline log_reduction reduce_log(uint64_t ix) {
  const uint64_t tmp = ix - log_off;
  const int i = static_cast<int>((tmp >> (52 - 7)) % table_size);
  const int k = static_cast<int>(static_cast<int64_t>(tmp) >> 52);
  const uint64_t iz = ix - (tmp & (0xfffULL << 52));
  return {log_data.tab[i].invc, log_data.tab[i].logc, from_bits(iz),
          static_cast<double>(k)};
}

inline double log_core(uint64_t ix) {
  const log_reduction red = reduce_log(ix);
  const double invc = red.invc, logc = red.logc, z = red.z, kd = red.kd;
  const double* const a = log_data.poly;

  // log(x) = k ln2 + log(c) + log1p(r), r = z/c - 1 rounded once. ln2_hi
  // has 42 bits and |k| < 2^11, so k ln2_hi is exact and needs no fusing.
  const double r = near_one_product_minus_one(z, invc);
  const double w = kd * log_data.ln2_hi + logc;
  const double hi = w + r;
  const double lo = fused(kd, log_data.ln2_lo, w - hi + r);
  const double r2 = r * r;
  const double q =
      fused_small(r2, fused_small(r, a[4], a[3]), fused_small(r, a[2], a[1]));
  return fused_small(r * r2, q, fused(r2, a[0], lo)) + hi;
}

double log_special(double x, uint64_t ix) {
  if ((ix << 1) == 0) return -from_bits(inf_bits);
  if (ix == inf_bits) return x;
  if (ix >> 63 || exponent_field(ix) == 0x7ff) return invalid(x);
  // Subnormal: scale into the normal range, and take 52 off the exponent.
  return log_core(bits(x * 0x1p52) - (52ULL << 52));
}

#if !defined(QUORL_HW_FMA)
// The software build's usual route for log, as pow_fast's for pow: the same
// steps in plain arithmetic, and the last sum, hi + t, rounded once by the
// reference, checked against the bound on how far our t can be from its.
// u = 2^-53 below; hi is the reference's in both.

[[gnu::noinline]] double log_core_emulated(uint64_t ix) {
  return log_core(ix);
}

// True with *res = the rounding of hi + t_ref when it is certain, with our t
// within bound of t_ref (|hi| > |t|).
[[gnu::always_inline]] inline bool sum_rounds_to(double hi, double t,
                                                 double bound, double* res) {
  const double th = hi + t;
  const double tl = t - (th - hi);
  *res = th;
  return th + (tl + bound) == th && th + (tl - bound) == th;
}

// log_core. r (exact through Dekker's product), w, hi, r2 and r^3 are the
// reference's. Unfused, lo is off by 3.03u |k| 2^-44 (0 at k = 0), q by
// 1.35u (|q| <= 0.335), i = r2 a[0] + lo by 1.51u r2 + 2.02u |lo| more, and
// t = r^3 q + i by 2.53u r2 + 4.04u |lo| in all (|r| <= 2^-8 from the
// table). |lo| <= |k| 2^-44 + u |hi|, and |hi| >= 0.318 |k| (or 0.0627 at
// k = 0, where x is not near 1), so that t is within 2.53u r2 + 2^-92.5
// |hi| of the reference's. The check takes 3u r2 + 2^-90 |hi|.
[[gnu::always_inline]] inline double log_core_fast(uint64_t ix) {
  const log_reduction red = reduce_log(ix);
  const double invc = red.invc, logc = red.logc, z = red.z, kd = red.kd;
  const double* const a = log_data.poly;
  const double r = near_one_product_minus_one(z, invc);
  const double w = kd * log_data.ln2_hi + logc;
  const double hi = w + r;
  const double lo = kd * log_data.ln2_lo + (w - hi + r);
  const double r2 = r * r;
  const double q = r2 * (r * a[4] + a[3]) + (r * a[2] + a[1]);
  const double t = (r * r2) * q + (r2 * a[0] + lo);
  const double bound = r2 * 0x1.8p-52 + std::fabs(hi) * 0x1p-90;
  double res;
  if (sum_rounds_to(hi, t, bound, &res)) [[likely]]
    return res;
  return log_core_emulated(ix);
}

// log_near_one. r (x - 1 is exact), r2, r3, the split of r, hi and its
// error lo are the reference's. Unfused, poly is off by 2.13u (|poly| <=
// 0.351), lo' = b[0] rlo (rhi + r) + lo by 3u 2^-25 r2 + 2u^2 |hi| (|rlo|
// <= 2^-25 |r|, |lo| <= u |hi|), and t = poly r3 + lo' by 3.19u |r3| +
// 2^-79.5 |r| in all (|r| < 2^-3.95). The check takes 3.5u |r3| + 2^-78 |r|.
[[gnu::noinline]] double log_near_one_emulated(double x) {
  return log_near_one(x);
}

[[gnu::always_inline]] inline double log_near_one_fast(double x) {
  const double* const b = log_data.poly_near1;
  const double r = x - 1.0;
  const double r2 = r * r;
  const double r3 = r * r2;
  const double p0 = r2 * b[3] + (r * b[2] + b[1]);
  const double p1 = r2 * b[6] + (r * b[5] + b[4]);
  const double p2 = r3 * b[10] + (r2 * b[9] + (r * b[8] + b[7]));
  const double poly = (p2 * r3 + p1) * r3 + p0;
  const double w = r * 0x1p27;
  const double rhi = r + w - w;
  const double rlo = r - rhi;
  const double half_sq = rhi * rhi * b[0];
  const double hi = r + half_sq;
  double lo = r - hi + half_sq;
  lo = b[0] * rlo * (rhi + r) + lo;
  const double t = poly * r3 + lo;
  const double bound = std::fabs(r3) * 0x1.cp-52 + std::fabs(r) * 0x1p-78;
  double res;
  if (sum_rounds_to(hi, t, bound, &res)) [[likely]]
    return res;
  return log_near_one_emulated(x);
}
#endif

}  // namespace

// The Horner-step shortcut is right for any arguments; taking it here also
// puts it under the tests of exact_fma.
double fma(double a, double b, double c) {
  return fused_small(a, b, c);
}

double log(double x) {
  const uint64_t ix = bits(x);
  constexpr uint64_t near_lo = 0x3fee000000000000ULL;  // 1 - 0x1p-4
  constexpr uint64_t near_hi = 0x3ff1090000000000ULL;  // 1 + 0x1.09p-4
  if (ix - near_lo < near_hi - near_lo) [[unlikely]] {
    if (ix == one_bits) return 0.0;
#if defined(QUORL_HW_FMA)
    return log_near_one(x);
#else
    return log_near_one_fast(x);
#endif
  }
  const uint32_t top = static_cast<uint32_t>(ix >> 48);
  if (top - 0x0010 >= 0x7ff0 - 0x0010) [[unlikely]]
    return log_special(x, ix);
#if defined(QUORL_HW_FMA)
  return log_core(ix);
#else
  return log_core_fast(ix);
#endif
}

// ---------------------------------------------------------------------------
// log10: the exponent apart, log10(2) in two parts times it, plus
// log(mantissa) / ln 10. Nothing here is fused: the reference's log10 is
// built without FMA and calls its FMA log.

double log10(double x) {
  constexpr double two54 = 0x1p54;
  constexpr double inv_ln10 = 0x1.bcb7b1526e50ep-2;
  constexpr double log10_2hi = 0x1.34413509f6000p-2;
  constexpr double log10_2lo = 0x1.9fef311f12b36p-42;

  // Zero and negative numbers (NaNs aside) give -inf and a positive NaN.
  if (x <= 0.0) [[unlikely]] {
    return x == 0.0 ? -from_bits(inf_bits) : from_bits(0x7ff8000000000000ULL);
  }
  uint64_t ix = bits(x);
  int32_t hx = static_cast<int32_t>(ix >> 32);
  int k = 0;
  if (hx < 0x00100000) {
    if (hx < 0) return invalid(x);  // a negative NaN
    k -= 54;
    x *= two54;  // subnormal: scale up
    ix = bits(x);
    hx = static_cast<int32_t>(ix >> 32);
  }
  if (hx >= 0x7ff00000) return is_nan_bits(ix) ? quiet(x) : x;
  k += (hx >> 20) - 1023;
  // Below 1 the mantissa is taken in [0.5, 1) so that k + neg stays exact
  // and log10 of powers of ten comes out exact.
  const int neg = k < 0 ? 1 : 0;
  const uint64_t mant_hi =
      static_cast<uint64_t>((hx & 0x000fffff) | ((0x3ff - neg) << 20));
  const double y = k + neg;
  const double m = from_bits((mant_hi << 32) | (ix & 0xffffffffULL));
  const double z = y * log10_2lo + inv_ln10 * log(m);
  return z + y * log10_2hi;
}

// ---------------------------------------------------------------------------
// pow: log(x) to about 68 bits as hi + lo, times y in two parts, then exp.

namespace {

constexpr uint64_t pow_log_off = 0x3fe6955500000000ULL;
constexpr uint32_t exp_sign_bias = 0x800 << 7;

inline uint32_t top12(double x) {
  return static_cast<uint32_t>(bits(x) >> 52);
}

// log(x) = hi + *tail for the bits ix of a positive normal x (a subnormal
// comes normalised with a negative exponent in the same field).
inline double pow_log(uint64_t ix, double* tail) {
  const uint64_t tmp = ix - pow_log_off;
  const int i = static_cast<int>((tmp >> (52 - 7)) % table_size);
  const int k = static_cast<int>(static_cast<int64_t>(tmp) >> 52);
  const uint64_t iz = ix - (tmp & (0xfffULL << 52));
  const double z = from_bits(iz);
  const double kd = k;
  const auto& entry = pow_log_data.tab[i];
  const double* const a = pow_log_data.poly;

  // 1/c has few bits, so r = z/c - 1 is even exact here.
  const double r = near_one_product_minus_one(z, entry.invc);
  // k ln2 + log(c) + r, with the rounding errors gathered in lo1 and lo2
  // (k ln2_hi is exact, as in log).
  const double t1 = kd * pow_log_data.ln2_hi + entry.logc;
  const double lo1 = fused(kd, pow_log_data.ln2_lo, entry.logc_tail);
  const double t2 = t1 + r;
  const double lo2 = t1 - t2 + r;
  // Plus -r^2/2, whose rounding error the fused ar * r - ar2 gives exactly.
  const double ar = a[0] * r;
  const double ar2 = r * ar;
  const double ar3 = r * ar2;
  const double hi = t2 + ar2;
  const double lo3 = product_error(ar, r);
  const double lo4 = t2 - hi + ar2;
  const double q = fused_small(
      ar2,
      fused_small(fused_small(r, a[6], a[5]), ar2, fused_small(r, a[4], a[3])),
      fused_small(r, a[2], a[1]));
  const double lo = fused(ar3, q, lo1 + lo2 + lo3 + lo4);
  const double y = hi + lo;
  *tail = hi - y + lo;
  return y;
}

double pow_overflow(uint32_t sign) {
  return from_bits((sign ? sign_bit : 0) | inf_bits);
}
double pow_underflow(uint32_t sign) {
  return from_bits(sign ? sign_bit : 0);
}

// scale * (1 + tmp) where scale's exponent may have left the range: k > 0
// may overflow, k < 0 may be subnormal, and there a second rounding of the
// scaled result must not double the error.
double exp_scaled(double tmp, uint64_t sbits, uint64_t ki) {
  if ((ki & 0x80000000) == 0) {
    const double scale = from_bits(sbits - (1009ULL << 52));
    return fused_small(scale, tmp, scale) * 0x1p1009;
  }
  sbits += 1022ULL << 52;
  const double scale = from_bits(sbits);
  // Not fused in the reference: the product is needed twice.
  const double st = scale * tmp;
  double y = scale + st;
  if ((bits(y) & ~sign_bit) < one_bits) {
    const double one = y < 0.0 ? -1.0 : 1.0;
    double lo = scale - y + st;
    const double hi = one + y;
    lo = one - hi + y + lo;
    y = (hi + lo) - one;
    if (y == 0.0) y = from_bits(sbits & sign_bit);
  }
  return 0x1p-1022 * y;
}

// sign * exp(x + xtail), sign_bias is exp_sign_bias for a negative result.
inline double pow_exp(double x, double xtail, uint32_t sign_bias) {
  uint32_t abstop = top12(x) & 0x7ff;
  if (abstop - top12(0x1p-54) >= top12(512.0) - top12(0x1p-54)) [[unlikely]] {
    if (abstop - top12(0x1p-54) >= 0x80000000) {
      const double one = 1.0 + x;
      return sign_bias ? -one : one;
    }
    if (abstop >= top12(1024.0)) {
      return (bits(x) >> 63) ? pow_underflow(sign_bias)
                             : pow_overflow(sign_bias);
    }
    abstop = 0;  // large x: exp_scaled below
  }
  // x = k ln2/128 + r, |r| <= ln2/256; exp(x) = 2^(k/128) exp(r).
  double kd = fused_small(exp_data.inv_ln2_n, x, exp_data.shift);
  const uint64_t ki = bits(kd);
  kd -= exp_data.shift;
  // neg_ln2_hi_n has 36 bits: below |x| = 512, |k| < 2^17 and the product
  // is exact, so only the large-x path needs it fused.
  const double x_less_hi = abstop ? x + kd * exp_data.neg_ln2_hi_n
                                  : fused(kd, exp_data.neg_ln2_hi_n, x);
  double r = fused_small(kd, exp_data.neg_ln2_lo_n, x_less_hi);
  r = xtail + r;
  const uint64_t idx = 2 * (ki % table_size);
  const uint64_t top = (ki + sign_bias) << (52 - 7);
  const double tail = from_bits(exp_data.tab[idx]);
  const uint64_t sbits = exp_data.tab[idx + 1] + top;
  const double* const c = exp_data.poly;
  const double r2 = r * r;
  double tmp = fused_small(r2, fused_small(r, c[1], c[0]), r + tail);
  tmp = fused_small(r2 * r2, fused_small(r, c[3], c[2]), tmp);
  if (abstop == 0) [[unlikely]]
    return exp_scaled(tmp, sbits, ki);
  const double scale = from_bits(sbits);
  return fused_small(scale, tmp, scale);
}

// 0 if iy is not an integer, 1 if an odd one, 2 if an even one (finite,
// nonzero iy).
inline int integer_kind(uint64_t iy) {
  const int e = exponent_field(iy);
  if (e < 0x3ff) return 0;
  if (e > 0x3ff + 52) return 2;
  if (iy & ((1ULL << (0x3ff + 52 - e)) - 1)) return 0;
  if (iy & (1ULL << (0x3ff + 52 - e))) return 1;
  return 2;
}

// True for the bits of +-0, +-inf and NaNs.
inline bool zero_inf_nan(uint64_t i) {
  return 2 * i - 1 >= 2 * inf_bits - 1;
}

// pow for y or x at zero, infinity or NaN.
double pow_zero_inf_nan(double x, double y, uint64_t ix, uint64_t iy) {
  if (zero_inf_nan(iy)) {
    if (2 * iy == 0) return is_signaling_bits(ix) ? quiet(x) : 1.0;
    if (ix == one_bits) return is_signaling_bits(iy) ? quiet(y) : 1.0;
    if (2 * ix > 2 * inf_bits || 2 * iy > 2 * inf_bits) return nan_of(x, y);
    if (2 * ix == 2 * one_bits) return 1.0;
    // |x| < 1 with y = +inf, or |x| > 1 with y = -inf.
    if ((2 * ix < 2 * one_bits) == !(iy >> 63)) return 0.0;
    return from_bits(inf_bits);
  }
  // x is +-0, +-inf or NaN; x * x keeps a NaN's payload, and an odd
  // integer y flips the sign (of a NaN too).
  uint64_t x2 = is_nan_bits(ix) ? (ix | quiet_bit) : (ix & ~sign_bit);
  bool odd = false;
  if (ix >> 63 && integer_kind(iy) == 1) {
    x2 ^= sign_bit;
    odd = true;
  }
  if (!(iy >> 63)) return from_bits(x2);
  if (2 * ix == 0) return odd ? -from_bits(inf_bits) : from_bits(inf_bits);
  if (is_nan_bits(x2)) return from_bits(x2);
  // 1 / +-inf.
  return from_bits(x2 & sign_bit);
}

// pow as the reference computes it, each fused operation reproduced.
#if defined(QUORL_HW_FMA)
inline
#else
[[gnu::noinline]]
#endif
    double
    pow_emulated(double x, double y) {
  uint32_t sign_bias = 0;
  uint64_t ix = bits(x);
  const uint64_t iy = bits(y);
  uint32_t topx = top12(x);
  const uint32_t topy = top12(y);
  // Outside the usual: x below 2^-1022, negative, infinite or NaN; or |y|
  // below 2^-65, at least 2^63, or NaN.
  if (topx - 0x001 >= 0x7ff - 0x001 || (topy & 0x7ff) - 0x3be >= 0x43e - 0x3be)
      [[unlikely]] {
    if (zero_inf_nan(iy) || zero_inf_nan(ix))
      return pow_zero_inf_nan(x, y, ix, iy);
    if (ix >> 63) {
      const int kind = integer_kind(iy);
      if (kind == 0) return from_bits(default_nan_bits);
      if (kind == 1) sign_bias = exp_sign_bias;
      ix &= ~sign_bit;
      topx &= 0x7ff;
    }
    if ((topy & 0x7ff) - 0x3be >= 0x43e - 0x3be) {
      // y is even here, so the sign is positive.
      if (ix == one_bits) return 1.0;
      if ((topy & 0x7ff) < 0x3be) return ix > one_bits ? 1.0 + y : 1.0 - y;
      return (ix > one_bits) == (topy < 0x800) ? pow_overflow(0)
                                               : pow_underflow(0);
    }
    if (topx == 0) {
      // Subnormal x: normalise, with the exponent going negative.
      ix = bits(x * 0x1p52) & ~sign_bit;
      ix -= 52ULL << 52;
    }
  }
  double lo;
  const double hi = pow_log(ix, &lo);
  // y * (hi + lo) as ehi + elo, the product's rounding error recovered by a
  // fused multiply-add.
  const double ehi = y * hi;
  const double elo = fused(y, lo, product_error(y, hi));
  return pow_exp(ehi, elo, sign_bias);
}

#if !defined(QUORL_HW_FMA)
// The software build's usual route, pow_fast: the same tables and
// polynomials in plain arithmetic, exact where an error would be
// amplified, and the last step carried so far that its rounding can be
// checked. It gives the reference's result or leaves the call to
// pow_emulated; it takes positive normal x and |y| in [2^-65, 2^63) (the
// reference's usual path).
//
// What differs from the reference: each of its fused operations here rounds
// its product first. The reference's own rounding errors are unknown, so
// both sides' errors enter the bound. With u = 2^-53, L = log x (hi + lo of
// the log, both builds), E = y L as ehi + elo, r and tmp of the exp:
// - log: r, t1, t2, hi, ar2, ar3, lo2, lo3 and lo4 are the reference's
//   bits (r and lo3 through exact products). Unfused, q is off by at most
//   2.7u (|q| <= 0.671), and lo = ar3 q + S (S = lo1 + lo2 + lo3 + lo4)
//   by 4.75u |ar3| + 2.03u |S| (its roundings on both sides with those of
//   q), plus the move of S: lo1 is off by 3u |k| 2^-43.2 (k != 0 only),
//   and the three sums after it round differently then. Since |y| <=
//   1024 / |L| (|ehi| < 1024), and |L| >= 2^-7.59 at k = 0 but for the
//   entry c = 1 (where lo1 and lo2 are 0 and |S| <= 1.01u |L|) and
//   |L| >= 0.346 |k| otherwise, |y| times all but the first is below 2^-78.
//   y (hi + lo) + tail is hi + lo exactly, so E moves by 4.76u |y ar3| +
//   2^-78, and 2^-94 more (the roundings of elo). Relative to L the move of
//   lo is at most K = u 2^-13.4 (|r| <= 2^-7.44 from the table).
// - exp: with k the reference's (checked), r differs by the move of E, the
//   reference's two roundings and ours (u |r| each, |r| <= 2^-8.53), and
//   2^-79 from the small terms. tmp (slope at most 1.003) adds the
//   reference's three roundings of size r and our one, and ours of
//   scale * tmp one more: 8.05u |r| + 4.78u |y ar3| + 2^-77.4 in all,
//   relative to scale.
// The check takes 9u |r| + 6u |y ar3| + 2^-76: results within that of a
// midpoint between two doubles (about 2% of calls) take pow_exp_exact.

// exp's reduction for pow_fast: ehi + elo = k ln2/128 + r, with exp(r) - 1
// by the reference's polynomial, and the table's scale bits for k.
struct exp_reduced {
  double kd;         // k
  double x_less_hi;  // ehi - k ln2_hi/128, exact
  double r;
  double tail;  // the table's tail for k
  double tmp;   // the reference's tmp, within the bound of pow_fast
  uint64_t ki;  // the bits of k + shift
  uint64_t sbits;
};

// False when k may not be the reference's. The reference rounds the exact
// product to an integer; ours is off by 2^-35.5 at most, its ehi by 2^-33.4
// of a unit (when ly differs by a bit, |ehi| < 1024): far enough from a
// half, both give the same k.
template <bool large>
[[gnu::always_inline]] inline bool exp_reduce(double ehi, double elo,
                                              exp_reduced* e) {
  const double kp = exp_data.inv_ln2_n * ehi;
  double kd = kp + exp_data.shift;
  const uint64_t ki = bits(kd);
  kd -= exp_data.shift;
  if (!(std::fabs(kp - kd) < 0.5 - 0x1p-30)) return false;
  e->kd = kd;
  e->ki = ki;
  if (large) {
    // The reference fuses k ln2_hi/128 with ehi here, exactly. ln2_hi/128
    // in two parts of 17 and 18 bits: with |k| < 2^18 both products are
    // exact, and so are both sums (the first by Sterbenz, the second
    // because the exact result is a multiple of ehi's unit below 2^-7).
    constexpr double ln2_hi_a = -0x1.62e4p-8;
    constexpr double ln2_hi_b = -0x1.62e42fefap-8 - ln2_hi_a;
    e->x_less_hi = (ehi + kd * ln2_hi_a) + kd * ln2_hi_b;
  } else {
    // Below |ehi| = 511, |k| < 2^17 and the product is exact.
    e->x_less_hi = ehi + kd * exp_data.neg_ln2_hi_n;
  }
  const double r = e->x_less_hi + (kd * exp_data.neg_ln2_lo_n + elo);
  const uint64_t idx = 2 * (ki % table_size);
  e->tail = from_bits(exp_data.tab[idx]);
  e->sbits = exp_data.tab[idx + 1] + (ki << (52 - 7));
  const double* const c = exp_data.poly;
  const double r2 = r * r;
  const double poly = r2 * (r * c[1] + c[0]) + (r2 * r2) * (r * c[3] + c[2]);
  e->r = r;
  e->tmp = r + (e->tail + poly);
  return true;
}

// True with *res the rounding of the exact scale + scale * tmp of the
// reference when that is certain: ours lies within u_r |r| + log_err of
// it, relative to scale (the bound above).
[[gnu::always_inline]] inline bool exp_rounds_to(double scale,
                                                 const exp_reduced& e,
                                                 double log_err, double u_r,
                                                 double* res) {
  // scale + scale * tmp = th + tl + (the product's error), exactly.
  const double pr = scale * e.tmp;
  const double th = scale + pr;
  const double tl = pr - (th - scale);
  const double bound = scale * (std::fabs(e.r) * u_r + log_err);
  *res = th;
  return th + (tl + bound) == th && th + (tl - bound) == th;
}

// exp for 511 <= |ehi| < 1024 as the reference's exp_scaled takes it, for
// results of normal size: above, its fused scale + scale * tmp with the
// exponent lowered by 1009, then raised (the same bits as its usual path's
// below 512); below, raised by 1022, the product rounded on its own (u |r|
// more in the bound, which then holds for the fused sum of its usual path
// too), then lowered.
[[gnu::noinline]] bool pow_exp_large(double ehi, double elo, double log_err,
                                     double* res) {
  exp_reduced e;
  if (!exp_reduce<true>(ehi, elo, &e)) return false;
  double th;
  if ((e.ki & 0x80000000) == 0) {
    if (!exp_rounds_to(from_bits(e.sbits - (1009ULL << 52)), e, log_err,
                       9.0 * 0x1p-53, &th))
      return false;
    *res = th * 0x1p1009;
    return true;
  }
  const double scale = from_bits(e.sbits + (1022ULL << 52));
  if (!exp_rounds_to(scale, e, log_err, 10.0 * 0x1p-53, &th)) return false;
  // Below 1 the reference rounds again, into the subnormals.
  if (th < 1.0) return false;
  *res = 0x1p-1022 * th;
  return true;
}

// pow_fast's calls near a midpoint: the reference's exp from its r on,
// each fused step exact, where the reference has our ly and r. Its ly is
// the rounding of hi + lo with its lo within K |ly| (K < 2^-66.4, above)
// of ours. Its elo is then within 4.76u |y ar3| + 2^-78 + 2^-94.5 of ours
// (their tails differ as their lo do, and each elo is rounded once more),
// which r, the rounding of elo + r1, must be farther than from a midpoint.
[[gnu::noinline]] bool pow_exp_exact(double hi, double lo, double ly,
                                     double log_err, double elo, double kd,
                                     double x_less_hi, double tail,
                                     double scale, double* res) {
  const double dl = std::fabs(ly) * 0x1p-65;
  if (!(hi + (lo + dl) == ly && hi + (lo - dl) == ly)) return false;
  const double r1 = fused_small(kd, exp_data.neg_ln2_lo_n, x_less_hi);
  double r, rt;
  two_sum(elo, r1, &r, &rt);
  const double de = log_err;
  if (!(r + (rt + de) == r && r + (rt - de) == r)) return false;
  const double* const c = exp_data.poly;
  const double r2 = r * r;
  double tmp = fused_small(r2, fused_small(r, c[1], c[0]), r + tail);
  tmp = fused_small(r2 * r2, fused_small(r, c[3], c[2]), tmp);
  *res = fused_small(scale, tmp, scale);
  return true;
}

[[gnu::always_inline]] inline bool pow_fast(uint64_t ix, double y,
                                            double* res) {
  // log(x) as the reference's pow_log computes it.
  const uint64_t tmp = ix - pow_log_off;
  const int i = static_cast<int>((tmp >> (52 - 7)) % table_size);
  const int k = static_cast<int>(static_cast<int64_t>(tmp) >> 52);
  const uint64_t iz = ix - (tmp & (0xfffULL << 52));
  const double z = from_bits(iz);
  const double kd = k;
  const auto& entry = pow_log_data.tab[i];
  const double* const a = pow_log_data.poly;
  // z * invc - 1 rounded once: invc has 8 bits, so z split into 26 and 27
  // bits gives two exact products, and the first less 1 is exact too.
  const double z_hi = from_bits(iz & ~((1ULL << 27) - 1));
  const double r = (z_hi * entry.invc - 1.0) + (z - z_hi) * entry.invc;
  const double t1 = kd * pow_log_data.ln2_hi + entry.logc;
  const double lo1 = kd * pow_log_data.ln2_lo + entry.logc_tail;
  const double t2 = t1 + r;
  const double lo2 = t1 - t2 + r;
  const double ar = a[0] * r;
  const double ar2 = r * ar;
  const double ar3 = r * ar2;
  const double hi = t2 + ar2;
  // ar * r - ar2 exactly: a[0] is -1/2, so it is -(r^2 - fl(r^2)) / 2, and
  // fl(r^2) is -2 ar2; Dekker's product error of r with itself.
  const double rc = r * 134217729.0;
  const double rh = rc - (rc - r);
  const double rl = r - rh;
  const double lo3 =
      -0.5 * (((rh * rh + 2.0 * ar2) + (rh + rh) * rl) + rl * rl);
  const double lo4 = t2 - hi + ar2;
  const double q =
      ar2 * ((r * a[6] + a[5]) * ar2 + (r * a[4] + a[3])) + (r * a[2] + a[1]);
  const double lo = ar3 * q + (lo1 + lo2 + lo3 + lo4);
  const double ly = hi + lo;
  const double ltail = hi - ly + lo;
  // What E may be off by, relative to the result (above).
  const double log_err = std::fabs(y * ar3) * 0x1.8p-51 + 0x1p-76;

  // y * (ly + ltail) as ehi + elo, the product's error exact.
  const double ehi = y * ly;
  double ph, pl;
  two_product(y, ly, &ph, &pl);
  const double elo = y * ltail + pl;

  // exp(ehi + elo). The reference's ehi can differ from ours by a few
  // units (when its ly does by one), so near the bounds of its paths it may
  // take another: 2^-54, below which it returns 1 + ehi, which is 1, and
  // 512, from which its last step is rounded in two when k < 0. Ours takes
  // its usual path from 2^-53 to 511, and pow_exp_large's check holds for
  // both of the reference's ways from there. Far beyond the range of
  // doubles (e^-746 is below half the least subnormal, e^710 above the
  // largest double) the reference's result is 0 or infinity too.
  const double abs_ehi = std::fabs(ehi);
  if (!(abs_ehi >= 0x1p-53 && abs_ehi < 511.0)) [[unlikely]] {
    if (abs_ehi < 0x1p-55) {
      *res = 1.0;
      return true;
    }
    if (ehi < -746.0) {
      *res = 0.0;
      return true;
    }
    if (ehi > 710.0) {
      *res = from_bits(inf_bits);
      return true;
    }
    if (abs_ehi < 511.0) return false;
    return pow_exp_large(ehi, elo, log_err, res);
  }
  exp_reduced e;
  if (!exp_reduce<false>(ehi, elo, &e)) return false;
  const double scale = from_bits(e.sbits);
  if (exp_rounds_to(scale, e, log_err, 9.0 * 0x1p-53, res)) [[likely]]
    return true;
  return pow_exp_exact(hi, lo, ly, log_err, elo, e.kd, e.x_less_hi, e.tail,
                       scale, res);
}
#endif

}  // namespace

double pow(double x, double y) {
#if !defined(QUORL_HW_FMA)
  const uint32_t topx = top12(x);
  const uint32_t topy = top12(y) & 0x7ff;
  if (topx - 0x001 < 0x7ff - 0x001 && topy - 0x3be < 0x43e - 0x3be) [[likely]] {
    double res;
    if (pow_fast(bits(x), y, &res)) [[likely]]
      return res;
  }
#endif
  return pow_emulated(x, y);
}

}  // namespace quorl::exact_detail::QUORL_EXACT_VARIANT

#if defined(QUORL_EXACT_FMA_VARIANT) && defined(__clang__)
#pragma clang attribute pop
#endif
