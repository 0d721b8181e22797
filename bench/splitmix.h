// splitmix64: a tiny deterministic generator for the benchmark tools. It
// gives the same numbers everywhere, unlike the distributions of <random>,
// whose results the standard leaves to the library.
#ifndef QUORL_BENCH_SPLITMIX_H_
#define QUORL_BENCH_SPLITMIX_H_

#include <cstdint>

namespace quorl {
namespace bench {

struct rng {
  uint64_t state;

  uint64_t next() {
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // A value in [0, n).
  int below(int n) {
    return static_cast<int>(((next() >> 32) * static_cast<uint64_t>(n)) >> 32);
  }
  int between(int lo, int hi) { return lo + below(hi - lo + 1); }
};

}  // namespace bench
}  // namespace quorl

#endif  // QUORL_BENCH_SPLITMIX_H_
