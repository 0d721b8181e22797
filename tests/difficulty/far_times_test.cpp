// Maps with objects at times that no section-by-section loop could reach:
// they must finish at once with the rating that closing every section
// would give, wherever that rating can be computed.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "difficulty/difficulty_internal.h"
#include "parsed_map.h"
#include "test_map.h"

namespace quorl_test {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

struct ratings {
  int rc;
  double stars, aim_stars, speed_stars, interval_end;
};

ratings rate_map(beatmap* map, uint32_t mods = 0) {
  calc_holder calc;
  auto start = std::chrono::steady_clock::now();
  int rc = calc_difficulty(calc.get(), map, mods);
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  EXPECT_LT(seconds, 5.0);  // generous for sanitizer builds
  return {rc, calc->stars, calc->aim_stars, calc->speed_stars,
          calc->interval_end};
}

// The ratings of a standard or taiko map of circles recomputed with the
// one-by-one section reference, from the strains that the branch wrote
// (standard) or rated again hit by hit (taiko).
ratings reference_rating(beatmap* map, uint32_t mods) {
  const hitobject* o = map->hitobjects;
  const int n = map->nhitobjects;
  if (map->mode == GAMEMODE_STANDARD) {
    map_stats s{};
    mods_apply(0, mods, &s, 0);
    double sums[2];
    for (int kind : {STRAIN_SPEED, STRAIN_AIM}) {
      reference_sections ref(s.speed_multiplier);
      double base = kind == STRAIN_SPEED ? 0.3 : 0.15;
      for (int i = 0; i < n; ++i) {
        const hitobject& p = o[i ? i - 1 : 0];
        ref.push(i == 0, base, o[i].time, p.time, o[i].strains[kind],
                 p.strains[kind]);
      }
      sums[kind] = ref.weighted_sum();
    }
    ratings r{0, 0, 0, 0, 0};
    std_star_ratings(sums[STRAIN_AIM], sums[STRAIN_SPEED], mods, &r.aim_stars,
                     &r.speed_stars, &r.stars);
    return r;
  }
  double speed = taiko_speed_multiplier(mods);
  reference_sections ref(speed);
  taiko_object prev{}, cur{};
  for (int i = 0; i < n; ++i) {
    cur = taiko_object{};
    cur.is_hit = 1;
    cur.strain = 1.0;
    cur.time = o[i].time;
    cur.time_delta = i ? (cur.time - prev.time) / speed : inf;
    cur.is_rim = (o[i].sound_types[0] & 0xa) != 0;
    cur.same_type_count = 1;
    cur.last_switch_parity = -1;
    if (i) taiko_object_strain(&cur, &prev);
    ref.push(i == 0, 0.3, cur.time, prev.time, cur.strain, prev.strain);
    prev = cur;
  }
  double stars = ref.weighted_sum() * 0.04125;
  return {0, stars, 0, stars, ref.interval_end};
}

std::string circles(const std::vector<double>& times, double offset,
                    const char* offset_text = nullptr) {
  std::string s;
  int i = 0;
  for (double t : times) {
    char line[160];
    if (offset_text) {
      s += std::to_string(64 + (i * 137) % 384) + "," +
           std::to_string(48 + (i * 71) % 288) + "," + offset_text + ",1," +
           std::to_string(i % 3 ? 0 : 2) + "\n";
    } else {
      std::snprintf(line, sizeof line, "%d,%d,%.17g,1,%d\n",
                    64 + (i * 137) % 384, 48 + (i * 71) % 288, t + offset,
                    i % 3 ? 0 : 2);
      s += line;
    }
    ++i;
  }
  return s;
}

// Two bursts 20 s apart, no object on a section end at any clock rate.
const std::vector<double> bursts = {50,    170,   290,   350,   470,
                                    20050, 20140, 20230, 20450, 20600};

// Shifting a map by a whole number of sections adds only empty sections in
// front. With no negative strain they weigh nothing, so the shifted map at
// 1.8 x 10^12 ms must rate exactly as the unshifted one, which the
// reference can compute section by section.
TEST(FarTimes, MapsAtTenToTheTwelveRateAsTheOneByOneLoop) {
  const double shift = 1.8e12;
  for (int mode : {0, 1}) {
    for (uint32_t mods :
         {0u, MOD_DOUBLETIME, MOD_HALFTIME, MOD_HALFTIME | MOD_NIGHTCORE}) {
      SCOPED_TRACE(std::to_string(mode) + " " + std::to_string(mods));
      // A whole number of sections of 300, 400, 450 and 600 ms.
      parsed_map near(map_text(mode, circles(bursts, 0)));
      parsed_map far(map_text(mode, circles(bursts, shift)));
      ASSERT_GE(near.rc(), 0);
      ASSERT_GE(far.rc(), 0);
      ASSERT_EQ(far.get()->hitobjects[9].time, shift + 20600);
      ratings got = rate_map(far.get(), mods);
      ratings near_got = rate_map(near.get(), mods);
      ratings ref = reference_rating(near.get(), mods);
      ASSERT_EQ(got.rc, 0);
      EXPECT_EQ(got.stars, ref.stars);
      EXPECT_EQ(got.aim_stars, ref.aim_stars);
      EXPECT_EQ(got.speed_stars, ref.speed_stars);
      EXPECT_EQ(near_got.stars, ref.stars);
      EXPECT_GT(got.stars, 0.0);
    }
  }
}

// An object at +inf ("∞" in the map) only closes sections: its own stays
// open. The rating is that of the same object far enough away for the
// decayed strains to vanish.
TEST(FarTimes, ObjectAtInfinity) {
  std::vector<double> first(bursts.begin(), bursts.begin() + 5);
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    std::string head = circles(first, 0);
    parsed_map at_inf(map_text(mode, head + "100,100,\xe2\x88\x9e,1,0\n"));
    parsed_map at_far(map_text(mode, head + "100,100,10000000,1,0\n"));
    ASSERT_GE(at_inf.rc(), 0);
    ASSERT_EQ(at_inf.get()->nhitobjects, 6);
    ASSERT_EQ(at_inf.get()->hitobjects[5].time, inf);
    ratings got = rate_map(at_inf.get());
    rate_map(at_far.get());
    ratings ref = reference_rating(at_far.get(), 0);
    EXPECT_EQ(got.rc, 0);
    EXPECT_EQ(got.interval_end, inf);
    EXPECT_EQ(got.stars, ref.stars);
    EXPECT_EQ(got.aim_stars, ref.aim_stars);
    EXPECT_EQ(got.speed_stars, ref.speed_stars);
    EXPECT_GT(got.stars, 0.0);
  }
}

// Past 2^62 ms a section is shorter than the spacing of doubles. As the
// sections are described, objects at 10^19 and 2 x 10^19 ms would close
// sections forever; here each object opens a section at its own time.
TEST(FarTimes, BeyondTheSpacingOfDoubles) {
  // Taiko: the first hit (strain 1) is recorded when the second arrives.
  parsed_map taiko(map_text(1, "0,0,1e19,1,0\n0,0,2e19,1,0\n"));
  ASSERT_GE(taiko.rc(), 0);
  ratings t = rate_map(taiko.get());
  EXPECT_EQ(t.rc, 0);
  EXPECT_EQ(t.interval_end, 2e19);
  EXPECT_EQ(t.stars, 0.04125);

  // Standard: only the second object's strain is ever recorded, in the
  // section that the third object closes.
  test_map m;
  m.map().cs = 4;
  m.circle(1e19, 0, 0);
  m.circle(1e19 + 4096, 100, 0);
  m.circle(2e19, 0, 0);
  ratings s = rate_map(m.get());
  EXPECT_EQ(s.rc, 0);
  EXPECT_EQ(s.interval_end, 2e19);
  EXPECT_EQ(s.speed_stars, std::sqrt(m.at(1).strains[STRAIN_SPEED]) * 0.0675);
  EXPECT_EQ(s.aim_stars, std::sqrt(m.at(1).strains[STRAIN_AIM]) * 0.0675);
  EXPECT_GT(s.stars, 0.0);
}

}  // namespace
}  // namespace quorl_test
