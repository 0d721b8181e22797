// The maximum combo of a beatmap, counted from its sliders and timing points,
// and the bridge that feeds a beatmap's numbers into the performance formula.
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/util.h"
#include "pp/pp_internal.h"
#include "quorl.h"

namespace quorl {

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// The timing state carried from slider to slider. It only moves forward.
struct timing_walk {
  int32_t index = -1;       // last timing point entered
  double next_time = -INF;  // time of the point after it; +inf past the last
  // Standard: slider velocity in osu! pixels per beat. Not a number until a
  // point is entered, so that a slider before every point (a time that is
  // not a number) adds no ticks.
  double pixels_per_beat = NaN;
  // Converted taiko.
  double beat_length = 0.0;       // of the last uninherited point
  double tick_beat_length = INF;  // used for the drum-roll test
  double velocity = NaN;          // osu! pixels per millisecond
};

// Enters every timing point that starts at or before `time` (a slider exactly
// on a point's time is measured by that point). The taiko difficulty's
// drum-roll walk (difficulty/taiko.cpp) enters a point only once a slider
// is strictly after it, and builds the velocity and old formats' tick
// spacing differently: on purpose, since each reproduces, to the bit, the
// result its own calculation is defined to give, and a slider on a timing
// point really is measured by different points in the two. Do not make one
// follow the other. The first slider always enters the first point. There
// is nothing to enter past the last point, even for a slider at +inf. Returns 0
// or RC_NOT_IMPLEMENTED for a mode without sliders.
int advance_timing(timing_walk* walk, const beatmap* map, double time) {
  while (time >= walk->next_time && walk->index + 1 < map->ntiming_points) {
    ++walk->index;
    const timing_point& point = map->timing_points[walk->index];
    walk->next_time = walk->index + 1 < map->ntiming_points
                          ? map->timing_points[walk->index + 1].time
                          : INF;
    // Inherited points carry a velocity multiplier as -100 / ms_per_beat.
    double sv = 1.0;
    if (!point.uninherited && point.ms_per_beat < 0.0) {
      sv = -100.0 / point.ms_per_beat;
    }
    const double slider_multiplier = map->slider_multiplier;
    if (map->mode == GAMEMODE_STANDARD) {
      walk->pixels_per_beat = slider_multiplier * 100.0 * sv;
      // Formats up to 7 ignore the velocity of inherited points.
      if (map->format_version <= 7) walk->pixels_per_beat /= sv;
    } else if (map->mode == GAMEMODE_TAIKO) {
      if (map->file_mode == static_cast<int32_t>(GAMEMODE_TAIKO)) continue;
      if (point.uninherited) walk->beat_length = point.ms_per_beat;
      walk->tick_beat_length =
          map->format_version >= 8 ? walk->beat_length : sv * walk->beat_length;
      walk->velocity = slider_multiplier * 100.0 / walk->tick_beat_length;
    } else {
      return RC_NOT_IMPLEMENTED;
    }
  }
  return 0;
}

// Combo a standard slider adds beyond its head: its ticks on every pass plus
// its end.
int32_t standard_slider_combo(const timing_walk& walk, const beatmap* map,
                              const slider_data& slider) {
  const double repetitions = static_cast<uint32_t>(slider.repetitions);
  const double ticks =
      std::ceil(((slider.distance * repetitions / walk.pixels_per_beat) - 0.1) /
                repetitions * static_cast<double>(map->slider_tick_rate));
  // A tick value that does not fit a 32-bit integer (or is not a number)
  // counts as a slider of one, like a count that wraps to zero or below.
  if (!(ticks >= -2147483648.0 && ticks <= 2147483647.0)) return 0;
  const uint32_t count =
      static_cast<uint32_t>(slider.repetitions) *
          static_cast<uint32_t>(static_cast<int32_t>(ticks)) +
      1u;
  if (static_cast<int32_t>(count) <= 0) return 0;
  return static_cast<int32_t>(count) - 1;
}

// Combo a slider of a converted taiko map adds: a short slider is played as
// separate hits, a long one is a drum roll and adds nothing.
int32_t converted_taiko_slider_combo(const timing_walk& walk,
                                     const beatmap* map,
                                     const slider_data& slider) {
  if (walk.index < 0) return 0;  // no timing yet: no duration, drum roll
  const double repetitions = static_cast<uint32_t>(slider.repetitions);
  const double duration = slider.distance * repetitions / walk.velocity;
  const double by_rate =
      walk.tick_beat_length / static_cast<double>(map->slider_tick_rate);
  const double per_pass = duration / repetitions;
  // A comparison with a value that is not a number falls to the pass length.
  const double tick_spacing = by_rate < per_pass ? by_rate : per_pass;
  if (!(tick_spacing > 0.0 && duration < 2.0 * walk.tick_beat_length)) return 0;
  const double hits =
      std::ceil((0.125 * tick_spacing + duration) / tick_spacing);
  // Such a slider is short, so its hits are few; a count beyond 65536 (or
  // not a number) can only come from an extreme tick rate or timing, and is
  // played as a drum roll rather than converted out of range.
  if (!(hits <= 65536.0)) return 0;
  return static_cast<int32_t>(hits);
}

}  // namespace

int beatmap_max_combo(const beatmap* map) {
  return beatmap_max_combo_to(map, nullptr);
}

int beatmap_max_combo_to(const beatmap* map, message_sink* sink) {
  if (map->ntiming_points <= 0) {
    sink_printf(sink, "beatmap has no timing points\n");
    return RC_FORMAT;
  }
  // In taiko, sliders and spinners give no combo of their own.
  int32_t combo = map->nhitobjects;
  if (map->mode == GAMEMODE_TAIKO) {
    combo = wrapping_add(combo, -static_cast<int32_t>(map->nsliders));
    combo = wrapping_add(combo, -static_cast<int32_t>(map->nspinners));
  }
  const bool converted_taiko =
      map->mode == GAMEMODE_TAIKO &&
      map->file_mode != static_cast<int32_t>(GAMEMODE_TAIKO);

  timing_walk walk;
  for (int32_t i = 0; i < map->nhitobjects; ++i) {
    const hitobject& object = map->hitobjects[i];
    // Only objects of the slider kind carry slider data; a circle or spinner
    // with the slider bit also set is not a slider.
    if (hitobject_kind(object.type) != HITOBJECT_SLIDER) continue;
    if (object.data == nullptr) continue;
    const slider_data& slider =
        *reinterpret_cast<const slider_data*>(object.data);
    const int rc = advance_timing(&walk, map, object.time);
    if (rc < 0) return rc;
    if (map->mode == GAMEMODE_STANDARD) {
      combo = wrapping_add(combo, standard_slider_combo(walk, map, slider));
    } else if (converted_taiko) {
      combo =
          wrapping_add(combo, converted_taiko_slider_combo(walk, map, slider));
    }
  }
  return combo;
}

int ppv2p_from_beatmap(const beatmap* map, pp_result* res, pp_input* in) {
  in->base_ar = map->ar;
  in->base_od = map->od;
  in->max_combo = beatmap_max_combo(map);
  if (in->max_combo < 0) return in->max_combo;
  in->nsliders = map->nsliders;
  in->ncircles = map->ncircles;
  in->nhitobjects = static_cast<uint16_t>(map->nhitobjects);
  in->mode = map->mode;
  if (in->combo < 0) {
    in->combo =
        static_cast<int32_t>(static_cast<uint32_t>(in->max_combo) - in->nmiss);
  }
  if (in->n300 == 0xffff) {
    in->n300 =
        static_cast<uint16_t>(in->nhitobjects - in->n100 - in->n50 - in->nmiss);
  }
  return ppv2p(res, in);
}

int pp_from_beatmap(const beatmap* map, pp_result* res, double aim_stars,
                    double speed_stars, uint32_t mods) {
  const int max_combo = beatmap_max_combo(map);
  if (max_combo < 0) return max_combo;
  pp_input in = {};
  in.aim_stars = aim_stars;
  in.speed_stars = speed_stars;
  in.base_ar = map->ar;
  in.base_od = map->od;
  in.max_combo = max_combo;
  in.nsliders = map->nsliders;
  in.ncircles = map->ncircles;
  in.nhitobjects = static_cast<uint16_t>(map->nhitobjects);
  pp_input_init(&in);
  in.mode = map->mode;
  in.mods = mods;
  return ppv2p(res, &in);
}

}  // namespace quorl
