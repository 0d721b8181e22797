// Standard difficulty: speed and aim strains over the scaled positions of the
// hit objects, reduced by the strain sections to the aim, speed and total
// star ratings, plus the singletap counters.
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/math.h"
#include "base/util.h"
#include "difficulty/difficulty_internal.h"

namespace quorl {

namespace {

// Indexed by STRAIN_SPEED, STRAIN_AIM.
constexpr double decay_base[2] = {0.3, 0.15};  // strain left after 1 s
constexpr double weight_scaling[2] = {1400.0, 26.25};

constexpr double playfield_centre[2] = {256.0, 192.0};  // osu! pixels
constexpr double star_scaling = 0.0675;
constexpr double min_delta_ms = 50.0;

// The per-object values of a pass are kept in records of type S with the
// fields scaled_pos, strains and is_single: the hit objects themselves
// (calc_difficulty) or two scratch records of the call (the rating layer).

template <typename S>
double speed_spacing_value(double d, S* s) {
  if (d > 125.0) {
    s->is_single = 1;
    return 2.5;
  }
  if (d > 110.0) return 0.9 * (d - 110.0) / 15.0 + 1.6;
  if (d > 90.0) return 0.4 * (d - 90.0) / 20.0 + 1.2;
  if (d > 45.0) return 0.25 * (d - 45.0) / 45.0 + 0.95;
  return 0.95;
}

template <typename S>
void scale_position(const hitobject* obj, S* s, double scale) {
  if (obj->type & HITOBJECT_SPINNER) {
    s->scaled_pos[0] = playfield_centre[0] * scale;
    s->scaled_pos[1] = playfield_centre[1] * scale;
  } else if (obj->data) {
    s->scaled_pos[0] =
        x86_nan(obj->data->pos[0] * scale, obj->data->pos[0], scale);
    s->scaled_pos[1] =
        x86_nan(obj->data->pos[1] * scale, obj->data->pos[1], scale);
  } else {
    // No known kind, so no position: it stays at the origin.
    s->scaled_pos[0] = 0.0;
    s->scaled_pos[1] = 0.0;
  }
}

// What the speed pass does besides its strains, so that a long map's
// objects (which do not fit the caches) are walked twice rather than four
// times: it scales each object's position just before the object's strains
// read it, and counts the singletaps once each object's flag is final. The
// counters wrap like the 16-bit fields they are added to.
struct speed_pass_extras {
  uint16_t nsingles = 0;
  uint16_t nsingles_threshold = 0;
};

template <typename S>
void count_singletap(const strain_calc* calc, const hitobject* obj, const S* s,
                     const hitobject* prev, speed_pass_extras* extras) {
  if (s->is_single) ++extras->nsingles;
  if ((obj->type & (HITOBJECT_CIRCLE | HITOBJECT_SLIDER)) &&
      (obj->time - prev->time) / calc->speed_multiplier >=
          calc->singletap_threshold) {
    ++extras->nsingles_threshold;
  }
}

}  // namespace

double std_circle_scale(float cs) {
  double radius = (1.0 - ((static_cast<double>(cs) - 5.0) * 0.7) / 5.0) * 32.0;
  double scale = 52.0 / radius;
  // Small circles get a bonus of up to 10 %.
  if (radius < 30.0) {
    if (30.0 - radius < 5.0) {
      scale = scale * (1.0 + (30.0 - radius) / 50.0);
    } else {
      scale = scale * 1.1;
    }
  }
  return scale;
}

namespace {

// a + b and a * b where both may be NaNs: x86 passes on the NaN of the
// first operand, and which operand comes first in the machine code is the
// compiler's choice (they commute otherwise), so it is made here: `a`'s.
// The sign of a NaN strain shows in the output.
// On x86-64 that is one instruction with `a` as its destination operand;
// elsewhere the NaN is chosen by a test.
#if defined(__x86_64__) && defined(__GNUC__)
inline double add_nan_first(double a, double b) {
  asm("addsd %1, %0" : "+x"(a) : "x"(b));
  return a;
}
inline double mul_nan_first(double a, double b) {
  asm("mulsd %1, %0" : "+x"(a) : "x"(b));
  return a;
}
#else
inline double add_nan_first(double a, double b) {
  return std::isnan(a) ? a : a + b;
}
inline double mul_nan_first(double a, double b) {
  return std::isnan(a) ? a : a * b;
}
#endif

template <typename S, typename DecayPow>
void object_strain(uint8_t kind, const hitobject* obj, S* s,
                   const hitobject* prev, const S* ps, double speed_multiplier,
                   DecayPow decay_pow) {
  double delta =
      x86_nan(obj->time - prev->time, obj->time, prev->time) / speed_multiplier;
  double decay = decay_pow(delta);
  double v = 0.0;
  if (obj->type & (HITOBJECT_CIRCLE | HITOBJECT_SLIDER)) {
    double dx = x86_nan(s->scaled_pos[0] - ps->scaled_pos[0], s->scaled_pos[0],
                        ps->scaled_pos[0]);
    double dy = x86_nan(s->scaled_pos[1] - ps->scaled_pos[1], s->scaled_pos[1],
                        ps->scaled_pos[1]);
    double d = std::sqrt(add_nan_first(dx * dx, dy * dy));
    if (kind == STRAIN_SPEED) {
      v = speed_spacing_value(d, s);
    } else {
      v = math_pow(d, 0.99);
    }
    v = v * weight_scaling[kind];
  }
  // A gap below 50 ms counts as 50 for the spacing term only.
  double divisor = delta < min_delta_ms ? min_delta_ms : delta;
  const double spacing = x86_nan(v / divisor, v, divisor);
  const double carried = x86_nan(mul_nan_first(decay, ps->strains[kind]), decay,
                                 ps->strains[kind]);
  s->strains[kind] = x86_nan(add_nan_first(spacing, carried), spacing, carried);
}

// One strain pass of kind `Kind` over every object; the speed pass also
// does the work of `extras`. The index is as wide as the object count so
// that every object of any map is reached.
//
// `Rolling` keeps the per-object values in two records that take turns
// (object i in recs[i & 1]), since a step reads only the object and the
// one before it: each pass then scales the positions itself and starts
// every record afresh. Otherwise there is one record per object (the hit
// objects themselves), the speed pass scales, the aim pass reads its
// positions, and the records keep what they hold, as they always have.
template <uint8_t Kind, bool Rolling, typename S>
[[gnu::noinline]] int strain_pass(strain_calc* calc, const beatmap* map, S* recs,
                speed_pass_extras* extras, double scale, double* weighted_sum) {
  constexpr bool speed = Kind == STRAIN_SPEED;
  const bool again = strain_pass_inexact(calc);
  constexpr bool scales = speed || Rolling;
  auto rec = [recs](int32_t i) -> S* {
    if constexpr (Rolling) {
      return &recs[i & 1];
    } else {
      return &recs[i];
    }
  };
  strain_pass_reset(calc);
  if (again) {
    // The second run of a pass whose bounded list could not give the sum
    // (see section_limit); its counts start again.
    strain_pass_keep_whole(calc);
    if constexpr (speed) extras->nsingles = extras->nsingles_threshold = 0;
  }
  pow_memo memo;
  pow_memo_init(&memo, decay_base[Kind], map->nhitobjects);
  const hitobject* objs = map->hitobjects;
  const int32_t n = map->nhitobjects;
  if (n > 0) {
    if constexpr (Rolling) *rec(0) = S{};
    if constexpr (scales) scale_position(&objs[0], rec(0), scale);
    int rc = push_strain_section_memo(calc, 1, &memo, objs[0].time, 0.0,
                                      rec(0)->strains[Kind], 0.0);
    if (rc < 0) return rc;
  }
  S* s = rec(0);
  for (int32_t i = 1; i < n; ++i) {
    const S* ps = s;
    if constexpr (Rolling) {
      s = &recs[i & 1];
    } else {
      s = &recs[i];
    }
    if constexpr (Rolling && speed) s->is_single = 0;
    if constexpr (scales) scale_position(&objs[i], s, scale);
    object_strain(Kind, &objs[i], s, &objs[i - 1], ps, calc->speed_multiplier,
                  [&memo](double ms) { return pow_memo_get(&memo, ms); });
    if constexpr (speed) {
      count_singletap(calc, &objs[i], s, &objs[i - 1], extras);
    }
    int rc =
        push_strain_section_memo(calc, 0, &memo, objs[i].time, objs[i - 1].time,
                                 s->strains[Kind], ps->strains[Kind]);
    if (rc < 0) return rc;
  }
  *weighted_sum = weighted_strain_sum(calc);
  if (strain_pass_inexact(calc)) {
    return strain_pass<Kind, Rolling>(calc, map, recs, extras, scale,
                                      weighted_sum);
  }
  return 0;
}

// The decays of both passes over one gap, remembered as pow_memo remembers
// one: a slot holds the two values for the bits of the gap.
struct dual_pow_memo {
  struct entry {
    uint64_t key;     // the bits of the gap
    double value[2];  // indexed by STRAIN_SPEED, STRAIN_AIM
  };
  int shift;
  entry entries[pow_memo::max_slots];
};

void dual_pow_memo_init(dual_pow_memo* memo, int32_t nobjects) {
  int slots = pow_memo::min_slots;
  while (slots < pow_memo::max_slots && int64_t{slots} * 16 < nobjects) {
    slots *= 2;
  }
  memo->shift = 64 - std::countr_zero(static_cast<unsigned>(slots));
  const double gap = std::nan("");
  uint64_t bits;
  std::memcpy(&bits, &gap, sizeof bits);
  const double speed = decay_over(decay_base[STRAIN_SPEED], gap);
  const double aim = decay_over(decay_base[STRAIN_AIM], gap);
  for (int i = 0; i < slots; ++i) {
    memo->entries[i] = {bits, {speed, aim}};
  }
}

// decay_over(decay_base[kind], ms) for both kinds.
inline const double* dual_pow_memo_get(dual_pow_memo* memo, double ms) {
  uint64_t bits;
  std::memcpy(&bits, &ms, sizeof bits);
  dual_pow_memo::entry& e =
      memo->entries[(bits * 0x9e3779b97f4a7c15ULL) >> memo->shift];
  if (e.key != bits) [[unlikely]] {
    e.key = bits;
    e.value[STRAIN_SPEED] = decay_over(decay_base[STRAIN_SPEED], ms);
    e.value[STRAIN_AIM] = decay_over(decay_base[STRAIN_AIM], ms);
  }
  return e.value;
}

// How the aim terms of a walk are had: computed, read from `terms_in` (an
// earlier rating's), or computed and written to `terms_out`.
enum class aim_terms_use { compute, read, write };

template <aim_terms_use Use>
[[gnu::noinline]] int both_passes(strain_calc* speed, strain_calc* aim, const beatmap* map,
                speed_pass_extras* extras, double scale, const double* terms_in,
                double* terms_out) {
  strain_pass_reset(speed);
  strain_pass_reset(aim);
  dual_pow_memo memo;
  dual_pow_memo_init(&memo, map->nhitobjects);
  const auto speed_decay = [&memo](double ms) {
    return dual_pow_memo_get(&memo, ms)[STRAIN_SPEED];
  };
  const auto aim_decay = [&memo](double ms) {
    return dual_pow_memo_get(&memo, ms)[STRAIN_AIM];
  };
  const hitobject* objs = map->hitobjects;
  const int32_t n = map->nhitobjects;
  if (n <= 0) return 0;
  const double speed_multiplier = speed->speed_multiplier;
  std_object_scratch prev{};
  scale_position(&objs[0], &prev, scale);
  int rc = push_section(speed, 1, speed_decay, objs[0].time, 0.0, 0.0, 0.0);
  if (rc < 0) return rc;
  rc = push_section(aim, 1, aim_decay, objs[0].time, 0.0, 0.0, 0.0);
  if (rc < 0) return rc;
  for (int32_t i = 1; i < n; ++i) {
    const hitobject* obj = &objs[i];
    const hitobject* before = &objs[i - 1];
    std_object_scratch s;
    s.is_single = 0;
    scale_position(obj, &s, scale);
    const double delta =
        x86_nan(obj->time - before->time, obj->time, before->time) /
        speed_multiplier;
    const double* decay = dual_pow_memo_get(&memo, delta);
    double v[2] = {0.0, 0.0};
    if (obj->type & (HITOBJECT_CIRCLE | HITOBJECT_SLIDER)) {
      double dx = x86_nan(s.scaled_pos[0] - prev.scaled_pos[0], s.scaled_pos[0],
                          prev.scaled_pos[0]);
      double dy = x86_nan(s.scaled_pos[1] - prev.scaled_pos[1], s.scaled_pos[1],
                          prev.scaled_pos[1]);
      double d = std::sqrt(add_nan_first(dx * dx, dy * dy));
      v[STRAIN_SPEED] =
          speed_spacing_value(d, &s) * weight_scaling[STRAIN_SPEED];
      double term;
      if constexpr (Use == aim_terms_use::read) {
        term = terms_in[i];
      } else {
        term = math_pow(d, 0.99);
        if constexpr (Use == aim_terms_use::write) terms_out[i] = term;
      }
      v[STRAIN_AIM] = term * weight_scaling[STRAIN_AIM];
    }
    // A gap below 50 ms counts as 50 for the spacing term only.
    const double divisor = delta < min_delta_ms ? min_delta_ms : delta;
    for (int kind = 0; kind < 2; ++kind) {
      const double spacing = x86_nan(v[kind] / divisor, v[kind], divisor);
      const double carried =
          x86_nan(mul_nan_first(decay[kind], prev.strains[kind]), decay[kind],
                  prev.strains[kind]);
      s.strains[kind] =
          x86_nan(add_nan_first(spacing, carried), spacing, carried);
    }
    count_singletap(speed, obj, &s, before, extras);
    rc = push_section(speed, 0, speed_decay, obj->time, before->time,
                      s.strains[STRAIN_SPEED], prev.strains[STRAIN_SPEED]);
    if (rc < 0) return rc;
    rc = push_section(aim, 0, aim_decay, obj->time, before->time,
                      s.strains[STRAIN_AIM], prev.strains[STRAIN_AIM]);
    if (rc < 0) return rc;
    prev = s;
  }
  return 0;
}

}  // namespace

void std_object_strain(uint8_t kind, hitobject* obj, const hitobject* prev,
                       double speed_multiplier) {
  if (kind > STRAIN_AIM) return;
  const double base = decay_base[kind];
  object_strain(kind, obj, obj, prev, prev, speed_multiplier,
                [base](double ms) { return decay_over(base, ms); });
}

void std_object_strain_memo(uint8_t kind, hitobject* obj, const hitobject* prev,
                            double speed_multiplier, pow_memo* memo) {
  if (kind > STRAIN_AIM) return;
  object_strain(kind, obj, obj, prev, prev, speed_multiplier,
                [memo](double ms) { return pow_memo_get(memo, ms); });
}

void std_star_ratings(double aim_sum, double speed_sum, uint32_t mods,
                      double* aim_stars, double* speed_stars, double* stars) {
  double aim = std::sqrt(aim_sum) * star_scaling;
  if (mods & MOD_TOUCH_DEVICE) aim = math_pow(aim, 0.8);
  double speed = std::sqrt(speed_sum) * star_scaling;
  *aim_stars = aim;
  *speed_stars = speed;
  // A NaN rating makes the total that same NaN, the speed rating's first.
  // Which of two NaN operands an addition passes on depends on how the
  // compiler orders them, and the sign of a NaN shows in the output, so the
  // choice is made here rather than left to code generation.
  if (std::isnan(speed)) {
    *stars = speed;
    return;
  }
  if (std::isnan(aim)) {
    *stars = aim;
    return;
  }
  const double sum = x86_nan(aim + speed, aim, speed);
  const double gap = x86_nan(speed - aim, speed, aim);
  *stars = x86_nan(sum + std::fabs(gap) * 0.5, sum, gap);
}

namespace {

template <bool Rolling, typename S>
int rate_standard(strain_calc* calc, const beatmap* map, uint32_t mods,
                  S* recs) {
  map_stats stats{};
  stats.cs = map->cs;
  stats.speed_multiplier = 1.0f;
  int rc = mods_apply(GAMEMODE_STANDARD, mods, &stats, STAT_CS);
  if (rc < 0) {
    sink_printf(calc->messages, "W: mods_apply failed: %s\n",
                result_message(rc));
  }
  calc->speed_multiplier = stats.speed_multiplier;

  speed_pass_extras extras;
  const double scale = std_circle_scale(stats.cs);
  double speed_sum = 0.0;
  double aim_sum = 0.0;
  if (Rolling && !calc->timeline) {
    // Both passes at once; the aim pass's sections in a record of their
    // own. A pass whose bounded list could not give its sum runs again on
    // its own (see section_limit).
    strain_calc aim{};
    rc = strain_calc_init(&aim);
    if (rc < 0) {
      strain_calc_free(&aim);
      return rc;
    }
    aim.speed_multiplier = calc->speed_multiplier;
    aim.messages = calc->messages;
    uint64_t scale_bits;
    std::memcpy(&scale_bits, &scale, sizeof scale_bits);
    const int32_t n = map->nhitobjects;
    const double* terms_in = nullptr;
    double* terms_out = nullptr;
    if (calc->aim_terms && n > 0) {
      terms_in = calc->aim_terms->find(scale_bits, n);
      if (!terms_in) terms_out = calc->aim_terms->room(n);
    }
    if (terms_in) {
      rc = both_passes<aim_terms_use::read>(calc, &aim, map, &extras, scale,
                                            terms_in, nullptr);
    } else if (terms_out) {
      rc = both_passes<aim_terms_use::write>(calc, &aim, map, &extras, scale,
                                             nullptr, terms_out);
    } else {
      rc = both_passes<aim_terms_use::compute>(calc, &aim, map, &extras, scale,
                                               nullptr, nullptr);
    }
    if (rc >= 0 && terms_out) calc->aim_terms->keep(scale_bits, n);
    if (rc >= 0) {
      speed_sum = weighted_strain_sum(calc);
      if (strain_pass_inexact(calc)) {
        rc = strain_pass<STRAIN_SPEED, Rolling>(calc, map, recs, &extras, scale,
                                                &speed_sum);
      }
    }
    if (rc >= 0) {
      aim_sum = weighted_strain_sum(&aim);
      if (strain_pass_inexact(&aim)) {
        rc = strain_pass<STRAIN_AIM, Rolling>(&aim, map, recs, nullptr, scale,
                                              &aim_sum);
      }
    }
    strain_calc_free(&aim);
    if (rc < 0) return rc;
    calc->speed_stars = speed_sum;
  } else {
    rc = strain_pass<STRAIN_SPEED, Rolling>(calc, map, recs, &extras, scale,
                                            &speed_sum);
    if (rc < 0) return rc;
    calc->speed_stars = speed_sum;
    rc = strain_pass<STRAIN_AIM, Rolling>(calc, map, recs, nullptr, scale,
                                          &aim_sum);
    if (rc < 0) return rc;
  }

  std_star_ratings(aim_sum, calc->speed_stars, mods, &calc->aim_stars,
                   &calc->speed_stars, &calc->stars);
  calc->nsingles = static_cast<uint16_t>(calc->nsingles + extras.nsingles);
  calc->nsingles_threshold = static_cast<uint16_t>(calc->nsingles_threshold +
                                                   extras.nsingles_threshold);
  return 0;
}

}  // namespace

int calc_standard(strain_calc* calc, beatmap* map, uint32_t mods) {
  return rate_standard<false>(calc, map, mods, map->hitobjects);
}

int calc_standard_readonly(strain_calc* calc, const beatmap* map,
                           uint32_t mods) {
  std_object_scratch recs[2];
  return rate_standard<true>(calc, map, mods, recs);
}

}  // namespace quorl
