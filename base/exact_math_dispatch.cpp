// exact_math.h's functions: the FMA build where the library has one and the
// CPU can run it, the software build elsewhere. Both give the same bits, so
// the choice changes only the speed.
#include "base/exact_math.h"
#include "base/exact_math_variants.h"

namespace quorl {

namespace exact_detail {

#if defined(QUORL_EXACT_DISPATCH)
namespace {
// Read once: the CPU's features do not change while the program runs.
bool cpu_runs_fma() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("fma");
}
}  // namespace

bool fma_path_available() {
  static const bool available = cpu_runs_fma();
  return available;
}
#else
bool fma_path_available() {
  return false;
}
#endif

}  // namespace exact_detail

#if defined(QUORL_EXACT_DISPATCH)
#define QUORL_PICK(call)                                             \
  (exact_detail::fma_path_available() ? exact_detail::fma_path::call \
                                      : exact_detail::soft_path::call)
#else
#define QUORL_PICK(call) exact_detail::soft_path::call
#endif

double exact_fma(double a, double b, double c) {
  return QUORL_PICK(fma(a, b, c));
}
double exact_log(double x) {
  return QUORL_PICK(log(x));
}
double exact_log10(double x) {
  return QUORL_PICK(log10(x));
}
double exact_pow(double x, double y) {
  return QUORL_PICK(pow(x, y));
}

#undef QUORL_PICK

}  // namespace quorl
