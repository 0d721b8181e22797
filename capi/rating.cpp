// Rating through a handle: the difficulty of a setting (computed once and
// remembered), the performance of a play, "pp if FC", pp tables and strain
// timelines. An adapter: it checks the arguments, turns them into one
// rating request and runs the rating layer's stages, so that every number
// is the one the quorl program prints.
//
// Concurrent calls on one handle: the map is only read; the records of
// computed settings and the collected messages are guarded by the handle's
// mutex, which is held only to look up or add a record, never while a
// rating runs.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "capi/capi_internal.h"
#include "capi/reasons.h"
#include "difficulty/difficulty_internal.h"

using namespace quorl;

// The mirrored constant sets must stay equal.
static_assert(QUORL_OVERRIDE_AR == OVERRIDE_AR);
static_assert(QUORL_OVERRIDE_OD == OVERRIDE_OD);
static_assert(QUORL_OVERRIDE_CS == OVERRIDE_CS);
static_assert(QUORL_OVERRIDE_SINGLETAP == OVERRIDE_SINGLETAP);
static_assert(QUORL_MOD_NF == MOD_NOFAIL && QUORL_MOD_EZ == MOD_EASY &&
              QUORL_MOD_TD == MOD_TOUCH_DEVICE && QUORL_MOD_HD == MOD_HIDDEN &&
              QUORL_MOD_HR == MOD_HARDROCK && QUORL_MOD_DT == MOD_DOUBLETIME &&
              QUORL_MOD_HT == MOD_HALFTIME && QUORL_MOD_NC == MOD_NIGHTCORE &&
              QUORL_MOD_FL == MOD_FLASHLIGHT && QUORL_MOD_SO == MOD_SPUNOUT);
static_assert(QUORL_MOD_KNOWN ==
              (MOD_NOFAIL | MOD_EASY | MOD_TOUCH_DEVICE | MOD_HIDDEN |
               MOD_HARDROCK | MOD_DOUBLETIME | MOD_HALFTIME | MOD_NIGHTCORE |
               MOD_FLASHLIGHT | MOD_SPUNOUT));
static_assert(QUORL_E_MORE_DATA == RC_MORE_DATA &&
              QUORL_E_SYNTAX == RC_SYNTAX &&
              QUORL_E_TRUNCATED == RC_TRUNCATED &&
              QUORL_E_NOT_IMPLEMENTED == RC_NOT_IMPLEMENTED &&
              QUORL_E_IO == RC_IO && QUORL_E_FORMAT == RC_FORMAT &&
              QUORL_E_OUT_OF_MEMORY == RC_OUT_OF_MEMORY);
static_assert(QUORL_MODE_STANDARD == GAMEMODE_STANDARD &&
              QUORL_MODE_TAIKO == GAMEMODE_TAIKO);
static_assert(QUORL_COUNT_DERIVED == -1 && QUORL_COMBO_FULL == -1);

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
quorl_cached_difficulty cache_key(const rating_request& r) {
  quorl_cached_difficulty k{};
  // The difficulty sees only the mods that change the map, and TD (its aim
  // rating): NM and HD, or DT and HDDT, share one run.
  k.mods = r.mods & (MOD_MASK_MAP_CHANGING | MOD_TOUCH_DEVICE);
  k.overrides = r.overrides & OVERRIDE_MASK_DIFFICULTY;
  if (r.overrides & OVERRIDE_AR) k.ar_bits = float_bits(r.ar);
  if (r.overrides & OVERRIDE_OD) k.od_bits = float_bits(r.od);
  if (r.overrides & OVERRIDE_CS) k.cs_bits = float_bits(r.cs);
  if (r.overrides & OVERRIDE_SINGLETAP) {
    k.singletap_bits = double_bits(r.singletap_threshold);
  }
  k.passed_objects = r.passed_objects;
  return k;
}

bool same_key(const quorl_cached_difficulty& a,
              const quorl_cached_difficulty& b) {
  return a.mods == b.mods && a.overrides == b.overrides &&
         a.ar_bits == b.ar_bits && a.od_bits == b.od_bits &&
         a.cs_bits == b.cs_bits && a.singletap_bits == b.singletap_bits &&
         a.passed_objects == b.passed_objects;
}

quorl_difficulty difficulty_record(const rating_difficulty& d) {
  quorl_difficulty r{};
  r.stars = d.stars;
  r.aim_stars = d.aim_stars;
  r.speed_stars = d.speed_stars;
  r.nsingles = d.nsingles;
  r.nsingles_threshold = d.nsingles_threshold;
  r.max_combo = d.max_combo;
  r.nobjects = d.nobjects;
  r.ncircles = d.ncircles;
  r.nsliders = d.nsliders;
  r.nspinners = d.nspinners;
  r.ar = d.stats.ar;
  r.od = d.stats.od;
  r.cs = d.stats.cs;
  r.hp = d.stats.hp;
  r.speed_multiplier = d.stats.speed_multiplier;
  r.hitwindow_300_ms = d.stats.hitwindow_300;
  return r;
}

// The handle's difficulty records and their number (under its mutex).
quorl_cached_difficulty* cached_records(quorl_map* h, int32_t* n) {
  *n = h->difficulties.length /
       static_cast<int32_t>(sizeof(quorl_cached_difficulty));
  return reinterpret_cast<quorl_cached_difficulty*>(h->difficulties.data);
}

// Looks a setting up among the handle's records: true when found, with
// its result in *rc and *out. Otherwise *known_max_combo gets the maximum
// combo already found for the same objects, or -1.
bool find_difficulty(quorl_map* h, const quorl_cached_difficulty& key, int* rc,
                     rating_difficulty* out, int32_t* known_max_combo) {
  std::lock_guard<std::mutex> lock(h->mutex);
  int32_t n;
  quorl_cached_difficulty* records = cached_records(h, &n);
  for (int32_t i = 0; i < n; ++i) {
    if (!same_key(records[i], key)) continue;
    *rc = records[i].rc;
    if (*rc >= 0) *out = records[i].difficulty;
    return true;
  }
  // A failed maximum combo is found again, so that its message comes with
  // every setting. The whole map's was found when it was opened.
  *known_max_combo =
      key.passed_objects == h->map.nhitobject_lines ? h->max_combo : -1;
  for (int32_t i = 0; i < n && *known_max_combo < 0; ++i) {
    if (records[i].passed_objects == key.passed_objects && records[i].rc >= 0) {
      *known_max_combo = records[i].difficulty.max_combo;
    }
  }
  return false;
}

void remember_difficulty(quorl_map* h, const quorl_cached_difficulty& record) {
  std::lock_guard<std::mutex> lock(h->mutex);
  int32_t n;
  quorl_cached_difficulty* records = cached_records(h, &n);
  // Another thread may have rated the same setting meanwhile.
  for (int32_t i = 0; i < n; ++i) {
    if (same_key(records[i], record)) return;
  }
  if (n >= max_cached_settings) h->difficulties.length = 0;
  if (growbuf_reserve_first(&h->difficulties, 16 * sizeof record)) {
    growbuf_append(&h->difficulties, &record, sizeof record);
  }
}

// The handle's kept aim terms, for one rating: what it finds is copied out
// under the handle's mutex, and what it writes goes to the handle once the
// rating has written it.
class handle_aim_terms final : public aim_term_store {
 public:
  explicit handle_aim_terms(quorl_map* h) : h_(h) {}
  ~handle_aim_terms() { std::free(terms_); }
  handle_aim_terms(const handle_aim_terms&) = delete;
  handle_aim_terms& operator=(const handle_aim_terms&) = delete;

  const double* find(uint64_t scale_bits, int32_t n) override {
    std::lock_guard<std::mutex> lock(h_->mutex);
    for (const quorl_map::kept_aim_terms& k : h_->aim_terms) {
      if (k.terms && k.scale_bits == scale_bits && k.nobjects >= n) {
        if (!room(n)) return nullptr;
        std::memcpy(terms_, k.terms, sizeof(double) * static_cast<size_t>(n));
        return terms_;
      }
    }
    return nullptr;
  }
  double* room(int32_t n) override {
    std::free(terms_);
    terms_ = static_cast<double*>(
        std::malloc(sizeof(double) * static_cast<size_t>(n)));
    return terms_;
  }
  void keep(uint64_t scale_bits, int32_t n) override {
    if (!terms_) return;
    std::lock_guard<std::mutex> lock(h_->mutex);
    quorl_map::kept_aim_terms& k = h_->aim_terms[h_->next_aim_terms];
    h_->next_aim_terms = (h_->next_aim_terms + 1) % 2;
    std::free(k.terms);
    k.scale_bits = scale_bits;
    k.nobjects = n;
    k.terms = terms_;
    terms_ = nullptr;
  }

 private:
  quorl_map* h_;
  double* terms_ = nullptr;
};

// The difficulty of a checked request, from the handle's records or
// computed and recorded.
int cached_difficulty(quorl_map* h, const rating_request& request,
                      rating_difficulty* out) {
  const quorl_cached_difficulty key = cache_key(request);
  int rc = 0;
  int32_t known_max_combo = -1;
  if (find_difficulty(h, key, &rc, out, &known_max_combo)) return rc;
  quorl_cached_difficulty record = key;
  handle_aim_terms aim_terms(h);
  record.rc =
      rate_difficulty(&h->map, &request, &h->messages, &record.difficulty,
                      nullptr, nullptr, known_max_combo, &aim_terms);
  // Out of memory may pass; anything else is the map's answer for good.
  if (record.rc != RC_OUT_OF_MEMORY) remember_difficulty(h, record);
  if (record.rc < 0) return record.rc;
  *out = record.difficulty;
  return 0;
}

bool is_count(int32_t v) {
  return v >= 0 && v <= 65535;
}

// Checks a play and adds it to the request.
int add_play(const quorl_play* p, rating_request* r) {
  // Outside 0 to 100 the accuracy is rated as quorl rates it (the
  // conversion bounds it) with a warning; a NaN is refused.
  if (p->use_accuracy && std::isnan(p->accuracy_percent)) {
    return QUORL_E_INVALID_ARGUMENT;
  }
  if (!(is_count(p->n300) || p->n300 == QUORL_COUNT_DERIVED) ||
      !is_count(p->n100) || !is_count(p->n50) || !is_count(p->nmiss)) {
    return QUORL_E_INVALID_ARGUMENT;
  }
  if (p->combo < QUORL_COMBO_FULL) return QUORL_E_INVALID_ARGUMENT;
  r->use_accuracy = p->use_accuracy ? 1 : 0;
  r->accuracy_percent = p->accuracy_percent;
  r->n300 = p->n300 == QUORL_COUNT_DERIVED ? COUNT_DERIVED
                                           : static_cast<uint16_t>(p->n300);
  r->n100 = static_cast<uint16_t>(p->n100);
  r->n50 = static_cast<uint16_t>(p->n50);
  r->nmiss = static_cast<uint16_t>(p->nmiss);
  r->combo = p->combo;
  // Any score version is the calculation's to judge: taiko has one
  // formula for every version, standard refuses all but 1 and 2.
  r->score_version = static_cast<uint32_t>(p->score_version);
  return QUORL_OK;
}

void performance_record(const rating_result& res, quorl_performance* out) {
  quorl_performance r{};
  r.pp = res.pp.pp;
  r.aim_pp = res.pp.aim_pp;
  r.speed_pp = res.pp.speed_pp;
  r.acc_pp = res.pp.acc_pp;
  r.accuracy = res.pp.accuracy;
  r.n300 = res.play.n300;
  r.n100 = res.play.n100;
  r.n50 = res.play.n50;
  r.nmiss = res.play.nmiss;
  r.combo = res.play.combo;
  r.max_combo = res.play.max_combo;
  r.score_version = static_cast<int32_t>(res.play.score_version);
  r.difficulty = difficulty_record(res.difficulty);
  *out = r;
}

// Warns on the handle of what the map cannot give: an accuracy outside 0 to
// 100, more judgements than objects (notes in taiko), a combo above the
// maximum. The play is rated as it was given all the same, as quorl rates
// it.
void warn_impossible(quorl_map* h, const rating_request& request,
                     const rating_result& res) {
  std::string text;
  if (request.use_accuracy) text = accuracy_warning(request.accuracy_percent);
  play_limits limits;
  // 300s left to derive are what remains, and wrap when nothing does: the
  // judgements given are then the others.
  const bool derived = !request.use_accuracy && request.n300 == COUNT_DERIVED;
  limits.judgements = static_cast<int64_t>(derived ? 0 : res.play.n300) +
                      res.play.n100 + res.play.n50 + res.play.nmiss;
  limits.combo = res.play.combo;
  limits.max_combo = res.play.max_combo;
  limits.objects = res.play.mode == GAMEMODE_TAIKO ? res.play.max_combo
                                                   : res.play.nhitobjects;
  text += impossible_play_warnings(limits);
  if (!text.empty()) h->messages.message(text.data(), text.size());
}

// The performance of a checked request on the handle.
int rate_request(quorl_map* h, const rating_request& request, bool full_combo,
                 rating_result* out) {
  rating_difficulty d;
  int rc = cached_difficulty(h, request, &d);
  if (rc < 0) return rc;
  return rate_performance(&request, &d, full_combo, &h->messages, out, nullptr);
}

int performance_call(quorl_map* h, const quorl_settings* s,
                     const quorl_play* play, bool full_combo,
                     quorl_performance* out) {
  if (!h || !s || !play || !out) return QUORL_E_NULL_ARGUMENT;
  rating_request request;
  int rc = request_for_settings(h, s, &request);
  if (rc < 0) return rc;
  rc = add_play(play, &request);
  if (rc < 0) return rc;
  rating_result res;
  rc = rate_request(h, request, full_combo, &res);
  if (rc < 0) return rc;
  warn_impossible(h, request, res);
  performance_record(res, out);
  return QUORL_OK;
}

// Collects the sections of each pass into its own list of points.
struct timeline_sink : strain_timeline {
  growbuf points[2] = {};
  int pass = 0;  // the pass now running
  bool failed = false;
  // Points a pass may hold: real maps close a section per 400 ms of map,
  // far below this, but the drum-roll ticks of a few hundred bytes of map
  // can close millions.
  int64_t max_points = 0;
};

void add_point(timeline_sink* sink, double start_ms, double peak) {
  if (sink->pass > 1) return;
  growbuf* points = &sink->points[sink->pass];
  quorl_strain_point p{start_ms, peak};
  if (points->length / static_cast<int64_t>(sizeof p) >= sink->max_points ||
      !growbuf_reserve_first(points, 1024 * sizeof p) ||
      !growbuf_append(points, &p, sizeof p)) {
    sink->failed = true;
    sink->full = true;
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

// Drops every message: the messages of a rating come with its difficulty
// call, not with its timeline.
class quiet_sink final : public message_sink {
 public:
  void message(const char*, size_t) override {}
};

// Rates the setting once with the timeline sink and keeps both passes'
// points on the handle.
int rate_timelines(quorl_map* h, const rating_request& request) {
  const quorl_cached_difficulty key = cache_key(request);
  {
    std::lock_guard<std::mutex> lock(h->mutex);
    if (h->strains_known && same_key(h->strains_key, key)) return 0;
  }
  timeline_sink sink;
  sink.section = on_section;
  sink.pass_end = on_pass_end;
  sink.max_points = 65536 + 128 * static_cast<int64_t>(h->map.nhitobjects);
  rating_difficulty d;
  quiet_sink quiet;
  int rc = rate_difficulty(&h->map, &request, &quiet, &d, nullptr, &sink);
  if (rc >= 0 && sink.failed) rc = QUORL_E_OUT_OF_MEMORY;
  if (rc < 0) {
    growbuf_free(&sink.points[0]);
    growbuf_free(&sink.points[1]);
    return rc;
  }
  std::lock_guard<std::mutex> lock(h->mutex);
  for (int k = 0; k < 2; ++k) {
    growbuf_free(&h->strains[k]);
    h->strains[k] = sink.points[k];
    // No object, no section.
    if (d.nobjects == 0) h->strains[k].length = 0;
  }
  h->strains_key = key;
  h->strains_known = true;
  return 0;
}

}  // namespace

namespace quorl {

int request_for_settings(const quorl_map* handle, const quorl_settings* s,
                         rating_request* r) {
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
  if (s->passed_objects > handle->map.nhitobject_lines) {
    return QUORL_E_OUT_OF_RANGE;
  }
  rating_request_init(r);
  r->mods = s->mods;
  r->overrides = s->overrides;
  r->ar = s->ar;
  r->od = s->od;
  r->cs = s->cs;
  if (s->overrides & QUORL_OVERRIDE_SINGLETAP) {
    // The gap of a half beat at that bpm, as the command's -st gives it.
    r->singletap_threshold = 60000.0 / s->singletap_bpm * 0.5;
  }
  r->passed_objects =
      s->passed_objects == 0 ? handle->map.nhitobject_lines : s->passed_objects;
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
  rating_request request;
  int rc = request_for_settings(map, settings, &request);
  if (rc < 0) return rc;
  rating_difficulty d;
  rc = cached_difficulty(map, request, &d);
  if (rc < 0) return rc;
  *out = difficulty_record(d);
  return QUORL_OK;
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
  rating_request request;
  int rc = request_for_settings(map, settings, &request);
  if (rc < 0) return rc;
  rc = add_play(play, &request);
  if (rc < 0) return rc;
  for (size_t i = 0; i < nmods; ++i) {
    if (mods[i] & ~QUORL_MOD_KNOWN) return QUORL_E_UNKNOWN_MODS;
  }
  for (size_t j = 0; j < nacc; ++j) {
    if (std::isnan(acc[j])) return QUORL_E_INVALID_ARGUMENT;
  }
  if (nmods == 0 || nacc == 0) return QUORL_OK;

  auto* cells =
      static_cast<double*>(std::malloc(sizeof(double) * nmods * nacc));
  if (!cells) return QUORL_E_OUT_OF_MEMORY;
  request.use_accuracy = 1;
  for (size_t i = 0; i < nmods && rc >= 0; ++i) {
    request.mods = mods[i];
    rating_difficulty d;
    rc = cached_difficulty(map, request, &d);
    for (size_t j = 0; j < nacc && rc >= 0; ++j) {
      request.accuracy_percent = acc[j];
      rating_result r;
      rc = rate_performance(&request, &d, false, &map->messages, &r, nullptr);
      if (rc >= 0 && i == 0) {
        const std::string w = accuracy_warning(acc[j]);
        if (!w.empty()) map->messages.message(w.data(), w.size());
      }
      if (rc >= 0) cells[i * nacc + j] = r.pp.pp;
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
  rating_request request;
  int rc = request_for_settings(map, settings, &request);
  if (rc < 0) return rc;
  const int32_t which = enum_argument(kind);
  if (which != QUORL_STRAIN_SPEED && which != QUORL_STRAIN_AIM) {
    return QUORL_E_INVALID_ARGUMENT;
  }
  if (which == QUORL_STRAIN_AIM && map->map.mode == GAMEMODE_TAIKO) {
    return QUORL_E_INVALID_ARGUMENT;
  }

  rc = rate_timelines(map, request);
  if (rc < 0) return rc;
  const growbuf& kept = map->strains[which == QUORL_STRAIN_AIM ? 1 : 0];
  *count = static_cast<size_t>(kept.length) / sizeof(quorl_strain_point);
  *points =
      *count ? reinterpret_cast<const quorl_strain_point*>(kept.data) : nullptr;
  return QUORL_OK;
}

}  // extern "C"
