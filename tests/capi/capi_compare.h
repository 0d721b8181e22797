// The C interface against the quorl program: the plays the suites rate, the
// program's numbers for a map and a play (its JSON object and its binary
// record, which keeps the bits of the floats that JSON rounds), and the
// interface's numbers for the same map and play, compared field by field
// by their bits.
#ifndef QUORL_TESTS_CAPI_CAPI_COMPARE_H_
#define QUORL_TESTS_CAPI_CAPI_COMPARE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "quorl_c.h"

namespace quorl_capi_test {

// One play, as quorl's arguments and as the interface's records.
struct play_case {
  const char* name;
  std::vector<std::string> args;
  int32_t mode;  // QUORL_MODE_FROM_MAP or the -taiko / -m override
  quorl_settings settings;
  quorl_play play;
};

// none; +HDDT 98% 1m; +HR 2x100 500x; -taiko 95%; +EZHT scorev2 90% 3m;
// ar9 od8 cs4 -st260; and a few more mixes.
const std::vector<play_case>& plays();

// What quorl printed for a map and a play.
struct cli_result {
  int code = 0;  // the JSON object's code: 200 or a negative code
  std::string json;
  std::string binary;
  std::string err;  // standard error of the JSON run
};

cli_result run_cli(const std::string& path, const play_case& p);

// What the interface gives for the same map and play.
struct api_result {
  int code = 0;  // QUORL_OK or the first failing call's code
  quorl_performance perf{};
  quorl_map_info info{};
  std::string warnings;
};

// Opens `path` with the play's mode and rates the play; `passed` replaces
// the settings' passed_objects.
api_result run_api(const std::string& path, const play_case& p,
                   int32_t passed = 0);

// The messages of a quorl stderr text, each distinct one once, in the
// order first seen, as a handle keeps them: a line "in line: ..." belongs
// to the warning before it. `total`, when not null, gets the number of
// messages before merging.
std::string distinct_messages(const std::string& err, size_t* total = nullptr);

// A handle's warnings less those that quorl does not print: the warnings
// of a play the map cannot give (combo above the maximum, more judgements
// than objects, an accuracy outside 0 to 100).
std::string without_play_warnings(const std::string& warnings);

// GoogleTest checks that every number of `cli` equals `api` by its bits:
// the failure code, or stars, pp, the settings after mods (floats, from the
// binary record), combos, misses, singletaps, the object counts of the
// part rated and, when `whole_map`, the counts of the map's facts. `where`
// names the map and play in failure messages.
void expect_same(const cli_result& cli, const api_result& api, bool whole_map,
                 const std::string& where);

// The maps of bench's generator used by the suites: standard maps of many
// sizes and seeds, and a few with odd number spellings.
struct generated_map {
  std::string name;
  std::string text;
};
std::vector<generated_map> generated_maps();

// The text of `osu` cut after its `n`-th hit object line.
std::string cut_after_object(const std::string& osu, int32_t n);

}  // namespace quorl_capi_test

#endif  // QUORL_TESTS_CAPI_CAPI_COMPARE_H_
