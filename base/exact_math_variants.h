// The two builds of the exact functions behind exact_math.h: with the fused
// multiply-adds in software, and (on x86-64) with the CPU's FMA instruction.
// Both give the same bits; exact_math.h's functions pick the faster one
// that this CPU can run. The checks call each one directly.
#ifndef QUORL_BASE_EXACT_MATH_VARIANTS_H_
#define QUORL_BASE_EXACT_MATH_VARIANTS_H_

namespace quorl::exact_detail {

namespace soft_path {
double fma(double a, double b, double c);
double log(double x);
double log10(double x);
double pow(double x, double y);
}  // namespace soft_path

namespace fma_path {
double fma(double a, double b, double c);
double log(double x);
double log10(double x);
double pow(double x, double y);
}  // namespace fma_path

// True when the FMA build is part of the library and this CPU runs it.
bool fma_path_available();

}  // namespace quorl::exact_detail

#endif  // QUORL_BASE_EXACT_MATH_VARIANTS_H_
