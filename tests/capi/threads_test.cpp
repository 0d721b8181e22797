// Handles in threads. Distinct handles: 8 threads rate different maps and
// the same map, each through its own handles, in a loop. One shared
// handle: 8 threads rate it at once, with settings that each thread meets
// first or after another one computed them. Every result equals the one
// computed before the threads started, by its bits. Built with
// ThreadSanitizer (.ci/run), this checks that distinct handles share
// nothing mutable and that a shared one guards what it changes.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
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

// What one round of calls on a shared handle gives: the pp of every
// setting and play, folded into a list.
std::vector<double> shared_round(quorl_map* map, int round) {
  std::vector<double> out;
  const uint32_t all_mods[] = {0,
                               QUORL_MOD_HD,
                               QUORL_MOD_DT,
                               QUORL_MOD_HR,
                               QUORL_MOD_EZ,
                               QUORL_MOD_HT,
                               QUORL_MOD_HR | QUORL_MOD_DT};
  for (int k = 0; k < 7; ++k) {
    quorl_settings s;
    quorl_settings_init(&s);
    s.mods = all_mods[(k + round) % 7];
    if (k == 3) {
      s.overrides = QUORL_OVERRIDE_AR | QUORL_OVERRIDE_SINGLETAP;
      s.ar = 9.5f;
      s.singletap_bpm = 200.0 + round;
    }
    if (k == 5) s.passed_objects = 50 + round;
    quorl_difficulty d;
    quorl_play p;
    quorl_play_init(&p);
    p.use_accuracy = 1;
    p.accuracy_percent = 96.0 + k * 0.5;
    p.nmiss = k;
    quorl_performance perf, fc;
    const uint32_t mods[] = {0, QUORL_MOD_DT, QUORL_MOD_HR};
    const double acc[] = {93.0, 99.0};
    double table[6] = {};
    quorl_map_info info;
    if (quorl_map_difficulty(map, &s, &d) != QUORL_OK ||
        quorl_map_performance(map, &s, &p, &perf) != QUORL_OK ||
        quorl_map_performance_if_fc(map, &s, &p, &fc) != QUORL_OK ||
        quorl_map_pp_table(map, &s, &p, mods, 3, acc, 2, table) != QUORL_OK ||
        quorl_map_get_info(map, s.mods, &info) != QUORL_OK) {
      out.push_back(-1.0);
      continue;
    }
    out.insert(out.end(), {d.stars, d.aim_stars, perf.pp, perf.accuracy, fc.pp,
                           info.length_ms});
    out.insert(out.end(), table, table + 6);
  }
  return out;
}

std::map<std::string, uint64_t> messages_of(const quorl_map* map) {
  std::map<std::string, uint64_t> out;
  for (size_t i = 0; i < quorl_map_message_count(map); ++i) {
    size_t length = 0;
    uint64_t repeats = 0;
    const char* m = quorl_map_message(map, i, &length, &repeats);
    out[std::string(m, length)] = repeats;
  }
  return out;
}

TEST(CapiThreads, OneSharedHandle) {
  constexpr int threads = 8;
  constexpr int rounds = 4;
  for (int32_t mode : {QUORL_MODE_FROM_MAP, QUORL_MODE_TAIKO}) {
    // Odd lines draw warnings, and a map with them rates as any other.
    const std::string text = quorl::bench::generate_odd_map(400, 11);
    // The expected results, from a handle of their own, one call at a time.
    quorl_map* alone = nullptr;
    ASSERT_EQ(
        quorl_map_open_buffer(text.data(), text.size(), mode, &alone, nullptr),
        QUORL_OK);
    std::vector<std::vector<double>> expected;
    for (int t = 0; t < threads; ++t) {
      for (int r = 0; r < rounds; ++r) {
        expected.push_back(shared_round(alone, t + r));
      }
    }
    // Every setting rates (no -1 in place of its 12 numbers).
    ASSERT_EQ(expected[0].size(), 7u * 12u);
    const auto expected_messages = messages_of(alone);
    quorl_map_free(alone);

    quorl_map* shared = nullptr;
    ASSERT_EQ(
        quorl_map_open_buffer(text.data(), text.size(), mode, &shared, nullptr),
        QUORL_OK);
    std::atomic<int> mismatches{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        for (int r = 0; r < rounds; ++r) {
          const std::vector<double> got = shared_round(shared, t + r);
          const std::vector<double>& want = expected[t * rounds + r];
          bool same = got.size() == want.size();
          for (size_t i = 0; same && i < got.size(); ++i) {
            same = bits(got[i]) == bits(want[i]);
          }
          if (!same) ++mismatches;
        }
      });
    }
    for (std::thread& th : pool) th.join();
    EXPECT_EQ(mismatches.load(), 0) << "mode " << mode;
    // The same messages, each as often, whatever order they came in.
    EXPECT_EQ(messages_of(shared), expected_messages) << "mode " << mode;
    quorl_map_free(shared);
  }
}

// A handle kept in a thread_local object made before the thread's first
// open, and freed as the thread ends: the thread's kept blocks are gone by
// then, and the handle's must be freed, not kept (the asan build's leak
// check sees them otherwise). Maps opened later, on other threads, rate
// as before.
struct kept_handle {
  quorl_map* map = nullptr;
  ~kept_handle() { quorl_map_free(map); }
};
thread_local kept_handle t_kept;

TEST(CapiThreads, HandleFreedAsItsThreadEnds) {
#if defined(_WIN32)
  // mingw-w64 frees a thread's thread-local storage before the destructors
  // of its thread_local objects run, so the holder itself cannot be
  // written there.
  GTEST_SKIP() << "thread_local destructors read freed storage on mingw-w64";
#endif
  job j{quorl::bench::generate_map(2000, 5), QUORL_MODE_FROM_MAP, QUORL_MOD_DT};
  ASSERT_TRUE(rate(j, &j.pp, &j.stars, &j.strain_sum, &j.warnings));
  for (int t = 0; t < 4; ++t) {
    bool same = false;
    std::thread([&] {
      t_kept.map = nullptr;  // the holder before the first open
      double pp, stars, sum;
      std::string warnings;
      same = rate(j, &pp, &stars, &sum, &warnings) && bits(pp) == bits(j.pp);
      quorl_map_open_buffer(j.text.data(), j.text.size(), j.mode, &t_kept.map,
                            nullptr);
    }).join();
    EXPECT_TRUE(same) << "thread " << t;
  }
}

}  // namespace
