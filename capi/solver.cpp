// What-if questions over the C interface's own rating: the accuracy or the
// misses that a target pp allows, and pp by accuracy. Every answer is found
// by rating candidate plays with quorl_map_performance, so it is rated
// exactly as a caller would rate it.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "quorl_c.h"

namespace {

// The plays of one question, in the order in which their pp falls: `at(i)`
// rates play i into `out`. `last` is the index of the final play.
struct play_order {
  quorl_map* map;
  const quorl_settings* settings;
  quorl_play base;
  int32_t mode;
  int32_t hittable;  // 300s of the best play
  int32_t last;

  // The i-th play of the accuracy order: i 100s (goods in taiko), then in
  // standard 50s in place of the 100s, from the first count of 50s whose
  // accuracy lies below all 100s (5 * n50 > 4 * hittable) up to all 50s.
  void accuracy_counts(int32_t i, quorl_play* p) const {
    *p = base;
    p->use_accuracy = 0;
    if (mode == QUORL_MODE_TAIKO || i <= hittable) {
      p->n300 = hittable - i;
      p->n100 = i;
      p->n50 = 0;
      return;
    }
    const int32_t first_fifties = hittable * 4 / 5 + 1;
    const int32_t fifties = first_fifties + (i - hittable - 1);
    p->n300 = hittable - fifties;
    p->n100 = 0;
    p->n50 = fifties;
  }
};

int rate_accuracy_play(const play_order& o, int32_t i, quorl_performance* out) {
  quorl_play p;
  o.accuracy_counts(i, &p);
  return quorl_map_performance(o.map, o.settings, &p, out);
}

int rate_miss_play(const play_order& o, int32_t misses,
                   quorl_performance* out) {
  quorl_play p = o.base;
  p.nmiss = misses;
  if (!p.use_accuracy) p.n300 = QUORL_COUNT_DERIVED;
  return quorl_map_performance(o.map, o.settings, &p, out);
}

// The last play in [0, o.last] whose pp reaches the target, for plays whose
// pp falls along the order, by binary search; QUORL_E_UNREACHABLE, with
// play 0 in `out`, when play 0 falls short already. Whatever the curve does
// between, the answer is a boundary: it reaches the target and the play
// after it (if any) does not.
template <typename Rate>
int search(const play_order& o, double target, Rate rate,
           quorl_performance* out) {
  int rc = rate(o, 0, out);
  if (rc < 0) return rc;
  if (!(out->pp >= target)) return QUORL_E_UNREACHABLE;
  quorl_performance r;
  rc = rate(o, o.last, &r);
  if (rc < 0) return rc;
  if (r.pp >= target) {
    *out = r;
    return QUORL_OK;
  }
  int32_t lo = 0, hi = o.last;  // lo reaches the target, hi does not
  while (hi - lo > 1) {
    const int32_t mid = lo + (hi - lo) / 2;
    rc = rate(o, mid, &r);
    if (rc < 0) return rc;
    if (r.pp >= target) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return rate(o, lo, out);
}

// The best play of `play` (all 300s but its misses) and the order around it.
int start_order(quorl_map* map, const quorl_settings* settings,
                const quorl_play* play, play_order* o,
                quorl_performance* best) {
  if (!map || !settings || !play) return QUORL_E_NULL_ARGUMENT;
  quorl_play perfect = *play;
  perfect.use_accuracy = 1;
  perfect.accuracy_percent = 100.0;
  int rc = quorl_map_performance(map, settings, &perfect, best);
  if (rc < 0) return rc;
  o->map = map;
  o->settings = settings;
  o->base = *play;
  quorl_map_info info;
  rc = quorl_map_get_info(map, 0, &info);
  if (rc < 0) return rc;
  o->mode = info.mode;
  o->hittable = best->n300;
  return QUORL_OK;
}

}  // namespace

extern "C" {

int quorl_map_accuracy_for_pp(quorl_map* map, const quorl_settings* settings,
                              const quorl_play* play, double target_pp,
                              quorl_performance* out) {
  if (!out) return QUORL_E_NULL_ARGUMENT;
  play_order o;
  quorl_performance best;
  int rc = start_order(map, settings, play, &o, &best);
  if (rc < 0) return rc;
  if (std::isnan(target_pp)) return QUORL_E_INVALID_ARGUMENT;
  if (o.mode == QUORL_MODE_TAIKO) {
    o.last = o.hittable;
  } else {
    // 100s up to all of them, then the 50s from hittable * 4 / 5 + 1 on.
    o.last = o.hittable + (o.hittable - (o.hittable * 4 / 5 + 1) + 1);
  }
  return search(o, target_pp, rate_accuracy_play, out);
}

int quorl_map_misses_for_pp(quorl_map* map, const quorl_settings* settings,
                            const quorl_play* play, double target_pp,
                            quorl_performance* out) {
  if (!out) return QUORL_E_NULL_ARGUMENT;
  play_order o;
  quorl_performance best;
  quorl_play clean{};
  if (play) {
    clean = *play;
    clean.nmiss = 0;
  }
  int rc = start_order(map, settings, play ? &clean : nullptr, &o, &best);
  if (rc < 0) return rc;
  if (std::isnan(target_pp)) return QUORL_E_INVALID_ARGUMENT;
  // Every object (note) a miss at most: the best play's 300s, none missed,
  // less the 100s and 50s that a play of counts keeps.
  o.last = best.n300;
  if (!clean.use_accuracy) o.last -= clean.n100 + clean.n50;
  if (o.last < 0) o.last = 0;
  return search(o, target_pp, rate_miss_play, out);
}

int quorl_map_pp_curve(quorl_map* map, const quorl_settings* settings,
                       const quorl_play* play, double acc_from, double acc_to,
                       size_t npoints, double* accuracy, double* pp) {
  if (!map || !settings || !play) return QUORL_E_NULL_ARGUMENT;
  if (npoints && !pp) return QUORL_E_NULL_ARGUMENT;
  if (!(acc_from >= 0.0 && acc_from <= 100.0) ||
      !(acc_to >= 0.0 && acc_to <= 100.0) || npoints > QUORL_PP_TABLE_MAX) {
    return QUORL_E_INVALID_ARGUMENT;
  }
  auto* acc = static_cast<double*>(std::calloc(npoints + 1, sizeof(double)));
  if (!acc) return QUORL_E_OUT_OF_MEMORY;
  for (size_t i = 0; i < npoints; ++i) {
    acc[i] = npoints == 1
                 ? acc_from
                 : acc_from + (acc_to - acc_from) * static_cast<double>(i) /
                                  static_cast<double>(npoints - 1);
    // Rounding may step just past an end: the ends themselves bound it.
    if (i + 1 == npoints) acc[i] = npoints == 1 ? acc_from : acc_to;
  }
  const uint32_t mods = settings->mods;
  const int rc =
      quorl_map_pp_table(map, settings, play, &mods, 1, acc, npoints, pp);
  if (rc >= 0 && accuracy) {
    for (size_t i = 0; i < npoints; ++i) accuracy[i] = acc[i];
  }
  std::free(acc);
  return rc;
}

}  // extern "C"
