// quorl_math_check: a differential check of exact_pow, exact_log,
// exact_log10 and exact_fma against the C library of this host, by bits.
// The arguments are spread as the rating and scoring formulas spread them
// (decay bases raised to gaps in seconds, pp sums raised to 1.1 or 1.2165,
// accuracies to 24, logs of gap ratios, log10 of object counts) and also
// drawn as uniformly random bit patterns, with subnormals, values near 1,
// results at the edge of overflow and underflow, and negative bases.
//
// On the reference platform (x86-64, glibc 2.36, a CPU with FMA) every
// count of mismatches must be 0; the exit status is 1 otherwise.
//
// usage: quorl_math_check [COUNT] [SEED]   COUNT calls of each function
//                                          (default 2000000)
//        quorl_math_check --speed          ns per call, exact_* and libm
//
// Each build of the exact functions is checked: the one picked on this CPU,
// the software one, and the FMA one where the build has it and the CPU
// runs it.
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base/exact_math.h"
#include "base/exact_math_variants.h"
#include "bench/splitmix.h"

namespace {

using quorl::bench::rng;

// memcpy, not std::bit_cast, so that the check also builds with the
// WebAssembly toolchain (where it shows how that C library differs).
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

// A double in [0, 1) with all 53 bits random.
double unit(rng* r) {
  return static_cast<double>(r->next() >> 11) * 0x1p-53;
}

// A double spread evenly in log scale over [lo, hi], both positive.
double log_uniform(rng* r, double lo, double hi) {
  return lo * std::exp(unit(r) * std::log(hi / lo));
}

// Any finite or infinite double, or a NaN: a random bit pattern.
double any_bits(rng* r) {
  return from_bits(r->next());
}

// One build of the exact functions: the one exact_math.h picks on this
// CPU, and each build apart.
struct variant {
  const char* name;
  double (*pow)(double, double);
  double (*log)(double);
  double (*log10)(double);
  double (*fma)(double, double, double);
};

namespace ed = quorl::exact_detail;
const variant picked{"picked", quorl::exact_pow, quorl::exact_log,
                     quorl::exact_log10, quorl::exact_fma};
const variant soft{"soft", ed::soft_path::pow, ed::soft_path::log,
                   ed::soft_path::log10, ed::soft_path::fma};
#if defined(QUORL_EXACT_DISPATCH)
const variant hard{"fma", ed::fma_path::pow, ed::fma_path::log,
                   ed::fma_path::log10, ed::fma_path::fma};
#endif

// The variants that this build has and this CPU runs.
int variants(const variant** out) {
  int n = 0;
  out[n++] = &picked;
  out[n++] = &soft;
#if defined(QUORL_EXACT_DISPATCH)
  if (ed::fma_path_available()) out[n++] = &hard;
#endif
  return n;
}

const variant* v = &picked;

struct tally {
  const char* name;
  uint64_t calls = 0;
  uint64_t mismatches = 0;
};

bool same(double a, double b) {
  return bits(a) == bits(b);
}

void report1(tally* t, double x, double want, double got) {
  if (++t->mismatches <= 10) {
    std::printf("%s(%a) = %a, exact_%s gives %a\n", t->name, x, want, t->name,
                got);
  }
}

void check_log(tally* t, double x) {
  ++t->calls;
  const double want = std::log(x), got = v->log(x);
  if (!same(want, got)) report1(t, x, want, got);
}

void check_log10(tally* t, double x) {
  ++t->calls;
  const double want = std::log10(x), got = v->log10(x);
  if (!same(want, got)) report1(t, x, want, got);
}

void check_pow(tally* t, double x, double y) {
  ++t->calls;
  const double want = std::pow(x, y), got = v->pow(x, y);
  if (!same(want, got) && ++t->mismatches <= 10) {
    std::printf("pow(%a, %a) = %a, exact_pow gives %a\n", x, y, want, got);
  }
}

void check_fma(tally* t, double a, double b, double c) {
  ++t->calls;
  const double want = std::fma(a, b, c), got = v->fma(a, b, c);
  // A NaN's payload is left to the arithmetic: any NaN matches any NaN.
  if (std::isnan(want) && std::isnan(got)) return;
  if (!same(want, got) && ++t->mismatches <= 10) {
    std::printf("fma(%a, %a, %a) = %a, exact_fma gives %a\n", a, b, c, want,
                got);
  }
}

// A gap between two objects in milliseconds, as maps and rate mods make it.
double gap_ms(rng* r) {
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

void pow_case(rng* r, tally* t) {
  static const double decay_bases[] = {0.3, 0.15, 0.9, 0.97, 0.985, 1.52163};
  static const double exponents[] = {
      0.8, 0.99, 1.1, 1.2165,    1.1125, 3.0,  24.0,         15.0, 0.7,
      0.4, 0.3,  0.5, 1.0 / 1.1, 2.0,    0.35, 1.0 / 1.2165, 0.1,  1.8};
  const int kind = r->below(12);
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
    default:  // subnormal bases, tiny and huge exponents
      x = from_bits(r->next() >> 12) * (r->below(2) ? 1.0 : -1.0);
      y = r->below(2) ? (unit(r) - 0.5) * std::ldexp(1.0, -r->between(50, 80))
                      : (unit(r) - 0.5) * 2e-3;
      break;
  }
  check_pow(t, x, y);
}

void log_case(rng* r, tally* t) {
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
  check_log(t, x);
}

void log10_case(rng* r, tally* t) {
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
  check_log10(t, x);
}

void fma_case(rng* r, tally* t) {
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
  check_fma(t, a, b, c);
}

// Time one function over a prepared array, in ns per call.
template <typename F>
double ns_per_call(const double* xs, const double* ys, int n, F f) {
  double sink = 0.0;
  double best = 1e300;
  for (int round = 0; round < 5; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) sink += f(xs[i], ys[i]);
    const auto stop = std::chrono::steady_clock::now();
    const double ns =
        std::chrono::duration<double, std::nano>(stop - start).count();
    if (ns < best) best = ns;
  }
  // Keep the results alive without printing them.
  if (sink == 0.123456789) std::printf("%g\n", sink);
  return best / n;
}

int speed() {
  constexpr int n = 1 << 20;
  static double xs[n], ys[n], ls[n], gs[n];
  rng r{12345};
  for (int i = 0; i < n; ++i) {
    xs[i] = 2.0 * (1.0 - unit(&r));
    ys[i] = gap_ms(&r) / 1000.0;
    ls[i] = log_uniform(&r, 1e-3, 1e6);
    gs[i] = unit(&r) + 0.5;
  }
  const variant* vs[3];
  const int nv = variants(vs);
  std::printf("%-6s %10s", "", "libm ns");
  for (int k = 0; k < nv; ++k) std::printf(" %8s ns %7s", vs[k]->name, "ratio");
  std::printf("\n");
  const double lib[4] = {
      ns_per_call(xs, ys, n, [](double x, double y) { return std::pow(x, y); }),
      ns_per_call(ls, ys, n, [](double x, double) { return std::log(x); }),
      ns_per_call(ls, ys, n, [](double x, double) { return std::log10(x); }),
      ns_per_call(xs, gs, n,
                  [](double x, double y) { return std::fma(x, y, -1.0); })};
  const char* names[4] = {"pow", "log", "log10", "fma"};
  double exact[3][4];
  for (int k = 0; k < nv; ++k) {
    v = vs[k];
    exact[k][0] =
        ns_per_call(xs, ys, n, [](double x, double y) { return v->pow(x, y); });
    exact[k][1] =
        ns_per_call(ls, ys, n, [](double x, double) { return v->log(x); });
    exact[k][2] =
        ns_per_call(ls, ys, n, [](double x, double) { return v->log10(x); });
    exact[k][3] = ns_per_call(
        xs, gs, n, [](double x, double y) { return v->fma(x, y, -1.0); });
  }
  for (int f = 0; f < 4; ++f) {
    std::printf("%-6s %10.2f", names[f], lib[f]);
    for (int k = 0; k < nv; ++k) {
      std::printf(" %11.2f %7.2f", exact[k][f], exact[k][f] / lib[f]);
    }
    std::printf("\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--speed") == 0) return speed();
  const uint64_t count =
      argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2000000;
  const uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  // Every build of the functions sees the same arguments.
  const variant* vs[3];
  const int nv = variants(vs);
  bool ok = true;
  for (int k = 0; k < nv; ++k) {
    v = vs[k];
    rng r{seed * 0x9e3779b97f4a7c15ULL + 7};
    tally pow_t{"pow"}, log_t{"log"}, log10_t{"log10"}, fma_t{"fma"};
    for (uint64_t i = 0; i < count; ++i) {
      pow_case(&r, &pow_t);
      log_case(&r, &log_t);
      log10_case(&r, &log10_t);
      if (i % 4 == 0) fma_case(&r, &fma_t);
    }
    for (const tally* t : {&pow_t, &log_t, &log10_t, &fma_t}) {
      std::printf("%-6s %-6s %12" PRIu64 " calls %8" PRIu64 " mismatches\n",
                  v->name, t->name, t->calls, t->mismatches);
      if (t->mismatches) ok = false;
    }
  }
  return ok ? 0 : 1;
}
