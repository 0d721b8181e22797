// Standard difficulty: circle-size scaling, the per-object speed and aim
// strains, the star formulas and the singletap counters.
#include <gtest/gtest.h>

#include <cmath>

#include "difficulty/difficulty_internal.h"
#include "test_map.h"

namespace quorl_test {
namespace {

// Circle size after mods, and the scale it gives. The expected scales are
// the double results; the comment beside each is its rounded value.
TEST(StandardScale, CircleSizeTable) {
  struct row {
    float cs;
    uint32_t mods;
    double scale;
    double approx;
  } rows[] = {
      {4, 0, 52.0 / 36.48, 1.4254386},        // radius 36.48, no bonus
      {5, 0, 52.0 / 32.0, 1.625},             // radius 32
      {6, 0, 1.9832558139534886, 1.9832558},  // 52 / 27.52 * 1.0496
      {7, 0, 2.4826388888888893, 2.4826389},  // 30 - 23.04 >= 5: 1.1
      {4, MOD_HARDROCK, 1.6718106536603285, 1.6718107},  // cs 5.2f
      {5, MOD_EASY, 52.0 / 36.48, 1.4254386},            // cs 4
  };
  for (const row& r : rows) {
    map_stats s{};
    s.cs = r.cs;
    ASSERT_EQ(mods_apply(GAMEMODE_STANDARD, r.mods, &s, STAT_CS), 0);
    double scale = std_circle_scale(s.cs);
    EXPECT_EQ(scale, r.scale) << r.cs << " " << r.mods;
    EXPECT_NEAR(scale, r.approx, 1e-7);
  }
  // HardRock's 5.2 is the single-precision 5.2: the radius is about 31.104.
  double cs = 5.2f;
  EXPECT_NEAR((1 - ((cs - 5) * 0.7) / 5) * 32, 31.104, 1e-6);
}

// Two objects 1000 ms apart, `d` scaled pixels apart: the strain is the
// spacing value times the weight, over 1000 ms, with no previous strain.
TEST(StandardStrain, SpeedSpacingRows) {
  struct row {
    double d;
    double v;
    int single;
  } rows[] = {
      {0, 0.95, 0},
      {45, 0.95, 0},
      {67.5, 0.25 * (67.5 - 45) / 45 + 0.95, 0},
      {90, 0.25 * (90.0 - 45) / 45 + 0.95, 0},
      {100, 0.4 * (100.0 - 90) / 20 + 1.2, 0},
      {110, 0.4 * (110.0 - 90) / 20 + 1.2, 0},
      {117.5, 0.9 * (117.5 - 110) / 15 + 1.6, 0},
      {125, 0.9 * (125.0 - 110) / 15 + 1.6, 0},
      {125.001, 2.5, 1},
      {400, 2.5, 1},
  };
  for (const row& r : rows) {
    test_map m;
    m.circle(0);
    m.circle(1000);
    m.at(1).scaled_pos[0] = r.d;
    std_object_strain(STRAIN_SPEED, &m.at(1), &m.at(0), 1.0);
    EXPECT_EQ(m.at(1).strains[STRAIN_SPEED], r.v * 1400.0 / 1000.0) << r.d;
    EXPECT_EQ(m.at(1).is_single, r.single) << r.d;
  }
}

TEST(StandardStrain, AimAndDecay) {
  test_map m;
  m.circle(0);
  m.circle(300);
  m.at(0).strains[STRAIN_AIM] = 4.0;
  m.at(0).scaled_pos[0] = 10;
  m.at(0).scaled_pos[1] = 20;
  m.at(1).scaled_pos[0] = 40;  // dx 30, dy -60
  m.at(1).scaled_pos[1] = -40;
  std_object_strain(STRAIN_AIM, &m.at(1), &m.at(0), 1.0);
  // Golden: (sqrt(30^2 + 60^2))^0.99 * 26.25 / 300 + 0.15^0.3 * 4, as the
  // exact program computed it.
  EXPECT_EQ(bits(m.at(1).strains[STRAIN_AIM]), bits(0x1.f9163904609dcp+2));
  EXPECT_EQ(m.at(1).is_single, 0);  // aim never sets the flag
}

// Below 50 ms the spacing term is divided by 50 but the decay uses the true
// gap; under DoubleTime both use real time.
TEST(StandardStrain, ShortGapsAndClockRate) {
  // Golden strains: 0.95 * 1400 over the divisor (50 ms at least) plus the
  // decay over the true real-time gap of the previous strain 10.
  struct row {
    double gap, speed, strain;
  } rows[] = {
      {20, 1.0, 0x1.22e58af032c15p+5},   // divisor 50, decay 0.3^0.02
      {60, 1.5, 0x1.2109e0d2798efp+5},   // divisor 50, decay 0.3^0.04
      {180, 1.5, 0x1.3bcf30f3fb496p+4},  // divisor 120, decay 0.3^0.12
  };
  for (const row& r : rows) {
    test_map m;
    m.circle(1000);
    m.circle(1000 + r.gap);
    m.at(0).strains[STRAIN_SPEED] = 10.0;
    std_object_strain(STRAIN_SPEED, &m.at(1), &m.at(0), r.speed);
    EXPECT_EQ(bits(m.at(1).strains[STRAIN_SPEED]), bits(r.strain)) << r.gap;
  }
}

// A spinner adds no spacing value; a circle after it is measured from the
// scaled centre. An object of no known kind adds nothing either, keeps the
// position (0, 0), and the next object is measured from there.
TEST(StandardStrain, SpinnersAndObjectsOfNoKnownKind) {
  test_map m;
  m.map().cs = 5;  // scale 1.625
  m.circle(0, 100, 100);
  m.spinner(500);
  m.circle(1000, 256, 192 + 100);
  m.object(1500, 4, 0, 0);  // none of the kind bits: no data
  m.circle(2000, 80, 60);
  strain_calc calc;
  ASSERT_EQ(strain_calc_init(&calc), 0);
  ASSERT_EQ(calc_difficulty(&calc, m.get(), 0), 0);
  const double scale = 1.625;
  EXPECT_EQ(m.at(1).scaled_pos[0], 256 * scale);
  EXPECT_EQ(m.at(1).scaled_pos[1], 192 * scale);
  EXPECT_EQ(m.at(3).scaled_pos[0], 0.0);
  EXPECT_EQ(m.at(3).scaled_pos[1], 0.0);
  EXPECT_EQ(m.at(4).scaled_pos[0], 80 * scale);

  // Golden strains (speed, aim) of the exact program: the spinner and the
  // object of no kind only carry the decayed strain (the spinner's is 0),
  // the circle 100 scaled pixels from the centre is a singletap (2.5).
  const double golden[5][2] = {
      {0.0, 0.0},
      {0.0, 0.0},
      {0x1.cp+2, 0x1.0373445cc3ed1p+3},
      {0x1.eac268cb2e7c8p+1, 0x1.91f0493a5041p+1},
      {0x1.2333333333333p+3, 0x1.2a5e28377aea4p+3},
  };
  for (int i = 0; i < 5; ++i) {
    for (int kind : {STRAIN_SPEED, STRAIN_AIM}) {
      EXPECT_EQ(bits(m.at(i).strains[kind]), bits(golden[i][kind]))
          << "object " << i << " kind " << kind;
    }
  }
  EXPECT_EQ(m.at(2).is_single, 1);
  strain_calc_free(&calc);
}

// Golden star ratings (aim, speed, total) of the exact program for the
// weighted sums 100 and 400: sqrt(sum) * 0.0675 each, TouchDevice raising
// the aim rating to 0.8 before the total, and the total symmetric in the
// two (the absolute difference).
TEST(StandardStars, Formula) {
  struct row {
    double aim_sum, speed_sum;
    uint32_t mods;
    double aim, speed, stars;
  } rows[] = {
      {100, 400, 0, 0x1.599999999999ap-1, 0x1.599999999999ap+0,
       0x1.2e66666666667p+1},
      {100, 400, MOD_TOUCH_DEVICE, 0x1.75dd095cd5f9ap-1, 0x1.599999999999ap+0,
       0x1.31eed45ecdf27p+1},
      {400, 100, 0, 0x1.599999999999ap+0, 0x1.599999999999ap-1,
       0x1.2e66666666667p+1},
  };
  for (const row& r : rows) {
    double aim, speed, stars;
    std_star_ratings(r.aim_sum, r.speed_sum, r.mods, &aim, &speed, &stars);
    EXPECT_EQ(bits(aim), bits(r.aim)) << r.aim_sum << " " << r.mods;
    EXPECT_EQ(bits(speed), bits(r.speed));
    EXPECT_EQ(bits(stars), bits(r.stars));
  }
}

// A NaN rating makes the total that very NaN, the speed rating's before the
// aim rating's, whatever order the compiler gives the additions.
TEST(StandardStars, NotANumberTotalIsTheSpeedRatingsFirst) {
  const double plus_nan = std::nan("");
  const double minus_nan = -std::nan("");
  struct row {
    const char* name;
    double aim_sum, speed_sum;
    double expected;
  } rows[] = {
      {"both NaN, speed negative", plus_nan, minus_nan, minus_nan},
      {"both NaN, speed positive", minus_nan, plus_nan, plus_nan},
      {"only aim NaN", minus_nan, 400, minus_nan},
      {"only speed NaN", 100, minus_nan, minus_nan},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    double aim, speed, stars;
    std_star_ratings(r.aim_sum, r.speed_sum, 0, &aim, &speed, &stars);
    EXPECT_EQ(bits(stars), bits(r.expected));
  }
  // Both ratings infinite: the difference is the NaN of inf - inf.
  double aim, speed, stars;
  std_star_ratings(INFINITY, INFINITY, 0, &aim, &speed, &stars);
  EXPECT_TRUE(std::isnan(stars));
}

// The whole branch on a small map against the strains it wrote and a
// one-by-one section reference.
TEST(StandardCalc, MatchesTheReferencePasses) {
  for (uint32_t mods : {0u, MOD_DOUBLETIME, MOD_HALFTIME | MOD_HARDROCK,
                        MOD_TOUCH_DEVICE | MOD_EASY}) {
    SCOPED_TRACE(mods);
    test_map m;
    m.map().cs = 4;
    double t = 0;
    for (int i = 0; i < 60; ++i) {
      t += 90 + (i % 7) * 35;
      m.circle(t, (i * 53) % 512, (i * 97) % 384);
    }
    calc_holder calc;
    ASSERT_EQ(calc_difficulty(calc.get(), m.get(), mods), 0);
    EXPECT_EQ(calc->beatmap, m.get());

    map_stats s{};
    s.speed_multiplier = 1.0f;
    mods_apply(0, mods, &s, 0);
    double sums[2];
    for (int kind : {STRAIN_SPEED, STRAIN_AIM}) {
      reference_sections ref(s.speed_multiplier);
      const double base = kind == STRAIN_SPEED ? 0.3 : 0.15;
      for (int i = 0; i < 60; ++i) {
        const hitobject& o = m.at(i);
        const hitobject& p = m.at(i ? i - 1 : 0);
        ref.push(i == 0, base, o.time, p.time, o.strains[kind],
                 p.strains[kind]);
      }
      sums[kind] = ref.weighted_sum();
    }
    double aim, speed, stars;
    std_star_ratings(sums[STRAIN_AIM], sums[STRAIN_SPEED], mods, &aim, &speed,
                     &stars);
    EXPECT_EQ(calc->aim_stars, aim);
    EXPECT_EQ(calc->speed_stars, speed);
    EXPECT_EQ(calc->stars, stars);
    EXPECT_GT(stars, 0.0);
  }
}

TEST(StandardCalc, SingleObjectAndEmptyMap) {
  calc_holder calc;
  calc->nsingles = 3;
  calc->nsingles_threshold = 4;
  test_map one;
  one.circle(5000, 10, 10);
  ASSERT_EQ(calc_difficulty(calc.get(), one.get(), 0), 0);
  EXPECT_EQ(calc->stars, 0.0);
  EXPECT_EQ(calc->aim_stars, 0.0);
  EXPECT_EQ(calc->speed_stars, 0.0);
  EXPECT_EQ(calc->nsingles, 3);
  EXPECT_EQ(calc->nsingles_threshold, 4);
  // Only the twelve empty sections before it, counted or stored.
  EXPECT_EQ(calc->highest_strains.length / 8 + calc->zero_sections, 12u);

  test_map none;
  ASSERT_EQ(calc_difficulty(calc.get(), none.get(), 0), 0);
  EXPECT_EQ(calc->stars, 0.0);
}

// Counting: the flag of every object but the first, and the gaps in real
// time at or above the threshold ending on a circle or slider.
TEST(StandardCalc, SingletapCounters) {
  test_map m;
  m.circle(0, 0, 0);
  m.circle(180, 0, 0);    // 180 ms, 120 under DoubleTime
  m.spinner(400);         // not counted by the gap
  m.circle(587.5, 0, 0);  // 187.5 ms, 125 under DoubleTime; far from
                          // the spinner's centre: a singletap
  m.object(1000, HITOBJECT_SLIDER, 400, 300);  // far: a singletap
  m.at(0).is_single = 1;  // the first object is never counted

  struct row {
    uint32_t mods;
    double threshold;
    int singles, by_threshold;
  } rows[] = {
      {0, 125, 2, 3},
      {MOD_DOUBLETIME, 125, 2, 2},
      {0, 190, 2, 1},
  };
  for (const row& r : rows) {
    calc_holder calc;
    calc->singletap_threshold = r.threshold;
    ASSERT_EQ(calc_difficulty(calc.get(), m.get(), r.mods), 0);
    EXPECT_EQ(calc->nsingles, r.singles) << r.mods << " " << r.threshold;
    EXPECT_EQ(calc->nsingles_threshold, r.by_threshold)
        << r.mods << " " << r.threshold;
    // A second call adds to the counters.
    ASSERT_EQ(calc_difficulty(calc.get(), m.get(), r.mods), 0);
    EXPECT_EQ(calc->nsingles, 2 * r.singles);
    EXPECT_EQ(calc->nsingles_threshold, 2 * r.by_threshold);
  }
}

// More objects than a 16-bit index can number: every object is reached.
TEST(StandardCalc, MapsBeyondSixtyFiveThousandObjects) {
  test_map m;
  const int n = 70000;
  for (int i = 0; i < n; ++i) m.circle(i * 100.0, (i % 2) * 200.0, 0);
  calc_holder calc;
  ASSERT_EQ(calc_difficulty(calc.get(), m.get(), 0), 0);
  EXPECT_GT(m.at(n - 1).strains[STRAIN_SPEED], 0.0);
  EXPECT_GT(m.at(n - 1).strains[STRAIN_AIM], 0.0);
  EXPECT_EQ(m.at(n - 1).is_single, 1);
  EXPECT_EQ(calc->nsingles, static_cast<uint16_t>(n - 1));  // wraps
  // The aim pass reached the last object at 6,999,900 ms: its open section
  // ends at 7,000,000.
  EXPECT_EQ(calc->interval_end, 7e6);
}

}  // namespace
}  // namespace quorl_test
