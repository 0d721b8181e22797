// The stages of one rating, in the order the quorl program has always run
// them: base overrides, star ratings, star overrides, the settings shown,
// the maximum combo, the counts of the play, its performance.
#include "rating/rating.h"

#include <cstdlib>
#include <cstring>

#include "base/util.h"
#include "difficulty/difficulty_internal.h"
#include "pp/pp_internal.h"

namespace quorl {

namespace {

// The text of a code, without the message that result_message gives for a
// code it does not know (a wrapped maximum combo is such a code).
const char* code_text(int code) {
  if (code >= RC_OUT_OF_MEMORY && code <= RC_MORE_DATA) {
    return result_message(code);
  }
  return "unknown error";
}

// Forwards each message to the caller's sink and keeps what fits of the
// call's messages in the error record, whole lines only, as its reason.
class reason_sink final : public message_sink {
 public:
  reason_sink(message_sink* sink, rating_error* error)
      : sink_(sink_or_stderr(sink)), error_(error) {
    if (error_) {
      error_->reason_length = 0;
      error_->reason[0] = '\0';
    }
  }

  void message(const char* text, size_t n) override {
    sink_->message(text, n);
    if (!error_ || full_) return;
    const size_t room =
        sizeof error_->reason - 1 - static_cast<size_t>(error_->reason_length);
    size_t take = n;
    if (take > room) {
      // Up to the last line feed that fits.
      take = 0;
      for (size_t i = room; i > 0; --i) {
        if (text[i - 1] == '\n') {
          take = i;
          break;
        }
      }
      full_ = true;
    }
    std::memcpy(error_->reason + error_->reason_length, text, take);
    error_->reason_length += static_cast<int32_t>(take);
    error_->reason[error_->reason_length] = '\0';
  }

 private:
  message_sink* sink_;
  rating_error* error_;
  bool full_ = false;
};

int fail(rating_error* error, int code) {
  if (error) {
    error->code = code;
    error->text = code_text(code);
  }
  return code;
}

}  // namespace

void rating_request_init(rating_request* r) {
  *r = rating_request{};
  r->singletap_threshold = 125.0;
  r->accuracy_percent = 100.0;
  r->n300 = COUNT_DERIVED;
  r->combo = -1;
  r->score_version = 1;
}

void rating_error_set(rating_error* error, int code) {
  error->code = code;
  error->text = code_text(code);
  error->reason_length = 0;
  error->reason[0] = '\0';
  error->last_line = span{nullptr, nullptr};
  error->last_position = span{nullptr, nullptr};
}

int read_map(beatmap_reader* reader, beatmap* map, const map_source& source,
             const rating_request* request, message_sink* sink,
             rating_error* error) {
  if (error) rating_error_set(error, 0);
  reason_sink messages(sink, error);
  if (request->overrides & OVERRIDE_MODE) {
    reader->flags = READER_MODE_OVERRIDE;
    reader->mode_override = request->mode;
  }
  reader->messages = &messages;
  int rc = source.stream ? parse_beatmap_file(reader, map, source.stream)
                         : parse_beatmap_buffer_as_stream(
                               reader, map, source.data, source.length);
  // The reader outlives this call; the sink does not.
  reader->messages = sink;
  if (rc < 0 && error) {
    fail(error, rc);
    error->last_line = reader->last_line;
    error->last_position = reader->last_position;
  }
  return rc;
}

beatmap map_for_request(const beatmap* map, const rating_request* request) {
  beatmap m = *map;
  if (request->overrides & OVERRIDE_AR) m.ar = request->ar;
  if (request->overrides & OVERRIDE_OD) m.od = request->od;
  if (request->overrides & OVERRIDE_CS) m.cs = request->cs;
  // A partial play: the map's first N hit object lines.
  if (request->passed_objects > 0) {
    beatmap_keep_first_lines(&m, request->passed_objects);
  }
  return m;
}

int rate_difficulty(const beatmap* map, const rating_request* request,
                    message_sink* sink, rating_difficulty* out,
                    rating_error* error, strain_timeline* timeline,
                    int32_t known_max_combo, aim_term_store* aim_terms) {
  reason_sink messages(sink, error);
  const beatmap m = map_for_request(map, request);

  strain_calc calc;
  int rc = strain_calc_init(&calc);
  if (rc < 0) {
    strain_calc_free(&calc);
    return fail(error, rc);
  }
  calc.messages = &messages;
  calc.timeline = timeline;
  calc.aim_terms = aim_terms;
  if (request->overrides & OVERRIDE_SINGLETAP) {
    calc.singletap_threshold = request->singletap_threshold;
  }
  // The per-object values stay in the call: the map is only read.
  rc = calc_difficulty_readonly(&calc, &m, request->mods);
  strain_calc_free(&calc);
  if (rc < 0) return fail(error, rc);

  rating_difficulty d{};
  d.stars = calc.stars;
  d.aim_stars = calc.aim_stars;
  d.speed_stars = calc.speed_stars;
  d.nsingles = calc.nsingles;
  d.nsingles_threshold = calc.nsingles_threshold;
  // Display values only. The difficulty has already refused every mode
  // that mods_apply would refuse, so its result is not needed.
  d.stats.ar = m.ar;
  d.stats.od = m.od;
  d.stats.cs = m.cs;
  d.stats.hp = m.hp;
  mods_apply(m.mode, request->mods, &d.stats, ~0);
  d.base_ar = m.ar;
  d.base_od = m.od;
  d.mode = m.mode;
  d.nobjects = m.nhitobjects;
  d.ncircles = m.ncircles;
  d.nsliders = m.nsliders;
  d.nspinners = m.nspinners;
  d.max_combo = timeline               ? 0
                : known_max_combo >= 0 ? known_max_combo
                                       : beatmap_max_combo_to(&m, &messages);
  *out = d;
  return 0;
}

int rate_performance(const rating_request* request,
                     const rating_difficulty* difficulty, bool full_combo,
                     message_sink* sink, rating_result* out,
                     rating_error* error) {
  reason_sink messages(sink, error);
  const rating_difficulty& d = *difficulty;
  if (d.max_combo < 0) return fail(error, d.max_combo);

  rating_difficulty shown = d;
  if (request->overrides & OVERRIDE_AIM_STARS) {
    shown.aim_stars = request->aim_stars;
  }
  if (request->overrides & OVERRIDE_SPEED_STARS) {
    shown.speed_stars = request->speed_stars;
    // A taiko map has one strain: its total is the "speed" rating.
    if (d.mode == GAMEMODE_TAIKO) shown.stars = request->speed_stars;
  }

  pp_input in;
  pp_input_init(&in);
  in.aim_stars = shown.aim_stars;
  in.speed_stars = shown.speed_stars;
  in.mods = request->mods;
  in.n300 = request->n300;
  in.n100 = request->n100;
  in.n50 = request->n50;
  in.nmiss = request->nmiss;
  in.combo = request->combo;
  in.score_version = request->score_version;
  if (request->use_accuracy) {
    if (d.mode == GAMEMODE_STANDARD) {
      counts_from_accuracy(request->accuracy_percent,
                           static_cast<uint16_t>(d.nobjects), in.nmiss,
                           &in.n300, &in.n100, &in.n50);
    } else if (d.mode == GAMEMODE_TAIKO) {
      // In taiko the notes are the combo-giving hits, sliders played as
      // separate hits included.
      taiko_counts_from_accuracy(request->accuracy_percent,
                                 static_cast<uint16_t>(d.max_combo), in.nmiss,
                                 &in.n300, &in.n100);
    }
  }

  in.base_ar = d.base_ar;
  in.base_od = d.base_od;
  in.max_combo = d.max_combo;
  in.nsliders = d.nsliders;
  in.ncircles = d.ncircles;
  in.nhitobjects = static_cast<uint16_t>(d.nobjects);
  in.mode = d.mode;
  derive_play(&in);
  if (full_combo) {
    in.n300 = static_cast<uint16_t>(in.n300 + in.nmiss);
    in.nmiss = 0;
    in.combo = in.max_combo;
  }

  out->difficulty = shown;
  out->pp = pp_result{};
  int rc = ppv2p_to(&out->pp, &in, &messages);
  out->play = in;
  if (rc < 0) return fail(error, rc);
  return 0;
}

int rate(const beatmap* map, const rating_request* request, message_sink* sink,
         rating_result* out, rating_error* error) {
  rating_difficulty d;
  int rc = rate_difficulty(map, request, sink, &d, error);
  if (rc < 0) return rc;
  return rate_performance(request, &d, false, sink, out, error);
}

}  // namespace quorl
