// The map's facts (counts, times, length and beats per minute, at rate 1
// and under the clock rate of the mods) and the mods texts.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "capi/capi_internal.h"

using namespace quorl;

namespace {

struct mod_name {
  char text[3];
  uint32_t bit;
};

// The display order of the acronyms.
constexpr mod_name mod_names[] = {
    {"NF", QUORL_MOD_NF}, {"EZ", QUORL_MOD_EZ}, {"TD", QUORL_MOD_TD},
    {"HD", QUORL_MOD_HD}, {"HR", QUORL_MOD_HR}, {"DT", QUORL_MOD_DT},
    {"HT", QUORL_MOD_HT}, {"NC", QUORL_MOD_NC}, {"FL", QUORL_MOD_FL},
    {"SO", QUORL_MOD_SO},
};

char upper(char c) {
  return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

// The clock rate of the speed mods, as the difficulty code applies it.
double clock_rate(uint32_t mods) {
  double rate = (mods & (QUORL_MOD_DT | QUORL_MOD_NC)) ? 1.5 : 1.0;
  if (mods & QUORL_MOD_HT) rate = rate * 0.75;
  return rate;
}

struct beat_length {
  double time;
  double ms_per_beat;
};

struct bpm_time {
  double bpm;
  double duration;  // ms between the first and last object it plays
  int32_t order;    // its place in time
};

// Lowest, highest and longest-lasting beats per minute of the uninherited
// points with a positive finite beat length, over the part of the map
// between its first and last object (every point when it has none).
void beats_per_minute(const beatmap& map, bool has_objects, double first,
                      double last, quorl_map_info* info) {
  const int32_t n = map.ntiming_points;
  auto* points = static_cast<beat_length*>(
      std::malloc(sizeof(beat_length) * static_cast<size_t>(n > 0 ? n : 1)));
  if (!points) return;
  int32_t m = 0;
  for (int32_t i = 0; i < n; ++i) {
    const timing_point& p = map.timing_points[i];
    if (!p.uninherited || !std::isfinite(p.time)) continue;
    if (!(p.ms_per_beat > 0.0) || !std::isfinite(p.ms_per_beat)) continue;
    points[m++] = {p.time, p.ms_per_beat};
  }
  // In time order; points at the same time keep their order, so the later
  // one in the file wins, as it does in play.
  std::stable_sort(points, points + m,
                   [](const beat_length& a, const beat_length& b) {
                     return a.time < b.time;
                   });

  // Each point's bpm and the time it plays, then the time of each bpm
  // summed over the points that have it (equal bpms are adjacent once
  // sorted). On equal times the bpm that comes first in the map wins.
  auto* plays = static_cast<bpm_time*>(
      std::malloc(sizeof(bpm_time) * static_cast<size_t>(m > 0 ? m : 1)));
  if (!plays) {
    std::free(points);
    return;
  }
  int32_t k = 0;
  for (int32_t i = 0; i < m; ++i) {
    // The first point also holds before its time; each holds until the next.
    const double start = i == 0 ? -INFINITY : points[i].time;
    const double end = i + 1 < m ? points[i + 1].time : INFINITY;
    if (has_objects && !(start <= last && end > first)) continue;
    const double from = has_objects ? std::fmax(start, first) : start;
    const double to = has_objects ? std::fmin(end, last) : end;
    plays[k++] = {60000.0 / points[i].ms_per_beat, to > from ? to - from : 0.0,
                  i};
  }
  std::sort(plays, plays + k, [](const bpm_time& a, const bpm_time& b) {
    return a.bpm < b.bpm || (a.bpm == b.bpm && a.order < b.order);
  });
  double best_duration = -1.0;
  int32_t best_order = 0;
  for (int32_t i = 0; i < k;) {
    int32_t j = i;
    double duration = 0.0;
    for (; j < k && plays[j].bpm == plays[i].bpm; ++j) {
      duration += plays[j].duration;
    }
    if (duration > best_duration ||
        (duration == best_duration && plays[i].order < best_order)) {
      best_duration = duration;
      best_order = plays[i].order;
      info->bpm_main = plays[i].bpm;
    }
    i = j;
  }
  if (k > 0) {
    info->bpm_min = plays[0].bpm;
    info->bpm_max = plays[k - 1].bpm;
  }
  std::free(plays);
  std::free(points);
}

}  // namespace

extern "C" {

int quorl_mods_parse(const char* text, uint32_t* mods, size_t* error_offset) {
  if (!text || !mods) return QUORL_E_NULL_ARGUMENT;
  const char* c = text;
  if (*c == '+') ++c;
  uint32_t bits = 0;
  while (*c) {
    const char a = upper(c[0]);
    const char b = c[1] ? upper(c[1]) : '\0';
    if (a == 'N' && b == 'O' && upper(c[2]) == 'M' && upper(c[3]) == 'O' &&
        upper(c[4]) == 'D') {
      c += 5;
      continue;
    }
    if (a == 'N' && b == 'M') {
      c += 2;
      continue;
    }
    uint32_t bit = 0;
    for (const mod_name& m : mod_names) {
      if (a == m.text[0] && b == m.text[1]) bit = m.bit;
    }
    if (!bit) {
      if (error_offset) *error_offset = static_cast<size_t>(c - text);
      return QUORL_E_UNKNOWN_MODS;
    }
    bits |= bit;
    c += 2;
  }
  *mods = bits;
  return QUORL_OK;
}

int quorl_mods_format(uint32_t mods, char* buffer, size_t size) {
  if (!buffer) return QUORL_E_NULL_ARGUMENT;
  if (mods & ~QUORL_MOD_KNOWN) return QUORL_E_UNKNOWN_MODS;
  char text[2 * (sizeof mod_names / sizeof mod_names[0]) + 1];
  size_t n = 0;
  for (const mod_name& m : mod_names) {
    if (!(mods & m.bit)) continue;
    text[n++] = m.text[0];
    text[n++] = m.text[1];
  }
  text[n] = '\0';
  if (n + 1 > size) return QUORL_E_INVALID_ARGUMENT;
  std::memcpy(buffer, text, n + 1);
  return QUORL_OK;
}

int quorl_map_get_info(const quorl_map* handle, uint32_t mods,
                       quorl_map_info* info) {
  if (!handle || !info) return QUORL_E_NULL_ARGUMENT;
  if (mods & ~QUORL_MOD_KNOWN) return QUORL_E_UNKNOWN_MODS;
  const beatmap& map = handle->map;
  quorl_map_info r{};
  r.mode = static_cast<int32_t>(map.mode);
  r.file_mode = map.file_mode;
  r.format_version = map.format_version;
  r.nobjects = map.nhitobjects;
  r.ncircles = map.ncircles;
  r.nsliders = map.nsliders;
  r.nspinners = map.nspinners;
  r.ntiming_points = map.ntiming_points;
  r.ar = map.ar;
  r.od = map.od;
  r.cs = map.cs;
  r.hp = map.hp;
  r.slider_multiplier = map.slider_multiplier;
  r.slider_tick_rate = map.slider_tick_rate;
  r.max_combo = handle->max_combo;

  const bool has_objects = map.nhitobjects > 0;
  if (has_objects) {
    r.first_object_ms = map.hitobjects[0].time;
    r.last_object_ms = map.hitobjects[map.nhitobjects - 1].time;
    // From the earliest object to the latest, whatever their order in
    // the file.
    double earliest = r.first_object_ms, latest = r.first_object_ms;
    for (int32_t i = 1; i < map.nhitobjects; ++i) {
      earliest = std::fmin(earliest, map.hitobjects[i].time);
      latest = std::fmax(latest, map.hitobjects[i].time);
    }
    r.length_ms = latest - earliest;
  }
  beats_per_minute(map, has_objects, r.first_object_ms, r.last_object_ms, &r);

  r.rate = clock_rate(mods);
  r.rate_length_ms = r.length_ms / r.rate;
  r.rate_bpm_min = r.bpm_min * r.rate;
  r.rate_bpm_max = r.bpm_max * r.rate;
  r.rate_bpm_main = r.bpm_main * r.rate;
  *info = r;
  return QUORL_OK;
}

}  // extern "C"
