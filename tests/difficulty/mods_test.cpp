// Mods applied to the map settings, bit for bit in single precision.
#include <gtest/gtest.h>

#include <cmath>

#include "test_map.h"

namespace quorl_test {
namespace {

constexpr int all_stats = STAT_AR | STAT_OD | STAT_CS | STAT_HP;
constexpr float untouched = -12345.0f;

struct mods_case {
  const char* name;
  uint32_t mode;
  uint32_t mods;
  int selector;
  map_stats in;   // ar, od, cs, hp (speed and window preset to `untouched`)
  map_stats out;  // every field expected afterwards
};

// The expected values are the single-precision results written as float
// literals; each literal names exactly one float.
// clang-format off
const mods_case mods_cases[] = {
    {"nomod od 5", 0, 0, STAT_OD, {9, 5, 4, 6, 0, 0}, {9, 5, 4, 6, 1, 49.5f}},
    {"nomod od 11 not clamped", 0, 0, all_stats, {11, 11, 4, 6, 0, 0},
     {11, 11, 4, 6, 1, 13.5f}},
    {"doubletime", 0, MOD_DOUBLETIME, all_stats, {9, 5, 4, 6, 0, 0},
     {10.333334f, 7.75f, 4, 6, 1.5f, 33}},
    {"hardrock", 0, MOD_HARDROCK, all_stats, {9, 9, 4, 6, 0, 0},
     {10, 10, 5.2f, 8.4f, 1, 19.5f}},
    {"easy", 0, MOD_EASY, all_stats, {9, 8, 4, 6, 0, 0},
     {7.2f, 6.5f, 3.2f, 4.8f, 1, 40.5f}},
    // 6 x 1.12 lies halfway between two floats: it rounds to 6.7200003.
    {"easy hardrock", 0, MOD_EASY | MOD_HARDROCK, all_stats, {9, 8, 4, 6, 0, 0},
     {10, 9, 3.2f, 6.7200003f, 1, 25.5f}},
    {"halftime", 0, MOD_HALFTIME, STAT_AR | STAT_OD, {9, 8, 4, 6, 0, 0},
     {7.666667f, 6.25f, 4, 6, 0.75f, 42}},
    {"doubletime halftime", 0, MOD_DOUBLETIME | MOD_HALFTIME,
     STAT_AR | STAT_OD, {9, 8, 4, 6, 0, 0}, {9.444445f, 8.583333f, 4, 6, 1.125f, 28}},
    {"nightcore halftime", 0, MOD_NIGHTCORE | MOD_HALFTIME, STAT_AR | STAT_OD,
     {9, 8, 4, 6, 0, 0}, {9.444445f, 8.583333f, 4, 6, 1.125f, 28}},
    {"doubletime all 10", 0, MOD_DOUBLETIME, all_stats, {10, 10, 10, 10, 0, 0},
     {11, 11.083333f, 10, 10, 1.5f, 13}},
    {"taiko doubletime", 1, MOD_DOUBLETIME, STAT_OD, {9, 5, 4, 6, 0, 0},
     {9, 8.833333f, 4, 6, 1.5f, 23}},
    {"doubletime selector 0", 0, MOD_DOUBLETIME, 0, {9, 5, 4, 6, 0, 0},
     {9, 5, 4, 6, 1.5f, untouched}},
    {"unknown selector bits", 0, MOD_DOUBLETIME, 0x30, {9, 5, 4, 6, 0, 0},
     {9, 5, 4, 6, 1.5f, untouched}},
    {"nomod without od leaves window", 0, 0, STAT_AR | STAT_CS,
     {11, 5, 4, 6, 0, 0}, {11, 5, 4, 6, 1, untouched}},
    // Mods that do not change the map take the unchanged path.
    {"hidden flashlight nofail spunout touch", 0,
     MOD_HIDDEN | MOD_FLASHLIGHT | MOD_NOFAIL | MOD_SPUNOUT | MOD_TOUCH_DEVICE,
     all_stats, {11, 5, 12, 11, 0, 0}, {11, 5, 12, 11, 1, 49.5f}},
    // The ceiling of a negative product rounds towards plus infinity, and a
    // window past the OD 0 end is clamped to it.
    {"easy od -0.5", 0, MOD_EASY, STAT_OD, {9, -0.5f, 4, 6, 0, 0},
     {9, 0, 4, 6, 1, 79.5f}},
    // Approach rate branches and clamps; circle size limits; HP limit.
    {"easy ar 5 boundary", 0, MOD_EASY, STAT_AR, {6.25f, 5, 4, 6, 0, 0},
     {5, 5, 4, 6, 1, untouched}},
    {"hardrock ar above clamp", 0, MOD_HARDROCK, STAT_AR, {12, 5, 4, 6, 0, 0},
     {10, 5, 4, 6, 1, untouched}},
    {"easy ar negative", 0, MOD_EASY, STAT_AR, {-5, 5, 4, 6, 0, 0},
     {0, 5, 4, 6, 1, untouched}},
    {"hardrock cs clamp", 0, MOD_HARDROCK, STAT_CS | STAT_HP, {9, 5, 8, 7.5f, 0, 0},
     {9, 5, 10, 10, 1, untouched}},
    {"easy cs negative", 0, MOD_EASY, STAT_CS | STAT_HP, {9, 5, -1, -2, 0, 0},
     {9, 5, 0, -1.6f, 1, untouched}},
};
// clang-format on

TEST(ModsApply, ExampleTableBitForBit) {
  for (const mods_case& c : mods_cases) {
    SCOPED_TRACE(c.name);
    map_stats s = c.in;
    s.speed_multiplier = untouched;
    s.hitwindow_300 = untouched;
    ASSERT_EQ(mods_apply(c.mode, c.mods, &s, c.selector), 0);
    EXPECT_EQ(bits(s.ar), bits(c.out.ar)) << s.ar;
    EXPECT_EQ(bits(s.od), bits(c.out.od)) << s.od;
    EXPECT_EQ(bits(s.cs), bits(c.out.cs)) << s.cs;
    EXPECT_EQ(bits(s.hp), bits(c.out.hp)) << s.hp;
    EXPECT_EQ(bits(s.speed_multiplier), bits(c.out.speed_multiplier));
    EXPECT_EQ(bits(s.hitwindow_300), bits(c.out.hitwindow_300))
        << s.hitwindow_300;
  }
}

// Every step is rounded to float: the DoubleTime approach rate computed in
// double and rounded once is another float than the table's 10.333334.
TEST(ModsApply, EachStepIsRoundedToFloat) {
  map_stats s{9, 5, 4, 6, 0, 0};
  ASSERT_EQ(mods_apply(0, MOD_DOUBLETIME, &s, STAT_AR), 0);
  double t = (1200.0 - 150.0 * (9.0 - 5.0)) / 1.5;
  float rounded_once = static_cast<float>((1200.0 - t) / 150.0 + 5.0);
  EXPECT_NE(bits(s.ar), bits(rounded_once));
  EXPECT_EQ(bits(s.ar), bits(10.333334f));
}

TEST(ModsApply, UnsupportedModeLeavesStatsAlone) {
  for (uint32_t mode : {2u, 3u, 0xffffffffu}) {
    map_stats s{1, 2, 3, 4, 5, 6};
    testing::internal::CaptureStderr();
    EXPECT_EQ(mods_apply(mode, MOD_DOUBLETIME, &s, all_stats),
              RC_NOT_IMPLEMENTED);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "this gamemode is not yet supported for mods calc\n");
    EXPECT_EQ(s.ar, 1);
    EXPECT_EQ(s.od, 2);
    EXPECT_EQ(s.cs, 3);
    EXPECT_EQ(s.hp, 4);
    EXPECT_EQ(s.speed_multiplier, 5);
    EXPECT_EQ(s.hitwindow_300, 6);
  }
}

}  // namespace
}  // namespace quorl_test
