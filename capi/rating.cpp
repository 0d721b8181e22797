// Rating through a handle: the difficulty of a setting (computed once and
// remembered), the performance of a play, "pp if FC", pp tables and strain
// timelines. Each call follows the stages of the quorl program, so that
// every number is the one it prints.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "capi/capi_internal.h"
#include "difficulty/difficulty_internal.h"

using namespace quorl;

namespace {

// A handle remembers at most this many settings; past it, it starts over.
constexpr int32_t max_cached_settings = 256;

uint32_t float_bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

uint64_t double_bits(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// The settings a cached record is looked up by: what was not overridden
// does not count.
quorl_cached_difficulty cache_key(const quorl_settings* s, int32_t passed) {
  quorl_cached_difficulty k{};
  // The difficulty sees only the mods that change the map, and TD (its aim
  // rating): NM and HD, or DT and HDDT, share one run.
  k.mods = s->mods & (MOD_MASK_MAP_CHANGING | MOD_TOUCH_DEVICE);
  k.overrides = s->overrides;
  if (s->overrides & QUORL_OVERRIDE_AR) k.ar_bits = float_bits(s->ar);
  if (s->overrides & QUORL_OVERRIDE_OD) k.od_bits = float_bits(s->od);
  if (s->overrides & QUORL_OVERRIDE_CS) k.cs_bits = float_bits(s->cs);
  if (s->overrides & QUORL_OVERRIDE_SINGLETAP) {
    k.singletap_bits = double_bits(s->singletap_bpm);
  }
  k.passed_objects = passed;
  return k;
}

bool same_key(const quorl_cached_difficulty& a,
              const quorl_cached_difficulty& b) {
  return a.mods == b.mods && a.overrides == b.overrides &&
         a.ar_bits == b.ar_bits && a.od_bits == b.od_bits &&
         a.cs_bits == b.cs_bits && a.singletap_bits == b.singletap_bits &&
         a.passed_objects == b.passed_objects;
}

// Counts of the kind counters that `obj` adds to, as the reader counts.
void uncount(beatmap* m, const hitobject& obj) {
  switch (hitobject_kind(obj.type)) {
    case HITOBJECT_CIRCLE:
      --m->ncircles;
      break;
    case HITOBJECT_SPINNER:
      --m->nspinners;
      break;
    case HITOBJECT_SLIDER:
      --m->nsliders;
      break;
    default:
      break;
  }
}

// The calculation of one setting, as the quorl program runs it: the base
// overrides, the star ratings, the settings shown after mods and the
// maximum combo.
// The maximum combo depends on the objects and timing points alone, not on
// the mods or overrides: `known_max_combo`, when not negative, is the one
// already found for the same objects (it costs a pass over the sliders).
int compute_difficulty(quorl_map* h, const quorl_settings* s, int32_t passed,
                       quorl_difficulty* out, strain_timeline* timeline,
                       int32_t known_max_combo = -1) {
  beatmap m = map_for_setting(h, s, passed);
  for (int32_t i = 0; i < m.nhitobjects; ++i) m.hitobjects[i].is_single = 0;
  strain_calc calc;
  int rc = strain_calc_init(&calc);
  if (rc < 0) {
    strain_calc_free(&calc);
    return rc;
  }
  calc.timeline = timeline;
  if (s->overrides & QUORL_OVERRIDE_SINGLETAP) {
    calc.singletap_threshold = 60000.0 / s->singletap_bpm * 0.5;
  }
  rc = calc_difficulty(&calc, &m, s->mods);
  strain_calc_free(&calc);
  if (rc < 0) return rc;

  map_stats stats{};
  stats.ar = m.ar;
  stats.od = m.od;
  stats.cs = m.cs;
  stats.hp = m.hp;
  mods_apply(m.mode, s->mods, &stats, ~0);

  quorl_difficulty d{};
  d.stars = calc.stars;
  d.aim_stars = calc.aim_stars;
  d.speed_stars = calc.speed_stars;
  d.nsingles = calc.nsingles;
  d.nsingles_threshold = calc.nsingles_threshold;
  d.nobjects = m.nhitobjects;
  d.ncircles = m.ncircles;
  d.nsliders = m.nsliders;
  d.nspinners = m.nspinners;
  d.ar = stats.ar;
  d.od = stats.od;
  d.cs = stats.cs;
  d.hp = stats.hp;
  d.speed_multiplier = stats.speed_multiplier;
  d.hitwindow_300_ms = stats.hitwindow_300;
  // Only when the timeline is not wanted: it is the same map, and the
  // message of a map without timing points comes once per setting.
  d.max_combo = timeline               ? 0
                : known_max_combo >= 0 ? known_max_combo
                                       : beatmap_max_combo(&m);
  *out = d;
  return 0;
}

// The difficulty of a checked setting, from the handle's records or
// computed and recorded.
int cached_difficulty(quorl_map* h, const quorl_settings* s, int32_t passed,
                      quorl_difficulty* out) {
  const quorl_cached_difficulty key = cache_key(s, passed);
  auto* records =
      reinterpret_cast<quorl_cached_difficulty*>(h->difficulties.data);
  const int32_t n = h->difficulties.length /
                    static_cast<int32_t>(sizeof(quorl_cached_difficulty));
  for (int32_t i = 0; i < n; ++i) {
    if (!same_key(records[i], key)) continue;
    if (records[i].rc < 0) return records[i].rc;
    *out = records[i].difficulty;
    return 0;
  }
  // A failed maximum combo is found again, so that its message comes with
  // every setting. The whole map's was found when it was opened.
  int32_t known_max_combo = passed == h->map.nhitobjects ? h->max_combo : -1;
  for (int32_t i = 0; i < n && known_max_combo < 0; ++i) {
    if (records[i].passed_objects == passed && records[i].rc >= 0) {
      known_max_combo = records[i].difficulty.max_combo;
    }
  }
  quorl_cached_difficulty record = key;
  record.rc = compute_difficulty(h, s, passed, &record.difficulty, nullptr,
                                 known_max_combo);
  // Out of memory may pass; anything else is the map's answer for good.
  if (record.rc != RC_OUT_OF_MEMORY) {
    if (n >= max_cached_settings) h->difficulties.length = 0;
    if (growbuf_reserve_first(&h->difficulties, 16 * sizeof record)) {
      growbuf_append(&h->difficulties, &record, sizeof record);
    }
  }
  if (record.rc < 0) return record.rc;
  *out = record.difficulty;
  return 0;
}

bool is_count(int32_t v) {
  return v >= 0 && v <= 65535;
}

int check_play(const quorl_play* p) {
  if (p->use_accuracy &&
      !(p->accuracy_percent >= 0.0 && p->accuracy_percent <= 100.0)) {
    return QUORL_E_INVALID_ARGUMENT;
  }
  if (!(is_count(p->n300) || p->n300 == QUORL_COUNT_DERIVED) ||
      !is_count(p->n100) || !is_count(p->n50) || !is_count(p->nmiss)) {
    return QUORL_E_INVALID_ARGUMENT;
  }
  if (p->combo < QUORL_COMBO_FULL) return QUORL_E_INVALID_ARGUMENT;
  if (p->score_version < 0) return QUORL_E_INVALID_ARGUMENT;
  return QUORL_OK;
}

// The performance stage of the quorl program for a play on a rated setting:
// the counts from the accuracy, then the map's part of the input, the
// derived combo and 300s, and the formula. With `full_combo`, the misses
// then become 300s and the combo the maximum.
int rate_play(quorl_map* h, const quorl_settings* s, int32_t passed,
              const quorl_play* play, bool full_combo, quorl_performance* out) {
  quorl_difficulty d;
  int rc = cached_difficulty(h, s, passed, &d);
  if (rc < 0) return rc;
  if (d.max_combo < 0) return d.max_combo;
  const beatmap m = map_for_setting(h, s, passed);

  pp_input in;
  pp_input_init(&in);
  in.aim_stars = d.aim_stars;
  in.speed_stars = d.speed_stars;
  in.mods = s->mods;
  in.n300 = play->n300 == QUORL_COUNT_DERIVED
                ? 0xffff
                : static_cast<uint16_t>(play->n300);
  in.n100 = static_cast<uint16_t>(play->n100);
  in.n50 = static_cast<uint16_t>(play->n50);
  in.nmiss = static_cast<uint16_t>(play->nmiss);
  in.combo = play->combo;
  in.score_version = static_cast<uint32_t>(play->score_version);
  if (play->use_accuracy) {
    if (m.mode == GAMEMODE_STANDARD) {
      counts_from_accuracy(play->accuracy_percent,
                           static_cast<uint16_t>(m.nhitobjects), in.nmiss,
                           &in.n300, &in.n100, &in.n50);
    } else if (m.mode == GAMEMODE_TAIKO) {
      // The notes are the combo-giving hits.
      taiko_counts_from_accuracy(play->accuracy_percent,
                                 static_cast<uint16_t>(d.max_combo), in.nmiss,
                                 &in.n300, &in.n100);
    }
  }

  in.base_ar = m.ar;
  in.base_od = m.od;
  in.max_combo = d.max_combo;
  in.nsliders = m.nsliders;
  in.ncircles = m.ncircles;
  in.nhitobjects = static_cast<uint16_t>(m.nhitobjects);
  in.mode = m.mode;
  if (in.combo < 0) {
    in.combo =
        static_cast<int32_t>(static_cast<uint32_t>(in.max_combo) - in.nmiss);
  }
  if (in.n300 == 0xffff) {
    in.n300 =
        static_cast<uint16_t>(in.nhitobjects - in.n100 - in.n50 - in.nmiss);
  }
  if (full_combo) {
    in.n300 = static_cast<uint16_t>(in.n300 + in.nmiss);
    in.nmiss = 0;
    in.combo = in.max_combo;
  }

  pp_result res{};
  rc = ppv2p(&res, &in);
  if (rc < 0) return rc;
  quorl_performance r{};
  r.pp = res.pp;
  r.aim_pp = res.aim_pp;
  r.speed_pp = res.speed_pp;
  r.acc_pp = res.acc_pp;
  r.accuracy = res.accuracy;
  r.n300 = in.n300;
  r.n100 = in.n100;
  r.n50 = in.n50;
  r.nmiss = in.nmiss;
  r.combo = in.combo;
  r.max_combo = in.max_combo;
  r.score_version = static_cast<int32_t>(in.score_version);
  r.difficulty = d;
  *out = r;
  return 0;
}

int performance_call(quorl_map* h, const quorl_settings* s,
                     const quorl_play* play, bool full_combo,
                     quorl_performance* out) {
  if (!h || !s || !play || !out) return QUORL_E_NULL_ARGUMENT;
  int32_t passed;
  int rc = check_settings(h, s, &passed);
  if (rc < 0) return rc;
  rc = check_play(play);
  if (rc < 0) return rc;
  diagnostics_capture capture(&h->warnings);
  return rate_play(h, s, passed, play, full_combo, out);
}

// Collects the sections of each pass into its own list of points.
struct timeline_sink : strain_timeline {
  growbuf points[2] = {};
  int pass = 0;  // the pass now running
  bool failed = false;
};

void add_point(timeline_sink* sink, double start_ms, double peak) {
  if (sink->pass > 1) return;
  growbuf* points = &sink->points[sink->pass];
  quorl_strain_point p{start_ms, peak};
  if (!growbuf_reserve_first(points, 1024 * sizeof p) ||
      !growbuf_append(points, &p, sizeof p)) {
    sink->failed = true;
  }
}

void on_section(strain_timeline* t, double start_ms, double peak) {
  add_point(static_cast<timeline_sink*>(t), start_ms, peak);
}

void on_pass_end(strain_timeline* t, double start_ms, double peak) {
  auto* sink = static_cast<timeline_sink*>(t);
  add_point(sink, start_ms, peak);
  ++sink->pass;
}

// Rates the setting once with the timeline sink and keeps both passes'
// points on the handle.
int rate_timelines(quorl_map* h, const quorl_settings* s, int32_t passed) {
  const quorl_cached_difficulty key = cache_key(s, passed);
  if (h->strains_known && same_key(h->strains_key, key)) return 0;
  timeline_sink sink;
  sink.section = on_section;
  sink.pass_end = on_pass_end;
  quorl_difficulty d;
  int rc;
  {
    // The messages of the rating itself come with its difficulty call.
    growbuf ignored{};
    diagnostics_capture quiet(&ignored);
    rc = compute_difficulty(h, s, passed, &d, &sink);
    growbuf_free(&ignored);
  }
  if (rc >= 0 && sink.failed) rc = QUORL_E_OUT_OF_MEMORY;
  if (rc < 0) {
    growbuf_free(&sink.points[0]);
    growbuf_free(&sink.points[1]);
    return rc;
  }
  for (int k = 0; k < 2; ++k) {
    growbuf_free(&h->strains[k]);
    h->strains[k] = sink.points[k];
    if (passed == 0) h->strains[k].length = 0;  // no object, no section
  }
  h->strains_key = key;
  h->strains_known = true;
  return 0;
}

}  // namespace

namespace quorl {

beatmap map_for_setting(const quorl_map* handle, const quorl_settings* settings,
                        int32_t passed) {
  beatmap m = handle->map;
  if (settings->overrides & QUORL_OVERRIDE_AR) m.ar = settings->ar;
  if (settings->overrides & QUORL_OVERRIDE_OD) m.od = settings->od;
  if (settings->overrides & QUORL_OVERRIDE_CS) m.cs = settings->cs;
  // A map cut after object N counts what the whole map counts but for the
  // objects after N; the counters wrap as the reader's do.
  for (int32_t i = passed; i < m.nhitobjects; ++i) {
    uncount(&m, m.hitobjects[i]);
  }
  m.nhitobjects = passed;
  return m;
}

int check_settings(const quorl_map* handle, const quorl_settings* s,
                   int32_t* passed) {
  if (s->mods & ~QUORL_MOD_KNOWN) return QUORL_E_UNKNOWN_MODS;
  if (s->overrides & ~(QUORL_OVERRIDE_AR | QUORL_OVERRIDE_OD |
                       QUORL_OVERRIDE_CS | QUORL_OVERRIDE_SINGLETAP)) {
    return QUORL_E_INVALID_ARGUMENT;
  }
  if (((s->overrides & QUORL_OVERRIDE_AR) && !std::isfinite(s->ar)) ||
      ((s->overrides & QUORL_OVERRIDE_OD) && !std::isfinite(s->od)) ||
      ((s->overrides & QUORL_OVERRIDE_CS) && !std::isfinite(s->cs))) {
    return QUORL_E_INVALID_ARGUMENT;
  }
  if ((s->overrides & QUORL_OVERRIDE_SINGLETAP) &&
      !(s->singletap_bpm > 0.0 && std::isfinite(s->singletap_bpm))) {
    return QUORL_E_INVALID_ARGUMENT;
  }
  if (s->passed_objects < 0) return QUORL_E_INVALID_ARGUMENT;
  if (s->passed_objects > handle->map.nhitobjects) return QUORL_E_OUT_OF_RANGE;
  *passed =
      s->passed_objects == 0 ? handle->map.nhitobjects : s->passed_objects;
  return QUORL_OK;
}

}  // namespace quorl

extern "C" {

void quorl_settings_init(quorl_settings* settings) {
  if (!settings) return;
  *settings = quorl_settings{};
  settings->singletap_bpm = 240.0;
}

void quorl_play_init(quorl_play* play) {
  if (!play) return;
  *play = quorl_play{};
  play->accuracy_percent = 100.0;
  play->n300 = QUORL_COUNT_DERIVED;
  play->combo = QUORL_COMBO_FULL;
  play->score_version = 1;
}

int quorl_map_difficulty(quorl_map* map, const quorl_settings* settings,
                         quorl_difficulty* out) {
  if (!map || !settings || !out) return QUORL_E_NULL_ARGUMENT;
  int32_t passed;
  int rc = check_settings(map, settings, &passed);
  if (rc < 0) return rc;
  diagnostics_capture capture(&map->warnings);
  return cached_difficulty(map, settings, passed, out);
}

int quorl_map_performance(quorl_map* map, const quorl_settings* settings,
                          const quorl_play* play, quorl_performance* out) {
  return performance_call(map, settings, play, false, out);
}

int quorl_map_performance_if_fc(quorl_map* map, const quorl_settings* settings,
                                const quorl_play* play,
                                quorl_performance* out) {
  return performance_call(map, settings, play, true, out);
}

int quorl_map_pp_table(quorl_map* map, const quorl_settings* settings,
                       const quorl_play* play, const uint32_t* mods,
                       size_t nmods, const double* acc, size_t nacc,
                       double* pp) {
  if (!map || !settings || !play) return QUORL_E_NULL_ARGUMENT;
  if (!pp && nmods && nacc) return QUORL_E_NULL_ARGUMENT;
  if ((nmods && !mods) || (nacc && !acc)) return QUORL_E_NULL_ARGUMENT;
  if (nmods > QUORL_PP_TABLE_MAX || nacc > QUORL_PP_TABLE_MAX) {
    return QUORL_E_INVALID_ARGUMENT;
  }
  int32_t passed;
  int rc = check_settings(map, settings, &passed);
  if (rc < 0) return rc;
  rc = check_play(play);
  if (rc < 0) return rc;
  for (size_t i = 0; i < nmods; ++i) {
    if (mods[i] & ~QUORL_MOD_KNOWN) return QUORL_E_UNKNOWN_MODS;
  }
  for (size_t j = 0; j < nacc; ++j) {
    if (!(acc[j] >= 0.0 && acc[j] <= 100.0)) return QUORL_E_INVALID_ARGUMENT;
  }
  if (nmods == 0 || nacc == 0) return QUORL_OK;

  auto* cells =
      static_cast<double*>(std::malloc(sizeof(double) * nmods * nacc));
  if (!cells) return QUORL_E_OUT_OF_MEMORY;
  diagnostics_capture capture(&map->warnings);
  quorl_settings row = *settings;
  quorl_play cell = *play;
  cell.use_accuracy = 1;
  for (size_t i = 0; i < nmods && rc >= 0; ++i) {
    row.mods = mods[i];
    for (size_t j = 0; j < nacc && rc >= 0; ++j) {
      cell.accuracy_percent = acc[j];
      quorl_performance r{};
      rc = rate_play(map, &row, passed, &cell, false, &r);
      cells[i * nacc + j] = r.pp;
    }
  }
  if (rc >= 0) std::memcpy(pp, cells, sizeof(double) * nmods * nacc);
  std::free(cells);
  return rc < 0 ? rc : QUORL_OK;
}

int quorl_map_strains(quorl_map* map, const quorl_settings* settings,
                      quorl_strain_kind kind, const quorl_strain_point** points,
                      size_t* count) {
  if (points) *points = nullptr;
  if (count) *count = 0;
  if (!map || !settings || !points || !count) return QUORL_E_NULL_ARGUMENT;
  int32_t passed;
  int rc = check_settings(map, settings, &passed);
  if (rc < 0) return rc;
  const int32_t which = enum_argument(kind);
  if (which != QUORL_STRAIN_SPEED && which != QUORL_STRAIN_AIM) {
    return QUORL_E_INVALID_ARGUMENT;
  }
  if (which == QUORL_STRAIN_AIM && map->map.mode == GAMEMODE_TAIKO) {
    return QUORL_E_INVALID_ARGUMENT;
  }

  rc = rate_timelines(map, settings, passed);
  if (rc < 0) return rc;
  const growbuf& kept = map->strains[which == QUORL_STRAIN_AIM ? 1 : 0];
  *count = static_cast<size_t>(kept.length) / sizeof(quorl_strain_point);
  *points =
      *count ? reinterpret_cast<const quorl_strain_point*>(kept.data) : nullptr;
  return QUORL_OK;
}

}  // extern "C"
