// Internal pieces of the difficulty calculators: the strain section machinery
// shared by both game modes and the per-object strain steps of each. Not part
// of the public header; the tests call these directly.
#ifndef QUORL_DIFFICULTY_DIFFICULTY_INTERNAL_H_
#define QUORL_DIFFICULTY_DIFFICULTY_INTERNAL_H_

#include <cmath>
#include <cstdint>
#include <cstring>

#include "quorl.h"

namespace quorl {

// Length of one strain section in real milliseconds.
constexpr double section_ms = 400.0;

// Remembers pow(base, x) for one base. A strain pass raises its decay base
// to the same exponents again and again (objects on a beat grid leave the
// same gaps), and pow is most of the pass's cost. A remembered value is the
// very double that pow gave for the same bits of x, so nothing changes in
// the results. 1024 slots of 16 bytes, direct-mapped by a hash of the bits.
struct pow_memo {
  static constexpr int slots = 1024;
  double base;
  uint64_t keys[slots];
  double values[slots];
};

// Sets the base and fills every slot with the bits of one NaN exponent and
// the value pow gives for it, so that no slot ever holds a wrong pair.
void pow_memo_init(pow_memo* memo, double base);

// pow(memo->base, x).
inline double pow_memo_get(pow_memo* memo, double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const uint32_t slot =
      static_cast<uint32_t>((bits * 0x9e3779b97f4a7c15ULL) >> 54);
  if (memo->keys[slot] == bits) return memo->values[slot];
  const double value = std::pow(memo->base, x);
  memo->keys[slot] = bits;
  memo->values[slot] = value;
  return value;
}

// Starts a strain pass: empties the list of section maxima (keeping its
// block), zeroes the open section and sets its end to one section of real
// time in map milliseconds.
void strain_pass_reset(strain_calc* calc);

// Places one object's strain into the sections, closing every section that
// ends before `time`. `prev_time` and `prev_strain` are not read when
// `first` is set. Returns 0 or RC_OUT_OF_MEMORY.
int push_strain_section(strain_calc* calc, int first, double decay_base,
                        double time, double prev_time, double strain,
                        double prev_strain);

// The same memo for any function of one double that a pass evaluates again
// and again on repeating arguments (the taiko rhythm term of two gaps).
struct double_memo {
  static constexpr int slots = 1024;
  uint64_t keys[slots];
  double values[slots];
};

// Fills every slot with the bits of one NaN argument and f's value for it.
template <typename F>
void double_memo_init(double_memo* memo, F f) {
  const double x = std::nan("");
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const double value = f(x);
  for (int i = 0; i < double_memo::slots; ++i) {
    memo->keys[i] = bits;
    memo->values[i] = value;
  }
}

// f(x), remembered by the bits of x.
template <typename F>
inline double double_memo_get(double_memo* memo, double x, F f) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const uint32_t slot =
      static_cast<uint32_t>((bits * 0x9e3779b97f4a7c15ULL) >> 54);
  if (memo->keys[slot] == bits) return memo->values[slot];
  const double value = f(x);
  memo->keys[slot] = bits;
  memo->values[slot] = value;
  return value;
}

// push_strain_section with the decay base of `memo`, whose powers it takes
// from the memo. The strain passes use this one.
int push_strain_section_memo(strain_calc* calc, int first, pow_memo* memo,
                             double time, double prev_time, double strain,
                             double prev_strain);

// Sorts the recorded section maxima from highest to lowest and sums them
// with weights falling by 0.9 per rank. A list of more than 2,048 maxima is
// sorted only as far as the sum reaches (at least its first 1,024 ranks);
// the rest keeps its values in no set order.
double weighted_strain_sum(strain_calc* calc);

// qsort comparison of two doubles for a descending order: 1 when the first
// is less, 0 when equal, -1 otherwise (first greater, or either NaN).
int compare_desc(const void* a, const void* b);

// The two calculator branches behind calc_difficulty.
int calc_standard(strain_calc* calc, beatmap* map, uint32_t mods);
int calc_taiko(strain_calc* calc, beatmap* map, uint32_t mods);

// Standard: the strain of `kind` (STRAIN_SPEED or STRAIN_AIM) of `obj`
// following `prev`, written into obj->strains; a speed spacing above 125
// scaled pixels sets obj->is_single.
void std_object_strain(uint8_t kind, hitobject* obj, const hitobject* prev,
                       double speed_multiplier);

// std_object_strain with the decay of `memo` (whose base is the decay base
// of `kind`).
void std_object_strain_memo(uint8_t kind, hitobject* obj,
                            const hitobject* prev, double speed_multiplier,
                            pow_memo* memo);

// Standard: the circle-size scaling factor for a (mod-adjusted) circle size.
double std_circle_scale(float cs);

// Standard: star ratings from the two weighted sums.
void std_star_ratings(double aim_sum, double speed_sum, uint32_t mods,
                      double* aim_stars, double* speed_stars, double* stars);

// Taiko: one hit, a hit object or a drum-roll tick.
struct taiko_object {
  int32_t is_hit;
  double strain;
  double time;        // map ms
  double time_delta;  // real ms since the previous record; +inf for the first
  int32_t is_rim;
  int32_t same_type_count;
  int32_t last_switch_parity;  // -1 until a colour switch is seen
};

// Taiko: the strain of `obj` following `prev`; also carries the colour run.
void taiko_object_strain(taiko_object* obj, const taiko_object* prev);

// Taiko: the rhythm term of a gap ratio, the fractional part of its
// base-2 logarithm.
double taiko_rhythm_fraction(double ratio);

// taiko_object_strain with the decay taken from `decay` (base 0.3) and the
// rhythm term from `rhythm` (taiko_rhythm_fraction).
void taiko_object_strain_memo(taiko_object* obj, const taiko_object* prev,
                              pow_memo* decay, double_memo* rhythm);

// Taiko: receives one hit record (a hit object or a drum-roll tick). A
// negative result stops the walk.
using taiko_hit_fn = int (*)(void* context, int32_t is_hit, double time,
                             int32_t is_rim);

// Taiko: calls `hit` for every hit record of the map in order, turning the
// short sliders of converted maps into drum-roll ticks. The map must have
// timing points. Returns 0 or the first negative result of `hit`.
int taiko_for_each_hit(const beatmap* map, taiko_hit_fn hit, void* context);

// Taiko: the clock rate of the speed mods.
double taiko_speed_multiplier(uint32_t mods);

}  // namespace quorl

#endif  // QUORL_DIFFICULTY_DIFFICULTY_INTERNAL_H_
