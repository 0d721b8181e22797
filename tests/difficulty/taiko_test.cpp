// Taiko difficulty: the colour and rhythm rules of a hit's strain, and the
// hits a map yields, drum-roll ticks of converted maps included.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "difficulty/difficulty_internal.h"
#include "test_map.h"

namespace quorl_test {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr uint8_t rim = 2;     // whistle
constexpr uint8_t rim_b = 8;   // clap
constexpr uint8_t centre = 5;  // bits 1 and 4 are no rim

struct hit {
  int32_t is_hit;
  double time;
  int32_t is_rim;
  bool operator==(const hit& o) const {
    return is_hit == o.is_hit && bits(time) == bits(o.time) &&
           is_rim == o.is_rim;
  }
};

void PrintTo(const hit& h, std::ostream* os) {
  *os << "{" << h.is_hit << ", " << h.time << ", " << h.is_rim << "}";
}

int record_hit(void* context, int32_t is_hit, double time, int32_t is_rim) {
  static_cast<std::vector<hit>*>(context)->push_back({is_hit, time, is_rim});
  return 0;
}

std::vector<hit> hits_of(test_map& m) {
  std::vector<hit> out;
  EXPECT_EQ(taiko_for_each_hit(m.get(), record_hit, &out), 0);
  return out;
}

// The hits of a sequence at the given map times and colours, rated in
// order as the branch rates them, with each hit's addition: its strain when
// rated after a copy of the previous hit whose strain is 0.
struct rated {
  std::vector<taiko_object> objects;
  std::vector<double> additions;
};

rated rate(const std::vector<double>& times, const std::vector<int>& rims,
           double speed = 1.0, const std::vector<int>& is_hit = {}) {
  rated r;
  for (size_t i = 0; i < times.size(); ++i) {
    taiko_object o{};
    o.is_hit = is_hit.empty() ? 1 : is_hit[i];
    o.strain = 1.0;
    o.time = times[i];
    o.time_delta = i ? (times[i] - times[i - 1]) / speed : inf;
    o.is_rim = rims[i];
    o.same_type_count = 1;
    o.last_switch_parity = -1;
    double addition = 1.0;
    if (i) {
      const taiko_object& p = r.objects.back();
      taiko_object probe = o;
      taiko_object unstrained = p;
      unstrained.strain = 0.0;
      taiko_object_strain(&probe, &unstrained);
      addition = probe.strain;
      taiko_object_strain(&o, &p);
    }
    r.objects.push_back(o);
    r.additions.push_back(addition);
  }
  return r;
}

std::vector<double> even_times(size_t n, double gap) {
  std::vector<double> t;
  for (size_t i = 0; i < n; ++i) t.push_back(1000 + i * gap);
  return t;
}

// Equal gaps of 300 ms: neither the rhythm term nor the short-gap factor.
TEST(TaikoStrain, ColourPatterns) {
  struct row {
    const char* name;
    std::vector<int> rims;
    std::vector<double> additions;
  } rows[] = {
      {"centre centre rim centre", {0, 0, 1, 0}, {1, 1, 1, 1.75}},
      {"alternating", {0, 1, 0}, {1, 1, 1}},
      {"two and two", {0, 0, 1, 1, 0}, {1, 1, 1, 1, 1}},
      {"one two one", {1, 0, 0, 1, 1, 0}, {1, 1, 1, 1.75, 1, 1}},
      {"three one one", {0, 0, 0, 1, 0, 1}, {1, 1, 1, 1, 1, 1}},
      {"three two", {0, 0, 0, 1, 1, 0}, {1, 1, 1, 1, 1, 1.75}},
  };
  for (const row& r : rows) {
    rated got = rate(even_times(r.rims.size(), 300), r.rims);
    ASSERT_EQ(got.additions.size(), r.additions.size());
    for (size_t i = 0; i < r.additions.size(); ++i) {
      EXPECT_EQ(got.additions[i], r.additions[i]) << r.name << " hit " << i;
    }
  }
  // The run and parity the colour rule carries.
  rated got = rate(even_times(4, 300), {0, 0, 1, 0});
  EXPECT_EQ(got.objects[1].same_type_count, 2);
  EXPECT_EQ(got.objects[1].last_switch_parity, -1);
  EXPECT_EQ(got.objects[2].same_type_count, 1);
  EXPECT_EQ(got.objects[2].last_switch_parity, 1);  // the run of 2 was even
  EXPECT_EQ(got.objects[3].last_switch_parity, 0);  // the run of 1 was odd
}

TEST(TaikoStrain, RhythmAndShortGaps) {
  struct row {
    const char* name;
    std::vector<double> times;
    double last_addition;
  } rows[] = {
      {"100 then 150: ratio 1.5", {0, 100, 250}, 2},
      {"150 then 100", {0, 150, 250}, 2},
      {"100 then 200: a whole power of two", {0, 100, 300}, 1},
      {"100 then 800: ratio 8", {0, 100, 900}, 1},
      {"100 then 700: fraction above 0.8", {0, 100, 800}, 1},
      {"100 then 600: ratio 6", {0, 100, 700}, 2},
      {"100 then 25: a power of two", {0, 100, 125}, 25 * 0.6 / 50 + 0.4},
      {"100 then 30", {0, 100, 130}, 2 * (30 * 0.6 / 50 + 0.4)},
      {"25 then 25", {0, 25, 50}, 1 * (25 * 0.6 / 50 + 0.4)},
      {"equal times", {0, 0, 0}, 0.4},
      {"1000 ms apart", {0, 100, 1100}, 1},
  };
  for (const row& r : rows) {
    rated got = rate(r.times, {0, 0, 0});
    EXPECT_EQ(got.additions.back(), r.last_addition) << r.name;
  }
  // A 25 ms gap scales the addition by 0.7.
  EXPECT_EQ(25 * 0.6 / 50 + 0.4, 0.7);
}

// Map time for the 1000 ms test, real time for the deltas and the 50 ms
// test.
TEST(TaikoStrain, DoubleTimeUsesMapTimeForTheColourWindow) {
  // Gaps of 900 map ms (600 real): the switch counts.
  rated a = rate({0, 900, 1800, 2700}, {0, 0, 1, 0}, 1.5);
  EXPECT_EQ(a.additions[3], 1.75);
  // Gaps of 1200 map ms (800 real): no colour terms, the run restarts.
  rated b = rate({0, 1200, 2400, 3600}, {0, 0, 1, 0}, 1.5);
  EXPECT_EQ(b.additions[3], 1.0);
  EXPECT_EQ(b.objects[3].same_type_count, 1);
  EXPECT_EQ(b.objects[3].last_switch_parity, -1);
  // 60 map ms is 40 real ms: below 50.
  rated c = rate({0, 60, 120}, {0, 0, 0}, 1.5);
  EXPECT_EQ(c.additions[2], 40 * 0.6 / 50 + 0.4);
  EXPECT_EQ(c.objects[2].strain,
            std::pow(0.3, 40 / 1000.0) * c.objects[1].strain + 0.88);
}

// Sliders that stay whole and spinners are no hits: no colour or rhythm.
TEST(TaikoStrain, OnlyHitsGetColourAndRhythm) {
  rated got = rate({0, 300, 450, 750}, {0, 0, 1, 0}, 1.0, {1, 1, 0, 1});
  EXPECT_EQ(got.additions[2], 1.0);
  EXPECT_EQ(got.additions[3], 1.0);
  EXPECT_EQ(got.objects[3].same_type_count, 1);
}

TEST(TaikoHits, NativeMapsNeverExpandSliders) {
  test_map m(GAMEMODE_TAIKO);
  m.timing(0, 200);
  m.circle(100, 0, 0, {rim});
  m.slider(500, 50, 1, {rim_b});
  m.spinner(900, {centre});
  EXPECT_EQ(hits_of(m),
            (std::vector<hit>{{1, 100, 1}, {0, 500, 1}, {0, 900, 0}}));
}

// A converted map: mode taiko, file mode standard. Beat 200 ms, tick rate 2
// and slider multiplier 1: ticks every 100 ms, velocity 0.5 px/ms.
test_map converted(int32_t format_version = 14) {
  test_map m(GAMEMODE_TAIKO, GAMEMODE_STANDARD);
  m.map().format_version = format_version;
  m.map().slider_tick_rate = 2;
  return m;
}

TEST(TaikoHits, DrumRollTicks) {
  test_map m = converted();
  m.timing(0, 200);
  // 125 px at 0.5 px/ms: 250 ms; ticks at +0, +100, +200 (end +262.5).
  m.slider(1000, 125, 1, {centre});
  EXPECT_EQ(hits_of(m),
            (std::vector<hit>{{1, 1000, 0}, {1, 1100, 0}, {1, 1200, 0}}));
}

TEST(TaikoHits, DrumRollTickSoundsCycle) {
  test_map m = converted();
  m.timing(0, 200);
  // Two slides of 60 ms: tick spacing 60, ticks at +0 .. +120 (end +127.5);
  // the edge sounds rim, centre, clap cycle over the ticks.
  m.slider(0, 30, 2, {rim, centre, rim_b});
  m.slider(1000, 90, 2, {centre, rim});
  EXPECT_EQ(hits_of(m), (std::vector<hit>{{1, 0, 1},
                                          {1, 60, 0},
                                          {1, 120, 1},
                                          {1, 1000, 0},
                                          {1, 1100, 1},
                                          {1, 1200, 0},
                                          {1, 1300, 1}}));
}

TEST(TaikoHits, LongSlidersStayWhole) {
  test_map m = converted();
  m.timing(0, 200);
  m.slider(1000, 200, 1, {rim});  // 400 ms = 2 beats: whole
  m.slider(2000, 199, 1, {rim});  // 398 ms: ticks up to +400 (end +410.5)
  std::vector<hit> got = hits_of(m);
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0], (hit{0, 1000, 1}));
  EXPECT_EQ(got[1], (hit{1, 2000, 1}));
  EXPECT_EQ(got[5], (hit{1, 2400, 1}));
}

// The walk enters a timing point only when the slider is strictly after it,
// and the first point always.
TEST(TaikoHits, TimingWalk) {
  {
    SCOPED_TRACE("only point after the slider");
    test_map m = converted();
    m.timing(1000, 200);
    m.slider(500, 125, 1);
    EXPECT_EQ(hits_of(m).size(), 3u);
  }
  {
    SCOPED_TRACE("slider exactly on the second point");
    test_map m = converted();
    m.timing(0, 200);
    m.timing(1000, 100);      // 1 px/ms, ticks every 50 ms
    m.slider(1000, 125, 1);   // beat 200: 250 ms, ticks every 100
    m.slider(1001, 62.5, 1);  // beat 100: 62.5 ms, ticks every 50
    EXPECT_EQ(hits_of(m), (std::vector<hit>{{1, 1000, 0},
                                            {1, 1100, 0},
                                            {1, 1200, 0},
                                            {1, 1001, 0},
                                            {1, 1051, 0}}));
  }
  {
    SCOPED_TRACE("inherited point doubles the velocity");
    test_map m = converted();
    m.timing(0, 200);
    m.timing(500, -50, 0);  // sv 2: velocity 1 px/ms, tick beat stays 200
    m.slider(1000, 250, 1);
    EXPECT_EQ(hits_of(m),
              (std::vector<hit>{{1, 1000, 0}, {1, 1100, 0}, {1, 1200, 0}}));
  }
  {
    SCOPED_TRACE("older format keeps the tick beat divided by sv");
    test_map m = converted(7);
    m.timing(0, 200);
    m.timing(500, -50, 0);   // tick beat 100: spacing 50, whole at 200 ms
    m.slider(1000, 150, 1);  // 150 ms: ticks every 50
    m.slider(2000, 200, 1);  // 200 ms = 2 tick beats: whole
    EXPECT_EQ(hits_of(m), (std::vector<hit>{{1, 1000, 0},
                                            {1, 1050, 0},
                                            {1, 1100, 0},
                                            {1, 1150, 0},
                                            {0, 2000, 0}}));
  }
  {
    SCOPED_TRACE("a slider before every point enters nothing");
    test_map m = converted();
    m.timing(0, 200);
    m.slider(-inf, 125, 1);
    m.slider(nan_value, 125, 1);
    m.slider(1000, 125, 1);
    std::vector<hit> got = hits_of(m);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0], (hit{0, -inf, 0}));
    EXPECT_EQ(got[1].is_hit, 0);
    EXPECT_EQ(got[2], (hit{1, 1000, 0}));
  }
}

TEST(TaikoHits, DroppedAndRunawayDrumRolls) {
  test_map m = converted();
  m.timing(0, 200);
  m.circle(0);
  m.slider(1e20, 125, 1);        // the roll is lost in the time: dropped
  m.slider(3000, nan_value, 1);  // NaN duration: dropped
  m.slider(4000, -10, 1);        // negative spacing: whole
  m.slider(5000, 0, 1);          // no length: whole
  std::vector<hit> got = hits_of(m);
  EXPECT_EQ(got, (std::vector<hit>{{1, 0, 0}, {0, 4000, 0}, {0, 5000, 0}}));

  // Far more than 65,536 ticks: one long note.
  test_map many = converted();
  many.map().slider_tick_rate = 1e6;
  many.timing(0, 200);
  many.slider(0, 125, 1);
  EXPECT_EQ(hits_of(many), (std::vector<hit>{{0, 0, 0}}));
  // With ticks every 1/256 ms: 250 ms roll in 64,001 ticks, while 256 ms
  // would need 65,537 and stay whole.
  test_map edge = converted();
  edge.map().slider_tick_rate = 51200;
  edge.timing(0, 200);
  edge.slider(0, 125, 1);
  edge.slider(1000, 128, 1);
  std::vector<hit> rolled = hits_of(edge);
  ASSERT_EQ(rolled.size(), 64001u + 1u);
  EXPECT_EQ(rolled[64000], (hit{1, 250, 0}));
  EXPECT_EQ(rolled[64001], (hit{0, 1000, 0}));

  // Where the spacing no longer moves the tick time, the roll ends.
  test_map stuck = converted();
  stuck.map().slider_tick_rate = 200;  // spacing 1 ms
  stuck.timing(0, 200);
  stuck.slider(1e17, 100, 1);  // 200 ms, ulp 16 at 1e17
  std::vector<hit> ticks = hits_of(stuck);
  EXPECT_EQ(ticks, (std::vector<hit>{{1, 1e17, 0}}));
}

// Objects without sound types (a mode changed after parsing) are centre
// hits, their ticks too; overlapping kind bits decide by the circle >
// spinner > slider precedence, and only sliders expand.
TEST(TaikoHits, MissingSoundTypesAndMixedKinds) {
  test_map m = converted();
  m.timing(0, 200);
  m.circle(0);
  m.slider(1000, 62.5, 1);
  m.object(2000, HITOBJECT_CIRCLE | HITOBJECT_SLIDER, 0, 0, {rim});
  m.object(3000, HITOBJECT_SPINNER | HITOBJECT_SLIDER, 0, 0, {rim});
  m.object(4000, 4, 0, 0);
  EXPECT_EQ(hits_of(m), (std::vector<hit>{{1, 0, 0},
                                          {1, 1000, 0},
                                          {1, 1100, 0},
                                          {1, 2000, 1},
                                          {0, 3000, 1},
                                          {0, 4000, 0}}));
}

TEST(TaikoCalc, NoTimingPoints) {
  test_map m(GAMEMODE_TAIKO);
  m.circle(100);
  calc_holder calc;
  calc->stars = 7;
  testing::internal::CaptureStderr();
  EXPECT_EQ(calc_difficulty(calc.get(), m.get(), 0), RC_FORMAT);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "beatmap has no timing points\n");
  EXPECT_EQ(calc->beatmap, m.get());
  EXPECT_EQ(calc->stars, 7.0);
}

TEST(TaikoCalc, UnsupportedMode) {
  test_map m(2);
  calc_holder calc;
  testing::internal::CaptureStderr();
  EXPECT_EQ(calc_difficulty(calc.get(), m.get(), 0), RC_NOT_IMPLEMENTED);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "this gamemode is not yet supported\n");
  EXPECT_EQ(calc->beatmap, m.get());
}

TEST(TaikoCalc, SpeedMultipliers) {
  struct row {
    uint32_t mods;
    double speed;
  } rows[] = {
      {0, 1.0},
      {MOD_DOUBLETIME, 1.5},
      {MOD_NIGHTCORE, 1.5},
      {MOD_HALFTIME, 0.75},
      {MOD_HALFTIME | MOD_NIGHTCORE, 1.125},
      {MOD_HARDROCK | MOD_EASY | MOD_HIDDEN, 1.0},
  };
  for (const row& r : rows) {
    test_map m(GAMEMODE_TAIKO);
    m.timing(0, 300);
    calc_holder calc;
    calc->aim_stars = 9;
    calc->nsingles = 2;
    ASSERT_EQ(calc_difficulty(calc.get(), m.get(), r.mods), 0);
    EXPECT_EQ(calc->speed_multiplier, r.speed);
    EXPECT_EQ(calc->interval_end, 400 * r.speed);
    EXPECT_EQ(calc->stars, 0.0);
    EXPECT_EQ(calc->speed_stars, 0.0);
    EXPECT_EQ(calc->aim_stars, 9.0);  // not written in taiko
    EXPECT_EQ(calc->nsingles, 2);
  }
}

// The whole branch against the strains rated one by one and the reference
// sections, with drum rolls in a converted map; the long map is rated with
// the larger memos.
TEST(TaikoCalc, MatchesTheReferencePass) {
  for (int nobjects : {80, 40000})
    for (uint32_t mods : {0u, MOD_DOUBLETIME, MOD_HALFTIME}) {
      SCOPED_TRACE(std::to_string(nobjects) + " objects, mods " +
                   std::to_string(mods));
      test_map m = converted();
      m.timing(0, 200);
      double t = 0;
      for (int i = 0; i < nobjects; ++i) {
        t += 60 + (i % 5) * 45;
        if (i % 9 == 4) {
          m.slider(t, 90, 1, {static_cast<uint8_t>(i % 3 ? rim : centre)});
          t += 200;
        } else {
          m.circle(t, 0, 0, {static_cast<uint8_t>(i % 4 < 2 ? rim : centre)});
        }
      }
      std::vector<hit> hs = hits_of(m);
      std::vector<double> times;
      std::vector<int> rims, is_hit;
      for (const hit& h : hs) {
        times.push_back(h.time);
        rims.push_back(h.is_rim);
        is_hit.push_back(h.is_hit);
      }
      double speed = taiko_speed_multiplier(mods);
      rated r = rate(times, rims, speed, is_hit);
      reference_sections ref(speed);
      for (size_t i = 0; i < r.objects.size(); ++i) {
        const taiko_object& o = r.objects[i];
        const taiko_object& p = r.objects[i ? i - 1 : 0];
        ref.push(i == 0, 0.3, o.time, p.time, o.strain, p.strain);
      }
      calc_holder calc;
      ASSERT_EQ(calc_difficulty(calc.get(), m.get(), mods), 0);
      EXPECT_EQ(calc->stars, ref.weighted_sum() * 0.04125);
      EXPECT_EQ(calc->speed_stars, calc->stars);
      EXPECT_GT(calc->stars, 0.0);
    }
}

}  // namespace
}  // namespace quorl_test
