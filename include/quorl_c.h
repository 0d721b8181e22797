/* quorl for programs: a C interface to the calculator.
 *
 * One handle holds one parsed map and rates it for any number of plays. The
 * header is plain C99 and compiles as C++ too; every call returns an int
 * result code (QUORL_OK or a negative QUORL_E_ code), never throws, and
 * checks its arguments. A failed call leaves the handle as it was before
 * the call, usable.
 *
 * Arguments: this interface is the one place where they are checked, and
 * the bindings leave the checks to it. The rules: a required pointer that
 * is null gives QUORL_E_NULL_ARGUMENT; a mods bit outside QUORL_MOD_KNOWN
 * gives QUORL_E_UNKNOWN_MODS; an override bit not listed, a non-finite AR,
 * OD or CS override, a singletap bpm that is not a positive finite number,
 * a negative passed_objects, an accuracy that is not a number (when used),
 * a count outside 0 to 65535 (n300 may be QUORL_COUNT_DERIVED), a combo
 * below QUORL_COMBO_FULL, a mode below QUORL_MODE_FROM_MAP, a table side
 * above 4096 or an unknown enum value give QUORL_E_INVALID_ARGUMENT;
 * passed_objects above the object count gives QUORL_E_OUT_OF_RANGE. The
 * score version is not checked: any value is passed to the calculation,
 * which decides (taiko rates every version alike, standard refuses all but
 * 1 and 2 with QUORL_E_NOT_IMPLEMENTED, as `quorl ... scorev3` does).
 * A play the map cannot give is rated as quorl rates it, with a warning
 * on the handle that names the value and the limit: an accuracy above 100
 * or below 0 percent (the conversion bounds it), more judgements than
 * objects (notes in taiko), a combo above the maximum.
 *
 * Threads: the library has no global mutable state, and rating never
 * writes the parsed map. Distinct handles may be used from distinct
 * threads at the same time. One handle may serve concurrent calls of
 * quorl_map_difficulty, quorl_map_performance, quorl_map_performance_if_fc,
 * quorl_map_pp_table, quorl_map_get_info and quorl_map_text from any number
 * of threads, each with its own arguments and output records. Not at the
 * same time as those: quorl_map_strains (its points stay valid only until
 * the next such call), quorl_map_warnings, quorl_map_message and
 * quorl_map_clear_warnings (messages may arrive from the rating calls) and
 * quorl_map_free.
 *
 * Every number equals the one the quorl program prints in its JSON output
 * for the same map and play, to the bit.
 *
 * Nothing is written to stderr through this interface: the warnings that
 * quorl prints are collected on the handle (quorl_map_warnings).
 */
#ifndef QUORL_C_H_
#define QUORL_C_H_

#include <stddef.h>
#include <stdint.h>

/* Windows: the DLL exports these functions alone; a program that links the
 * DLL may define QUORL_C_DLL for direct calls (the import library works
 * without it). */
#if defined(_WIN32) && defined(QUORL_C_SHARED_BUILD)
#define QUORL_C_API __declspec(dllexport)
#elif defined(_WIN32) && defined(QUORL_C_DLL)
#define QUORL_C_API __declspec(dllimport)
#elif defined(QUORL_C_SHARED_BUILD)
#define QUORL_C_API __attribute__((visibility("default")))
#else
#define QUORL_C_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * Result codes
 * ------------------------------------------------------------------------ */

#define QUORL_OK 0
/* The codes of the parser and the calculation, as quorl reports them. */
#define QUORL_E_MORE_DATA (-1)
#define QUORL_E_SYNTAX (-2)
#define QUORL_E_TRUNCATED (-3)
#define QUORL_E_NOT_IMPLEMENTED (-4) /* game mode or score version */
#define QUORL_E_IO (-5)
#define QUORL_E_FORMAT (-6) /* for example a map without timing points */
#define QUORL_E_OUT_OF_MEMORY (-7)
/* The codes of this interface's own argument checks. */
#define QUORL_E_NULL_ARGUMENT (-20)    /* a required pointer is null */
#define QUORL_E_INVALID_ARGUMENT (-21) /* NaN or out-of-range number */
#define QUORL_E_UNKNOWN_MODS (-22)     /* a mods bit or letter not known */
#define QUORL_E_OUT_OF_RANGE (-23)     /* passed_objects above the count */
#define QUORL_E_UNREACHABLE (-24)      /* no play reaches the target pp */

/* The text of a result code: quorl's own texts for -1 to -7, then this
 * interface's. Static; never null; "unknown error" for any other code. */
QUORL_C_API const char* quorl_result_message(int code);

/* The library's version, "MAJOR.MINOR.PATCH", as `quorl -v` prints it. */
QUORL_C_API const char* quorl_version(void);

/* ------------------------------------------------------------------------
 * Mods
 * ------------------------------------------------------------------------ */

#define QUORL_MOD_NF 1u
#define QUORL_MOD_EZ 2u
#define QUORL_MOD_TD 4u /* touch device */
#define QUORL_MOD_HD 8u
#define QUORL_MOD_HR 16u
#define QUORL_MOD_DT 64u
#define QUORL_MOD_HT 256u
#define QUORL_MOD_NC 512u
#define QUORL_MOD_FL 1024u
#define QUORL_MOD_SO 4096u
#define QUORL_MOD_KNOWN 0x175Fu /* every bit above */

/* Reads a mods text such as "HDDT", "+hddt", "NM", "NOMOD" or "" (no mods):
 * an optional "+", then two-letter acronyms in any case and order. Writes
 * the bitmask to `*mods`. On QUORL_E_UNKNOWN_MODS, `*error_offset` (when
 * not null) is the offset in `text` of the first unknown acronym. */
QUORL_C_API int quorl_mods_parse(const char* text, uint32_t* mods,
                                 size_t* error_offset);

/* Writes the acronyms of `mods` in the order NF EZ TD HD HR DT HT NC FL SO
 * ("" for none) into `buffer` of `size` bytes, zero-terminated; 21 bytes
 * always suffice. QUORL_E_UNKNOWN_MODS for a bit outside QUORL_MOD_KNOWN,
 * QUORL_E_INVALID_ARGUMENT when the text does not fit. */
QUORL_C_API int quorl_mods_format(uint32_t mods, char* buffer, size_t size);

/* ------------------------------------------------------------------------
 * Opening a map
 * ------------------------------------------------------------------------ */

typedef struct quorl_map quorl_map;

/* Why a map could not be opened: owned copies, valid until freed. */
typedef struct quorl_parse_error quorl_parse_error;

#define QUORL_MODE_FROM_MAP (-1) /* use the map's own Mode */
#define QUORL_MODE_STANDARD 0
#define QUORL_MODE_TAIKO 1

/* Parses `length` bytes of a .osu file. `mode` is QUORL_MODE_FROM_MAP or a
 * game mode to play the map in, as quorl's -m option does (-taiko is 1).
 * The bytes read as quorl reads a file that holds them: a line longer than
 * 65,535 bytes (comments too) gives QUORL_E_TRUNCATED, and a length of 0
 * opens an empty map, as an empty file does (rating it then gives
 * QUORL_E_FORMAT, as quorl does). The buffer is only read and may be
 * released after the call. On success
 * `*map` is a new handle (free it with quorl_map_free). On failure `*map`
 * is null and, when `error` is not null, `*error` describes the failure
 * (free it with quorl_parse_error_free; it is null when even that could
 * not be allocated). Codes: those of the parser (-1 to -7), and
 * QUORL_E_NULL_ARGUMENT or QUORL_E_INVALID_ARGUMENT (a mode below -1). */
QUORL_C_API int quorl_map_open_buffer(const void* data, size_t length,
                                      int32_t mode, quorl_map** map,
                                      quorl_parse_error** error);

/* The same for a file; QUORL_E_IO when it cannot be opened or read, or is
 * a folder (the system's reason is then the error's message: "fopen: No
 * such file or directory", "read: Is a directory"). */
QUORL_C_API int quorl_map_open_file(const char* path, int32_t mode,
                                    quorl_map** map,
                                    quorl_parse_error** error);

/* Releases a handle and everything it handed out. Null is ignored. */
QUORL_C_API void quorl_map_free(quorl_map* map);

/* The failure's result code. */
QUORL_C_API int quorl_parse_error_code(const quorl_parse_error* error);
/* Its message, quorl_result_message of the code, or the system's reason
 * for an unreadable file ("fopen: No such file or directory"). */
QUORL_C_API const char* quorl_parse_error_message(
    const quorl_parse_error* error);
/* The same in plain words, for people, where the code's text is terse:
 * "not an osu! beatmap (no line break in the first 64 KiB)" for -3 on a
 * file that is no map, "osu!mania maps are not supported" for -4, "a
 * section header has no closing ]" for -1, and so on; otherwise the
 * message itself. Never null. The code and the message stay as quorl
 * reports them; this only explains them. */
QUORL_C_API const char* quorl_parse_error_reason(
    const quorl_parse_error* error);
/* The last line the parser read and the position in it where it stopped,
 * as quorl prints them after "last parser line: " and "last parser
 * position: ". They may hold zero bytes: `*length` (when not null) gets
 * the byte count; the text is also zero-terminated. */
QUORL_C_API const char* quorl_parse_error_last_line(
    const quorl_parse_error* error, size_t* length);
QUORL_C_API const char* quorl_parse_error_last_position(
    const quorl_parse_error* error, size_t* length);
/* The warnings the parser gave before it failed (see quorl_map_warnings). */
QUORL_C_API const char* quorl_parse_error_warnings(
    const quorl_parse_error* error, size_t* length);
QUORL_C_API void quorl_parse_error_free(quorl_parse_error* error);

/* ------------------------------------------------------------------------
 * The map's facts
 * ------------------------------------------------------------------------ */

/* Metadata texts, zero-terminated, as the map spells them (bytes, usually
 * UTF-8). Valid until the handle is freed. */
typedef enum quorl_text {
  QUORL_TEXT_TITLE = 0,
  QUORL_TEXT_TITLE_UNICODE = 1,
  QUORL_TEXT_ARTIST = 2,
  QUORL_TEXT_ARTIST_UNICODE = 3,
  QUORL_TEXT_CREATOR = 4,
  QUORL_TEXT_VERSION = 5
} quorl_text;

/* The text `which`, or null when the map has no such line (quorl prints
 * "(null)" then) or `which` is out of range. */
QUORL_C_API const char* quorl_map_text(const quorl_map* map,
                                       quorl_text which);

typedef struct quorl_map_info {
  int32_t mode;           /* the mode the map is played in */
  int32_t file_mode;      /* the map's own Mode line (0 when absent) */
  int32_t format_version; /* "osu file format v" number */
  int32_t nobjects;       /* hit objects stored */
  int32_t ncircles;       /* the counters quorl prints (they wrap at */
  int32_t nsliders;       /* 65,536, as quorl's do) */
  int32_t nspinners;
  int32_t max_combo; /* a negative code when the map has none to give */
  int32_t ntiming_points;
  float ar, od, cs, hp; /* as the map gives them, before mods */
  float slider_multiplier, slider_tick_rate;
  /* Map milliseconds of the first and last object in the file; 0 when the
   * map has no objects. */
  double first_object_ms, last_object_ms;
  /* At rate 1: the span from the earliest object time to the latest, in
   * ms (never negative, also for objects out of order), and the beats per
   * minute of the uninherited timing points: lowest, highest, and the one
   * that lasts longest between the first and the last object (0 when the
   * map has no uninherited point with a positive beat length). */
  double length_ms;
  double bpm_min, bpm_max, bpm_main;
  /* The same under the clock rate of the mods passed (DT/NC 1.5, HT 0.75):
   * the length in real ms and the beats per minute as heard. */
  double rate;
  double rate_length_ms;
  double rate_bpm_min, rate_bpm_max, rate_bpm_main;
} quorl_map_info;

/* Fills `info` for the map under `mods` (only the clock rate matters).
 * QUORL_E_NULL_ARGUMENT, QUORL_E_UNKNOWN_MODS. */
QUORL_C_API int quorl_map_get_info(const quorl_map* map, uint32_t mods,
                                   quorl_map_info* info);

/* ------------------------------------------------------------------------
 * Settings, difficulty
 * ------------------------------------------------------------------------ */

/* Bits of quorl_settings.overrides. */
#define QUORL_OVERRIDE_AR 1u
#define QUORL_OVERRIDE_OD 2u
#define QUORL_OVERRIDE_CS 4u
#define QUORL_OVERRIDE_SINGLETAP 8u

/* What the difficulty depends on. Set it with quorl_settings_init, then
 * change what you need. */
typedef struct quorl_settings {
  uint32_t mods;      /* QUORL_MOD_ bits */
  uint32_t overrides; /* QUORL_OVERRIDE_ bits: which of the next are set */
  float ar, od, cs;   /* base settings replacing the map's (ar9, od8, cs4) */
  /* The highest 1/2 bpm counted as singletappable (-st260); 240 unless
   * QUORL_OVERRIDE_SINGLETAP. Must be positive. */
  double singletap_bpm;
  /* Rate only the first N hit object lines, as a failed play does: the
   * objects those lines hold and the counters they count (a malformed line
   * may count a circle or slider without holding an object), with
   * everything else the whole map has. Where the hit objects are the
   * file's last section, that is the file cut after its N-th hit object
   * line. A hit object line is any line of the section that is not blank,
   * a comment or a header; without malformed lines the count of lines is
   * nobjects. 0, or the number of lines, means the whole map. */
  int32_t passed_objects;
} quorl_settings;

/* No mods, no overrides, 240 bpm, every object. */
QUORL_C_API void quorl_settings_init(quorl_settings* settings);

typedef struct quorl_difficulty {
  double stars;       /* in taiko the one strain rating */
  double aim_stars;   /* standard only (0 in taiko) */
  double speed_stars; /* in taiko equal to stars */
  int32_t nsingles;           /* spacing singletaps (standard) */
  int32_t nsingles_threshold; /* notes within the singletap bpm */
  int32_t max_combo;          /* of the map, or of its first N objects */
  int32_t nobjects;           /* objects rated (those of the N lines) */
  /* The counters quorl prints, over the objects rated. */
  int32_t ncircles, nsliders, nspinners;
  /* The settings shown after mods, as quorl's output gives them. */
  float ar, od, cs, hp;
  float speed_multiplier; /* clock rate */
  float hitwindow_300_ms; /* real ms */
} quorl_difficulty;

/* The difficulty of the map under `settings`. Computed once per distinct
 * setting and handle, then reused. Codes: QUORL_E_NULL_ARGUMENT,
 * QUORL_E_UNKNOWN_MODS, QUORL_E_INVALID_ARGUMENT (a NaN or non-positive
 * singletap bpm, a negative passed_objects), QUORL_E_OUT_OF_RANGE
 * (passed_objects above the hit object lines), and the calculation's own:
 * QUORL_E_NOT_IMPLEMENTED, QUORL_E_FORMAT, QUORL_E_OUT_OF_MEMORY. */
QUORL_C_API int quorl_map_difficulty(quorl_map* map,
                                     const quorl_settings* settings,
                                     quorl_difficulty* out);

/* ------------------------------------------------------------------------
 * Performance
 * ------------------------------------------------------------------------ */

#define QUORL_COUNT_DERIVED (-1) /* n300: the remaining objects */
#define QUORL_COMBO_FULL (-1)

/* A play. Set it with quorl_play_init, then change what you need. */
typedef struct quorl_play {
  /* With use_accuracy set, the hit counts come from `accuracy_percent`
   * (0 to 100; beyond, bounded with a warning) and `nmiss`, as quorl does
   * for "98%" (in both modes);
   * n300, n100 and n50 are then not read. */
  int32_t use_accuracy;
  double accuracy_percent;
  /* Hit counts, each 0 to 65535; n300 may be QUORL_COUNT_DERIVED. */
  int32_t n300, n100, n50, nmiss;
  int32_t combo; /* 0 to 2^31-1, or QUORL_COMBO_FULL */
  /* Any value, passed to the calculation as an unsigned number: standard
   * rates 1 and 2 and gives QUORL_E_NOT_IMPLEMENTED for others, taiko
   * rates every version alike. */
  int32_t score_version;
} quorl_play;

/* 100 %: all 300s, no misses, full combo, score version 1. */
QUORL_C_API void quorl_play_init(quorl_play* play);

typedef struct quorl_performance {
  double pp, aim_pp, speed_pp, acc_pp;
  double accuracy; /* fraction, 0 to 1 */
  /* The counts used, as quorl derived them. */
  int32_t n300, n100, n50, nmiss;
  int32_t combo, max_combo;
  int32_t score_version;
  quorl_difficulty difficulty; /* the star ratings the pp came from */
} quorl_performance;

/* The performance of `play` under `settings`. Codes: those of
 * quorl_map_difficulty, and QUORL_E_INVALID_ARGUMENT for a NaN accuracy
 * or a count or combo out of range. A map whose
 * maximum combo comes out negative (its counters wrapped) gives that
 * negative number as the code, as quorl reports it. Counts larger than the
 * map wrap as quorl's do, so `accuracy` may then leave 0 to 1. Each call
 * gives the calculation's messages again; the handle keeps each distinct
 * one once, with its count. */
QUORL_C_API int quorl_map_performance(quorl_map* map,
                                      const quorl_settings* settings,
                                      const quorl_play* play,
                                      quorl_performance* out);

/* "pp if FC": the same play with its misses turned into 300s and a full
 * combo (the counts are derived first, as quorl_map_performance does). */
QUORL_C_API int quorl_map_performance_if_fc(quorl_map* map,
                                            const quorl_settings* settings,
                                            const quorl_play* play,
                                            quorl_performance* out);

/* The most mods sets, and the most accuracies, that one pp table takes (and
 * the most points of a curve); more gives QUORL_E_INVALID_ARGUMENT. */
#define QUORL_PP_TABLE_MAX 4096

/* A pp table: for each of `nmods` mods sets and each of `nacc` accuracy
 * percentages, the pp of `play` (its counts replaced by the accuracy) under
 * `settings` with those mods. `pp` receives nmods * nacc values, row i
 * (mods[i]) then column j (acc[j]): pp[i * nacc + j]. One difficulty run
 * per distinct difficulty (mods that change no star rating, such as HD,
 * share one). On failure of any cell nothing is written. `pp` may be null
 * when the table is empty. */
QUORL_C_API int quorl_map_pp_table(quorl_map* map,
                                   const quorl_settings* settings,
                                   const quorl_play* play,
                                   const uint32_t* mods, size_t nmods,
                                   const double* acc, size_t nacc,
                                   double* pp);

/* ------------------------------------------------------------------------
 * What-if questions
 *
 * Each answer is a play that quorl_map_performance rates to exactly the pp
 * given back: `out` holds that rating, with the counts of the play.
 * ------------------------------------------------------------------------ */

/* The lowest-accuracy play that still reaches `target_pp`, with the misses,
 * combo and score version of `play` (its accuracy and counts are not read).
 * The plays searched are those the accuracy conversion gives: in standard
 * 0 to all 100s, then 50s in place of the 100s (fewer 300s each step); in
 * taiko 0 to all goods. The answer is the boundary: the next play of that
 * order falls below the target. When even the best of them (all 300s)
 * falls short, the code is QUORL_E_UNREACHABLE and `out` holds that best
 * play. Other codes: those of quorl_map_performance, and
 * QUORL_E_INVALID_ARGUMENT for a target that is not a number. */
QUORL_C_API int quorl_map_accuracy_for_pp(quorl_map* map,
                                          const quorl_settings* settings,
                                          const quorl_play* play,
                                          double target_pp,
                                          quorl_performance* out);

/* The most misses that still reach `target_pp` with the accuracy of `play`
 * (its accuracy percentage when use_accuracy is set, the counts converted
 * again for each miss count; otherwise its 100s and 50s, with the 300s the
 * remaining objects). Misses run from 0 to the map's objects (notes in
 * taiko); a full combo (QUORL_COMBO_FULL) is the maximum less the misses,
 * as for any play. QUORL_E_UNREACHABLE, with `out` holding the play
 * without misses, when that play falls short already. */
QUORL_C_API int quorl_map_misses_for_pp(quorl_map* map,
                                        const quorl_settings* settings,
                                        const quorl_play* play,
                                        double target_pp,
                                        quorl_performance* out);

/* A pp-by-accuracy curve: `npoints` accuracies from `acc_from` to `acc_to`
 * percent, evenly spaced (point i is acc_from + (acc_to - acc_from) * i /
 * (npoints - 1); one point is acc_from), each rated as quorl_map_pp_table
 * rates a cell: the counts the accuracy conversion gives with the misses
 * and combo of `play`. `accuracy` (may be null) receives the percentages,
 * `pp` the values. Both ends must lie in 0 to 100. */
QUORL_C_API int quorl_map_pp_curve(quorl_map* map,
                                   const quorl_settings* settings,
                                   const quorl_play* play, double acc_from,
                                   double acc_to, size_t npoints,
                                   double* accuracy, double* pp);

/* ------------------------------------------------------------------------
 * Strain timeline
 * ------------------------------------------------------------------------ */

typedef enum quorl_strain_kind {
  QUORL_STRAIN_SPEED = 0, /* standard; in taiko its one strain */
  QUORL_STRAIN_AIM = 1    /* standard only */
} quorl_strain_kind;

typedef struct quorl_strain_point {
  double time_ms; /* the section's start, in map milliseconds */
  double strain;  /* the highest strain in the section */
} quorl_strain_point;

/* The strain timeline of one kind under `settings`: map time is cut into
 * sections of 400 ms of real time (400 * rate map ms), the first starting
 * at map time 0 (objects before 0 fall into it). A point is one section:
 * its start and its peak, the highest of the strains of its objects and of
 * the strain carried into it from before, decayed to its start. A point's
 * value holds until the next point's time. Points are in time order, up to
 * and including the section of the last object. Where the carried strain
 * has decayed to nothing (0, or below 2^-60 of the highest peak so far)
 * the rating skips sections in one step; each such run is one point of
 * value 0 at its first section's start.
 *
 * The star rating weighs every point but the last (the open section of the
 * last object), sorted from highest to lowest with weights falling by 0.9
 * per rank.
 *
 * `*points` points into memory owned by the handle, valid until the next
 * quorl_map_strains call on it or until it is freed; `*count` gets the
 * number of points. Codes: those of quorl_map_difficulty, and
 * QUORL_E_INVALID_ARGUMENT for QUORL_STRAIN_AIM on a taiko map or an
 * unknown kind. A timeline of more than 65,536 + 128 points per hit object
 * gives QUORL_E_OUT_OF_MEMORY: real maps stay far below it (a point per
 * 400 ms), but the drum-roll ticks of a few hundred bytes of map can make
 * millions. */
QUORL_C_API int quorl_map_strains(quorl_map* map,
                                  const quorl_settings* settings,
                                  quorl_strain_kind kind,
                                  const quorl_strain_point** points,
                                  size_t* count);

/* ------------------------------------------------------------------------
 * Replays
 * ------------------------------------------------------------------------ */

/* A replay's header (.osr): who played which map, how, and when. Only the
 * header is read; the frames are neither decompressed nor judged. */
typedef struct quorl_replay quorl_replay;

/* Why a replay could not be read. `message` names the field and the byte,
 * for example "truncated in the player name at byte 45", or gives the
 * system's reason for an unreadable file ("fopen: No such file or
 * directory"). */
typedef struct quorl_replay_error {
  int32_t code;     /* QUORL_E_TRUNCATED, QUORL_E_FORMAT, QUORL_E_IO... */
  uint64_t offset;  /* the byte where the field that failed starts */
  char message[160];
} quorl_replay_error;

/* Reads the header of `length` bytes of a .osr file. Codes:
 * QUORL_E_TRUNCATED (the data ends inside the header, or inside a text
 * whose length runs past it), QUORL_E_FORMAT (a text marker other than 0
 * or 11, a length of more than 64 bits, a player name or MD5 longer than
 * 65536 bytes, a mode above 3, a beatmap MD5 that is not 32 hexadecimal
 * digits), QUORL_E_OUT_OF_MEMORY,
 * QUORL_E_NULL_ARGUMENT. On success `*replay` is a new record (free it
 * with quorl_replay_free); on failure it is null and `*error` (when not
 * null) says why. The buffer may be released after the call. */
QUORL_C_API int quorl_replay_read_buffer(const void* data, size_t length,
                                         quorl_replay** replay,
                                         quorl_replay_error* error);

/* The same for a file; QUORL_E_IO when it cannot be opened or read. Only
 * the header is read into memory, whatever the file's size. */
QUORL_C_API int quorl_replay_read_file(const char* path,
                                       quorl_replay** replay,
                                       quorl_replay_error* error);

/* Releases a record. Null is ignored. */
QUORL_C_API void quorl_replay_free(quorl_replay* replay);

#define QUORL_REPLAY_MODE_CATCH 2
#define QUORL_REPLAY_MODE_MANIA 3

/* The header's numbers, as the file gives them. */
typedef struct quorl_replay_info {
  int32_t mode;         /* 0 standard, 1 taiko, 2 catch, 3 mania */
  int32_t game_version; /* the client's build date, such as 20140721 */
  int32_t n300, n100, n50, ngeki, nkatu, nmiss; /* 0 to 65535 */
  int32_t score;
  int32_t max_combo; /* 0 to 65535 */
  int32_t perfect;   /* 1 for a full combo, as the game judged it */
  uint32_t mods;     /* the game's whole mods bitmask */
  /* The bits of `mods` that quorl cannot rate (Relax, Autopilot,
   * Autoplay, Cinema, Target Practice, key and other mania mods...): a
   * replay with any of them is refused by quorl_replay_play. */
  uint32_t unrated_mods;
  /* When the play was set: 100 ns ticks since 0001-01-01 UTC, as the file
   * holds them, and the same as milliseconds since 1970-01-01 UTC. */
  int64_t timestamp_ticks;
  int64_t timestamp_unix_ms;
} quorl_replay_info;

/* Fills `info`. QUORL_E_NULL_ARGUMENT. */
QUORL_C_API int quorl_replay_get_info(const quorl_replay* replay,
                                      quorl_replay_info* info);

typedef enum quorl_replay_text {
  QUORL_REPLAY_TEXT_BEATMAP_MD5 = 0, /* 32 lowercase hexadecimal digits */
  QUORL_REPLAY_TEXT_PLAYER = 1,
  QUORL_REPLAY_TEXT_REPLAY_MD5 = 2
} quorl_replay_text;

/* The text `which`, zero-terminated, as the file spells it (bytes, usually
 * UTF-8; the beatmap MD5 in lower case). Null when the file marks it
 * absent or `which` is out of range. `*length` (when not null) gets the
 * byte count, which counts zero bytes inside the text. Valid until the
 * record is freed. */
QUORL_C_API const char* quorl_replay_get_text(const quorl_replay* replay,
                                              quorl_replay_text which,
                                              size_t* length);

/* Writes the acronyms of every bit of `mods`, known to quorl or not, in
 * bit order (NF EZ TD HD HR SD DT RX HT NC FL AT SO AP PF 4K 5K 6K 7K 8K
 * FI RD CN TP 9K CO 1K 3K 2K V2 MR, and "B31" for the top bit), "" for
 * none, zero-terminated into `buffer` of `size` bytes; 96 bytes always
 * suffice. QUORL_E_INVALID_ARGUMENT when the text does not fit. */
QUORL_C_API int quorl_replay_mods_names(uint32_t mods, char* buffer,
                                        size_t size);

/* The play the rating takes for the replay: `settings` gets the mods
 * (NC adds DT; Sudden Death, Perfect and the score version bit change no
 * rating and are left out) and `play` the counts of 300s, 100s, 50s and
 * misses, the maximum combo, and score version 2 when the replay has the
 * score version mod, else 1. Open the replay's map in the replay's mode
 * (quorl_replay_info.mode) and rate it with both. Codes:
 * QUORL_E_NOT_IMPLEMENTED for a catch or mania replay, which quorl does
 * not rate; QUORL_E_UNKNOWN_MODS when `unrated_mods` is not 0 (a Relax or
 * Autopilot play's pp would be made up); QUORL_E_NULL_ARGUMENT. On those
 * codes `settings` and `play` are still filled, without the unrated
 * bits, so a caller may choose to rate anyway. */
QUORL_C_API int quorl_replay_play(const quorl_replay* replay,
                                  quorl_settings* settings, quorl_play* play);

/* ------------------------------------------------------------------------
 * Warnings
 * ------------------------------------------------------------------------ */

/* The warnings collected on the handle since it was opened or last
 * cleared: the parser's line warnings and the calculation's messages, each
 * ending with a line feed, with the same texts quorl prints on stderr.
 * Each distinct message is kept once, where it first came (a pp table of
 * 16 cells that warns at every cell holds the warning once); how often it
 * came is quorl_map_message's count. At most 4096 distinct messages and
 * 1 MiB of their text are kept; later new ones are dropped.
 * Zero-terminated; `*length` (when not null) gets the byte count, which
 * counts any zero bytes of quoted map lines too. Valid until the next call
 * on the handle. Never null for a valid handle. */
QUORL_C_API const char* quorl_map_warnings(const quorl_map* map,
                                           size_t* length);
/* The number of distinct messages kept. */
QUORL_C_API size_t quorl_map_message_count(const quorl_map* map);
/* Message `index` (0 to the count - 1), with its line feeds, inside the
 * text of quorl_map_warnings (not zero-terminated on its own): `*length`
 * gets its byte count and `*repeats` how many times it came (either may be
 * null). Null for an index out of range. */
QUORL_C_API const char* quorl_map_message(const quorl_map* map, size_t index,
                                          size_t* length, uint64_t* repeats);
QUORL_C_API void quorl_map_clear_warnings(quorl_map* map);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QUORL_C_H_ */
