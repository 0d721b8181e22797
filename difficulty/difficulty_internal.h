// Internal pieces of the difficulty calculators: the strain section machinery
// shared by both game modes and the per-object strain steps of each. Not part
// of the public header; the tests call these directly.
#ifndef QUORL_DIFFICULTY_DIFFICULTY_INTERNAL_H_
#define QUORL_DIFFICULTY_DIFFICULTY_INTERNAL_H_

#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/math.h"
#include "base/util.h"
#include "quorl.h"

namespace quorl {

// Length of one strain section in real milliseconds.
constexpr double section_ms = 400.0;

// Remembers the decay over gaps: pow(base, ms / 1000) for one base and a gap
// of `ms` milliseconds. A strain pass raises its decay base to the same gaps
// again and again (objects on a beat grid leave the same gaps, and section
// ends on a 400 ms grid leave at most a few hundred gaps to the object
// before them), and pow is most of the pass's cost. The memo is keyed by the
// gap itself, so that a hit costs neither pow nor the division; a
// remembered value is the very double that pow gave for the same bits of
// the gap, so nothing changes in the results. Direct-mapped by a hash of
// the bits; each key sits beside its value (one cache line per lookup).
// A long map uses up to 4,096 slots, so that its few hundred gaps seldom
// evict each other; a short one fills only 1,024, since filling costs more
// than the misses it would save.
struct pow_memo {
  static constexpr int max_slots = 4096;
  static constexpr int min_slots = 1024;
  struct entry {
    uint64_t key;  // the bits of the gap
    double value;
  };
  double base;
  int shift;  // 64 - log2(slots in use)
  entry entries[max_slots];
};

// Sets the base and fills the slots in use with the bits of one NaN gap and
// the decay computed for it, so that no slot ever holds a wrong pair. The
// number of slots grows with `nobjects`, the pass's object count; without
// it, all of them are used.
void pow_memo_init(pow_memo* memo, double base, int32_t nobjects = INT32_MAX);

// The decay of one second's base over `ms` milliseconds, exactly as
// pow(base, ms / 1000.0) gives it.
inline double decay_over(double base, double ms) {
  return math_pow(base, ms / 1000.0);
}

// decay_over(memo->base, ms).
inline double pow_memo_get(pow_memo* memo, double ms) {
  uint64_t bits;
  std::memcpy(&bits, &ms, sizeof bits);
  pow_memo::entry& e =
      memo->entries[(bits * 0x9e3779b97f4a7c15ULL) >> memo->shift];
  if (e.key == bits) return e.value;
  const double value = decay_over(memo->base, ms);
  e.key = bits;
  e.value = value;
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

// A section maximum whose term cannot change the weighted sum: its magnitude
// is below 2^-60 of the largest (positive) maximum recorded. In the
// descending sum such values stand together around the zeros: after every
// larger positive value, where the running sum is already at least that
// largest value, so each term is far below half an ulp, and before every
// larger negative value. So they only have to be counted, like empty
// sections, which keeps the weights of the values below them; among
// themselves their ranks do not matter. Long gaps between objects carry a
// decaying strain through some 1,500 sections before it underflows; without
// this they would all be stored.
inline bool negligible_section(const strain_calc* calc, double v) {
  return std::fabs(v) < calc->largest_recorded * 0x1p-60;
}

// Receives the sections of the strain passes, for a strain timeline. A
// pass reports each section it closes, in order, with its start in map ms;
// a run of sections that it skips in one step (the carried strain decayed
// to 0, NaN or a negligible value) is reported as one section of value 0
// (NaN for a NaN carry) at the run's start. When the pass ends, `pass_end`
// gets the open section, the one holding the last object, which the
// weighted sum leaves out. Standard runs its speed pass, then its aim pass.
// A receiver sets `full` when it takes no more sections: the pass then
// stops with RC_OUT_OF_MEMORY. (A few hundred bytes of map can close
// millions of sections; a receiver that keeps them all bounds them so.)
struct strain_timeline {
  void (*section)(strain_timeline* timeline, double start_ms, double peak);
  void (*pass_end)(strain_timeline* timeline, double start_ms, double peak);
  bool full = false;
};

// The start, in map ms, of the open section.
inline double open_section_start(const strain_calc* calc) {
  return calc->interval_end - section_ms * calc->speed_multiplier;
}

// Counts one negligible section maximum instead of storing it.
int record_negligible_section(strain_calc* calc);

// Once the carried value is 0, NaN or negligible, every further empty
// section before `time` records the same kind of value (the decay only
// shrinks as the section end moves on): skips them in one step.
int skip_empty_sections(strain_calc* calc, double time, double length);

// The list of section maxima is kept within a bound, so that a pass over
// many hits far apart (the drum-roll ticks of a converted map, which a few
// hundred bytes of input can make millions of) holds a list of fixed size
// instead of one per section. Once the list reaches its limit, it keeps
// only its section_kept_ranks highest values: every value cut has at least
// that many recorded values at or above it, so the highest ranks of the
// cut list are those of the whole one, and the weighted sum, which nearly
// always settles within a few hundred ranks, is the same. A NaN maximum
// stops the cutting, and from then on a NaN of the same bits as the first
// is not stored again: with no infinite maximum and no NaN of other bits,
// the sum is that NaN whatever the order. When a cut list cannot give the
// whole list's sum (it has not settled within the kept ranks, or the NaNs
// are not of that form), the sum sets SECTION_INEXACT and the pass runs
// again with the whole list (strain_pass_keep_whole). A pass with a
// timeline keeps the whole list from the start.
constexpr int32_t section_limit = 2048;  // maxima in a list that is cut
constexpr int32_t section_kept_ranks = 1024;

enum section_flag : uint32_t {
  SECTION_HAS_NAN = 1,
  SECTION_NAN_MIXED = 2,    // NaNs of more than one bit pattern
  SECTION_NAN_DROPPED = 4,  // a NaN of the first one's bits was not stored
  SECTION_HAS_INFINITE = 8,
  SECTION_INEXACT = 16,  // the cut list could not give the sum
};

// The rare path of record_section: a NaN or infinite maximum, or a list at
// its limit.
int record_section_slow(strain_calc* calc, double v);

// Keeps the list of maxima whole for the rest of the pass: called after
// strain_pass_reset when a pass runs again because its cut list could not
// give the sum.
void strain_pass_keep_whole(strain_calc* calc);

// Whether the last weighted_strain_sum could not give the sum of the whole
// list; the pass must then run again with strain_pass_keep_whole.
inline bool strain_pass_inexact(const strain_calc* calc) {
  return (calc->section_flags & SECTION_INEXACT) != 0;
}

// Records the maximum of a closed section.
inline int record_section(strain_calc* calc, double v) {
  if (calc->timeline) [[unlikely]] {
    calc->timeline->section(calc->timeline, open_section_start(calc), v);
    if (calc->timeline->full) return RC_OUT_OF_MEMORY;
  }
  if (v < calc->cut_bound) {
    // At least section_kept_ranks stored values are above it, so it never
    // reaches the ranks that the sum can use. (Tested first: once a long
    // list is cut, most maxima fall here. A NaN never does; -inf sets a
    // flag on the slow path.)
    if (negligible_section(calc, v)) return record_negligible_section(calc);
    if (v == -INFINITY) [[unlikely]] {
      return record_section_slow(calc, v);
    }
    calc->lowest_recorded =
        v < calc->lowest_recorded ? v : calc->lowest_recorded;
    return 0;
  }
  if (negligible_section(calc, v)) return record_negligible_section(calc);
  if (!std::isfinite(v) ||
      calc->highest_strains.length >= calc->section_limit_bytes) [[unlikely]] {
    return record_section_slow(calc, v);
  }
  if (!growbuf_append(&calc->highest_strains, &v, sizeof(double))) {
    return RC_OUT_OF_MEMORY;
  }
  calc->lowest_recorded = v < calc->lowest_recorded ? v : calc->lowest_recorded;
  calc->largest_recorded =
      v > calc->largest_recorded ? v : calc->largest_recorded;
  return 0;
}

// The section step behind push_strain_section, with the decay over a gap of
// x milliseconds, decay_over(base, x), taken from `decay_pow`. Inline, because
// the passes call it once per object and most calls close no section or just
// one.
template <typename DecayPow>
inline int push_section(strain_calc* calc, int first, DecayPow decay_pow,
                        double time, double prev_time, double strain,
                        double prev_strain) {
  if (time > calc->interval_end) {
    const double length = section_ms * calc->speed_multiplier;
    do {
      int rc = record_section(calc, calc->max_strain);
      if (rc < 0) return rc;
      // The previous strain decayed to the start of the next section
      // (interval_end still holds the old end).
      if (first) {
        calc->max_strain = 0.0;
      } else {
        const double decay = decay_pow(calc->interval_end - prev_time);
        calc->max_strain = x86_nan(decay * prev_strain, decay, prev_strain);
      }
      double end = length + calc->interval_end;
      // Far beyond 2^62 ms a section is shorter than the spacing of doubles:
      // let the object fall into the open section.
      calc->interval_end = end > calc->interval_end ? end : time;
      // From a carried value of 0, NaN or a negligible one on, every
      // further empty section records the same kind of value: they are
      // skipped in one step.
      if (time > calc->interval_end &&
          (calc->max_strain == 0.0 || std::isnan(calc->max_strain) ||
           negligible_section(calc, calc->max_strain))) {
        int rc = skip_empty_sections(calc, time, length);
        if (rc < 0) return rc;
      }
    } while (time > calc->interval_end);
  }
  // As a select rather than a branch (the larger strain follows no
  // pattern): the same value, NaNs included.
  calc->max_strain = calc->max_strain > strain ? calc->max_strain : strain;
  return 0;
}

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
inline int push_strain_section_memo(strain_calc* calc, int first,
                                    pow_memo* memo, double time,
                                    double prev_time, double strain,
                                    double prev_strain) {
  const auto decay_pow = [memo](double ms) { return pow_memo_get(memo, ms); };
  return push_section(calc, first, decay_pow, time, prev_time, strain,
                      prev_strain);
}

// Sorts the recorded section maxima from highest to lowest and sums them
// with weights falling by 0.9 per rank. A list of more than 352 maxima is
// sorted only as far as the sum reaches (at least its first 352 ranks);
// the rest keeps its values in no set order.
double weighted_strain_sum(strain_calc* calc);

// qsort comparison of two doubles for a descending order: 1 when the first
// is less, 0 when equal, -1 otherwise (first greater, or either NaN).
int compare_desc(const void* a, const void* b);

// Sorts `n` doubles as the reference C library's qsort does with
// compare_desc (x86-64 glibc 2.36: a top-down merge sort that takes the
// left run's value on a tie), so that a list with NaNs, where compare_desc
// is no order, ends in the same sequence on every build. Falls back to
// qsort when no scratch memory can be had, as that qsort does.
void sort_desc_as_reference(double* values, size_t n);

// Keeps the aim terms pow(d, 0.99) of a standard map's objects (d the
// spacing to the object before) from one rating to the next: they depend on
// the objects and the circle size alone, so a setting that changes the
// clock rate only (DT, HT) has the terms of the one without it. Terms are
// looked up by the bits of the circle-size scale; an object without a
// term (a spinner, the first object) has any value there.
struct aim_term_store {
  // The terms of the first `n` objects or more for the scale with bits
  // `scale_bits`, or null when none are kept.
  virtual const double* find(uint64_t scale_bits, int32_t n) = 0;
  // Room for the terms of `n` objects, or null.
  virtual double* room(int32_t n) = 0;
  // Keeps what was written into the last room for the scale.
  virtual void keep(uint64_t scale_bits, int32_t n) = 0;

 protected:
  ~aim_term_store() = default;
};

// The two calculator branches behind calc_difficulty.
int calc_standard(strain_calc* calc, beatmap* map, uint32_t mods);
int calc_taiko(strain_calc* calc, const beatmap* map, uint32_t mods);

// The per-object values of a standard rating, kept in records of the call
// rather than in the hit objects. A step reads only an object and the one
// before it, so two records serve a whole pass.
struct std_object_scratch {
  double scaled_pos[2];
  double strains[2];  // indexed by STRAIN_SPEED, STRAIN_AIM
  int32_t is_single;
};

// calc_standard that only reads the map: the same results, with every
// singletap flag starting at 0.
int calc_standard_readonly(strain_calc* calc, const beatmap* map,
                           uint32_t mods);

// calc_difficulty that leaves the map as it is (the hit objects' scaled
// positions, strains and flags are not written), as any number of threads
// may call it on one map. The messages go to calc->messages.
int calc_difficulty_readonly(strain_calc* calc, const beatmap* map,
                             uint32_t mods);

// Standard: the strain of `kind` (STRAIN_SPEED or STRAIN_AIM) of `obj`
// following `prev`, written into obj->strains; a speed spacing above 125
// scaled pixels sets obj->is_single.
void std_object_strain(uint8_t kind, hitobject* obj, const hitobject* prev,
                       double speed_multiplier);

// std_object_strain with the decay of `memo` (whose base is the decay base
// of `kind`).
void std_object_strain_memo(uint8_t kind, hitobject* obj, const hitobject* prev,
                            double speed_multiplier, pow_memo* memo);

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
