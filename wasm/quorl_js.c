/* The boundary between JavaScript and the WebAssembly build, described once.
 *
 * JavaScript calls the C interface's own functions (quorl_map_performance
 * and the others, exported as they are) and passes their records through
 * the module's memory. This table says what those records are: each
 * record's size, and each field's offset, type and name, with the constants
 * of quorl_c.h beside them. wasm/embed.mjs reads the table out of the built
 * module and writes the JavaScript that fills and reads the records
 * (js/dist/quorl_wasm.mjs), so no offset, argument order or constant is
 * written by hand on the JavaScript side.
 *
 * A field's name is the one the command's JSON output gives the same value
 * (doc/output-fields.md), where the C name differs (nmiss is "misses",
 * ncircles "num_circles"); JavaScript uses its camelCase form. */
#include <stddef.h>
#include <stdint.h>
#include <wasi/api.h>

#include "quorl_c.h"

/* The C library's file calls, answered inside the module. The C interface
 * prints nothing: a write to a standard stream (a rating makes none) is
 * counted as done and dropped, and closing or seeking one does nothing.
 * Each function the module imports costs its instantiation a compiled
 * wrapper, so these stay out of the imports. */
__wasi_errno_t __wasi_fd_write(__wasi_fd_t fd, const __wasi_ciovec_t* iovs,
                               size_t iovs_len, __wasi_size_t* nwritten) {
  (void)fd;
  size_t n = 0;
  for (size_t i = 0; i < iovs_len; ++i) n += iovs[i].buf_len;
  *nwritten = (__wasi_size_t)n;
  return 0;
}

__wasi_errno_t __wasi_fd_close(__wasi_fd_t fd) {
  (void)fd;
  return 0;
}

__wasi_errno_t __wasi_fd_seek(__wasi_fd_t fd, __wasi_filedelta_t offset,
                              __wasi_whence_t whence,
                              __wasi_filesize_t* newoffset) {
  (void)fd;
  (void)offset;
  (void)whence;
  (void)newoffset;
  return 0;
}

enum js_type {
  JS_I32 = 0,
  JS_U32 = 1,
  JS_F32 = 2,
  JS_F64 = 3,
  JS_RECORD = 4,   /* a record inside the record: `nested` names it */
  JS_I32_NONE = 5, /* an int32 whose negative values mean "none" (null) */
  JS_I64 = 6,      /* read as a BigInt */
  JS_U64 = 7,      /* read as a BigInt */
  JS_CHARS = 8,    /* a zero-terminated text held in the record */
};

typedef struct js_constant {
  const char* name;
  double value;
} js_constant;

typedef struct js_field {
  const char* record;
  const char* name;
  int32_t type;
  int32_t offset;
  const char* nested;
} js_field;

typedef struct js_record {
  const char* name;
  int32_t size;
  const void* defaults; /* the record as its init function leaves it */
} js_record;

typedef struct js_layout {
  int32_t nconstants;
  const js_constant* constants;
  int32_t nrecords;
  const js_record* records;
  int32_t nfields;
  const js_field* fields;
} js_layout;

#define CONSTANT(name) \
  { #name, (double)(QUORL_##name) }

static const js_constant constants[] = {
    CONSTANT(OK),
    CONSTANT(E_MORE_DATA),
    CONSTANT(E_SYNTAX),
    CONSTANT(E_TRUNCATED),
    CONSTANT(E_NOT_IMPLEMENTED),
    CONSTANT(E_IO),
    CONSTANT(E_FORMAT),
    CONSTANT(E_OUT_OF_MEMORY),
    CONSTANT(E_NULL_ARGUMENT),
    CONSTANT(E_INVALID_ARGUMENT),
    CONSTANT(E_UNKNOWN_MODS),
    CONSTANT(E_OUT_OF_RANGE),
    CONSTANT(E_UNREACHABLE),
    CONSTANT(MOD_NF),
    CONSTANT(MOD_EZ),
    CONSTANT(MOD_TD),
    CONSTANT(MOD_HD),
    CONSTANT(MOD_HR),
    CONSTANT(MOD_DT),
    CONSTANT(MOD_HT),
    CONSTANT(MOD_NC),
    CONSTANT(MOD_FL),
    CONSTANT(MOD_SO),
    CONSTANT(MOD_KNOWN),
    CONSTANT(MODE_FROM_MAP),
    CONSTANT(MODE_STANDARD),
    CONSTANT(MODE_TAIKO),
    CONSTANT(TEXT_TITLE),
    CONSTANT(TEXT_TITLE_UNICODE),
    CONSTANT(TEXT_ARTIST),
    CONSTANT(TEXT_ARTIST_UNICODE),
    CONSTANT(TEXT_CREATOR),
    CONSTANT(TEXT_VERSION),
    CONSTANT(OVERRIDE_AR),
    CONSTANT(OVERRIDE_OD),
    CONSTANT(OVERRIDE_CS),
    CONSTANT(OVERRIDE_SINGLETAP),
    CONSTANT(COUNT_DERIVED),
    CONSTANT(COMBO_FULL),
    CONSTANT(PP_TABLE_MAX),
    CONSTANT(STRAIN_SPEED),
    CONSTANT(STRAIN_AIM),
    CONSTANT(REPLAY_MODE_CATCH),
    CONSTANT(REPLAY_MODE_MANIA),
    CONSTANT(REPLAY_TEXT_BEATMAP_MD5),
    CONSTANT(REPLAY_TEXT_PLAYER),
    CONSTANT(REPLAY_TEXT_REPLAY_MD5),
    /* The widths of the out-parameters the calls write. */
    {"SIZEOF_POINTER", (double)sizeof(void*)},
    {"SIZEOF_SIZE_T", (double)sizeof(size_t)},
};

#define FIELD(record, member, name, type) \
  { #record, name, type, (int32_t)offsetof(quorl_##record, member), NULL }

static const js_field fields[] = {
    /* Requests. */
    FIELD(settings, mods, "mods", JS_U32),
    FIELD(settings, overrides, "overrides", JS_U32),
    FIELD(settings, ar, "ar", JS_F32),
    FIELD(settings, od, "od", JS_F32),
    FIELD(settings, cs, "cs", JS_F32),
    FIELD(settings, singletap_bpm, "singletap_bpm", JS_F64),
    FIELD(settings, passed_objects, "passed_objects", JS_I32),
    FIELD(play, use_accuracy, "use_accuracy", JS_I32),
    FIELD(play, accuracy_percent, "accuracy_percent", JS_F64),
    FIELD(play, n300, "n300", JS_I32),
    FIELD(play, n100, "n100", JS_I32),
    FIELD(play, n50, "n50", JS_I32),
    FIELD(play, nmiss, "misses", JS_I32),
    FIELD(play, combo, "combo", JS_I32),
    FIELD(play, score_version, "score_version", JS_I32),
    /* Results. */
    FIELD(difficulty, stars, "stars", JS_F64),
    FIELD(difficulty, aim_stars, "aim_stars", JS_F64),
    FIELD(difficulty, speed_stars, "speed_stars", JS_F64),
    FIELD(difficulty, nsingles, "nsingles", JS_I32),
    FIELD(difficulty, nsingles_threshold, "nsingles_threshold", JS_I32),
    FIELD(difficulty, max_combo, "max_combo", JS_I32_NONE),
    FIELD(difficulty, nobjects, "num_objects", JS_I32),
    FIELD(difficulty, ncircles, "num_circles", JS_I32),
    FIELD(difficulty, nsliders, "num_sliders", JS_I32),
    FIELD(difficulty, nspinners, "num_spinners", JS_I32),
    FIELD(difficulty, ar, "ar", JS_F32),
    FIELD(difficulty, od, "od", JS_F32),
    FIELD(difficulty, cs, "cs", JS_F32),
    FIELD(difficulty, hp, "hp", JS_F32),
    FIELD(difficulty, speed_multiplier, "speed_multiplier", JS_F32),
    FIELD(difficulty, hitwindow_300_ms, "hitwindow_300_ms", JS_F32),
    FIELD(performance, pp, "pp", JS_F64),
    FIELD(performance, aim_pp, "aim_pp", JS_F64),
    FIELD(performance, speed_pp, "speed_pp", JS_F64),
    FIELD(performance, acc_pp, "acc_pp", JS_F64),
    FIELD(performance, accuracy, "accuracy", JS_F64),
    FIELD(performance, n300, "n300", JS_I32),
    FIELD(performance, n100, "n100", JS_I32),
    FIELD(performance, n50, "n50", JS_I32),
    FIELD(performance, nmiss, "misses", JS_I32),
    FIELD(performance, combo, "combo", JS_I32),
    FIELD(performance, max_combo, "max_combo", JS_I32),
    FIELD(performance, score_version, "score_version", JS_I32),
    {"performance", "difficulty", JS_RECORD,
     (int32_t)offsetof(quorl_performance, difficulty), "difficulty"},
    FIELD(map_info, mode, "mode", JS_I32),
    FIELD(map_info, file_mode, "file_mode", JS_I32),
    FIELD(map_info, format_version, "format_version", JS_I32),
    FIELD(map_info, nobjects, "num_objects", JS_I32),
    FIELD(map_info, ncircles, "num_circles", JS_I32),
    FIELD(map_info, nsliders, "num_sliders", JS_I32),
    FIELD(map_info, nspinners, "num_spinners", JS_I32),
    FIELD(map_info, max_combo, "max_combo", JS_I32_NONE),
    FIELD(map_info, ntiming_points, "num_timing_points", JS_I32),
    FIELD(map_info, ar, "ar", JS_F32),
    FIELD(map_info, od, "od", JS_F32),
    FIELD(map_info, cs, "cs", JS_F32),
    FIELD(map_info, hp, "hp", JS_F32),
    FIELD(map_info, slider_multiplier, "slider_multiplier", JS_F32),
    FIELD(map_info, slider_tick_rate, "slider_tick_rate", JS_F32),
    FIELD(map_info, first_object_ms, "first_object_ms", JS_F64),
    FIELD(map_info, last_object_ms, "last_object_ms", JS_F64),
    FIELD(map_info, length_ms, "length_ms", JS_F64),
    FIELD(map_info, bpm_min, "bpm_min", JS_F64),
    FIELD(map_info, bpm_max, "bpm_max", JS_F64),
    FIELD(map_info, bpm_main, "bpm_main", JS_F64),
    FIELD(map_info, rate, "rate", JS_F64),
    FIELD(map_info, rate_length_ms, "rate_length_ms", JS_F64),
    FIELD(map_info, rate_bpm_min, "rate_bpm_min", JS_F64),
    FIELD(map_info, rate_bpm_max, "rate_bpm_max", JS_F64),
    FIELD(map_info, rate_bpm_main, "rate_bpm_main", JS_F64),
    FIELD(strain_point, time_ms, "time_ms", JS_F64),
    FIELD(strain_point, strain, "strain", JS_F64),
    FIELD(replay_info, mode, "mode", JS_I32),
    FIELD(replay_info, game_version, "game_version", JS_I32),
    FIELD(replay_info, n300, "n300", JS_I32),
    FIELD(replay_info, n100, "n100", JS_I32),
    FIELD(replay_info, n50, "n50", JS_I32),
    FIELD(replay_info, ngeki, "ngeki", JS_I32),
    FIELD(replay_info, nkatu, "nkatu", JS_I32),
    FIELD(replay_info, nmiss, "misses", JS_I32),
    FIELD(replay_info, score, "score", JS_I32),
    /* The play's highest combo: the JSON output's "combo". */
    FIELD(replay_info, max_combo, "combo", JS_I32),
    FIELD(replay_info, perfect, "perfect", JS_I32),
    FIELD(replay_info, mods, "mods", JS_U32),
    FIELD(replay_info, unrated_mods, "unrated_mods", JS_U32),
    FIELD(replay_info, timestamp_ticks, "timestamp_ticks", JS_I64),
    FIELD(replay_info, timestamp_unix_ms, "timestamp_unix_ms", JS_I64),
    FIELD(replay_error, code, "code", JS_I32),
    FIELD(replay_error, offset, "offset", JS_U64),
    FIELD(replay_error, message, "message", JS_CHARS),
};

static quorl_settings default_settings;
static quorl_play default_play;

static const js_record records[] = {
    {"settings", sizeof(quorl_settings), &default_settings},
    {"play", sizeof(quorl_play), &default_play},
    {"difficulty", sizeof(quorl_difficulty), NULL},
    {"performance", sizeof(quorl_performance), NULL},
    {"map_info", sizeof(quorl_map_info), NULL},
    {"strain_point", sizeof(quorl_strain_point), NULL},
    {"replay_info", sizeof(quorl_replay_info), NULL},
    {"replay_error", sizeof(quorl_replay_error), NULL},
};

#define COUNT(a) (int32_t)(sizeof(a) / sizeof((a)[0]))

static const js_layout layout = {
    COUNT(constants), constants, COUNT(records), records, COUNT(fields), fields,
};

/* The table; read once, when the package is built. */
const js_layout* quorl_js_layout(void) {
  quorl_settings_init(&default_settings);
  quorl_play_init(&default_play);
  return &layout;
}
