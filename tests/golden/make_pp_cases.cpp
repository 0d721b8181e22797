// Writes tests/golden/pp_cases.tsv: golden values of the performance
// formula, for records that exercise its edges (the AR bonus's bounds, the
// 2000-object logarithm, capped length factors, single-precision AR
// differences, zero counts, a maximum combo of 0, spinners in the circle
// accuracy, NaN stars, the taiko multipliers and length bonus).
//
// It uses only the public header, so it builds against any version of the
// library; the table was written with quorl 1.1.40 of main at 1ed2903:
//   g++ -std=c++20 -ffp-contract=off -I include -I BUILD/include \
//     tests/golden/make_pp_cases.cpp BUILD/libquorl.a -o make_pp_cases
//   ./make_pp_cases > tests/golden/pp_cases.tsv
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "quorl.h"

namespace {

using namespace quorl;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr uint16_t D = 0xffff;  // derived n300

struct pp_case {
  const char* name;
  uint32_t mode;
  double aim_stars, speed_stars;
  float base_ar, base_od;
  int32_t max_combo;
  uint16_t nsliders, ncircles, nhitobjects;
  uint32_t mods;
  int32_t combo;
  uint16_t n300, n100, n50, nmiss;
  uint32_t score_version;
};

constexpr uint32_t S = GAMEMODE_STANDARD, T = GAMEMODE_TAIKO;

// clang-format off
const pp_case cases[] = {
    {"std full combo, no mods", S, 2.5, 2.3, 9.0f, 8.0f, 800, 150, 300, 460, 0, -1, D, 0, 0, 0, 1},
    {"std HDDT broken combo", S, 2.9, 2.6, 9.3f, 8.5f, 1200, 250, 500, 760, MOD_HIDDEN | MOD_DOUBLETIME, 600, D, 12, 3, 2, 1},
    {"std HRFL scorev2", S, 3.1, 2.8, 8.7f, 7.2f, 1500, 300, 700, 1010, MOD_HARDROCK | MOD_FLASHLIGHT, 1400, 990, 15, 3, 2, 2},
    {"std EZHTNC", S, 1.7, 1.4, 6.5f, 5.5f, 300, 60, 120, 185, MOD_EASY | MOD_HALFTIME | MOD_NIGHTCORE, -5, D, 4, 0, 1, 1},
    {"std 2000 objects: no logarithm", S, 2.5, 2.5, 9.0f, 8.0f, 2400, 400, 1590, 2000, 0, -1, D, 0, 0, 0, 2},
    {"std 2001 objects: logarithm", S, 2.5, 2.5, 9.0f, 8.0f, 2400, 400, 1591, 2001, 0, -1, D, 0, 0, 0, 2},
    {"std many objects, length factor capped", S, 4.0, 3.0, 9.0f, 9.0f, 9000, 1000, 5000, 6010, 0, -1, D, 0, 0, 0, 1},
    {"std AR 10.87: no bonus", S, 2.5, 2.3, 10.87f, 8.0f, 800, 150, 300, 460, 0, -1, D, 0, 0, 0, 1},
    {"std AR 11", S, 2.5, 2.3, 11.0f, 8.0f, 800, 150, 300, 460, 0, -1, D, 0, 0, 0, 1},
    {"std AR 10.5", S, 2.5, 2.3, 10.5f, 8.0f, 800, 150, 300, 460, 0, -1, D, 0, 0, 0, 1},
    {"std AR 10 HD", S, 2.5, 2.3, 10.0f, 8.0f, 800, 150, 300, 460, MOD_HIDDEN, -1, D, 0, 0, 0, 1},
    {"std AR 0.3 HD: single precision", S, 2.5, 2.3, 0.3f, 8.0f, 800, 150, 300, 460, MOD_HIDDEN, -1, D, 0, 0, 0, 1},
    {"std OD 8.71: the square first", S, 2.5, 2.3, 9.0f, 8.71f, 800, 150, 300, 460, 0, -1, D, 0, 0, 0, 1},
    {"std no stars", S, 0.0, 0.0, 9.0f, 8.0f, 800, 150, 300, 460, 0, -1, D, 0, 0, 0, 1},
    {"std all counts 0", S, 2.5, 2.3, 9.0f, 8.0f, 800, 150, 300, 460, 0, 100, 0, 0, 0, 0, 1},
    {"std max combo 0 taken as 1", S, 2.0, 2.0, 9.0f, 8.0f, 0, 0, 5, 5, 0, 5, D, 0, 0, 0, 1},
    {"std spinners leave the circle accuracy", S, 2.0, 2.0, 9.0f, 8.0f, 150, 20, 70, 100, 0, 140, 95, 5, 0, 0, 1},
    {"std fewer 300s than sliders and spinners", S, 2.0, 2.0, 9.0f, 8.0f, 150, 20, 70, 100, 0, 30, 10, 80, 10, 0, 1},
    {"std misses above the combo", S, 2.0, 2.0, 9.0f, 8.0f, 50, 5, 30, 40, 0, -1, D, 0, 0, 60, 1},
    {"std aim stars NaN", S, NaN, 2.0, 9.0f, 8.0f, 150, 20, 70, 100, 0, -1, D, 0, 0, 0, 1},
    {"std AR 2000 objects anchor", S, 0.0, 2.3, 9.0f, 0.0f, 800, 0, 2000, 2000, 0, -1, D, 0, 0, 0, 1},
    {"taiko goods and misses", T, 99.0, 3.2, 3.0f, 6.0f, 900, 0, 0, 777, 0, -1, D, 20, 0, 3, 1},
    {"taiko HD", T, 99.0, 3.2, 3.0f, 6.0f, 900, 0, 0, 777, MOD_HIDDEN, -1, D, 20, 0, 3, 1},
    {"taiko NF", T, 99.0, 3.2, 3.0f, 6.0f, 900, 0, 0, 777, MOD_NOFAIL, -1, D, 20, 0, 3, 1},
    {"taiko HDNF", T, 99.0, 3.2, 3.0f, 6.0f, 900, 0, 0, 777, MOD_HIDDEN | MOD_NOFAIL, -1, D, 20, 0, 3, 1},
    {"taiko FLDT", T, 99.0, 4.1, 3.0f, 5.5f, 1200, 0, 0, 777, MOD_FLASHLIGHT | MOD_DOUBLETIME, -1, D, 7, 0, 0, 1},
    {"taiko HRHTEZ", T, 99.0, 2.4, 3.0f, 7.0f, 640, 0, 0, 777, MOD_HARDROCK | MOD_HALFTIME | MOD_EASY, -1, D, 2, 0, 1, 1},
    {"taiko long map capped", T, 99.0, 5.0, 3.0f, 5.0f, 3000, 0, 0, 777, 0, -1, D, 40, 0, 5, 1},
    {"taiko stars below the threshold", T, 99.0, 0.005, 3.0f, 5.0f, 500, 0, 0, 777, 0, -1, D, 0, 0, 0, 1},
    {"taiko goods and misses above the combo", T, 99.0, 3.0, 3.0f, 5.0f, 10, 0, 0, 777, 0, -1, D, 8, 0, 5, 1},
    {"taiko score version not read", T, 99.0, 3.0, 3.0f, 5.0f, 500, 0, 0, 777, 0, -1, D, 3, 0, 1, 3},
    {"taiko max combo 0", T, 99.0, 3.0, 3.0f, 5.0f, 0, 0, 0, 777, 0, -1, D, 0, 0, 0, 1},
    {"taiko negative max combo", T, 99.0, 3.0, 3.0f, 5.0f, -5, 0, 0, 777, 0, -1, D, 0, 0, 0, 1},
};
// clang-format on

}  // namespace

int main() {
  std::printf(
      "name\tmode\taim_stars\tspeed_stars\tbase_ar\tbase_od\tmax_combo\t"
      "num_sliders\tnum_circles\tnum_objects\tmods\tcombo\tn300\tn100\tn50\t"
      "misses\tscore_version\t=rc\t=pp\t=aim_pp\t=speed_pp\t=acc_pp\t"
      "=accuracy\t=combo\t=n300\n");
  for (const pp_case& c : cases) {
    pp_input in = {};
    in.aim_stars = c.aim_stars;
    in.speed_stars = c.speed_stars;
    in.base_ar = c.base_ar;
    in.base_od = c.base_od;
    in.max_combo = c.max_combo;
    in.nsliders = c.nsliders;
    in.ncircles = c.ncircles;
    in.nhitobjects = c.nhitobjects;
    in.mode = c.mode;
    in.mods = c.mods;
    in.combo = c.combo;
    in.n300 = c.n300;
    in.n100 = c.n100;
    in.n50 = c.n50;
    in.nmiss = c.nmiss;
    in.score_version = c.score_version;
    pp_result r = {};
    const int rc = ppv2p(&r, &in);
    std::printf(
        "%s\t%u\t%a\t%a\t%a\t%a\t%d\t%u\t%u\t%u\t%u\t%d\t%u\t%u\t%u\t%u\t%u"
        "\t%d\t%a\t%a\t%a\t%a\t%a\t%d\t%u\n",
        c.name, c.mode, c.aim_stars, c.speed_stars,
        static_cast<double>(c.base_ar), static_cast<double>(c.base_od),
        c.max_combo, c.nsliders, c.ncircles, c.nhitobjects, c.mods, c.combo,
        c.n300, c.n100, c.n50, c.nmiss, c.score_version, rc, r.pp, r.aim_pp,
        r.speed_pp, r.acc_pp, r.accuracy, in.combo, in.n300);
  }
  return 0;
}
