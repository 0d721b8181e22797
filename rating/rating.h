// The rating layer: one request (the settings that change the map, the
// star overrides and the play), one result and one error record, and the
// function that runs the stages of a rating over a parsed map: the
// overrides, the star ratings, the settings shown after mods, the maximum
// combo, the counts of the play and its performance. The quorl program,
// the C interface and through it every binding rate through here.
//
// Rating reads the map and never writes it: the per-object values of the
// star rating live in scratch memory of the call, so that any number of
// threads may rate one parsed map at once. Messages go to the sink passed
// in, one whole message per call, in the order the stages give them.
#ifndef QUORL_RATING_RATING_H_
#define QUORL_RATING_RATING_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "quorl.h"

namespace quorl {

struct strain_timeline;

// Which settings a request gives (bits of rating_request::overrides).
constexpr uint32_t OVERRIDE_AR = 1;
constexpr uint32_t OVERRIDE_OD = 2;
constexpr uint32_t OVERRIDE_CS = 4;
constexpr uint32_t OVERRIDE_SINGLETAP = 8;
constexpr uint32_t OVERRIDE_MODE = 16;
constexpr uint32_t OVERRIDE_SPEED_STARS = 32;
constexpr uint32_t OVERRIDE_AIM_STARS = 64;

// The settings the difficulty depends on, in the cache key of a setting.
constexpr uint32_t OVERRIDE_MASK_DIFFICULTY =
    OVERRIDE_AR | OVERRIDE_OD | OVERRIDE_CS | OVERRIDE_SINGLETAP;

constexpr uint16_t COUNT_DERIVED = 0xffff;  // n300: the remaining objects

struct rating_request {
  // The settings that change the map.
  uint32_t mods;       // MOD_ bits
  uint32_t overrides;  // OVERRIDE_ bits: which of the fields below are set
  uint32_t mode;       // OVERRIDE_MODE: the game mode the map is read in
  float ar, od, cs;    // OVERRIDE_AR, _OD, _CS: base settings of the map
  // OVERRIDE_SINGLETAP: the gap, in ms of real time, from which a note
  // counts as singletappable; 125 (1/2 of 240 bpm) otherwise.
  double singletap_threshold;
  // The star overrides: OVERRIDE_SPEED_STARS (in taiko the one rating),
  // OVERRIDE_AIM_STARS.
  double speed_stars, aim_stars;
  // The play. With use_accuracy, the counts come from the percentage and
  // the misses (n300, n100 and n50 are then not read).
  int32_t use_accuracy;
  double accuracy_percent;
  uint16_t n300;  // COUNT_DERIVED: the objects left after the others
  uint16_t n100, n50, nmiss;
  int32_t combo;  // negative: a full combo
  uint32_t score_version;
  // Rate the first N hit object lines, as a failed play does (see
  // beatmap_keep_first_lines); 0: every object. At most the map's
  // nhitobject_lines.
  int32_t passed_objects;
};

// No mods, no overrides, 125 ms (240 bpm), 100 %, every object, full
// combo, score version 1.
void rating_request_init(rating_request* request);

// The difficulty of a setting: what the play's performance rests on.
struct rating_difficulty {
  double stars, aim_stars, speed_stars;
  uint16_t nsingles, nsingles_threshold;
  map_stats stats;         // the settings shown after mods
  float base_ar, base_od;  // the map's, after the overrides
  uint32_t mode;
  int32_t nobjects;                        // objects rated
  uint16_t ncircles, nsliders, nspinners;  // the counters of those objects
  // The maximum combo, or the negative code of its failure. The rating of
  // a play stops there with that code.
  int32_t max_combo;
};

struct rating_result {
  rating_difficulty difficulty;  // with the star overrides
  pp_input play;                 // the play as rated: counts and combo derived
  pp_result pp;
};

// Why a stage failed. The reason holds the messages the failing call gave
// (cut at a line end to fit), whatever its sink did with them.
struct rating_error {
  int code;
  const char* text;  // the code's text (static)
  char reason[512];
  int32_t reason_length;  // bytes of `reason`, which is zero-terminated
  // A parse failure: where the parser stopped (into the reader's memory
  // or the caller's buffer, as parse_beatmap_* leaves them).
  span last_line;
  span last_position;
};

// Where a map is read from: an open stream, or `length` bytes in memory
// (read as a stream that holds them, parse_beatmap_buffer_as_stream).
struct map_source {
  std::FILE* stream;
  const char* data;
  int64_t length;
};

// Reads a map for a request (its OVERRIDE_MODE) with a reader prepared by
// beatmap_reader_init. The line warnings go to `sink` (null: stderr). On
// failure returns the code and, when `error` is not null, fills it.
int read_map(beatmap_reader* reader, beatmap* map, const map_source& source,
             const rating_request* request, message_sink* sink,
             rating_error* error);

// The map as a request sees it: a copy of the record with the base
// settings overridden and, for a partial play, cut to its first
// passed_objects hit object lines (beatmap_keep_first_lines): their
// objects and the counters they count. Shares the objects and timing
// points. A passed_objects of 0, or of at least the line count, is every
// object.
beatmap map_for_request(const beatmap* map, const rating_request* request);

// The difficulty stage: the star ratings of the request's setting (its
// mods, overrides and passed objects; the play is not read), the settings
// shown and the maximum combo. `timeline`, when not null, receives the
// strain sections, and the maximum combo is then not found (0). When
// `known_max_combo` is not negative it is taken as the maximum combo (it
// depends on the objects and timing points alone). `aim_terms`, when not
// null, keeps the aim terms of standard maps between ratings.
int rate_difficulty(const beatmap* map, const rating_request* request,
                    message_sink* sink, rating_difficulty* out,
                    rating_error* error, strain_timeline* timeline = nullptr,
                    int32_t known_max_combo = -1,
                    aim_term_store* aim_terms = nullptr);

// The performance stage for the request's play on a difficulty that
// rate_difficulty gave for its setting (the difficulty holds all of the
// map that the play needs). With `full_combo`,
// the misses become 300s and the combo the maximum ("pp if FC").
int rate_performance(const rating_request* request,
                     const rating_difficulty* difficulty, bool full_combo,
                     message_sink* sink, rating_result* out,
                     rating_error* error);

// Both stages: the one rating of a request.
int rate(const beatmap* map, const rating_request* request, message_sink* sink,
         rating_result* out, rating_error* error);

// Fills `error` for `code` (text, no reason, no parser position).
void rating_error_set(rating_error* error, int code);

}  // namespace quorl

#endif  // QUORL_RATING_RATING_H_
