/* The calls that JavaScript makes into the WebAssembly build: the C
 * interface's rating functions with their records spread into plain
 * arguments, and their results written as a row of doubles. JavaScript then
 * needs no knowledge of the C records' layout, and every value (floats and
 * 32-bit integers included) crosses the boundary exactly, as a double.
 *
 * The order of each row is part of the contract with js/src/api.js. */
#include <stddef.h>
#include <stdint.h>

#include "quorl_c.h"

/* A row of quorl_js_difficulty; quorl_js_performance appends one after its
 * own values. */
enum {
  /* The entries number themselves from 0, so their order here is the layout of the row. Moving or
     inserting one shifts those after it, and the JavaScript reader must change in step. */
  DIFF_STARS,
  DIFF_AIM_STARS,
  DIFF_SPEED_STARS,
  DIFF_NSINGLES,
  DIFF_NSINGLES_THRESHOLD,
  DIFF_MAX_COMBO,
  DIFF_NOBJECTS,
  DIFF_AR,
  DIFF_OD,
  DIFF_CS,
  DIFF_HP,
  DIFF_SPEED_MULTIPLIER,
  DIFF_HITWINDOW_300_MS,
  DIFF_NCIRCLES,
  DIFF_NSLIDERS,
  DIFF_NSPINNERS,
  /* Not a value but the row's length, 16, so it has to stay last. */
  DIFF_COUNT
};

enum {
  PERF_PP,
  PERF_AIM_PP,
  PERF_SPEED_PP,
  PERF_ACC_PP,
  PERF_ACCURACY,
  PERF_N300,
  PERF_N100,
  PERF_N50,
  PERF_NMISS,
  PERF_COMBO,
  PERF_MAX_COMBO,
  PERF_SCORE_VERSION,
  /* This is slot 12, so the embedded row fills slots 12 to 27 and PERF_COUNT is 12 + 16 = 28. A
     new performance value belongs before this entry, or it would overlap the difficulty row. */
  PERF_DIFFICULTY, /* the difficulty row starts here */
  PERF_COUNT = PERF_DIFFICULTY + DIFF_COUNT
};

/* Builds the settings record shared by the calls below that rate a map. The init call has to come
   first, since it would otherwise overwrite the arguments stored after it. */
static void make_settings(quorl_settings* s, uint32_t mods, uint32_t overrides,
                          float ar, float od, float cs, double singletap_bpm,
                          int32_t passed_objects) {
  quorl_settings_init(s);
  s->mods = mods;
  s->overrides = overrides;
  s->ar = ar;
  s->od = od;
  s->cs = cs;
  /* Without its override bit the argument is dropped and the value from quorl_settings_init stays.
     The other values are copied whatever the bits say, with the bits passed along in s->overrides. */
  if (overrides & QUORL_OVERRIDE_SINGLETAP) s->singletap_bpm = singletap_bpm;
  s->passed_objects = passed_objects;
}

/* As with the settings, init runs before the arguments are stored. Counts and accuracy are both
   copied unchecked, and use_accuracy travels with them. */
static void make_play(quorl_play* p, int32_t use_accuracy, double accuracy,
                      int32_t n300, int32_t n100, int32_t n50, int32_t nmiss,
                      int32_t combo, int32_t score_version) {
  quorl_play_init(p);
  p->use_accuracy = use_accuracy;
  p->accuracy_percent = accuracy;
  p->n300 = n300;
  p->n100 = n100;
  p->n50 = n50;
  p->nmiss = nmiss;
  p->combo = combo;
  p->score_version = score_version;
}

/* Fills DIFF_COUNT slots from `out` on. Being relative to `out`, it serves both the standalone row
   and the tail of a performance row. */
static void write_difficulty(const quorl_difficulty* d, double* out) {
  out[DIFF_STARS] = d->stars;
  out[DIFF_AIM_STARS] = d->aim_stars;
  out[DIFF_SPEED_STARS] = d->speed_stars;
  out[DIFF_NSINGLES] = d->nsingles;
  out[DIFF_NSINGLES_THRESHOLD] = d->nsingles_threshold;
  out[DIFF_MAX_COMBO] = d->max_combo;
  out[DIFF_NOBJECTS] = d->nobjects;
  out[DIFF_AR] = d->ar;
  out[DIFF_OD] = d->od;
  out[DIFF_CS] = d->cs;
  out[DIFF_HP] = d->hp;
  out[DIFF_SPEED_MULTIPLIER] = d->speed_multiplier;
  out[DIFF_HITWINDOW_300_MS] = d->hitwindow_300_ms;
  out[DIFF_NCIRCLES] = d->ncircles;
  out[DIFF_NSLIDERS] = d->nsliders;
  out[DIFF_NSPINNERS] = d->nspinners;
}

/* The row sizes, so that the JavaScript side can check it was built with
 * this file. */
int quorl_js_row_sizes(void) {
  /* Packs both lengths into one integer: 16 * 256 + 28 = 4124. Dividing by 256 gives back 16, with
     remainder 28; this holds while PERF_COUNT is below 256. Swapping two entries leaves the number
     unchanged, so it checks lengths, not order. */
  return DIFF_COUNT * 256 + PERF_COUNT;
}

int quorl_js_difficulty(quorl_map* map, uint32_t mods, uint32_t overrides,
                        float ar, float od, float cs, double singletap_bpm,
                        int32_t passed_objects, double* out) {
  quorl_settings s;
  quorl_difficulty d;
  make_settings(&s, mods, overrides, ar, od, cs, singletap_bpm, passed_objects);
  int rc = quorl_map_difficulty(map, &s, &d);
  /* A negative code goes back to the caller with `out` untouched, so the row may be read only
     after QUORL_OK. The other functions that fill `out` follow the same rule. */
  if (rc < 0) return rc;
  write_difficulty(&d, out);
  return QUORL_OK;
}

/* Needs room for PERF_COUNT doubles at `out`. Any nonzero if_fc selects the full-combo variant;
   both variants take the same records and fill the same row. */
int quorl_js_performance(quorl_map* map, uint32_t mods, uint32_t overrides,
                         float ar, float od, float cs, double singletap_bpm,
                         int32_t passed_objects, int32_t use_accuracy,
                         double accuracy, int32_t n300, int32_t n100,
                         int32_t n50, int32_t nmiss, int32_t combo,
                         int32_t score_version, int32_t if_fc, double* out) {
  quorl_settings s;
  quorl_play p;
  quorl_performance r;
  make_settings(&s, mods, overrides, ar, od, cs, singletap_bpm, passed_objects);
  make_play(&p, use_accuracy, accuracy, n300, n100, n50, nmiss, combo,
            score_version);
  int rc = if_fc ? quorl_map_performance_if_fc(map, &s, &p, &r)
                 : quorl_map_performance(map, &s, &p, &r);
  if (rc < 0) return rc;
  out[PERF_PP] = r.pp;
  out[PERF_AIM_PP] = r.aim_pp;
  out[PERF_SPEED_PP] = r.speed_pp;
  out[PERF_ACC_PP] = r.acc_pp;
  out[PERF_ACCURACY] = r.accuracy;
  out[PERF_N300] = r.n300;
  out[PERF_N100] = r.n100;
  out[PERF_N50] = r.n50;
  out[PERF_NMISS] = r.nmiss;
  out[PERF_COMBO] = r.combo;
  out[PERF_MAX_COMBO] = r.max_combo;
  out[PERF_SCORE_VERSION] = r.score_version;
  /* The offset puts the stars at out[12] and the spinner count at out[27]. */
  write_difficulty(&r.difficulty, out + PERF_DIFFICULTY);
  return QUORL_OK;
}

int quorl_js_pp_table(quorl_map* map, uint32_t mods, uint32_t overrides,
                      float ar, float od, float cs, double singletap_bpm,
                      int32_t passed_objects, int32_t nmiss, int32_t combo,
                      int32_t score_version, const uint32_t* mods_list,
                      size_t nmods, const double* acc, size_t nacc,
                      double* pp) {
  quorl_settings s;
  quorl_play p;
  make_settings(&s, mods, overrides, ar, od, cs, singletap_bpm, passed_objects);
  /* Only the misses, combo and score version come from the caller. The play is set to accuracy
     mode with a starting 100.0 and a derived n300, while the accuracies to rate go separately in
     `acc`. */
  make_play(&p, 1, 100.0, QUORL_COUNT_DERIVED, 0, 0, nmiss, combo,
            score_version);
  /* The library writes `pp` directly and its return code is passed on as it is, not reduced to
     QUORL_OK. */
  return quorl_map_pp_table(map, &s, &p, mods_list, nmods, acc, nacc, pp);
}

/* The timeline's points stay owned by the handle: `out` receives their
 * address and their count. */
int quorl_js_strains(quorl_map* map, uint32_t mods, uint32_t overrides,
                     float ar, float od, float cs, double singletap_bpm,
                     int32_t passed_objects, int32_t kind, double* out) {
  quorl_settings s;
  const quorl_strain_point* points;
  size_t count;
  make_settings(&s, mods, overrides, ar, od, cs, singletap_bpm, passed_objects);
  int rc = quorl_map_strains(map, &s, (quorl_strain_kind)kind, &points, &count);
  if (rc < 0) return rc;
  /* A double holds integers exactly up to 2^53, so a 32-bit WebAssembly address survives the
     conversion. JavaScript reads the points from linear memory at that address and must not free
     them. */
  out[0] = (double)(uintptr_t)points;
  out[1] = (double)count;
  return QUORL_OK;
}

/* The map's facts under the clock rate of `mods`, in the order of
 * quorl_map_info. */
int quorl_js_info(const quorl_map* map, uint32_t mods, double* out) {
  quorl_map_info i;
  int rc = quorl_map_get_info(map, mods, &i);
  if (rc < 0) return rc;
  /* The position in this list is the slot in `out`: mode is slot 0, rate is slot 21 and
     rate_bpm_main is slot 25. The caller must therefore provide 26 doubles. The initializer turns
     the integer fields into doubles. */
  const double row[] = {i.mode,
                        i.file_mode,
                        i.format_version,
                        i.nobjects,
                        i.ncircles,
                        i.nsliders,
                        i.nspinners,
                        i.max_combo,
                        i.ntiming_points,
                        i.ar,
                        i.od,
                        i.cs,
                        i.hp,
                        i.slider_multiplier,
                        i.slider_tick_rate,
                        i.first_object_ms,
                        i.last_object_ms,
                        i.length_ms,
                        i.bpm_min,
                        i.bpm_max,
                        i.bpm_main,
                        i.rate,
                        i.rate_length_ms,
                        i.rate_bpm_min,
                        i.rate_bpm_max,
                        i.rate_bpm_main};
  /* The bound follows the list's length, so a value added above is copied too, and the caller's
     buffer has to grow with it. */
  for (size_t k = 0; k < sizeof row / sizeof row[0]; ++k) out[k] = row[k];
  return QUORL_OK;
}
