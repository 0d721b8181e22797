// The performance formula of both modes, its preparation of the record, its
// refusals and the explicit-value variants. Expected values are computed
// here step by step from the formula, with the build's pow.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "quorl.h"
#include "tests/pp/exact.h"

namespace {

using namespace quorl;
using quorl_test::bits;
using quorl_test::runtime_pow;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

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

pp_result garbage_result() {
  pp_result r;
  r.pp = r.aim_pp = r.speed_pp = r.acc_pp = r.accuracy = -12345.0;
  return r;
}

// --- Standard -------------------------------------------------------------

// The standard formula written out step by step, for a record whose combo
// and n300 are already final and whose score version is 1 or 2.
pp_result expected_standard(const pp_input& in) {
  const double n = in.nhitobjects;
  const double x = n / 2000.0;
  double L = x > 1.0 ? 1.35 : 0.4 * x + 0.95;
  if (in.nhitobjects > 2000) L += 0.5 * quorl_test::runtime_log10(x);
  const double M = runtime_pow(0.97, 0.35 * in.n50 + in.nmiss);
  const int32_t max_combo = in.max_combo <= 0 ? 1 : in.max_combo;
  const double Q = runtime_pow(in.combo, 0.8) / runtime_pow(max_combo, 0.8);

  const int total = (in.n300 + in.n100 + in.n50 + in.nmiss) % 65536;
  const double acc = total == 0
                         ? 0.0
                         : (100.0 * in.n100 + 50.0 * in.n50 + 300.0 * in.n300) /
                               (300.0 * total);
  double acc_c = acc;
  double N = n;
  if (in.score_version == 1) {
    const int spinners =
        ((in.nhitobjects - in.nsliders - in.ncircles) % 65536 + 65536) % 65536;
    int c300 = in.n300 - in.nsliders - spinners;
    if (c300 < 0) c300 = 0;
    const int t1 = (c300 + in.n100 + in.n50 + in.nmiss) % 65536;
    acc_c = t1 == 0 ? 0.0
                    : (100.0 * in.n100 + 50.0 * in.n50 + 300.0 * c300) /
                          (300.0 * t1);
    N = in.ncircles;
  }

  map_stats stats = {};
  stats.ar = in.base_ar;
  stats.od = in.base_od;
  stats.speed_multiplier = 1.0f;
  EXPECT_EQ(mods_apply(GAMEMODE_STANDARD, in.mods, &stats, STAT_AR | STAT_OD),
            0);
  const float AR = stats.ar;
  const float OD = stats.od;

  double B = 1.0;
  if (static_cast<double>(AR) >= 10.87) {
    B = (static_cast<double>(AR) - 10.87) * 0.3 + 1.0;
  } else if (AR <= 10.0f) {
    const float ten_minus_ar = 10.0f - AR;
    B = static_cast<double>(ten_minus_ar) * 0.01 + 1.0;
  }

  const double a = in.aim_stars / 0.0675;
  const double aim_base = a < 1.0 ? 1.0 : 5.0 * a - 4.0;
  double aim = runtime_pow(aim_base, 3.0) / 100000.0 * L * M * Q * B;
  if (in.mods & MOD_HIDDEN) {
    const float eleven_minus_ar = 11.0f - AR;
    aim = (0.05 * runtime_pow(eleven_minus_ar, 0.7) + 1.03) * aim;
  }
  if (in.mods & MOD_FLASHLIGHT) aim = aim * (L * 1.35);

  const double A = acc * 0.5 + 0.5;
  const double od = OD;
  const double D = od * od / 2500.0 + 0.98;
  pp_result r;
  r.accuracy = acc;
  r.aim_pp = aim * A * D;
  const double v = in.speed_stars / 0.0675;
  const double speed_base = v < 1.0 ? 1.0 : 5.0 * v - 4.0;
  r.speed_pp = runtime_pow(speed_base, 3.0) / 100000.0 * L * M * Q * A * D;
  double F = runtime_pow(N / 750.0, 0.4);
  if (F > 1.15) F = 1.15;
  r.acc_pp = runtime_pow(acc_c, 24.0) * runtime_pow(1.52163, od) * 2.83 * F;
  // The largest double below 0.9.
  const double exponent = std::nextafter(0.9, 0.0);
  r.pp = runtime_pow(
      runtime_pow(r.aim_pp, 1.2165) + runtime_pow(r.acc_pp, 1.1125), exponent);
  return r;
}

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

constexpr uint16_t DERIVE = 0xffff;

// clang-format off
const standard_case standard_cases[] = {
    {"full combo, no mods", 2.5, 2.3, 9.0f, 8.0f, 800, 150, 300, 460, 0, -1, DERIVE, 0, 0, 0, 1},
    {"hidden doubletime with a broken combo", 2.9, 2.6, 9.3f, 8.5f, 1200, 250, 500, 760,
     MOD_HIDDEN | MOD_DOUBLETIME, 600, DERIVE, 12, 3, 2, 1},
    {"hardrock flashlight, score version 2", 3.1, 2.8, 8.7f, 7.2f, 1500, 300, 700, 1010,
     MOD_HARDROCK | MOD_FLASHLIGHT, 1400, 990, 15, 3, 2, 2},
    {"easy halftime nightcore", 1.7, 1.4, 6.5f, 5.5f, 300, 60, 120, 185,
     MOD_EASY | MOD_HALFTIME | MOD_NIGHTCORE, -5, DERIVE, 4, 0, 1, 1},
    {"2000 objects: no logarithm", 2.5, 2.5, 9.0f, 8.0f, 2400, 400, 1590, 2000, 0, -1, DERIVE, 0, 0, 0, 2},
    {"2001 objects: logarithm", 2.5, 2.5, 9.0f, 8.0f, 2400, 400, 1591, 2001, 0, -1, DERIVE, 0, 0, 0, 2},
    {"many objects, length factor capped", 4.0, 3.0, 9.0f, 9.0f, 9000, 1000, 5000, 6010, 0, -1, DERIVE, 0, 0, 0, 1},
    {"AR 10.87 gives no bonus", 2.5, 2.3, 10.87f, 8.0f, 800, 150, 300, 460, 0, -1, DERIVE, 0, 0, 0, 1},
    {"AR 11", 2.5, 2.3, 11.0f, 8.0f, 800, 150, 300, 460, 0, -1, DERIVE, 0, 0, 0, 1},
    {"AR 10.5", 2.5, 2.3, 10.5f, 8.0f, 800, 150, 300, 460, 0, -1, DERIVE, 0, 0, 0, 1},
    {"AR 10 with hidden", 2.5, 2.3, 10.0f, 8.0f, 800, 150, 300, 460, MOD_HIDDEN, -1, DERIVE, 0, 0, 0, 1},
    // 10 - AR and 11 - AR round differently in single precision only when AR
    // is small (above 5 the subtraction is exact in either).
    {"AR 0.3 with hidden, single-precision differences", 2.5, 2.3, 0.3f, 8.0f, 800, 150, 300, 460,
     MOD_HIDDEN, -1, DERIVE, 0, 0, 0, 1},
    // OD 8.71 is one of the few where OD * (OD / 2500) would round differently.
    {"OD 8.71: the square comes first", 2.5, 2.3, 9.0f, 8.71f, 800, 150, 300, 460, 0, -1, DERIVE, 0, 0, 0, 1},
    {"no stars: both bases are 1", 0.0, 0.0, 9.0f, 8.0f, 800, 150, 300, 460, 0, -1, DERIVE, 0, 0, 0, 1},
    {"all counts 0", 2.5, 2.3, 9.0f, 8.0f, 800, 150, 300, 460, 0, 100, 0, 0, 0, 0, 1},
    {"max combo 0 is taken as 1", 2.0, 2.0, 9.0f, 8.0f, 0, 0, 5, 5, 0, 5, DERIVE, 0, 0, 0, 1},
    {"spinners leave the circle accuracy", 2.0, 2.0, 9.0f, 8.0f, 150, 20, 70, 100, 0, 140, 95, 5, 0, 0, 1},
    {"fewer 300s than sliders and spinners", 2.0, 2.0, 9.0f, 8.0f, 150, 20, 70, 100, 0, 30, 10, 80, 10, 0, 1},
    {"miss count above the combo", 2.0, 2.0, 9.0f, 8.0f, 50, 5, 30, 40, 0, -1, DERIVE, 0, 0, 60, 1},
    {"aim stars not a number", NaN, 2.0, 9.0f, 8.0f, 150, 20, 70, 100, 0, -1, DERIVE, 0, 0, 0, 1},
};
// clang-format on

pp_input input_of(const standard_case& c) {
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

TEST(StandardPp, MatchesTheFormula) {
  for (const standard_case& c : standard_cases) {
    SCOPED_TRACE(c.name);
    pp_input in = input_of(c);
    pp_input final_in = in;
    if (final_in.combo < 0)
      final_in.combo = final_in.max_combo - final_in.nmiss;
    if (final_in.n300 == DERIVE) {
      final_in.n300 = static_cast<uint16_t>(
          final_in.nhitobjects - final_in.n100 - final_in.n50 - final_in.nmiss);
    }
    pp_result got = garbage_result();
    testing::internal::CaptureStderr();
    ASSERT_EQ(ppv2p(&got, &in), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              c.max_combo <= 0 ? "W: max_combo <= 0, changing to 1\n" : "");
    EXPECT_EQ(in.combo, final_in.combo);
    EXPECT_EQ(in.n300, final_in.n300);
    EXPECT_EQ(in.max_combo, c.max_combo);  // the warning does not write it
    expect_same_result(got, expected_standard(final_in));
  }
}

// A few anchors from the formula's worked numbers.
TEST(StandardPp, ArBonusAndLengthAnchors) {
  pp_input in = input_of(standard_cases[0]);
  in.aim_stars = 0.0;  // aim base 1
  in.base_od = 0.0f;   // OD bonus 0.98
  in.nhitobjects = 2000;
  in.nsliders = 0;
  in.ncircles = 2000;
  pp_result r;
  ASSERT_EQ(ppv2p(&r, &in), 0);
  // L = 0.4 * 1 + 0.95, M = 1, Q = 1, B = 1.01 (AR 9), A = 1, D = 0.98.
  const double L = 0.4 * 1.0 + 0.95;
  EXPECT_EQ(r.aim_pp,
            1.0 / 100000.0 * L * 1.0 * 1.0 * (1.0f * 0.01 + 1.0) * 1.0 * 0.98);
  EXPECT_EQ(r.accuracy, 1.0);
  // The length factor of (2000 / 750)^0.4 is capped.
  EXPECT_EQ(r.acc_pp, 1.0 * 1.0 * 2.83 * 1.15);
}

// --- Taiko ----------------------------------------------------------------

double taiko_multiplier(uint32_t mods) {
  const bool hidden = mods & MOD_HIDDEN, nofail = mods & MOD_NOFAIL;
  if (hidden && nofail) return 1.0890000000000002;
  if (hidden) return 1.2100000000000002;
  if (nofail) return 0.9900000000000001;
  return 1.1;
}

pp_result expected_taiko(const pp_input& in) {
  int32_t g = in.max_combo - in.n100 - in.nmiss;
  if (g < 0) g = 0;
  g %= 65536;
  map_stats stats = {};
  stats.od = in.base_od;
  stats.speed_multiplier = 1.0f;
  EXPECT_EQ(mods_apply(GAMEMODE_TAIKO, in.mods, &stats, STAT_OD), 0);
  const double W = stats.hitwindow_300;
  const int total = (g + in.n100 + in.nmiss) % 65536;
  pp_result r;
  r.aim_pp = 0.0;
  r.accuracy =
      total == 0 ? 0.0 : (150.0 * in.n100 + 300.0 * g) / (300.0 * total);
  double F = runtime_pow(in.max_combo / 1500.0, 0.3);
  if (F > 1.15) F = 1.15;
  r.acc_pp =
      runtime_pow(r.accuracy, 15.0) * 22.0 * runtime_pow(150.0 / W, 1.1) * F;
  const double s = in.speed_stars / 0.0075;
  double strain = 0.00001;
  if (!(s < 1.0)) strain = (5.0 * s - 4.0) * (5.0 * s - 4.0) / 100000.0;
  const double y = in.max_combo / 1500.0;
  const double Lt = y > 1.0 ? 1.1 : y * 0.1 + 1.0;
  strain = strain * Lt;
  strain = strain * runtime_pow(0.985, in.nmiss);
  if (in.mods & MOD_HIDDEN) strain = strain * 1.025;
  if (in.mods & MOD_FLASHLIGHT) strain = strain * (Lt * 1.05);
  r.speed_pp = strain * r.accuracy;
  r.pp = runtime_pow(runtime_pow(r.speed_pp, 1.1) + runtime_pow(r.acc_pp, 1.1),
                     1.0 / 1.1) *
         taiko_multiplier(in.mods);
  return r;
}

struct taiko_case {
  const char* name;
  double stars;
  float base_od;
  int32_t max_combo;
  uint32_t mods;
  uint16_t n100, nmiss;
  uint32_t score_version;
};

// clang-format off
const taiko_case taiko_cases[] = {
    {"goods and misses", 3.2, 6.0f, 900, 0, 20, 3, 1},
    {"hidden", 3.2, 6.0f, 900, MOD_HIDDEN, 20, 3, 1},
    {"nofail", 3.2, 6.0f, 900, MOD_NOFAIL, 20, 3, 1},
    {"hidden nofail", 3.2, 6.0f, 900, MOD_HIDDEN | MOD_NOFAIL, 20, 3, 1},
    {"flashlight doubletime", 4.1, 5.5f, 1200, MOD_FLASHLIGHT | MOD_DOUBLETIME, 7, 0, 1},
    {"hardrock halftime easy", 2.4, 7.0f, 640, MOD_HARDROCK | MOD_HALFTIME | MOD_EASY, 2, 1, 1},
    {"long map: length bonus 1.1, length factor capped", 5.0, 5.0f, 3000, 0, 40, 5, 1},
    {"stars below the strain threshold", 0.005, 5.0f, 500, 0, 0, 0, 1},
    {"more goods and misses than the combo", 3.0, 5.0f, 10, 0, 8, 5, 1},
    {"score version is not read", 3.0, 5.0f, 500, 0, 3, 1, 3},
    {"max combo 0", 3.0, 5.0f, 0, 0, 0, 0, 1},
    {"negative max combo", 3.0, 5.0f, -5, 0, 0, 0, 1},
};
// clang-format on

TEST(TaikoPp, MatchesTheFormula) {
  for (const taiko_case& c : taiko_cases) {
    SCOPED_TRACE(c.name);
    pp_input in = {};
    in.speed_stars = c.stars;
    in.aim_stars = 99.0;  // not read in taiko
    in.base_ar = 3.0f;
    in.base_od = c.base_od;
    in.max_combo = c.max_combo;
    in.nhitobjects = 777;  // only for the derived n300
    pp_input_init(&in);
    in.mode = GAMEMODE_TAIKO;
    in.mods = c.mods;
    in.n100 = c.n100;
    in.nmiss = c.nmiss;
    in.score_version = c.score_version;
    pp_result got = garbage_result();
    testing::internal::CaptureStderr();
    ASSERT_EQ(ppv2p(&got, &in), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    expect_same_result(got, expected_taiko(in));
    EXPECT_EQ(got.aim_pp, 0.0);
  }
}

// The final multiplier is the product in double, not the rounded decimal.
TEST(TaikoPp, MultiplierConstantsAreDoubleProducts) {
  volatile double eleven_tenths = 1.1, nine_tenths = 0.9;
  EXPECT_EQ(bits(eleven_tenths * eleven_tenths), bits(1.2100000000000002));
  EXPECT_EQ(bits(eleven_tenths * nine_tenths), bits(0.9900000000000001));
  EXPECT_EQ(bits(eleven_tenths * eleven_tenths * nine_tenths),
            bits(1.0890000000000002));
  EXPECT_NE(1.2100000000000002, 1.21);
  EXPECT_EQ(bits(1.0 / 1.1), bits(0.9090909090909091));
  EXPECT_EQ(bits(std::nextafter(0.9, 0.0)), bits(0.8999999999999999));
}

// --- Preparation and refusals ---------------------------------------------

TEST(Ppv2p, InitSetsOnlyThePlay) {
  pp_input in;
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
  in.n300 = 0xfffe;
  ASSERT_EQ(ppv2p(&r, &in), 0);
  EXPECT_EQ(in.combo, 0);
  EXPECT_EQ(in.n300, 0xfffe);
}

// --- Explicit-value variants ----------------------------------------------

TEST(PpFromStars, IsAPerfectPlay) {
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

TEST(PpFromStars, RefusedModeStillClearsTheResult) {
  pp_result got = garbage_result();
  testing::internal::CaptureStderr();
  EXPECT_EQ(pp_from_stars(&got, 3, 1.0, 1.0, 5.0f, 5.0f, 100, 1, 1, 2, 0),
            RC_NOT_IMPLEMENTED);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "this mode is not yet supported for ppv2p\n");
  expect_same_result(got, pp_result{});
}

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
    expect_same_result(got, expected_taiko(in));
    EXPECT_EQ(got.accuracy, max_combo == 700 ? 1.0 : 0.0);
  }
}

}  // namespace
