// quorl_wasm_math_check: base/exact_math's software build (the one the
// WebAssembly module runs) against the results of a native C library, by
// bits, where no such library is at hand. The arguments and results come
// from a file that quorl_math_check --write made on the reference platform
// (layout in bench/math_cases.h); bench/wasm_math_check.sh runs both.
//
// usage: node quorl_wasm_math_check.js FILE   (built with NODERAWFS, so
//                                              FILE is a path of the host)
//        node quorl_wasm_math_check.js --speed
//                                              ns per call of pow, log and
//                                              log10 on quorl_math_check
//                                              --speed's arguments
//
// Prints calls and mismatches per function (the first ten mismatches with
// their arguments); the exit status is 1 on any mismatch, else 2 when the
// file cannot be read whole. The file must be a regular one: this
// emscripten reads at offsets, which a pipe refuses.
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "base/exact_math_variants.h"
#include "bench/math_cases.h"

namespace {

using quorl::bench::bits;
namespace soft = quorl::exact_detail::soft_path;

struct tally {
  const char* name;
  uint64_t calls = 0;
  uint64_t mismatches = 0;
};

// Reads whole doubles from the file, a block at a time.
struct reader {
  std::FILE* in;
  double buf[1 << 16];
  size_t pos = 0, len = 0;

  bool next(double* out, int n) {
    for (int k = 0; k < n; ++k) {
      if (pos == len) {
        len = std::fread(buf, sizeof buf[0], sizeof buf / sizeof buf[0], in);
        pos = 0;
        if (len == 0) return false;
      }
      out[k] = buf[pos++];
    }
    return true;
  }
};

bool differs(tally* t, double want, double got) {
  ++t->calls;
  return bits(want) != bits(got) && ++t->mismatches <= 10;
}

reader file;

// Best of five rounds over the arrays, in ns per call.
template <typename F>
double ns_per_call(int n, F f) {
  double sink = 0.0;
  double best = 1e300;
  for (int round = 0; round < 5; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) sink += f(i);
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
  // On the heap: the module's memory grows, its static part does not.
  static double* const xs = new double[n];
  static double* const ys = new double[n];
  static double* const ls = new double[n];
  static double* const gs = new double[n];
  quorl::bench::speed_args(n, xs, ys, ls, gs);
  std::printf("wasm   pow   %8.2f ns\n",
              ns_per_call(n, [](int i) { return soft::pow(xs[i], ys[i]); }));
  std::printf("wasm   log   %8.2f ns\n",
              ns_per_call(n, [](int i) { return soft::log(ls[i]); }));
  std::printf("wasm   log10 %8.2f ns\n",
              ns_per_call(n, [](int i) { return soft::log10(ls[i]); }));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--speed") == 0) return speed();
  if (argc != 2) {
    std::fprintf(stderr, "usage: quorl_wasm_math_check FILE\n");
    return 2;
  }
  file.in = std::fopen(argv[1], "rb");
  if (!file.in) {
    std::perror(argv[1]);
    return 2;
  }
  char magic[8];
  quorl::bench::math_file_header h;
  if (std::fread(magic, 1, 8, file.in) != 8 ||
      std::memcmp(magic, quorl::bench::math_file_magic, 8) != 0 ||
      std::fread(&h, sizeof h, 1, file.in) != 1) {
    std::fprintf(stderr, "%s: not a file of quorl_math_check --write\n",
                 argv[1]);
    return 2;
  }
  tally pow_t{"pow"}, log_t{"log"}, log10_t{"log10"}, fma_t{"fma"};
  uint64_t i = 0;
  for (; i < h.count; ++i) {
    double p[3], l[2], g[2], f[4];
    if (!file.next(p, 3) || !file.next(l, 2) || !file.next(g, 2) ||
        (i % 4 == 0 && !file.next(f, 4))) {
      break;
    }
    double got = soft::pow(p[0], p[1]);
    if (differs(&pow_t, p[2], got)) {
      std::printf("pow(%a, %a) = %a, soft_path::pow gives %a\n", p[0], p[1],
                  p[2], got);
    }
    got = soft::log(l[0]);
    if (differs(&log_t, l[1], got)) {
      std::printf("log(%a) = %a, soft_path::log gives %a\n", l[0], l[1], got);
    }
    got = soft::log10(g[0]);
    if (differs(&log10_t, g[1], got)) {
      std::printf("log10(%a) = %a, soft_path::log10 gives %a\n", g[0], g[1],
                  got);
    }
    if (i % 4 == 0) {
      got = soft::fma(f[0], f[1], f[2]);
      // A NaN's payload is left to the arithmetic: any NaN matches any NaN.
      if (std::isnan(f[3]) && std::isnan(got)) got = f[3];
      if (differs(&fma_t, f[3], got)) {
        std::printf("fma(%a, %a, %a) = %a, soft_path::fma gives %a\n", f[0],
                    f[1], f[2], f[3], got);
      }
    }
  }
  bool ok = true;
  for (const tally* t : {&pow_t, &log_t, &log10_t, &fma_t}) {
    std::printf("wasm   %-6s %12" PRIu64 " calls %8" PRIu64 " mismatches\n",
                t->name, t->calls, t->mismatches);
    if (t->mismatches) ok = false;
  }
  if (i != h.count) {
    std::fprintf(
        stderr, "%s: ends after %" PRIu64 " of its %" PRIu64 " argument sets\n",
        argv[1], i, h.count);
    return 2;
  }
  return ok ? 0 : 1;
}
