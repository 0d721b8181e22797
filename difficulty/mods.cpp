// Mods: the effective approach rate, overall difficulty, circle size and HP
// of a map under a mod combination, with the clock rate and the 300 window.
//
// Everything here is single precision and each operation is rounded to float
// as it is written: the results are compared bit for bit, so no literal may
// silently widen an expression to double.
#include <cmath>

#include "quorl.h"
#include "base/util.h"

namespace quorl {

namespace {

// Indexed by game mode (standard, taiko).
constexpr float od_ms_step[2] = {6.0f, 3.0f};  // ms of window per OD point
constexpr float od0_ms[2] = {79.5f, 49.5f};    // 300 window at OD 0
constexpr float od10_ms[2] = {19.5f, 19.5f};   // 300 window at OD 10

// Multiplier of approach rate, overall difficulty and HP.
float stat_multiplier(uint32_t mods) {
  bool easy = (mods & MOD_EASY) != 0;
  bool hardrock = (mods & MOD_HARDROCK) != 0;
  if (easy && hardrock) return 1.12f;
  if (easy) return 0.8f;
  if (hardrock) return 1.4f;
  return 1.0f;
}

void apply_od(uint32_t mode, float m, map_stats* stats) {
  float x = std::ceil((stats->od * m) * od_ms_step[mode]);
  float w = od0_ms[mode] - x;
  // Clamp the window to the OD 10 .. OD 0 range before the clock rate.
  if (od10_ms[mode] > w) w = od10_ms[mode];
  if (od0_ms[mode] < w) w = od0_ms[mode];
  stats->hitwindow_300 = w / stats->speed_multiplier;
  stats->od = (od0_ms[mode] - stats->hitwindow_300) / od_ms_step[mode];
}

// Through the approach time in ms, so the clock rate can scale it.
void apply_ar(float m, map_stats* stats) {
  float a = stats->ar * m;
  float t;
  if (a <= 5.0f) {
    t = 1800.0f - 120.0f * a;
  } else {
    t = 1200.0f - 150.0f * (a - 5.0f);
  }
  if (t < 450.0f) {
    t = 450.0f;
  } else if (t > 1800.0f) {
    t = 1800.0f;
  }
  t = t / stats->speed_multiplier;
  if (t > 1200.0f) {
    stats->ar = (1800.0f - t) / 120.0f;
  } else {
    stats->ar = (1200.0f - t) / 150.0f + 5.0f;
  }
}

// Easy's circle-size factor wins over HardRock's.
void apply_cs(uint32_t mods, map_stats* stats) {
  float k = 1.0f;
  if (mods & MOD_EASY) {
    k = 0.8f;
  } else if (mods & MOD_HARDROCK) {
    k = 1.3f;
  }
  float s = stats->cs * k;
  if (s > 10.0f) {
    stats->cs = 10.0f;
  } else {
    stats->cs = s < 0.0f ? 0.0f : s;
  }
}

void apply_hp(float m, map_stats* stats) {
  float hp = stats->hp * m;
  stats->hp = hp < 10.0f ? hp : 10.0f;
}

}  // namespace

int mods_apply(uint32_t mode, uint32_t mods, map_stats* stats, int selector) {
  if (mode > GAMEMODE_TAIKO) {
    stderr_printf("this gamemode is not yet supported for mods calc\n");
    return RC_NOT_IMPLEMENTED;
  }
  stats->speed_multiplier = 1.0f;

  if (!(mods & MOD_MASK_MAP_CHANGING)) {
    // Unchanged map: the window is not clamped and nothing else moves.
    if (selector & STAT_OD) {
      stats->hitwindow_300 =
          od0_ms[mode] - std::ceil(od_ms_step[mode] * stats->od);
    }
    return 0;
  }

  float speed = (mods & MOD_MASK_SPEED_UP) ? 1.5f : 1.0f;
  if (mods & MOD_HALFTIME) speed = speed * 0.75f;
  stats->speed_multiplier = speed;

  if (selector == 0) return 0;
  float m = stat_multiplier(mods);
  if (selector & STAT_OD) apply_od(mode, m, stats);
  if (selector & STAT_AR) apply_ar(m, stats);
  if (selector & STAT_CS) apply_cs(mods, stats);
  if (selector & STAT_HP) apply_hp(m, stats);
  return 0;
}

}  // namespace quorl
