// pow, log and log10 in plain C++ arithmetic that give, bit for bit, the
// results of the math library quorl's numbers are specified on (x86-64
// glibc 2.36, which takes its fused multiply-add code on CPUs with FMA).
// They do not depend on the C library or the CPU of the build, so a
// WebAssembly or musl build rates maps exactly as the reference does. NaN
// results carry the sign and payload that the reference gives on x86-64.
//
// Without the fused multiply-add instruction, a call takes the same steps
// in plain arithmetic and checks that the last rounding cannot differ from
// the reference's; the few that lie too near a midpoint between two doubles
// do each fused multiply-add in software. Built with -DQUORL_HW_FMA for a
// target that has the instruction (-mfma on x86-64), they use it instead,
// with the same results.
#ifndef QUORL_BASE_EXACT_MATH_H_
#define QUORL_BASE_EXACT_MATH_H_

namespace quorl {

// a * b + c rounded once, to nearest even, as IEEE 754 fusedMultiplyAdd.
// Infinities, zeros and subnormals follow the standard; a NaN result is a
// quiet NaN (its sign and payload are those of the host's arithmetic).
double exact_fma(double a, double b, double c);

// Natural logarithm. log(+-0) = -inf, log(x < 0) = NaN, log(+inf) = +inf.
double exact_log(double x);

// Base-10 logarithm, built on exact_log as the reference builds it on its
// log. log10(+-0) = -inf, log10(x < 0) = NaN.
double exact_log10(double x);

// x raised to y, with C99's special cases (pow(x, +-0) = 1, pow(1, y) = 1,
// pow(x < 0, non-integer) = NaN, odd integer powers keep the sign).
double exact_pow(double x, double y);

}  // namespace quorl

#endif  // QUORL_BASE_EXACT_MATH_H_
