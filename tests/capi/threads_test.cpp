// Distinct handles in distinct threads: 8 threads rate different maps and
// the same map, each through its own handles, in a loop, and every result
// equals the one computed before the threads started, by its bits. Built
// with -DQUORL_TSAN=ON, ThreadSanitizer checks that they share nothing
// mutable.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/map_gen.h"
#include "quorl_c.h"
#include "tests/support/bits.h"

namespace {

using quorl_test::bits;

struct job {
  job(std::string t, int32_t m, uint32_t x)
      : text(std::move(t)), mode(m), mods(x) {}
  std::string text;
  int32_t mode;
  uint32_t mods;
  double pp = 0, stars = 0, strain_sum = 0;
  std::string warnings;
};

// One whole use of the interface: open, rate a play and its timeline, a
// table, free. Returns false on any failure.
bool rate(const job& j, double* pp, double* stars, double* strain_sum,
          std::string* warnings) {
  quorl_map* map = nullptr;
  if (quorl_map_open_buffer(j.text.data(), j.text.size(), j.mode, &map,
                            nullptr) != QUORL_OK) {
    return false;
  }
  quorl_settings s;
  quorl_settings_init(&s);
  s.mods = j.mods;
  quorl_play p;
  quorl_play_init(&p);
  p.use_accuracy = 1;
  p.accuracy_percent = 97.5;
  p.nmiss = 1;
  quorl_performance perf;
  const quorl_strain_point* points = nullptr;
  size_t n = 0;
  const uint32_t mods[] = {0, QUORL_MOD_DT};
  const double acc[] = {95.0, 100.0};
  double table[4];
  bool ok =
      quorl_map_performance(map, &s, &p, &perf) == QUORL_OK &&
      quorl_map_strains(map, &s, QUORL_STRAIN_SPEED, &points, &n) == QUORL_OK &&
      quorl_map_pp_table(map, &s, &p, mods, 2, acc, 2, table) == QUORL_OK;
  double sum = 0;
  for (size_t i = 0; ok && i < n; ++i) sum += points[i].strain;
  *pp = perf.pp + table[3];
  *stars = perf.difficulty.stars;
  *strain_sum = sum;
  *warnings = quorl_map_warnings(map, nullptr);
  quorl_map_free(map);
  return ok;
}

TEST(CapiThreads, DistinctHandlesAgree) {
  std::vector<job> jobs;
  for (int k = 0; k < 4; ++k) {
    const std::string text = quorl::bench::generate_map(
        300 + 150 * k, 100 + static_cast<uint64_t>(k));
    jobs.push_back(job{text, QUORL_MODE_FROM_MAP,
                       k % 2 ? QUORL_MOD_HR : QUORL_MOD_DT | QUORL_MOD_HD});
    jobs.push_back(job{text, QUORL_MODE_TAIKO, k % 2 ? 0u : QUORL_MOD_HT});
  }
  // A map whose odd lines draw warnings: each handle collects its own.
  jobs.push_back(job{quorl::bench::generate_odd_map(200, 7),
                     QUORL_MODE_FROM_MAP, QUORL_MOD_HR});
  for (job& j : jobs) {
    ASSERT_TRUE(rate(j, &j.pp, &j.stars, &j.strain_sum, &j.warnings));
  }
  ASSERT_FALSE(jobs.back().warnings.empty());

  constexpr int threads = 8;
  constexpr int rounds = 6;
  std::atomic<int> mismatches{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      for (int r = 0; r < rounds; ++r) {
        // Even threads each take their own map; odd ones all rate job 0,
        // the same map at the same time.
        const job& j = jobs[t % 2 ? 0 : (t / 2 + r) % jobs.size()];
        double pp, stars, sum;
        std::string warnings;
        if (!rate(j, &pp, &stars, &sum, &warnings) || bits(pp) != bits(j.pp) ||
            bits(stars) != bits(j.stars) || bits(sum) != bits(j.strain_sum) ||
            warnings != j.warnings) {
          ++mismatches;
        }
      }
    });
  }
  for (std::thread& th : pool) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
