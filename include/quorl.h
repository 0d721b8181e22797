// quorl: an exact osu! star rating and performance points calculator.
//
// This is the library's one public header. It is grouped by subsystem, in
// the order a run uses them: shared types, the beatmap reader, mods and
// difficulty, performance points. Every fallible call returns an int that
// is zero or positive on success and one of the negative RC_ codes on
// failure. Nothing throws. Records are plain structs owned by the caller
// unless a comment says otherwise.
#ifndef QUORL_H_
#define QUORL_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "quorl_version.h"

namespace quorl {

// ---------------------------------------------------------------------------
// Shared types
// ---------------------------------------------------------------------------

// QUORL_VERSION_STRING, "MAJOR.MINOR.PATCH", comes with quorl_version.h,
// which the build writes from the project's version.
constexpr int QUORL_VERSION_MAJOR = QUORL_VERSION_MAJOR_NUMBER;
constexpr int QUORL_VERSION_MINOR = QUORL_VERSION_MINOR_NUMBER;
constexpr int QUORL_VERSION_PATCH = QUORL_VERSION_PATCH_NUMBER;

// Result codes. Zero or positive means success.
constexpr int RC_MORE_DATA = -1;
constexpr int RC_SYNTAX = -2;
constexpr int RC_TRUNCATED = -3;
constexpr int RC_NOT_IMPLEMENTED = -4;
constexpr int RC_IO = -5;
constexpr int RC_FORMAT = -6;
constexpr int RC_OUT_OF_MEMORY = -7;

// Returns the text of a negative result code. For a code that is not one of
// the above, prints "W: got unknown error %d\n" on stderr and returns
// "unknown error". The text is static.
const char* result_message(int code);

// A growable byte buffer. `data` is an owned heap block (or null).
struct growbuf {
  char* data;
  int32_t length;
  int32_t capacity;
};

// A range of bytes [begin, end) inside some text buffer. Not zero-terminated.
struct span {
  const char* begin;
  const char* end;
};

// Receives the messages of a parse or a calculation (warnings about map
// lines, "beatmap has no timing points", ...). Each call is one whole
// message: one or more lines, each ending in a line feed; quoted map bytes
// may hold any byte, zero bytes included. A record that takes a sink and
// leaves it null means stderr_messages().
class message_sink {
 public:
  virtual void message(const char* text, size_t n) = 0;

 protected:
  ~message_sink() = default;
};

// The sink that writes every message to stderr as it comes, as the quorl
// program prints them. Static; shared by every thread.
message_sink* stderr_messages();

constexpr uint32_t GAMEMODE_STANDARD = 0;
constexpr uint32_t GAMEMODE_TAIKO = 1;

// ---------------------------------------------------------------------------
// Beatmap model
// ---------------------------------------------------------------------------

constexpr uint8_t HITOBJECT_CIRCLE = 1;
constexpr uint8_t HITOBJECT_SLIDER = 2;
constexpr uint8_t HITOBJECT_SPINNER = 8;

constexpr int STRAIN_SPEED = 0;
constexpr int STRAIN_AIM = 1;

struct timing_point {
  double time;         // ms, as written (may be infinite)
  double ms_per_beat;  // as written; negative means an inherited multiplier
  int32_t uninherited;
};

struct circle_data {
  double pos[2];  // osu! pixels, as written
};

// Begins with the same `pos` as circle_data, so either can be read as one.
struct slider_data {
  double pos[2];
  double distance;      // path length in osu! pixels; 0 when absent
  int32_t repetitions;  // number of slides, 1 = no repeat
};

struct hitobject {
  double time;   // ms, as written
  uint8_t type;  // HITOBJECT_ bits plus any others the map set
  // Taiko only: the number of sound type bytes, 1 for most objects. A
  // slider with edge sounds has one sound per edge, but only the entries its
  // line lists are stored, and then one byte more, the object's own sound
  // type, which stands for every later edge: edge i sounds
  // sound_types[min(i, nsound_types - 1)]. (Storing every edge would let a
  // short line with a huge repetition count cost thousands of times its
  // size.)
  int32_t nsound_types;
  int32_t sound_types_offset;  // private to the reader while parsing
  // Taiko only: how many edges the drum-roll ticks cycle the sounds over,
  // for a slider with edge sounds its repetitions + 1, at most 131,072 (no
  // drum roll reads further); 0 means nsound_types. (It sits in what was
  // padding: the record's layout is unchanged.)
  int32_t nsound_edges;
  const uint8_t* sound_types;  // nsound_types bytes, or null
  circle_data* data;           // circle_data or slider_data, or null
  int32_t data_offset;         // private to the reader while parsing
  double scaled_pos[2];        // written by calc_difficulty (standard)
  double strains[2];           // indexed by STRAIN_SPEED, STRAIN_AIM
  int32_t is_single;           // spacing singletap flag (standard)
};

// The kind of an object by the precedence circle > spinner > slider.
// Returns HITOBJECT_CIRCLE, HITOBJECT_SPINNER, HITOBJECT_SLIDER or 0 for an
// object of no known kind. Only sliders carry slider_data.
inline uint8_t hitobject_kind(uint8_t type) {
  if (type & HITOBJECT_CIRCLE) return HITOBJECT_CIRCLE;
  if (type & HITOBJECT_SPINNER) return HITOBJECT_SPINNER;
  if (type & HITOBJECT_SLIDER) return HITOBJECT_SLIDER;
  return 0;
}

// A hit object line that stored no object (a malformed one), and the
// counter it still counted: HITOBJECT_CIRCLE, HITOBJECT_SLIDER or 0 for
// none. `line` is its index among the map's hit object lines.
struct dropped_line {
  int32_t line;
  int32_t counted;
};

// One parsed map. Every pointer refers into the pools of the beatmap_reader
// that filled it and stays valid until that reader parses again or is freed.
// Texts that the map lacks are the constant "(null)".
struct beatmap {
  int32_t format_version;
  uint32_t mode;  // effective game mode
  int32_t file_mode;
  const char* title;
  const char* title_unicode;
  const char* artist;
  const char* artist_unicode;
  const char* creator;
  const char* version;
  hitobject* hitobjects;
  int32_t nhitobjects;
  timing_point* timing_points;
  int32_t ntiming_points;
  uint16_t ncircles;
  uint16_t nsliders;
  uint16_t nspinners;
  float hp;
  float cs;
  float od;
  float ar;
  float slider_multiplier;
  float slider_tick_rate;
  // The lines of the hit objects sections that were read as hit objects
  // (every line there that is not blank, a comment or a section header),
  // stored or not, at most INT32_MAX; and those of them that stored no
  // object, in the order of the file. A partial play counts these lines
  // (beatmap_keep_first_lines).
  int32_t nhitobject_lines;
  int32_t ndropped_lines;
  const dropped_line* dropped_lines;
};

// Cuts `map` (a copy of a parsed map's record; the objects are shared, not
// changed) to its first `nlines` hit object lines: the objects those lines
// stored, and the circle, slider and spinner counters that they counted,
// wrapping as the reader's do, so that the record is that of the file cut
// after its nlines-th hit object line whenever the hit objects are the
// file's last section; everything else (timing points after the objects
// included) stays the whole map's. An `nlines` of at least
// map->nhitobject_lines leaves the record as it is.
void beatmap_keep_first_lines(beatmap* map, int32_t nlines);

// ---------------------------------------------------------------------------
// Beatmap reader
// ---------------------------------------------------------------------------

constexpr uint32_t READER_MODE_OVERRIDE = 1;  // mode_override replaces Mode
constexpr uint32_t READER_AR_SEEN = 2;        // an ApproachRate line was read

constexpr int32_t READER_WINDOW_BYTES = 65536;

// About 128 KiB; allocate it on the heap. Set `flags` and `mode_override`
// before a parse; read `last_line` and `last_position` after one.
struct beatmap_reader {
  uint32_t flags;
  uint32_t mode_override;
  span last_position;
  span last_line;
  char window[READER_WINDOW_BYTES];
  int32_t title_index;
  int32_t title_unicode_index;
  int32_t artist_index;
  int32_t artist_unicode_index;
  int32_t creator_index;
  int32_t version_index;
  char section[64];
  growbuf string_pool;
  growbuf timing_point_pool;
  growbuf hitobject_pool;
  growbuf object_data_pool;
  beatmap* target;
  // Private: a copy of last_line's bytes, kept when the window is refilled
  // so that last_line stays readable after a failure.
  char last_line_keep[READER_WINDOW_BYTES];
  int64_t running_count;  // private: bytes counted by the running parse
  // Private: which known section `section` names, decided once per header
  // from the name's full length (a name may hold zero bytes).
  int32_t section_kind;
  // Where the line warnings go; null (as beatmap_reader_init leaves it)
  // means stderr. Set it after beatmap_reader_init.
  message_sink* messages;
  // Private: the dropped_line records of the hit object lines read so
  // far, copied behind the object data when the parse ends.
  growbuf dropped_line_pool;
};

// Prepares a reader. Returns 0 or RC_OUT_OF_MEMORY (then free it anyway).
int beatmap_reader_init(beatmap_reader* reader);

// Releases the reader's pools. Every beatmap it filled becomes invalid.
void beatmap_reader_free(beatmap_reader* reader);

// Parses a whole map from a stream opened in binary mode. Returns zero or
// more on success; RC_IO (no stream, or a read error), RC_TRUNCATED (a line
// does not fit the 64 KiB window, or the input holds no line feed at all),
// RC_MORE_DATA or RC_SYNTAX (a broken section header or Mode value),
// RC_NOT_IMPLEMENTED (game mode other than 0 or 1) or RC_OUT_OF_MEMORY. On
// failure the beatmap must not be used; last_line and last_position say
// where the parse stopped and stay readable until the next parse.
int parse_beatmap_file(beatmap_reader* reader, beatmap* map, std::FILE* stream);

// The same over `length` bytes in memory. The buffer is only read and may be
// released after the call (the beatmap keeps copies), except that after a
// failure last_line and last_position point into it. Returns RC_IO for no
// data or a length of 0 or less.
int parse_beatmap_buffer(beatmap_reader* reader, beatmap* map, const char* data,
                         int64_t length);

// The bytes in memory read exactly as parse_beatmap_file reads a stream
// that holds them: a line that does not fit the 64 KiB window with its line
// feed gives RC_TRUNCATED, and no bytes at all (a length of 0) are an empty
// map. `data` may be null only when `length` is 0. The C interface opens
// buffers this way, so that they give what the command gives for a file.
int parse_beatmap_buffer_as_stream(beatmap_reader* reader, beatmap* map,
                                   const char* data, int64_t length);

// ---------------------------------------------------------------------------
// Mods and map statistics
// ---------------------------------------------------------------------------

constexpr uint32_t MOD_NOFAIL = 1;
constexpr uint32_t MOD_EASY = 2;
constexpr uint32_t MOD_TOUCH_DEVICE = 4;
constexpr uint32_t MOD_HIDDEN = 8;
constexpr uint32_t MOD_HARDROCK = 16;
constexpr uint32_t MOD_DOUBLETIME = 64;
constexpr uint32_t MOD_HALFTIME = 256;
constexpr uint32_t MOD_NIGHTCORE = 512;
constexpr uint32_t MOD_FLASHLIGHT = 1024;
constexpr uint32_t MOD_SPUNOUT = 4096;
constexpr uint32_t MOD_MASK_SPEED_UP = 0x240;
constexpr uint32_t MOD_MASK_MAP_CHANGING = 0x352;

constexpr int STAT_AR = 1;
constexpr int STAT_OD = 2;
constexpr int STAT_CS = 4;
constexpr int STAT_HP = 8;

struct map_stats {
  float ar;
  float od;
  float cs;
  float hp;
  float speed_multiplier;
  float hitwindow_300;  // ms of real time; written only when STAT_OD is set
};

// Applies mods to the selected statistics of `stats` in place, in single
// precision. Returns 0, or RC_NOT_IMPLEMENTED (stats untouched) for a mode
// other than standard and taiko.
int mods_apply(uint32_t mode, uint32_t mods, map_stats* stats, int selector);

// ---------------------------------------------------------------------------
// Difficulty
// ---------------------------------------------------------------------------

struct strain_calc {
  double speed_multiplier;
  double interval_end;
  double max_strain;
  growbuf highest_strains;     // owned; section maxima as doubles
  struct beatmap* beatmap;     // not owned; the map of the last calc_difficulty
  double singletap_threshold;  // ms; 125 by default
  double stars;
  double aim_stars;
  double speed_stars;
  uint16_t nsingles;
  uint16_t nsingles_threshold;
  // Private: sections whose maximum adds nothing to the weighted sum (0, or
  // a positive value below 2^-60 of the largest one recorded), counted
  // instead of appended, and the largest finite maximum recorded so far.
  uint64_t zero_sections;
  double largest_recorded;
  // Private: how the list of maxima is kept within a bound however many
  // sections a pass closes (difficulty/strain_sections.cpp): the lowest
  // maximum recorded, the lowest value kept by a cut, the bits of the
  // first NaN one, the list's size limit,
  // the ranks it still holds exactly once cut (0 while whole), and flags.
  double lowest_recorded;
  double cut_bound;  // once cut, values below it are not stored
  uint64_t nan_bits;
  int32_t section_limit_bytes;
  int32_t kept_ranks;
  uint32_t section_flags;
  // Private: when set, the sections of every pass are also reported there
  // (the strain timeline of the C interface). strain_calc_init clears it.
  struct strain_timeline* timeline;
  // Where the calculation's messages go; null (as strain_calc_init leaves
  // it) means stderr.
  message_sink* messages;
  // Private: when set, the standard aim terms of the objects are taken from
  // there for a circle size already rated, and kept there otherwise
  // (difficulty/difficulty_internal.h). strain_calc_init clears it.
  struct aim_term_store* aim_terms;
};

// Zeroes the record, allocates room for 600 section maxima and sets the
// singletap threshold to 125 ms. Returns 0 or RC_OUT_OF_MEMORY.
int strain_calc_init(strain_calc* calc);

// Releases the list of section maxima. The results stay readable.
void strain_calc_free(strain_calc* calc);

// Computes the star ratings of `map` under `mods` into `calc`. For standard
// maps it writes scaled_pos, strains and is_single into the hit objects.
// Returns 0, RC_NOT_IMPLEMENTED (mode other than 0 and 1), RC_FORMAT (a taiko
// map without timing points) or RC_OUT_OF_MEMORY.
int calc_difficulty(strain_calc* calc, beatmap* map, uint32_t mods);

// ---------------------------------------------------------------------------
// Performance points
// ---------------------------------------------------------------------------

// Accuracy as a fraction from 0 to 1; 0 when every count is 0.
double accuracy_from_counts(uint16_t n300, uint16_t n100, uint16_t n50,
                            uint16_t nmiss);
double taiko_accuracy_from_counts(uint16_t greats, uint16_t goods,
                                  uint16_t nmiss);

// Hit counts for an accuracy percentage (0 to 100) on `n` objects with
// `nmiss` misses. Writes every output; never writes the miss count.
void counts_from_accuracy(double accuracy_percent, uint16_t n, uint16_t nmiss,
                          uint16_t* n300, uint16_t* n100, uint16_t* n50);
void taiko_counts_from_accuracy(double accuracy_percent, uint16_t n,
                                uint16_t nmiss, uint16_t* n300, uint16_t* n100);

struct pp_input {
  double aim_stars;
  double speed_stars;  // in taiko, the taiko star rating
  float base_ar;
  float base_od;
  int32_t max_combo;
  uint16_t nsliders;
  uint16_t ncircles;
  uint16_t nhitobjects;
  uint32_t mode;
  uint32_t mods;
  int32_t combo;  // negative: full combo
  uint16_t n300;  // 0xffff: derived from the other counts
  uint16_t n100;
  uint16_t n50;
  uint16_t nmiss;
  uint32_t score_version;
};

struct pp_result {
  double pp;
  double aim_pp;
  double speed_pp;
  double acc_pp;
  double accuracy;  // fraction from 0 to 1
};

// Sets the play fields to a full-combo, all-300 score version 1 play with no
// mods in standard; leaves the map fields alone.
void pp_input_init(pp_input* in);

// Computes pp for the play in `in`. Writes back `combo` and `n300` when they
// ask for derivation, even when the mode is then refused. Returns 0 or
// RC_NOT_IMPLEMENTED (unsupported mode: `res` untouched; unsupported score
// version: `res` holds the accuracy and zeros), with its message on stderr.
int ppv2p(pp_result* res, pp_input* in);

// ppv2p for a perfect play given the map's numbers (the counts are taken
// modulo 65536). Both clear `res` first, also when the mode is refused;
// taiko_pp_from_stars is the taiko formula with no mode check.
int pp_from_stars(pp_result* res, uint32_t mode, double aim_stars,
                  double speed_stars, float base_ar, float base_od,
                  int32_t max_combo, int nsliders, int ncircles,
                  int nhitobjects, uint32_t mods);
int taiko_pp_from_stars(pp_result* res, double stars, float base_od,
                        int32_t max_combo, uint32_t mods);

// The maximum combo of a map (for a taiko map, the number of combo-giving
// hits). Only objects of the slider kind (hitobject_kind) add to it. Returns
// the count, RC_FORMAT (no timing points, with "beatmap has no timing
// points\n" on stderr) or RC_NOT_IMPLEMENTED (a slider in a map of another
// mode). A negative count from inconsistent counters is also returned as is.
int beatmap_max_combo(const beatmap* map);

// Fills the map part of `in` from `map` (base_ar, base_od, max_combo, counts,
// mode), derives combo and n300, and runs ppv2p. The caller sets aim_stars,
// speed_stars, mods and the play fields first.
int ppv2p_from_beatmap(const beatmap* map, pp_result* res, pp_input* in);

// pp of a perfect play on `map` with the given star ratings and mods.
int pp_from_beatmap(const beatmap* map, pp_result* res, double aim_stars,
                    double speed_stars, uint32_t mods);

}  // namespace quorl

#endif  // QUORL_H_
