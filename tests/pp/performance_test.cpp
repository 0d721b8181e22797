// The performance stage's preparation of the record, its refusals and the
// explicit-value variants. The formula's values of both modes are golden
// values (tests/golden/pp_cases.tsv, tests/golden/golden_test.cpp).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "quorl.h"
#include "tests/pp/exact.h"

namespace {

using namespace quorl;
using quorl_test::bits;

// Compares bit patterns, so a difference in the last place fails, a NaN matches an identical NaN,
// and 0.0 does not match -0.0. The decimal values printed on failure may therefore look equal.
void expect_same_result(const pp_result& got, const pp_result& want) {
  EXPECT_EQ(bits(got.pp), bits(want.pp)) << got.pp << " vs " << want.pp;
  EXPECT_EQ(bits(got.aim_pp), bits(want.aim_pp))
      << got.aim_pp << " vs " << want.aim_pp;
  EXPECT_EQ(bits(got.speed_pp), bits(want.speed_pp))
      << got.speed_pp << " vs " << want.speed_pp;
  EXPECT_EQ(bits(got.acc_pp), bits(want.acc_pp))
      << got.acc_pp << " vs " << want.acc_pp;
  EXPECT_EQ(bits(got.accuracy), bits(want.accuracy))
      << got.accuracy << " vs " << want.accuracy;
}

// Fills the five compared fields with a value that no case expects, so a field the call leaves
// unwritten shows up. It also serves as the expected result where a refusal must not touch the
// output.
pp_result garbage_result() {
  pp_result r;
  r.pp = r.aim_pp = r.speed_pp = r.acc_pp = r.accuracy = -12345.0;
  return r;
}

// --- Standard -------------------------------------------------------------
// (The formula's values are golden values: tests/golden/pp_cases.tsv.)

struct standard_case {
  const char* name;
  double aim_stars, speed_stars;
  float base_ar, base_od;
  int32_t max_combo;
  uint16_t nsliders, ncircles, nhitobjects;
  uint32_t mods;
  int32_t combo;
  uint16_t n300, n100, n50, nmiss;
  uint32_t score_version;
};

// The mark that pp_input_init stores in n300, asking for the count to be computed from the others.
// The value just below it, 0xfffe, is already a real count.
constexpr uint16_t DERIVE = 0xffff;

// clang-format off
const standard_case standard_cases[] = {
    {"full combo, no mods", 2.5, 2.3, 9.0f, 8.0f, 800, 150, 300, 460, 0, -1, DERIVE, 0, 0, 0, 1},
};
// clang-format on

pp_input input_of(const standard_case& c) {
  // Starts from zeros and fixes the mode to standard. The refusal and derivation tests take the
  // first row through here and change single fields.
  pp_input in = {};
  in.aim_stars = c.aim_stars;
  in.speed_stars = c.speed_stars;
  in.base_ar = c.base_ar;
  in.base_od = c.base_od;
  in.max_combo = c.max_combo;
  in.nsliders = c.nsliders;
  in.ncircles = c.ncircles;
  in.nhitobjects = c.nhitobjects;
  in.mode = GAMEMODE_STANDARD;
  in.mods = c.mods;
  in.combo = c.combo;
  in.n300 = c.n300;
  in.n100 = c.n100;
  in.n50 = c.n50;
  in.nmiss = c.nmiss;
  in.score_version = c.score_version;
  return in;
}

// --- Preparation and refusals ---------------------------------------------

TEST(Ppv2p, InitSetsOnlyThePlay) {
  pp_input in;
  // A nonzero pattern makes any write to the map fields visible when they are compared with the
  // copy.
  std::memset(&in, 0x5a, sizeof in);
  const pp_input before = in;
  pp_input_init(&in);
  EXPECT_EQ(in.mode, 0u);
  EXPECT_EQ(in.mods, 0u);
  EXPECT_EQ(in.combo, -1);
  EXPECT_EQ(in.n300, 0xffff);
  EXPECT_EQ(in.n100, 0);
  EXPECT_EQ(in.n50, 0);
  EXPECT_EQ(in.nmiss, 0);
  EXPECT_EQ(in.score_version, 1u);
  EXPECT_EQ(bits(in.aim_stars), bits(before.aim_stars));
  EXPECT_EQ(bits(in.speed_stars), bits(before.speed_stars));
  EXPECT_EQ(std::memcmp(&in.base_ar, &before.base_ar, sizeof in.base_ar), 0);
  EXPECT_EQ(std::memcmp(&in.base_od, &before.base_od, sizeof in.base_od), 0);
  EXPECT_EQ(in.max_combo, before.max_combo);
  EXPECT_EQ(in.nsliders, before.nsliders);
  EXPECT_EQ(in.ncircles, before.ncircles);
  EXPECT_EQ(in.nhitobjects, before.nhitobjects);
}

// The combo and n300 are derived before the mode is checked, so they change even though the call
// is refused, while the result stays untouched.
TEST(Ppv2p, UnsupportedModeKeepsTheDerivedValues) {
  pp_input in = input_of(standard_cases[0]);
  in.mode = 2;
  in.combo = -1;
  in.max_combo = 500;
  in.nmiss = 3;
  in.nhitobjects = 10;
  in.n100 = 12;
  in.n50 = 0;
  in.n300 = DERIVE;
  pp_result got = garbage_result();
  testing::internal::CaptureStderr();
  EXPECT_EQ(ppv2p(&got, &in), RC_NOT_IMPLEMENTED);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "this mode is not yet supported for ppv2p\n");
  EXPECT_EQ(in.combo, 497);
  EXPECT_EQ(in.n300, 65531);  // 10 - 12 - 0 - 3 wraps
  expect_same_result(got, garbage_result());
}

// This refusal comes later than that of a mode: the warning is already printed, the result cleared
// and the accuracy stored, here 28000 / 30000, with the other fields still 0.
TEST(Ppv2p, UnsupportedScoreVersionAfterTheComboWarning) {
  pp_input in = input_of(standard_cases[0]);
  in.max_combo = 0;
  in.combo = 7;
  in.n300 = 90;
  in.n100 = 10;
  in.score_version = 3;
  pp_result got = garbage_result();
  testing::internal::CaptureStderr();
  EXPECT_EQ(ppv2p(&got, &in), RC_NOT_IMPLEMENTED);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "W: max_combo <= 0, changing to 1\nunsupported scorev3\n");
  pp_result want = {};
  want.accuracy = (100.0 * 10 + 300.0 * 90) / (300.0 * 100);
  expect_same_result(got, want);
}

TEST(Ppv2p, Derivation) {
  pp_input in = input_of(standard_cases[0]);
  in.nhitobjects = 10;
  in.n100 = 12;
  pp_result r;
  ASSERT_EQ(ppv2p(&r, &in), 0);
  EXPECT_EQ(in.n300, 65534);  // 10 - 12 wraps
  EXPECT_EQ(in.combo, in.max_combo);

  in = input_of(standard_cases[0]);
  in.combo = 0;  // zero is a real combo, not a full one
  // One below the deriving mark, so it must be kept as given.
  in.n300 = 0xfffe;
  ASSERT_EQ(ppv2p(&r, &in), 0);
  EXPECT_EQ(in.combo, 0);
  EXPECT_EQ(in.n300, 0xfffe);
}

// --- Explicit-value variants ----------------------------------------------

TEST(PpFromStars, IsAPerfectPlay) {
  // A freshly initialised record has no misses and derives a full combo, so ppv2p on it gives the
  // reference for each mode.
  for (uint32_t mode : {GAMEMODE_STANDARD, GAMEMODE_TAIKO}) {
    SCOPED_TRACE(mode);
    pp_input in = {};
    in.aim_stars = 2.7;
    in.speed_stars = 2.2;
    in.base_ar = 9.4f;
    in.base_od = 8.2f;
    in.max_combo = 900;
    in.nsliders = 200;
    in.ncircles = 400;
    in.nhitobjects = 610;
    pp_input_init(&in);
    in.mode = mode;
    in.mods = MOD_HIDDEN | MOD_HARDROCK;
    pp_result want;
    ASSERT_EQ(ppv2p(&want, &in), 0);
    pp_result got = garbage_result();
    // The counts are taken modulo 65536.
    ASSERT_EQ(
        pp_from_stars(&got, mode, 2.7, 2.2, 9.4f, 8.2f, 900, 200 + 65536,
                      400 + 65536, 610 + 2 * 65536, MOD_HIDDEN | MOD_HARDROCK),
        0);
    expect_same_result(got, want);
    EXPECT_EQ(got.accuracy, 1.0);
  }
}

// Unlike ppv2p, which leaves the result alone for a refused mode, this variant returns it zeroed.
TEST(PpFromStars, RefusedModeStillClearsTheResult) {
  pp_result got = garbage_result();
  testing::internal::CaptureStderr();
  EXPECT_EQ(pp_from_stars(&got, 3, 1.0, 1.0, 5.0f, 5.0f, 100, 1, 1, 2, 0),
            RC_NOT_IMPLEMENTED);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "this mode is not yet supported for ppv2p\n");
  expect_same_result(got, pp_result{});
}

// With no objects the counts sum to 0, so accuracy is 0 rather than 0 / 0. The warning does not
// turn the call into a failure.
TEST(PpFromStars, StandardWarnsAboutMaxCombo) {
  pp_result got;
  testing::internal::CaptureStderr();
  EXPECT_EQ(pp_from_stars(&got, GAMEMODE_STANDARD, 1.0, 1.0, 5.0f, 5.0f, 0, 0,
                          0, 0, 0),
            0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "W: max_combo <= 0, changing to 1\n");
  EXPECT_EQ(got.accuracy, 0.0);
}

TEST(TaikoPpFromStars, IsTheTaikoFormulaForAPerfectPlay) {
  for (int32_t max_combo : {700, 0, -3, 65536}) {
    SCOPED_TRACE(max_combo);
    pp_input in = {};
    in.speed_stars = 3.3;
    in.base_od = 5.5f;
    in.max_combo = max_combo;
    pp_input_init(&in);
    in.mode = GAMEMODE_TAIKO;
    in.mods = MOD_HIDDEN | MOD_NOFAIL | MOD_DOUBLETIME;
    pp_result got = garbage_result();
    ASSERT_EQ(taiko_pp_from_stars(&got, 3.3, 5.5f, max_combo, in.mods), 0);
    pp_result want = garbage_result();
    ASSERT_EQ(ppv2p(&want, &in), 0);
    expect_same_result(got, want);
    EXPECT_EQ(got.accuracy, max_combo == 700 ? 1.0 : 0.0);
  }
}

}  // namespace
