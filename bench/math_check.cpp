// quorl_math_check: a differential check of exact_pow, exact_log,
// exact_log10 and exact_fma against the C library of this host, by bits.
// The arguments (bench/math_cases.h) are spread as the rating and scoring
// formulas spread them, and also drawn as uniformly random bit patterns,
// with subnormals, values near 1, results at the edge of overflow and
// underflow, and negative bases.
//
// On the reference platform (x86-64, glibc 2.36, a CPU with FMA) every
// count of mismatches must be 0; the exit status is 1 otherwise.
//
// usage: quorl_math_check [COUNT] [SEED] [VARIANT [FUNC]]
//                                          COUNT calls of each function
//                                          (default 2000000), of every
//                                          build or of VARIANT's (picked,
//                                          soft or fma) alone, of every
//                                          function or of FUNC alone
//        quorl_math_check --speed          ns per call, exact_* and libm
//        quorl_math_check --calls VARIANT FUNC COUNT
//                                          COUNT calls of one function of
//                                          one build (picked, soft, fma or
//                                          libm) on the arguments of
//                                          --speed, for callgrind
//        quorl_math_check --pow-file FILE  pow of every build on the (x, y)
//                                          pairs of FILE (native doubles,
//                                          as a run logs them)
//        quorl_math_check --write FILE [COUNT] [SEED]
//                                          COUNT argument sets with this
//                                          libm's results, as FILE ("-":
//                                          standard output), for a check
//                                          where there is no such libm
//                                          (quorl_wasm_math_check)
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
#include "bench/math_cases.h"
#include "bench/splitmix.h"

namespace {

using quorl::bench::bits;
using quorl::bench::fma_args;
using quorl::bench::gap_ms;
using quorl::bench::log10_arg;
using quorl::bench::log_arg;
using quorl::bench::log_uniform;
using quorl::bench::pow_args;
using quorl::bench::rng;
using quorl::bench::unit;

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

// The arguments of --speed and --calls (bench/math_cases.h).
constexpr int speed_n = 1 << 20;
double xs[speed_n], ys[speed_n], ls[speed_n], gs[speed_n];

void speed_args() {
  quorl::bench::speed_args(speed_n, xs, ys, ls, gs);
}

int speed() {
  constexpr int n = speed_n;
  speed_args();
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

// COUNT calls of one function, the arguments going round the --speed
// arrays: under callgrind, --toggle-collect on the function gives its
// instructions per call.
int calls(const char* vname, const char* fname, uint64_t count) {
  const variant libm{
      "libm", [](double x, double y) { return std::pow(x, y); },
      [](double x) { return std::log(x); },
      [](double x) { return std::log10(x); },
      [](double a, double b, double c) { return std::fma(a, b, c); }};
  const variant* vs[4];
  int nv = variants(vs);
  vs[nv++] = &libm;
  const variant* w = nullptr;
  for (int k = 0; k < nv; ++k) {
    if (std::strcmp(vs[k]->name, vname) == 0) w = vs[k];
  }
  const int f = std::strcmp(fname, "pow") == 0     ? 0
                : std::strcmp(fname, "log") == 0   ? 1
                : std::strcmp(fname, "log10") == 0 ? 2
                : std::strcmp(fname, "fma") == 0   ? 3
                                                   : -1;
  if (!w || f < 0) {
    std::fprintf(stderr, "no %s build of %s here\n", vname, fname);
    return 2;
  }
  speed_args();
  double sink = 0.0;
  for (uint64_t i = 0; i < count; ++i) {
    const int j = static_cast<int>(i % speed_n);
    switch (f) {
      case 0:
        sink += w->pow(xs[j], ys[j]);
        break;
      case 1:
        sink += w->log(ls[j]);
        break;
      case 2:
        sink += w->log10(ls[j]);
        break;
      default:
        sink += w->fma(xs[j], gs[j], -1.0);
        break;
    }
  }
  std::printf("%s %s: %" PRIu64 " calls, sum %a\n", vname, fname, count, sink);
  return 0;
}

// pow of every build on logged arguments: pairs of doubles, x then y.
int pow_file(const char* path) {
  std::FILE* in = std::fopen(path, "rb");
  if (!in) {
    std::perror(path);
    return 2;
  }
  const variant* vs[3];
  const int nv = variants(vs);
  tally t[3] = {{"pow"}, {"pow"}, {"pow"}};
  static double buf[2 * 65536];
  size_t n;
  while ((n = std::fread(buf, 2 * sizeof buf[0], 65536, in)) > 0) {
    for (int k = 0; k < nv; ++k) {
      v = vs[k];
      for (size_t i = 0; i < n; ++i)
        check_pow(&t[k], buf[2 * i], buf[2 * i + 1]);
    }
  }
  std::fclose(in);
  bool ok = true;
  for (int k = 0; k < nv; ++k) {
    std::printf("%-6s %-6s %12" PRIu64 " calls %8" PRIu64 " mismatches\n",
                vs[k]->name, "pow", t[k].calls, t[k].mismatches);
    if (t[k].mismatches) ok = false;
  }
  return ok ? 0 : 1;
}

// The file of bench/math_cases.h's layout: the same arguments as a check
// with this COUNT and SEED, each with the host's result.
int write_file(const char* path, uint64_t count, uint64_t seed) {
  std::FILE* out =
      std::strcmp(path, "-") == 0 ? stdout : std::fopen(path, "wb");
  if (!out) {
    std::perror(path);
    return 2;
  }
  const quorl::bench::math_file_header h{count, seed};
  std::fwrite(quorl::bench::math_file_magic, 1, 8, out);
  std::fwrite(&h, sizeof h, 1, out);
  rng r{seed * 0x9e3779b97f4a7c15ULL + 7};
  for (uint64_t i = 0; i < count; ++i) {
    double rec[11];
    int n = 0;
    double x, y, a, b, c;
    pow_args(&r, &x, &y);
    rec[n++] = x;
    rec[n++] = y;
    rec[n++] = std::pow(x, y);
    x = log_arg(&r);
    rec[n++] = x;
    rec[n++] = std::log(x);
    x = log10_arg(&r);
    rec[n++] = x;
    rec[n++] = std::log10(x);
    if (i % 4 == 0) {
      fma_args(&r, &a, &b, &c);
      rec[n++] = a;
      rec[n++] = b;
      rec[n++] = c;
      rec[n++] = std::fma(a, b, c);
    }
    if (std::fwrite(rec, sizeof rec[0], n, out) != static_cast<size_t>(n)) {
      break;
    }
  }
  if (std::fflush(out) != 0 || std::ferror(out) ||
      (out != stdout && std::fclose(out) != 0)) {
    std::perror(path);
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--speed") == 0) return speed();
  if (argc > 2 && std::strcmp(argv[1], "--pow-file") == 0) {
    return pow_file(argv[2]);
  }
  if (argc > 4 && std::strcmp(argv[1], "--calls") == 0) {
    return calls(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10));
  }
  if (argc > 2 && std::strcmp(argv[1], "--write") == 0) {
    return write_file(argv[2],
                      argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 2000000,
                      argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 1);
  }
  const uint64_t count =
      argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2000000;
  const uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  const char* only_variant = argc > 3 ? argv[3] : nullptr;
  const char* only_func = argc > 4 ? argv[4] : nullptr;
  const auto wanted = [only_func](const char* f) {
    return !only_func || std::strcmp(only_func, f) == 0;
  };
  // Every build of the functions sees the same arguments.
  const variant* vs[3];
  const int nv = variants(vs);
  bool ok = true;
  bool any = false;
  for (int k = 0; k < nv; ++k) {
    v = vs[k];
    if (only_variant && std::strcmp(only_variant, v->name) != 0) continue;
    any = true;
    rng r{seed * 0x9e3779b97f4a7c15ULL + 7};
    tally pow_t{"pow"}, log_t{"log"}, log10_t{"log10"}, fma_t{"fma"};
    for (uint64_t i = 0; i < count; ++i) {
      double x, y, a, b, c;
      // The draws are made for every function, so that a check of one
      // function sees the arguments of the check of all.
      pow_args(&r, &x, &y);
      if (wanted("pow")) check_pow(&pow_t, x, y);
      x = log_arg(&r);
      if (wanted("log")) check_log(&log_t, x);
      x = log10_arg(&r);
      if (wanted("log10")) check_log10(&log10_t, x);
      if (i % 4 == 0) {
        fma_args(&r, &a, &b, &c);
        if (wanted("fma")) check_fma(&fma_t, a, b, c);
      }
    }
    for (const tally* t : {&pow_t, &log_t, &log10_t, &fma_t}) {
      if (!wanted(t->name)) continue;
      std::printf("%-6s %-6s %12" PRIu64 " calls %8" PRIu64 " mismatches\n",
                  v->name, t->name, t->calls, t->mismatches);
      if (t->mismatches) ok = false;
    }
  }
  if (!any) {
    std::fprintf(stderr, "no %s build here\n", only_variant);
    return 2;
  }
  return ok ? 0 : 1;
}
