// The vocabulary of results, one row a field.
#include "rating/fields.h"

#include <cstring>

namespace quorl {

namespace {

constexpr uint32_t CMD = FIELD_COMMAND;
constexpr uint32_t FAIL = FIELD_FAILURE;
constexpr uint32_t C = FIELD_C;
constexpr uint32_t BATCH = FIELD_BATCH;

}  // namespace

const result_field result_fields[] = {
    // The command's fields, in its order.
    {"quorl_version", "text", "", CMD | FAIL, "the version of quorl"},
    {"code", "integer", "", CMD | FAIL | BATCH,
     "200 on success, else the negative result code"},
    {"errstr", "text", "", CMD | FAIL | BATCH,
     "the code's message: `no error` on success"},
    {"artist", "text", "", CMD | BATCH, "the map's `Artist`"},
    {"artist_unicode", "text", "", CMD | BATCH,
     "the map's `ArtistUnicode`; in the command only when it differs from "
     "`artist`"},
    {"title", "text", "", CMD | BATCH, "the map's `Title`"},
    {"title_unicode", "text", "", CMD | BATCH,
     "the map's `TitleUnicode`; in the command only when it differs from "
     "`title`"},
    {"creator", "text", "", CMD | BATCH, "the map's `Creator`"},
    {"version", "text", "", CMD | BATCH,
     "the map's `Version`: the name of the difficulty"},
    {"mods_str", "text", "", CMD | BATCH,
     "the mods as text: in the command the last `+` parameter, upper-cased "
     "(empty without one)"},
    {"mods", "integer", "bitmask", CMD | C | BATCH,
     "NF 1, EZ 2, TD 4, HD 8, HR 16, DT 64, HT 256, NC 512, FL 1024, SO 4096"},
    {"od", "number", "", CMD | C | BATCH, "overall difficulty, after mods"},
    {"ar", "number", "", CMD | C | BATCH, "approach rate, after mods"},
    {"cs", "number", "", CMD | C | BATCH, "circle size, after mods"},
    {"hp", "number", "", CMD | C | BATCH, "HP drain, after mods"},
    {"combo", "integer", "objects", CMD | C | BATCH,
     "the play's highest combo (the parameter `<n>x`, else a full combo)"},
    {"max_combo", "integer", "objects", CMD | C | BATCH,
     "the map's maximum combo"},
    {"num_circles", "integer", "objects", CMD | C | BATCH, "the map's circles"},
    {"num_sliders", "integer", "objects", CMD | C | BATCH, "the map's sliders"},
    {"num_spinners", "integer", "objects", CMD | C | BATCH,
     "the map's spinners"},
    {"misses", "integer", "objects", CMD | C | BATCH, "the play's misses"},
    {"score_version", "integer", "", CMD | C | BATCH,
     "the scoring system, 1 or 2 (taiko rates any)"},
    {"stars", "number", "stars", CMD | C | BATCH,
     "the total star rating (in taiko: the star rating)"},
    {"speed_stars", "number", "stars", CMD | C | BATCH,
     "the speed rating (in taiko: the star rating)"},
    {"aim_stars", "number", "stars", CMD | C | BATCH,
     "the aim rating (in taiko: 0)"},
    {"nsingles", "integer", "objects", CMD | C | BATCH,
     "objects spaced to be tapped with one finger"},
    {"nsingles_threshold", "integer", "objects", CMD | C | BATCH,
     "notes within the singletap bpm threshold (`-st<n>`, 240 bpm by "
     "default)"},
    {"aim_pp", "number", "pp", CMD | C | BATCH,
     "the aim part of the performance (in taiko: 0)"},
    {"speed_pp", "number", "pp", CMD | C | BATCH,
     "the speed part (in taiko: the strain part)"},
    {"acc_pp", "number", "pp", CMD | C | BATCH, "the accuracy part"},
    {"pp", "number", "pp", CMD | C | BATCH, "the total performance points"},

    // The fields of the other surfaces.
    {"path", "text", "", BATCH, "the map's file, as it was found or named"},
    {"path_hex", "text", "", BATCH,
     "the bytes of `path` in hexadecimal, when they are not UTF-8"},
    {"reason", "text", "", BATCH,
     "why the map could not be rated: the calculation's messages or the "
     "system's reason"},
    {"last_line", "text", "", C | BATCH,
     "the last line the parser read, when a map could not be read"},
    {"last_position", "text", "", C | BATCH,
     "where in that line the parser stopped"},
    {"mode", "integer", "", C | BATCH,
     "the game mode the map is played in: 0 standard, 1 taiko"},
    {"file_mode", "integer", "", C,
     "the map's own `Mode` line (0 when absent)"},
    {"format_version", "integer", "", C,
     "the number after `osu file format v`"},
    {"num_objects", "integer", "objects", C | BATCH,
     "the hit objects rated (N for a partial play)"},
    {"num_timing_points", "integer", "", C, "the map's timing points"},
    {"slider_multiplier", "number", "", C, "the map's `SliderMultiplier`"},
    {"slider_tick_rate", "number", "", C, "the map's `SliderTickRate`"},
    {"first_object_ms", "number", "ms", C,
     "the time of the first object in the file"},
    {"last_object_ms", "number", "ms", C,
     "the time of the last object in the file"},
    {"length_ms", "number", "ms", C | BATCH,
     "from the earliest object time to the latest, at rate 1"},
    {"bpm_min", "number", "bpm", C | BATCH,
     "the lowest beats per minute of the uninherited timing points"},
    {"bpm_max", "number", "bpm", C | BATCH, "the highest"},
    {"bpm_main", "number", "bpm", C | BATCH,
     "the one that lasts longest between the first and the last object"},
    {"rate", "number", "", C | BATCH,
     "the clock rate of the mods: 1.5 for DT and NC, 0.75 for HT"},
    {"rate_length_ms", "number", "ms", C | BATCH,
     "`length_ms` under the clock rate, in real time"},
    {"rate_bpm_min", "number", "bpm", C, "`bpm_min` as heard at the rate"},
    {"rate_bpm_max", "number", "bpm", C, "`bpm_max` as heard at the rate"},
    {"rate_bpm_main", "number", "bpm", C | BATCH,
     "`bpm_main` as heard at the rate"},
    {"speed_multiplier", "number", "", C,
     "the clock rate the difficulty was rated at"},
    {"hitwindow_300_ms", "number", "ms", C,
     "the 300 hit window after mods, in real time"},
    {"accuracy_percent", "number", "%", BATCH,
     "the accuracy asked for, when the play was given as one"},
    {"target_pp", "number", "pp", BATCH,
     "the pp a what-if answer reaches for (quorl-batch --target-pp)"},
    {"accuracy", "number", "fraction", C | BATCH,
     "the play's accuracy, from 0 to 1"},
    {"n300", "integer", "objects", C | BATCH,
     "the play's 300s (taiko: greats)"},
    {"n100", "integer", "objects", C | BATCH, "the play's 100s (taiko: goods)"},
    {"n50", "integer", "objects", C | BATCH, "the play's 50s"},
    {"pp_if_fc", "number", "pp", BATCH,
     "the pp of the same play with its misses made 300s and a full combo"},
    {"strains", "list", "", BATCH,
     "the strain timeline: points of `time_ms` and `strain`"},
    {"time_ms", "number", "ms", C, "a strain section's start, in map time"},
    {"strain", "number", "", C, "the highest strain in the section"},

    // The fields of a replay's header.
    {"game_version", "integer", "", C,
     "the build date of the game that wrote a replay, such as 20140721"},
    {"ngeki", "integer", "objects", C, "a replay's gekis"},
    {"nkatu", "integer", "objects", C, "a replay's katus"},
    {"score", "integer", "", C, "a replay's score"},
    {"perfect", "integer", "", C,
     "1 when the game judged a replay a full combo"},
    {"unrated_mods", "integer", "bitmask", C,
     "a replay's mods bits that quorl does not rate"},
    {"timestamp_ticks", "integer", "100 ns", C,
     "when a replay was set, in .NET ticks"},
    {"timestamp_unix_ms", "integer", "ms", C,
     "the same in milliseconds since 1970"},
    {"beatmap_md5", "text", "", C | BATCH,
     "the MD5 of the map file a replay was played on, 32 lowercase hex "
     "digits"},
    {"player", "text", "", C | BATCH, "the name of a replay's player"},
    {"replay_md5", "text", "", C, "a replay's own MD5, as the file gives it"},
    {"timestamp", "text", "", BATCH,
     "when a replay was set, in UTC (ISO 8601 text; a datetime in Python)"},
};

const size_t num_result_fields = sizeof result_fields / sizeof result_fields[0];

const result_field* find_result_field(const char* name) {
  for (size_t i = 0; i < num_result_fields; ++i) {
    if (std::strcmp(result_fields[i].name, name) == 0) return &result_fields[i];
  }
  return nullptr;
}

}  // namespace quorl
