// The performance formula: star ratings, the map's settings and a play turn
// into performance points, with one formula for standard and one for taiko.
// The code sees only a pp_input, never the hit objects.
#include <cmath>
#include <cstdint>

#include "base/math.h"
#include "base/util.h"
#include "pp/pp_internal.h"
#include "quorl.h"

namespace quorl {

namespace {

constexpr uint16_t DERIVED_N300 = 0xffff;

void clear_result(pp_result* res) {
  res->pp = 0.0;
  res->aim_pp = 0.0;
  res->speed_pp = 0.0;
  res->acc_pp = 0.0;
  res->accuracy = 0.0;
}

// Both length factors of the accuracy component stop growing at 1.15. The
// test is written so that a power that is not a number passes through.
double cap_length_factor(double factor) {
  return factor > 1.15 ? 1.15 : factor;
}

// The part of a star rating that both standard components share.
double star_base(double stars, double divisor) {
  const double v = stars / divisor;
  return v < 1.0 ? 1.0 : 5.0 * v - 4.0;
}

double standard_length_bonus(uint16_t nhitobjects) {
  const double x = nhitobjects / 2000.0;
  double bonus = x > 1.0 ? 1.35 : 0.4 * x + 0.95;
  if (nhitobjects > 2000) bonus += 0.5 * math_log10(x);
  return bonus;
}

// Accuracy over the circles alone (spinners and slider heads are always
// judged 300 and would inflate it). Writes the object count of the length
// factor into *count.
double circle_accuracy(const pp_input* in, double* count) {
  const uint16_t spinners =
      static_cast<uint16_t>(in->nhitobjects - in->nsliders - in->ncircles);
  int32_t circle_300s =
      static_cast<int32_t>(in->n300) - in->nsliders - spinners;
  if (circle_300s < 0) circle_300s = 0;
  const uint16_t total =
      static_cast<uint16_t>(circle_300s + in->n100 + in->n50 + in->nmiss);
  *count = in->ncircles;
  if (total == 0) return 0.0;
  return (100.0 * in->n100 + 50.0 * in->n50 + 300.0 * circle_300s) /
         (300.0 * total);
}

int standard_pp(pp_result* res, const pp_input* in, message_sink* sink) {
  const double length_bonus = standard_length_bonus(in->nhitobjects);
  // 50s weigh 0.35 of a miss.
  const double miss_penalty = math_pow(0.97, 0.35 * in->n50 + in->nmiss);

  int32_t max_combo = in->max_combo;
  if (max_combo <= 0) {
    sink_printf(sink, "W: max_combo <= 0, changing to 1\n");
    max_combo = 1;
  }
  const double combo_scaling = math_pow(static_cast<double>(in->combo), 0.8) /
                               math_pow(static_cast<double>(max_combo), 0.8);

  const uint16_t total =
      static_cast<uint16_t>(in->n300 + in->n100 + in->n50 + in->nmiss);
  const double accuracy =
      total == 0 ? 0.0
                 : (100.0 * in->n100 + 50.0 * in->n50 + 300.0 * in->n300) /
                       (300.0 * total);
  res->accuracy = accuracy;

  double judged_accuracy;
  double judged_count;
  if (in->score_version == 1) {
    judged_accuracy = circle_accuracy(in, &judged_count);
  } else if (in->score_version == 2) {
    judged_accuracy = accuracy;
    judged_count = in->nhitobjects;
  } else {
    sink_printf(sink, "unsupported scorev%d\n",
                static_cast<int>(in->score_version));
    return RC_NOT_IMPLEMENTED;
  }

  map_stats stats = {};
  stats.ar = in->base_ar;
  stats.od = in->base_od;
  stats.speed_multiplier = 1.0f;
  const int rc =
      mods_apply(GAMEMODE_STANDARD, in->mods, &stats, STAT_AR | STAT_OD);
  if (rc < 0) {
    sink_printf(sink, "W: mods_apply failed: %s\n", result_message(rc));
  }
  const float ar = stats.ar;
  const double od = stats.od;

  // 10 - AR and 11 - AR are taken in single precision, as the settings are.
  double ar_bonus = 1.0;
  if (ar >= 10.87) {
    ar_bonus = (ar - 10.87) * 0.3 + 1.0;
  } else if (ar <= 10.0) {
    ar_bonus = static_cast<float>(10.0f - ar) * 0.01 + 1.0;
  }

  // A product of an infinity and a zero (a huge star rating and a miss
  // penalty that underflowed, say) is not a number: x86's, on every build.
  const double aim_base = star_base(in->aim_stars, 0.0675);
  const double aim_cube = math_pow(aim_base, 3.0);
  double aim = x86_product(aim_cube / 100000.0, length_bonus, miss_penalty,
                           combo_scaling, ar_bonus);
  if (in->mods & MOD_HIDDEN) {
    const float ar_left = 11.0f - ar;
    const double hidden_bonus =
        0.05 * math_pow(static_cast<double>(ar_left), 0.7) + 1.03;
    aim = x86_nan(hidden_bonus * aim, hidden_bonus, aim);
  }
  if (in->mods & MOD_FLASHLIGHT) aim = aim * (length_bonus * 1.35);

  const double accuracy_bonus = accuracy * 0.5 + 0.5;
  const double od_bonus = od * od / 2500.0 + 0.98;
  res->aim_pp = x86_product(aim, accuracy_bonus, od_bonus);

  const double speed_base = star_base(in->speed_stars, 0.0675);
  const double speed_cube = math_pow(speed_base, 3.0);
  res->speed_pp = x86_product(speed_cube / 100000.0, length_bonus, miss_penalty,
                              combo_scaling, accuracy_bonus, od_bonus);

  const double length_factor =
      cap_length_factor(math_pow(judged_count / 750.0, 0.4));
  const double accuracy_power = math_pow(judged_accuracy, 24.0);
  const double od_power = math_pow(1.52163, od);
  res->acc_pp = x86_product(accuracy_power, od_power, 2.83, length_factor);

  // The exponent is the largest double below 0.9, not 0.9 itself. Speed is
  // reported but does not enter the total.
  res->pp =
      math_pow(math_pow(res->aim_pp, 1.2165) + math_pow(res->acc_pp, 1.1125),
               0.8999999999999999);
  return 0;
}

// Greats are what remains of the maximum combo after goods and misses:
// n300 is not read in taiko.
int taiko_pp(pp_result* res, const pp_input* in) {
  int32_t greats_full =
      wrapping_sub(wrapping_sub(in->max_combo, in->n100), in->nmiss);
  if (greats_full < 0) greats_full = 0;
  const uint16_t greats = static_cast<uint16_t>(greats_full);

  map_stats stats = {};
  stats.od = in->base_od;
  stats.speed_multiplier = 1.0f;
  const int rc = mods_apply(GAMEMODE_TAIKO, in->mods, &stats, STAT_OD);
  if (rc < 0) return rc;
  const double hitwindow_ms = stats.hitwindow_300;

  const uint16_t total = static_cast<uint16_t>(greats + in->n100 + in->nmiss);
  const double accuracy =
      total == 0 ? 0.0 : (150.0 * in->n100 + 300.0 * greats) / (300.0 * total);
  res->accuracy = accuracy;

  const double combo_length = in->max_combo / 1500.0;
  const double length_factor = cap_length_factor(math_pow(combo_length, 0.3));
  const double accuracy_power = math_pow(accuracy, 15.0);
  const double window_power = math_pow(150.0 / hitwindow_ms, 1.1);
  res->acc_pp = x86_product(accuracy_power, 22.0, window_power, length_factor);

  const double s = in->speed_stars / 0.0075;
  double strain = 0.00001;
  if (!(s < 1.0)) {
    const double base = 5.0 * s - 4.0;
    strain = base * base / 100000.0;
  }
  const double length_bonus =
      combo_length > 1.0 ? 1.1 : combo_length * 0.1 + 1.0;
  strain = strain * length_bonus;
  const double miss_penalty = math_pow(0.985, static_cast<double>(in->nmiss));
  strain = x86_nan(strain * miss_penalty, strain, miss_penalty);
  if (in->mods & MOD_HIDDEN) strain = strain * 1.025;
  if (in->mods & MOD_FLASHLIGHT) strain = strain * (length_bonus * 1.05);
  res->speed_pp = x86_nan(strain * accuracy, strain, accuracy);

  // Products in double: 1.1, 1.2100000000000002, 0.9900000000000001 and
  // 1.0890000000000002.
  double multiplier = 1.1;
  if (in->mods & MOD_HIDDEN) multiplier = multiplier * 1.1;
  if (in->mods & MOD_NOFAIL) multiplier = multiplier * 0.9;

  // The exponent is 1 / 1.1 in double precision.
  res->pp = math_pow(math_pow(res->speed_pp, 1.1) + math_pow(res->acc_pp, 1.1),
                     0.9090909090909091) *
            multiplier;
  return 0;
}

}  // namespace

void derive_play(pp_input* in) {
  if (in->combo < 0) in->combo = wrapping_sub(in->max_combo, in->nmiss);
  if (in->n300 == DERIVED_N300) {
    in->n300 =
        static_cast<uint16_t>(in->nhitobjects - in->n100 - in->n50 - in->nmiss);
  }
}

void pp_input_init(pp_input* in) {
  in->mode = GAMEMODE_STANDARD;
  in->mods = 0;
  in->combo = -1;
  in->n300 = DERIVED_N300;
  in->n100 = 0;
  in->n50 = 0;
  in->nmiss = 0;
  in->score_version = 1;
}

int ppv2p_to(pp_result* res, pp_input* in, message_sink* sink) {
  // The derived values are written back before the mode is examined, so a
  // refused record still carries them.
  derive_play(in);
  if (in->mode != GAMEMODE_STANDARD && in->mode != GAMEMODE_TAIKO) {
    sink_printf(sink, "this mode is not yet supported for ppv2p\n");
    return RC_NOT_IMPLEMENTED;
  }
  clear_result(res);
  if (in->mode == GAMEMODE_STANDARD) return standard_pp(res, in, sink);
  return taiko_pp(res, in);
}

int ppv2p(pp_result* res, pp_input* in) {
  return ppv2p_to(res, in, nullptr);
}

int pp_from_stars(pp_result* res, uint32_t mode, double aim_stars,
                  double speed_stars, float base_ar, float base_od,
                  int32_t max_combo, int nsliders, int ncircles,
                  int nhitobjects, uint32_t mods) {
  pp_input in = {};
  in.aim_stars = aim_stars;
  in.speed_stars = speed_stars;
  in.base_ar = base_ar;
  in.base_od = base_od;
  in.max_combo = max_combo;
  in.nsliders = static_cast<uint16_t>(nsliders);
  in.ncircles = static_cast<uint16_t>(ncircles);
  in.nhitobjects = static_cast<uint16_t>(nhitobjects);
  pp_input_init(&in);
  in.mode = mode;
  in.mods = mods;
  clear_result(res);
  return ppv2p(res, &in);
}

int taiko_pp_from_stars(pp_result* res, double stars, float base_od,
                        int32_t max_combo, uint32_t mods) {
  pp_input in = {};
  in.speed_stars = stars;
  in.base_od = base_od;
  in.max_combo = max_combo;
  pp_input_init(&in);
  in.mode = GAMEMODE_TAIKO;
  in.mods = mods;
  clear_result(res);
  return taiko_pp(res, &in);
}

}  // namespace quorl
