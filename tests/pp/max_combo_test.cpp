// The maximum combo of a beatmap and the performance of a beatmap's play.
// Maps are built by hand: every object owns exactly the data of its kind, so
// a read of slider data from a circle or a spinner is a sanitizer finding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "quorl.h"
#include "tests/pp/exact.h"

namespace {

using namespace quorl;
using quorl_test::bits;

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr float NaN_f = std::numeric_limits<float>::quiet_NaN();

// One object as a table row states it; test_map turns it into a hitobject with separately
// allocated data.
struct object_desc {
  double time;
  uint8_t type;
  double distance;      // sliders only
  int32_t repetitions;  // sliders only
};

object_desc slider(double time, double distance, int32_t repetitions = 1) {
  return {time, HITOBJECT_SLIDER, distance, repetitions};
}
// The type can be overridden so that a row can combine kind bits, or use a value such as 4 that
// has no kind at all.
object_desc circle(double time, uint8_t type = HITOBJECT_CIRCLE) {
  return {time, type, 0.0, 0};
}
object_desc spinner(double time, uint8_t type = HITOBJECT_SPINNER) {
  return {time, type, 0.0, 0};
}

// A beatmap record with its arrays, counted by kind as the reader counts.
class test_map {
 public:
  // Copies the points and builds the objects, so the vectors passed in may be temporaries. The ar,
  // od, hp and cs values are fixed and differ from one another, which lets a test tell which of
  // them was copied.
  test_map(uint32_t mode, int32_t file_mode, int32_t format_version,
           float slider_multiplier, float slider_tick_rate,
           const std::vector<timing_point>& points,
           const std::vector<object_desc>& objects)
      : points_(points) {
    map_ = beatmap{};
    map_.format_version = format_version;
    map_.mode = mode;
    map_.file_mode = file_mode;
    map_.slider_multiplier = slider_multiplier;
    map_.slider_tick_rate = slider_tick_rate;
    map_.ar = 9.2f;
    map_.od = 7.7f;
    map_.hp = 5.0f;
    map_.cs = 4.0f;
    for (const object_desc& desc : objects) {
      hitobject object = {};
      object.time = desc.time;
      object.type = desc.type;
      object.sound_types_offset = -1;
      object.data_offset = -1;
      // The kind, not the raw bits, selects the data and the counter. A circle that also has the
      // slider bit gets circle data and raises ncircles only.
      switch (hitobject_kind(desc.type)) {
        case HITOBJECT_CIRCLE: {
          auto data = std::make_unique<circle_data>();
          object.data = data.get();
          circles_.push_back(std::move(data));
          ++map_.ncircles;
          break;
        }
        case HITOBJECT_SLIDER: {
          // A separate allocation of the exact type lets a sanitizer see a read past its end. It
          // also keeps the address fixed while the owning vector grows.
          auto data = std::make_unique<slider_data>();
          data->distance = desc.distance;
          data->repetitions = desc.repetitions;
          // The object has a single data pointer typed for circles, so slider data is stored
          // through a cast and has to be cast back by whoever reads it.
          object.data = reinterpret_cast<circle_data*>(data.get());
          sliders_.push_back(std::move(data));
          ++map_.nsliders;
          break;
        }
        // Spinners are counted but their data stays null.
        case HITOBJECT_SPINNER:
          ++map_.nspinners;
          break;
        // An object without a kind still enters the array, so nhitobjects can be larger than the
        // sum of the three counters.
        default:
          break;
      }
      objects_.push_back(object);
    }
    // The array pointers are taken only after the loop, because push_back may move the objects
    // while the vector grows. Empty arrays are passed as null with a count of 0.
    map_.hitobjects = objects_.empty() ? nullptr : objects_.data();
    map_.nhitobjects = static_cast<int32_t>(objects_.size());
    map_.timing_points = points_.empty() ? nullptr : points_.data();
    map_.ntiming_points = static_cast<int32_t>(points_.size());
  }

  const beatmap* get() const { return &map_; }
  // The mutable overload lets a test damage counters or data after construction, to reach states
  // that the constructor does not produce.
  beatmap* get() { return &map_; }

 private:
  beatmap map_;
  std::vector<timing_point> points_;
  std::vector<hitobject> objects_;
  std::vector<std::unique_ptr<circle_data>> circles_;
  std::vector<std::unique_ptr<slider_data>> sliders_;
};

constexpr timing_point uninherited(double time, double ms_per_beat) {
  return {time, ms_per_beat, 1};
}
// A negative ms_per_beat is a velocity in percent: -50 stands for a multiplier of 100 / 50 = 2.
// The tables expect a positive value here to act as a multiplier of 1.
constexpr timing_point inherited(double time, double ms_per_beat) {
  return {time, ms_per_beat, 0};
}

// One map and its expected combo. The expected value is mostly written as a sum, the starting
// count first and then what the sliders add, so a failing row can be checked term by term.
struct combo_case {
  const char* name;
  uint32_t mode;
  // Compared with mode, this separates converted from native maps: the taiko rows use 0 for a
  // converted map and 1 for a native one.
  int32_t file_mode;
  // The standard rows pin the boundary for inherited velocity between 7, where it is ignored, and
  // 8, where it is used.
  int32_t format_version;
  float slider_multiplier;
  float slider_tick_rate;
  std::vector<timing_point> points;
  std::vector<object_desc> objects;
  // For standard rows at 200 pixels per beat and tick rate 1, a distance of 400 adds 2 to the one
  // object and gives 3, while a distance of 20 adds nothing and gives 1.
  int expected;
};

constexpr uint32_t STD = GAMEMODE_STANDARD;
constexpr uint32_t TAIKO = GAMEMODE_TAIKO;

// Standard maps with slider multiplier 2 and one beat of 500 ms at sv 1 give
// 200 pixels per beat. The count starts at the number of objects.
// clang-format off
const combo_case standard_cases[] = {
    {"distance 200", STD, 0, 14, 2.0f, 1.0f, {uninherited(0, 500)}, {slider(0, 200)}, 1 + 1},
    {"distance 400", STD, 0, 14, 2.0f, 1.0f, {uninherited(0, 500)}, {slider(0, 400)}, 1 + 2},
    {"distance 200, two passes", STD, 0, 14, 2.0f, 1.0f, {uninherited(0, 500)}, {slider(0, 200, 2)}, 1 + 2},
    {"distance 20", STD, 0, 14, 2.0f, 1.0f, {uninherited(0, 500)}, {slider(0, 20)}, 1 + 0},
    {"distance 0", STD, 0, 14, 2.0f, 1.0f, {uninherited(0, 500)}, {slider(0, 0)}, 1 + 0},
    {"tick rate 2", STD, 0, 14, 2.0f, 2.0f, {uninherited(0, 500)}, {slider(0, 200)}, 1 + 2},
    {"inherited sv 2, format 14", STD, 0, 14, 2.0f, 1.0f,
     {uninherited(0, 500), inherited(50, -50)}, {slider(100, 600)}, 1 + 2},
    {"inherited sv 2, format 5 ignores it", STD, 0, 5, 2.0f, 1.0f,
     {uninherited(0, 500), inherited(50, -50)}, {slider(100, 600)}, 1 + 3},
    {"inherited sv 2, format 7 ignores it", STD, 0, 7, 2.0f, 1.0f,
     {uninherited(0, 500), inherited(50, -50)}, {slider(100, 600)}, 1 + 3},
    {"inherited sv 2, format 8 uses it", STD, 0, 8, 2.0f, 1.0f,
     {uninherited(0, 500), inherited(50, -50)}, {slider(100, 600)}, 1 + 2},
    {"slider exactly at a point's time enters it", STD, 0, 14, 2.0f, 1.0f,
     {uninherited(0, 500), inherited(50, -50)}, {slider(50, 600)}, 1 + 2},
    {"slider just before a point's time", STD, 0, 14, 2.0f, 1.0f,
     {uninherited(0, 500), inherited(50, -50)}, {slider(49.999, 600)}, 1 + 3},
    {"first slider enters the first point even before it", STD, 0, 14, 2.0f, 1.0f,
     {inherited(1000, -50)}, {slider(0, 600)}, 1 + 2},
    {"the walk never goes back", STD, 0, 14, 2.0f, 1.0f,
     {uninherited(0, 500), inherited(50, -50)}, {slider(100, 600), slider(0, 600)}, 2 + 2 + 2},
    {"positive inherited ms_per_beat is sv 1", STD, 0, 14, 2.0f, 1.0f,
     {inherited(0, 50)}, {slider(0, 600)}, 1 + 3},
    {"slider at +inf stays on the last point", STD, 0, 14, 2.0f, 1.0f,
     {uninherited(0, 500), inherited(1000, -50)}, {slider(INF, 600), slider(INF, 600)}, 2 + 2 + 2},
    {"slider at a time that is not a number adds nothing before any point", STD, 0, 14, 2.0f, 1.0f,
     {uninherited(0, 500)}, {slider(NaN, 400), slider(0, 400)}, 2 + 0 + 2},
    // A circle or spinner with the slider bit is not a slider: it neither
    // adds ticks nor enters the point at 2000.
    {"circle and spinner with the slider bit", STD, 0, 14, 2.0f, 1.0f,
     {uninherited(0, 500), inherited(2000, -50)},
     {circle(3000, HITOBJECT_CIRCLE | HITOBJECT_SLIDER), spinner(3000, HITOBJECT_SPINNER | HITOBJECT_SLIDER),
      slider(100, 600)},
     3 + 3},
    {"objects of no kind are counted but not walked", STD, 0, 14, 2.0f, 1.0f,
     {uninherited(0, 500)}, {circle(0, 4), slider(0, 200)}, 2 + 1},
    // Tick values that are not a number or beyond 32 bits give a count of 1.
    {"zero velocity and distance: not a number", STD, 0, 14, 0.0f, 1.0f,
     {uninherited(0, 500)}, {slider(0, 0)}, 1},
    {"zero velocity: infinite ticks", STD, 0, 14, 0.0f, 1.0f, {uninherited(0, 500)}, {slider(0, 200)}, 1},
    {"ticks beyond 32 bits", STD, 0, 14, 2.0f, 1.0f, {uninherited(0, 500)}, {slider(0, 1e12)}, 1},
    {"negative distance", STD, 0, 14, 2.0f, 1.0f, {uninherited(0, 500)}, {slider(0, -1000)}, 1},
    // 65536 passes of 32768 ticks wrap to a negative count: 1.
    {"count wraps negative", STD, 0, 14, 2.0f, 1.0f, {uninherited(0, 500)},
     {slider(0, 200.0 * 32768, 65536)}, 1},
    // 65536 passes of 65537 ticks wrap to 65536 + 1.
    {"count wraps positive", STD, 0, 14, 2.0f, 1.0f, {uninherited(0, 500)},
     {slider(0, 200.0 * 65537, 65536)}, 1 + 65536},
    // Repetitions are unsigned in the tick formula: -2 is 4294967294 passes
    // of -5 ticks, a count of 11 after the 32-bit wrap.
    {"repetitions are unsigned", STD, 0, 14, 2.0f, 1.0f, {uninherited(0, 500)},
     {slider(0, -1000, -2)}, 1 + 10},
    {"circles and spinners add nothing", STD, 0, 14, 2.0f, 1.0f, {uninherited(0, 500)},
     {circle(0), spinner(10), slider(20, 400), circle(30)}, 4 + 2},
    {"no hit objects", STD, 0, 14, 2.0f, 1.0f, {uninherited(0, 500)}, {}, 0},
};
// clang-format on

// Converted taiko maps: slider multiplier 2 and a beat of 600 ms give a
// velocity of 1/3 pixel per millisecond. The count starts at the objects
// that are neither sliders nor spinners.
// clang-format off
const combo_case taiko_cases[] = {
    {"short slider is separate hits", TAIKO, 0, 14, 2.0f, 1.0f, {uninherited(0, 600)},
     {slider(0, 100, 3)}, 4},
    {"inherited sv 2, format 14 keeps the tick beat", TAIKO, 0, 14, 2.0f, 1.0f,
     {uninherited(0, 600), inherited(0, -50)}, {slider(0, 100)}, 2},
    {"inherited sv 2, format 5 doubles the tick beat", TAIKO, 0, 5, 2.0f, 1.0f,
     {uninherited(0, 600), inherited(0, -50)}, {slider(0, 100)}, 2},
    {"exactly two beats long is a drum roll", TAIKO, 0, 14, 2.0f, 1.0f, {uninherited(0, 500)},
     {slider(0, 400)}, 0},
    {"two sliders in one section, each measured", TAIKO, 0, 14, 2.0f, 1.0f, {uninherited(0, 600)},
     {slider(0, 100, 3), slider(10, 400), slider(20, 100)}, 4 + 0 + 2},
    {"circles count, sliders and spinners do not", TAIKO, 0, 14, 2.0f, 1.0f, {uninherited(0, 600)},
     {circle(0), circle(5), spinner(7), slider(10, 100)}, 2 + 2},
    // The hit count does not depend on the beat length itself (duration and
    // spacing scale with it), so the second point has a beat of 0: no hits.
    {"slider exactly at a point's time enters it", TAIKO, 0, 14, 2.0f, 1.0f,
     {uninherited(0, 600), uninherited(100, 0)}, {slider(100, 100)}, 0},
    {"slider before the second point", TAIKO, 0, 14, 2.0f, 1.0f,
     {uninherited(0, 600), uninherited(100, 0)}, {slider(99, 100)}, 2},
    {"slider at a time that is not a number adds nothing before any point", TAIKO, 0, 14, 2.0f, 1.0f,
     {uninherited(0, 600)}, {slider(NaN, 100, 3), slider(0, 100, 3)}, 0 + 4},
    {"slider at +inf stays on the last point", TAIKO, 0, 14, 2.0f, 1.0f,
     {uninherited(0, 0), uninherited(50, 600)}, {slider(INF, 100, 3)}, 4},
    {"inherited first point: beat length 0", TAIKO, 0, 14, 2.0f, 1.0f, {inherited(0, -50)},
     {slider(0, 100)}, 0},
    // 900 ms at a tick spacing of 600 / 43690 ms is 65535.125 spacings.
    {"65536 hits are added", TAIKO, 0, 14, 2.0f, 43690.0f, {uninherited(0, 600)},
     {slider(0, 300)}, 65536},
    {"more than 65536 hits is a drum roll", TAIKO, 0, 14, 2.0f, 43691.0f, {uninherited(0, 600)},
     {slider(0, 300)}, 0},
    // A tick rate that is not a number fails the comparison: the spacing is
    // the pass length, 300 ms.
    {"tick rate not a number", TAIKO, 0, 14, 2.0f, NaN_f, {uninherited(0, 600)},
     {slider(0, 100)}, 2},
    {"native taiko: sliders are drum rolls", TAIKO, 1, 14, 2.0f, 1.0f, {uninherited(0, 600)},
     {circle(0), slider(0, 100, 3), spinner(5)}, 1},
    {"circle with the slider bit is a circle", TAIKO, 0, 14, 2.0f, 1.0f, {uninherited(0, 600)},
     {circle(0, HITOBJECT_CIRCLE | HITOBJECT_SLIDER)}, 1},
};
// clang-format on

void run_cases(const combo_case* begin, const combo_case* end) {
  // The range is half open, as std::begin and std::end deliver it. A failed expectation does not
  // stop the loop, so one run reports the failing rows together.
  for (const combo_case* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->name);
    // The map is const here, so the count is taken through the const get() and the call cannot
    // need a writable beatmap.
    const test_map map(c->mode, c->file_mode, c->format_version,
                       c->slider_multiplier, c->slider_tick_rate, c->points,
                       c->objects);
    // Rows with overflowing, infinite or NaN ticks must fall back silently, so any text on stderr
    // fails the row.
    testing::internal::CaptureStderr();
    EXPECT_EQ(beatmap_max_combo(map.get()), c->expected);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

// An inherited velocity of 2 makes a beat 400 pixels long, so a distance of 600 is 1.5 beats and
// adds 2. Where the velocity is ignored, the same slider is 3 beats of 200 pixels and adds 3.
TEST(BeatmapMaxCombo, Standard) {
  run_cases(std::begin(standard_cases), std::end(standard_cases));
}

// A slider of 100 pixels with 3 passes takes 900 ms at 1/3 pixel per millisecond, which is under
// two beats of 600 ms. Hits spaced one pass apart, at 0, 300, 600 and 900 ms, make the expected 4.
// At two beats or longer it is a drum roll and adds nothing.
TEST(BeatmapMaxCombo, Taiko) {
  run_cases(std::begin(taiko_cases), std::end(taiko_cases));
}

// The missing timing points are reported in mode 2 as well, and even though the only object is a
// circle. The code and the exact message are both part of the contract.
TEST(BeatmapMaxCombo, NoTimingPointsFailsFirst) {
  for (uint32_t mode : {STD, TAIKO, 2u}) {
    SCOPED_TRACE(mode);
    const test_map map(mode, 0, 14, 2.0f, 1.0f, {}, {circle(0)});
    testing::internal::CaptureStderr();
    EXPECT_EQ(beatmap_max_combo(map.get()), RC_FORMAT);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "beatmap has no timing points\n");
  }
}

// Modes other than standard and taiko have no slider rule, so one slider is enough to refuse the
// map, without a message. Without sliders the result is simply the number of objects, 2 here.
TEST(BeatmapMaxCombo, OtherModesRefuseSliders) {
  const test_map with_slider(2, 2, 14, 2.0f, 1.0f, {uninherited(0, 500)},
                             {circle(0), slider(10, 200)});
  testing::internal::CaptureStderr();
  EXPECT_EQ(beatmap_max_combo(with_slider.get()), RC_NOT_IMPLEMENTED);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  const test_map without(3, 3, 14, 2.0f, 1.0f, {uninherited(0, 500)},
                         {circle(0), circle(1)});
  EXPECT_EQ(beatmap_max_combo(without.get()), 2);
}

// The taiko count starts as objects minus sliders minus spinners, here 1 - 3 - 0 = -2. The
// negative number is returned as it is, so callers have to treat any result below 0 as a failure.
TEST(BeatmapMaxCombo, InconsistentCountersGiveANegativeCount) {
  test_map map(TAIKO, 1, 14, 2.0f, 1.0f, {uninherited(0, 500)}, {circle(0)});
  // The constructor counted no sliders; only the counter changes, not the object array.
  map.get()->nsliders = 3;
  EXPECT_EQ(beatmap_max_combo(map.get()), -2);
}

// With its data present this slider would add 2 and give 3. With a null pointer it still counts as
// an object but must not be dereferenced.
TEST(BeatmapMaxCombo, SliderWithoutDataAddsNothing) {
  test_map map(STD, 0, 14, 2.0f, 1.0f, {uninherited(0, 500)}, {slider(0, 400)});
  map.get()->hitobjects[0].data = nullptr;
  EXPECT_EQ(beatmap_max_combo(map.get()), 1);
}

// --- pp of a beatmap ------------------------------------------------------

void expect_same_result(const pp_result& got, const pp_result& want) {
  // Comparing bit patterns allows no rounding difference. It also tells 0.0 from -0.0 and accepts
  // two NaNs with the same pattern, which == would not.
  EXPECT_EQ(bits(got.pp), bits(want.pp));
  EXPECT_EQ(bits(got.aim_pp), bits(want.aim_pp));
  EXPECT_EQ(bits(got.speed_pp), bits(want.speed_pp));
  EXPECT_EQ(bits(got.acc_pp), bits(want.acc_pp));
  EXPECT_EQ(bits(got.accuracy), bits(want.accuracy));
}

// Builds the player's half of the input and leaves the map's half to the function under test. A
// combo of -1 and an n300 of 0xffff ask for those values to be derived.
pp_input play(uint32_t mods, int32_t combo, uint16_t n300, uint16_t n100,
              uint16_t nmiss) {
  pp_input in = {};
  in.aim_stars = 2.4;
  in.speed_stars = 2.1;
  pp_input_init(&in);
  // These fields are assigned after pp_input_init so that its defaults cannot replace them.
  in.mods = mods;
  in.combo = combo;
  in.n300 = n300;
  in.n100 = n100;
  in.nmiss = nmiss;
  return in;
}

// The same play is computed twice, once with the map fields filled from the beatmap and once with
// them set by hand for ppv2p. Equal bits show that the beatmap entry point adds no arithmetic of
// its own to the result.
TEST(Ppv2pFromBeatmap, FillsTheMapPartAndDerivesThePlay) {
  for (uint32_t mode : {STD, TAIKO}) {
    SCOPED_TRACE(mode);
    // As converted taiko, the two circles give 2, the slider with three passes gives 4 and the 400
    // pixel slider lasts exactly two beats and gives 0. The maximum is 6 and the derived combo 5.
    const test_map map(mode, 0, 14, 2.0f, 1.0f, {uninherited(0, 600)},
                       {circle(0), slider(10, 100, 3), circle(20), spinner(30),
                        slider(40, 400)});
    pp_input in = play(MOD_HIDDEN, -1, 0xffff, 1, 1);
    pp_result got;
    ASSERT_EQ(ppv2p_from_beatmap(map.get(), &got, &in), 0);
    const int32_t max_combo = beatmap_max_combo(map.get());
    EXPECT_EQ(in.max_combo, max_combo);
    EXPECT_EQ(in.base_ar, 9.2f);
    EXPECT_EQ(in.base_od, 7.7f);
    EXPECT_EQ(in.nsliders, 2);
    EXPECT_EQ(in.ncircles, 2);
    EXPECT_EQ(in.nhitobjects, 5);
    EXPECT_EQ(in.mode, mode);
    // The derived combo is the maximum minus one per miss.
    EXPECT_EQ(in.combo, max_combo - 1);
    // The 300s are what remains of the 5 objects after one 100, no 50s and one miss, which is 3.
    EXPECT_EQ(in.n300, 5 - 1 - 0 - 1);

    // A fresh input is needed because the first call has already replaced the -1 and 0xffff
    // markers in the other one.
    pp_input by_hand = play(MOD_HIDDEN, -1, 0xffff, 1, 1);
    by_hand.base_ar = 9.2f;
    by_hand.base_od = 7.7f;
    by_hand.max_combo = max_combo;
    by_hand.nsliders = 2;
    by_hand.ncircles = 2;
    by_hand.nhitobjects = 5;
    by_hand.mode = mode;
    pp_result want;
    ASSERT_EQ(ppv2p(&want, &by_hand), 0);
    expect_same_result(got, want);
  }
}

// The object count in the input wraps, 65537 becoming 1, while the maximum combo keeps its full
// value. The derived n300 follows the wrapped count and the derived combo follows the full one.
TEST(Ppv2pFromBeatmap, ObjectCountIsTakenModulo65536) {
  std::vector<object_desc> objects(65537, circle(0));
  const test_map map(STD, 0, 14, 2.0f, 1.0f, {uninherited(0, 500)}, objects);
  pp_input in = play(0, -1, 0xffff, 0, 0);
  pp_result got;
  ASSERT_EQ(ppv2p_from_beatmap(map.get(), &got, &in), 0);
  EXPECT_EQ(in.max_combo, 65537);
  EXPECT_EQ(in.nhitobjects, 1);
  EXPECT_EQ(in.n300, 1);
  EXPECT_EQ(in.combo, 65537);
}

// When the combo count fails, its negative value is both returned and left in max_combo, and the
// formula is not reached.
TEST(Ppv2pFromBeatmap, CountFailuresAreStoredAndReturned) {
  struct failing {
    const char* name;
    uint32_t mode;
    std::vector<timing_point> points;
    std::vector<object_desc> objects;
    int code;
    const char* message;
  };
  const failing cases[] = {
      {"no timing points",
       STD,
       {},
       {circle(0)},
       RC_FORMAT,
       "beatmap has no timing points\n"},
      {"slider in another mode",
       2,
       {uninherited(0, 500)},
       {slider(0, 100)},
       RC_NOT_IMPLEMENTED,
       ""},
      {"negative count", TAIKO, {uninherited(0, 500)}, {}, -1, ""},
  };
  for (const failing& c : cases) {
    SCOPED_TRACE(c.name);
    test_map map(c.mode, 0, 14, 2.0f, 1.0f, c.points, c.objects);
    // The row with code -1 has no objects, so one claimed spinner makes the taiko count 0 - 0 - 1
    // = -1.
    if (c.code == -1) map.get()->nspinners = 1;
    pp_input in = play(0, -1, 0xffff, 0, 0);
    // Starting values unlike the map's 9.2 and 7.7 make the copy visible.
    in.base_ar = 1.0f;
    in.base_od = 1.0f;
    pp_result got = {};
    // A marker value: if it is still there after the call, the result was not written on failure.
    got.pp = 42.0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ppv2p_from_beatmap(map.get(), &got, &in), c.code);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(in.max_combo, c.code);
    EXPECT_EQ(in.base_ar, 9.2f);  // copied before anything can fail
    EXPECT_EQ(in.base_od, 7.7f);
    // The combo marker stays underived, because there is no valid maximum to derive it from.
    EXPECT_EQ(in.combo, -1);
    EXPECT_EQ(got.pp, 42.0);

    testing::internal::CaptureStderr();
    // The shorter entry point has to pass on the same code and message. The stars are arbitrary,
    // since the failure comes before they matter.
    EXPECT_EQ(pp_from_beatmap(map.get(), &got, 1.0, 1.0, 0), c.code);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
}

// Counting succeeds for a mode 2 map without sliders, so the refusal comes from ppv2p, with its
// own message. The stored maximum of 1 shows that the counting step was passed.
TEST(Ppv2pFromBeatmap, OtherModeWithoutSlidersReachesTheFormula) {
  const test_map map(2, 2, 14, 2.0f, 1.0f, {uninherited(0, 500)}, {circle(0)});
  pp_input in = play(0, -1, 0xffff, 0, 0);
  pp_result got;
  testing::internal::CaptureStderr();
  EXPECT_EQ(ppv2p_from_beatmap(map.get(), &got, &in), RC_NOT_IMPLEMENTED);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "this mode is not yet supported for ppv2p\n");
  EXPECT_EQ(in.max_combo, 1);
}

// An empty map with a timing point counts 0, which is no failure. The formula warns and goes on
// with 1, but the caller's record keeps the 0.
TEST(Ppv2pFromBeatmap, NoObjectsWarnsAboutMaxCombo) {
  const test_map map(STD, 0, 14, 2.0f, 1.0f, {uninherited(0, 500)}, {});
  pp_input in = play(0, -1, 0xffff, 0, 0);
  pp_result got;
  testing::internal::CaptureStderr();
  EXPECT_EQ(ppv2p_from_beatmap(map.get(), &got, &in), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "W: max_combo <= 0, changing to 1\n");
  EXPECT_EQ(in.max_combo, 0);
}

// The expected result comes from pp_from_stars, given the map's 1 slider, 2 circles and 4 objects.
// Swapping two of these counts in the beatmap path would change the inputs, so they are
// deliberately unequal here.
TEST(PpFromBeatmap, IsAPerfectPlayOnTheMapsNumbers) {
  for (uint32_t mode : {STD, TAIKO}) {
    SCOPED_TRACE(mode);
    const test_map map(
        mode, 0, 14, 2.0f, 1.0f, {uninherited(0, 600)},
        {circle(0), slider(10, 100, 3), circle(20), spinner(30)});
    pp_result got, want;
    ASSERT_EQ(pp_from_beatmap(map.get(), &got, 3.0, 2.5, MOD_DOUBLETIME), 0);
    ASSERT_EQ(
        pp_from_stars(&want, mode, 3.0, 2.5, 9.2f, 7.7f,
                      beatmap_max_combo(map.get()), 1, 2, 4, MOD_DOUBLETIME),
        0);
    expect_same_result(got, want);
  }
}

}  // namespace

// --- Parsed maps ------------------------------------------------------------

namespace parsed {

// Two timing points (the second a velocity of 2 from 1000 ms), a circle, two
// sliders, a circle with the slider bit and a spinner.
const char map_head[] =
    "osu file format v14\n"
    "\n"
    "[General]\n"
    "Mode: ";
// The text continues right after the mode digit, so its first newline ends the Mode line. In the
// object lines the fourth field is the type: 6 is a slider and 12 a spinner with the new combo bit
// added, and 3 has both the circle and the slider bit.
const char map_tail[] =
    "\n"
    "\n"
    "[Difficulty]\n"
    "OverallDifficulty:8\n"
    "ApproachRate:9.5\n"
    "SliderMultiplier:2\n"
    "SliderTickRate:1\n"
    "\n"
    "[TimingPoints]\n"
    "0,500,4,1,0,100,1,0\n"
    "1000,-50,4,1,0,100,0,0\n"
    "\n"
    "[HitObjects]\n"
    "256,192,0,1,0\n"
    "256,192,100,2,0,L|356:192,1,100\n"
    "256,192,1000,6,0,L|556:192,1,600\n"
    "256,192,1500,3,0\n"
    "256,192,2000,12,0,3000\n";

// Runs the real reader on the text and returns the combo, or the reader's negative code if parsing
// fails. The mode is a character because it is pasted into the text. EXPECT is used throughout,
// since ASSERT cannot be used in a function that returns a value.
int max_combo_of(char mode, bool as_taiko) {
  const std::string text = std::string(map_head) + mode + map_tail;
  auto reader = std::make_unique<beatmap_reader>();
  EXPECT_EQ(beatmap_reader_init(reader.get()), 0);
  // The override changes the mode the map is read in, while the text still says standard, which is
  // how a converted map arises.
  if (as_taiko) {
    reader->flags = READER_MODE_OVERRIDE;
    reader->mode_override = GAMEMODE_TAIKO;
  }
  beatmap map = {};
  testing::internal::CaptureStderr();
  const int rc = parse_beatmap_buffer(reader.get(), &map, text.data(),
                                      static_cast<int64_t>(text.size()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_GE(rc, 0);
  EXPECT_EQ(map.nhitobjects, 5);
  // The count is taken before the reader is released, while the data it parsed is still available.
  const int combo = rc < 0 ? rc : beatmap_max_combo(&map);
  beatmap_reader_free(reader.get());
  return combo;
}

}  // namespace parsed

// Covers the path from text to combo, so the kinds, counters and timing points come from the
// reader and not from a fixture. The circle with the slider bit at 1500 is among the 2 taiko combo
// objects: 5 objects minus 2 sliders minus 1 spinner.
TEST(BeatmapMaxCombo, ParsedMaps) {
  // Standard: 5 objects. The first slider (100 of 200 pixels per beat) adds
  // its end; the second enters the point at 1000 exactly (600 of 400 pixels
  // per beat) and adds a tick and its end.
  EXPECT_EQ(parsed::max_combo_of('0', false), 5 + 1 + 2);
  // Converted to taiko: 2 combo objects; the 250 ms slider is 2 hits, the
  // 1500 ms one (three beats) a drum roll.
  EXPECT_EQ(parsed::max_combo_of('0', true), 2 + 2 + 0);
  // Native taiko: every slider is a drum roll.
  EXPECT_EQ(parsed::max_combo_of('1', false), 2);
}
