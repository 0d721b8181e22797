// Taiko difficulty: one strain over the hits of the map, grown by colour and
// rhythm changes and damped for very short gaps. In converted maps a short
// slider becomes a drum roll whose ticks are rated as hits of their own.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "base/util.h"
#include "difficulty/difficulty_internal.h"

namespace quorl {

namespace {

constexpr double strain_decay_base = 0.3;
constexpr double star_scaling = 0.04125;
constexpr double ln2 = 0.6931471805599453;
constexpr uint8_t rim_sound_mask = 0xa;  // whistle or clap
constexpr double max_drum_roll_ticks = 65536.0;
// Ticks that all the drum rolls of one map may have together. Each tick is a
// hit of the strain pass, so without a total a map of many absurd rolls
// (20,000 rolls of 65,000 ticks fit in 700 KB) takes minutes; a real map
// has a few thousand ticks. Rolls past the budget are rated as one long
// note, like a roll past max_drum_roll_ticks. (The maximum combo counts a
// converted slider's hits by a formula, so it needs no such budget.)
constexpr double max_map_drum_roll_ticks = 4194304.0;

constexpr double inf = INFINITY;

// Rim or centre by the sound of edge `index`; an object without sound types
// is a centre hit. The last stored byte stands for every later edge.
int32_t rim_of(const hitobject* obj, int32_t index) {
  if (obj->nsound_types <= 0 || !obj->sound_types) return 0;
  if (index >= obj->nsound_types) index = obj->nsound_types - 1;
  return (obj->sound_types[index] & rim_sound_mask) ? 1 : 0;
}

// The number of edges the drum-roll ticks cycle the sounds over.
int32_t sound_cycle(const hitobject* obj) {
  return obj->nsound_edges > 0 ? obj->nsound_edges : obj->nsound_types;
}

// The timing points entered so far, carried from slider to slider.
struct timing_walk {
  int32_t index = -1;
  double next_time = -inf;
  double beat_length = 0.0;
  double tick_beat_length = inf;
  double velocity = 0.0;  // osu! pixels per ms
  bool entered = false;
  double ticks_left = max_map_drum_roll_ticks;  // of the map's tick budget
};

// Enters every timing point that the slider at `time` is strictly after, so
// a slider exactly on a point's time is still measured by the point before.
// The maximum-combo walk (pp/max_combo.cpp) enters a point at or after its
// time, and also builds the velocity and the tick spacing of old formats
// differently. Both are on purpose: each reproduces, to the bit, the result
// its own calculation is defined to give (here the drum-roll conversion of
// the taiko difficulty, there the combo count), and on a slider placed on a
// timing point the two really do measure it by different points. Do not
// make one follow the other.
void walk_timing(timing_walk* walk, const beatmap* map, double time) {
  if (map->ntiming_points <= 0) return;
  while (time > walk->next_time) {
    ++walk->index;
    walk->next_time = walk->index + 1 < map->ntiming_points
                          ? map->timing_points[walk->index + 1].time
                          : inf;
    const timing_point& tp = map->timing_points[walk->index];
    double sv = 1.0;
    if (tp.uninherited) {
      walk->beat_length = tp.ms_per_beat;
    } else if (tp.ms_per_beat < 0.0) {
      sv = -100.0 / tp.ms_per_beat;
    }
    walk->tick_beat_length = walk->beat_length / sv;
    walk->velocity = static_cast<double>(map->slider_multiplier) * 100.0 /
                     walk->tick_beat_length;
    // Newer formats space the ticks by the beat length itself.
    if (map->format_version >= 8) {
      walk->tick_beat_length = walk->tick_beat_length * sv;
    }
    walk->entered = true;
  }
}

// Turns a slider of a converted map into drum-roll ticks when it is short
// enough. Returns whether it became ticks, was dropped, or stays whole.
enum class drum_roll { ticks, dropped, whole };

template <typename Hit>
drum_roll expand_slider(timing_walk* walk, const beatmap* map,
                        const hitobject* obj, Hit hit, int* rc) {
  const slider_data* slider = reinterpret_cast<const slider_data*>(obj->data);
  walk_timing(walk, map, obj->time);

  double duration = 0.0;
  double tick_spacing = -inf;
  if (walk->entered) {
    double reps = static_cast<uint32_t>(slider->repetitions);
    duration = slider->distance * reps / walk->velocity;
    double by_rate =
        walk->tick_beat_length / static_cast<double>(map->slider_tick_rate);
    double by_length = duration / reps;
    tick_spacing = by_rate < by_length ? by_rate : by_length;
  }
  if (tick_spacing <= 0.0 || duration >= 2.0 * walk->tick_beat_length) {
    return drum_roll::whole;
  }
  double end = (obj->time + duration) + tick_spacing * 0.125;
  if (!(end > obj->time)) return drum_roll::dropped;
  // A roll of absurdly many ticks is rated as one long note instead, and so
  // is every roll that the rest of the map's budget cannot hold. (A count
  // that is not a number comes from an infinite spacing: one or two ticks,
  // left out of the budget.)
  const double ticks =
      std::ceil((0.125 * tick_spacing + duration) / tick_spacing);
  if (ticks > max_drum_roll_ticks || ticks > walk->ticks_left) {
    return drum_roll::whole;
  }
  if (ticks > 0.0) walk->ticks_left -= ticks;

  double t = obj->time;
  const int32_t cycle = sound_cycle(obj);
  int32_t sound = 0;
  while (end > t) {
    *rc = hit(1, t, rim_of(obj, sound));
    if (*rc < 0) return drum_roll::ticks;
    double next = t + tick_spacing;
    if (!(next > t)) break;  // the spacing is lost in the tick time
    t = next;
    if (cycle > 0) sound = (sound + 1) % cycle;
  }
  return drum_roll::ticks;
}

template <typename DecayPow, typename Rhythm>
void object_strain(taiko_object* obj, const taiko_object* prev,
                   DecayPow decay_pow, Rhythm rhythm_fraction) {
  double decay = decay_pow(obj->time_delta);
  double addition = 1.0;

  if (prev->is_hit && obj->is_hit && obj->time - prev->time < 1000.0) {
    if (obj->is_rim == prev->is_rim) {
      obj->last_switch_parity = prev->last_switch_parity;
      // Only the parity of the run matters: a huge run wraps.
      obj->same_type_count = static_cast<int32_t>(
          static_cast<uint32_t>(prev->same_type_count) + 1u);
    } else {
      obj->last_switch_parity = prev->same_type_count % 2 == 0 ? 1 : 0;
      if (prev->last_switch_parity >= 0 &&
          prev->last_switch_parity != obj->last_switch_parity) {
        addition = 1.75;
      }
    }

    if (obj->time_delta != 0.0 && prev->time_delta != 0.0) {
      double a = prev->time_delta / obj->time_delta;
      double b = obj->time_delta / prev->time_delta;
      double ratio = a > b ? a : b;
      if (ratio < 8.0) {
        double f = rhythm_fraction(ratio);
        if (f > 0.2 && f < 0.8) addition = addition + 1.0;
      }
    }
  }

  if (obj->time_delta < 50.0) {
    const double by_gap = obj->time_delta * 0.6 / 50.0 + 0.4;
    addition = x86_nan(addition * by_gap, addition, by_gap);
  }
  const double carried = x86_product(decay, prev->strain);
  obj->strain = x86_nan(carried + addition, carried, addition);
}

// The memos of the strain pass: the powers of the decay base (pow_memo)
// and the rhythm terms of gap ratios (double_memo), in the records of the
// pass.
struct small_memos {
  pow_memo decay;
  double_memo rhythm;

  void init() {
    pow_memo_init(&decay, strain_decay_base);
    double_memo_init(&rhythm, taiko_rhythm_fraction);
  }
  void strain(taiko_object* obj, const taiko_object* prev) {
    taiko_object_strain_memo(obj, prev, &decay, &rhythm);
  }
  int push(strain_calc* calc, int first, double time, double prev_time,
           double strain, double prev_strain) {
    return push_strain_section_memo(calc, first, &decay, time, prev_time,
                                    strain, prev_strain);
  }
};

// The same memos with four times the decay slots and sixteen times the
// rhythm slots, in one block: a long map (a converted one has its drum-roll
// ticks besides) repeats more gaps than the records hold.
class large_memos {
 public:
  static constexpr int32_t min_objects = 32768;
  static constexpr int slots = 16384;

  large_memos() {
    block_ = static_cast<entry*>(std::malloc(sizeof(entry) * 2 * slots));
  }
  ~large_memos() { std::free(block_); }
  large_memos(const large_memos&) = delete;
  large_memos& operator=(const large_memos&) = delete;
  bool ready() const { return block_ != nullptr; }

  void init() {
    const double x = std::nan("");
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const double decay = decay_over(strain_decay_base, x);
    const double rhythm = taiko_rhythm_fraction(x);
    for (int i = 0; i < slots; ++i) {
      block_[i] = {bits, decay};
      block_[slots + i] = {bits, rhythm};
    }
  }
  void strain(taiko_object* obj, const taiko_object* prev) {
    object_strain(
        obj, prev, [this](double ms) { return decay(ms); },
        [this](double ratio) { return rhythm(ratio); });
  }
  int push(strain_calc* calc, int first, double time, double prev_time,
           double strain, double prev_strain) {
    return push_section(
        calc, first, [this](double ms) { return decay(ms); }, time, prev_time,
        strain, prev_strain);
  }

 private:
  struct entry {
    uint64_t key;
    double value;
  };
  template <typename F>
  static double get(entry* entries, double x, F f) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    entry& e = entries[(bits * 0x9e3779b97f4a7c15ULL) >> 50];
    if (e.key != bits) {
      e.key = bits;
      e.value = f(x);
    }
    return e.value;
  }
  double decay(double ms) {
    return get(block_, ms,
               [](double x) { return decay_over(strain_decay_base, x); });
  }
  double rhythm(double ratio) {
    return get(block_ + slots, ratio, taiko_rhythm_fraction);
  }

  entry* block_;
};

// The strain pass over the hits: two records that swap roles after each
// push, the current one filled afresh for every hit.
template <typename Memos>
struct taiko_pass {
  strain_calc* calc;
  Memos* memos;
  taiko_object records[2] = {};
  int current = 0;
  bool any_pushed = false;
};

template <typename Memos>
inline int push_hit(taiko_pass<Memos>* pass, int32_t is_hit, double time,
                    int32_t is_rim) {
  taiko_object* obj = &pass->records[pass->current];
  const taiko_object* prev = &pass->records[pass->current ^ 1];
  obj->is_hit = is_hit;
  obj->strain = 1.0;
  obj->time = time;
  obj->time_delta = pass->any_pushed
                        ? x86_nan(time - prev->time, time, prev->time) /
                              pass->calc->speed_multiplier
                        : inf;
  obj->is_rim = is_rim;
  obj->same_type_count = 1;
  obj->last_switch_parity = -1;

  int first = pass->any_pushed ? 0 : 1;
  if (!first) pass->memos->strain(obj, prev);
  int rc = pass->memos->push(pass->calc, first, obj->time, prev->time,
                             obj->strain, prev->strain);
  if (rc < 0) return rc;
  pass->any_pushed = true;
  pass->current ^= 1;
  return 0;
}

}  // namespace

double taiko_speed_multiplier(uint32_t mods) {
  double speed = (mods & MOD_MASK_SPEED_UP) ? 1.5 : 1.0;
  if (mods & MOD_HALFTIME) speed = speed * 0.75;
  return speed;
}

double taiko_rhythm_fraction(double ratio) {
  return std::fmod(math_log(ratio) / ln2, 1.0);
}

void taiko_object_strain(taiko_object* obj, const taiko_object* prev) {
  object_strain(
      obj, prev, [](double ms) { return decay_over(strain_decay_base, ms); },
      taiko_rhythm_fraction);
}

void taiko_object_strain_memo(taiko_object* obj, const taiko_object* prev,
                              pow_memo* decay, double_memo* rhythm) {
  object_strain(
      obj, prev, [decay](double ms) { return pow_memo_get(decay, ms); },
      [rhythm](double ratio) {
        return double_memo_get(rhythm, ratio, taiko_rhythm_fraction);
      });
}

namespace {

// taiko_for_each_hit with `hit` a callable of (is_hit, time, is_rim), which
// the strain pass has inlined.
template <typename Hit>
int for_each_hit(const beatmap* map, Hit hit) {
  timing_walk walk;
  const bool converted = map->file_mode != static_cast<int32_t>(GAMEMODE_TAIKO);
  for (int32_t i = 0; i < map->nhitobjects; ++i) {
    const hitobject* obj = &map->hitobjects[i];
    // Only objects of the slider kind carry slider data.
    if (converted && hitobject_kind(obj->type) == HITOBJECT_SLIDER &&
        obj->data) {
      int rc = 0;
      drum_roll result = expand_slider(&walk, map, obj, hit, &rc);
      if (rc < 0) return rc;
      if (result != drum_roll::whole) continue;
    }
    int rc =
        hit((obj->type & HITOBJECT_CIRCLE) ? 1 : 0, obj->time, rim_of(obj, 0));
    if (rc < 0) return rc;
  }
  return 0;
}

}  // namespace

int taiko_for_each_hit(const beatmap* map, taiko_hit_fn hit, void* context) {
  return for_each_hit(
      map, [hit, context](int32_t is_hit, double time, int32_t is_rim) {
        return hit(context, is_hit, time, is_rim);
      });
}

int calc_taiko(strain_calc* calc, const beatmap* map, uint32_t mods) {
  if (map->ntiming_points <= 0) {
    sink_printf(calc->messages, "beatmap has no timing points\n");
    return RC_FORMAT;
  }
  calc->speed_multiplier = taiko_speed_multiplier(mods);
  double sum = 0.0;
  // A second run only when the bounded list of maxima could not give the
  // sum (see section_limit).
  for (bool whole = false;; whole = true) {
    strain_pass_reset(calc);
    if (whole) strain_pass_keep_whole(calc);
    const auto run = [calc, map](auto* memos) {
      memos->init();
      taiko_pass<std::remove_pointer_t<decltype(memos)>> pass;
      pass.calc = calc;
      pass.memos = memos;
      return for_each_hit(map,
                          [&pass](int32_t is_hit, double time, int32_t is_rim) {
                            return push_hit(&pass, is_hit, time, is_rim);
                          });
    };
    int rc;
    if (map->nhitobjects >= large_memos::min_objects) {
      large_memos large;
      if (large.ready()) {
        rc = run(&large);
      } else {
        small_memos small;
        rc = run(&small);
      }
    } else {
      small_memos small;
      rc = run(&small);
    }
    if (rc < 0) return rc;
    sum = weighted_strain_sum(calc);
    if (!strain_pass_inexact(calc)) break;
  }

  calc->stars = sum * star_scaling;
  calc->speed_stars = calc->stars;
  return 0;
}

}  // namespace quorl
