// Calculation fuzzer: difficulty and performance over a parsed map with
// fuzzed settings. The input's first line is a list of parameters as the
// command line takes them, separated by spaces ("+HDDT 95% 2x100 -taiko
// ar11"), read by the parameter grammar; the rest is the map, parsed from a
// buffer. The calculation stages run as the driver runs them, the star
// ratings once more with a strain_calc that rated the previous inputs, and
// the library's other entry points with the same settings. Besides the
// sanitizers' findings, a run fails (abort) when the two ratings differ in
// any bit: a rating that depends on what ran before, or on memory the
// calculation did not write, is a fault.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "quorl.h"

namespace {

using namespace quorl;

constexpr size_t kMaxParams = 16;

std::FILE* g_report = nullptr;   // the real standard error
std::FILE* g_listing = nullptr;  // where "-o?" prints
strain_calc g_reused;            // rated the previous inputs
beatmap_reader* g_reader = nullptr;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(g_report, "\n*** calculation: %s\n", what.c_str());
  std::fflush(g_report);
  std::abort();
}

template <typename T>
bool same_bits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

struct outcome {
  int rc;
  double stars, aim_stars, speed_stars;
  uint16_t nsingles, nsingles_threshold;
  map_stats stats;
  pp_input in;
  pp_result res;
};

// Runs the stages on `map` (which the rating leaves as it is) with a
// strain_calc that run_calculation prepares itself.
outcome calculate(beatmap* map, const cli_params& params,
                  const pp_input& play) {
  outcome o;
  std::memset(&o, 0, sizeof o);
  o.in = play;
  strain_calc calc;
  std::memset(&calc, 0, sizeof calc);
  o.rc = run_calculation(map, &params, &calc, &o.stats, &o.in, &o.res);
  o.stars = calc.stars;
  o.aim_stars = calc.aim_stars;
  o.speed_stars = calc.speed_stars;
  o.nsingles = calc.nsingles;
  o.nsingles_threshold = calc.nsingles_threshold;
  strain_calc_free(&calc);
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_report = stderr;
  std::FILE* null_out = std::fopen("/dev/null", "w");
  if (null_out != nullptr) stderr = null_out;
  g_listing = std::fopen("/dev/null", "w");
  g_reader = static_cast<beatmap_reader*>(std::malloc(sizeof(beatmap_reader)));
  if (g_listing == nullptr || g_reader == nullptr ||
      beatmap_reader_init(g_reader) < 0 || strain_calc_init(&g_reused) < 0)
    std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const char* eol = static_cast<const char*>(std::memchr(text, '\n', size));
  const size_t head = eol ? static_cast<size_t>(eol - text) : size;

  // The parameters, each in its own heap block as the argument vector.
  std::vector<std::string> words;
  for (size_t i = 0; i < head;) {
    size_t j = i;
    while (j < head && text[j] != ' ') ++j;
    if (j > i && words.size() < kMaxParams) words.emplace_back(text + i, j - i);
    i = j + 1;
  }
  std::vector<char*> argv;
  for (const std::string& w : words) {
    char* p = static_cast<char*>(std::malloc(w.size() + 1));
    if (p == nullptr) std::abort();
    std::memcpy(p, w.c_str(), w.size() + 1);
    argv.push_back(p);
  }
  cli_params params;
  cli_params_init(&params);
  pp_input play;
  pp_input_init(&play);
  const grammar_outcome g = parse_params(
      g_listing, static_cast<int>(argv.size()), argv.data(), &params, &play);

  // The map, in a block of exactly its size.
  const size_t body = eol ? size - head - 1 : 0;
  char* map_text = static_cast<char*>(std::malloc(body ? body : 1));
  if (map_text == nullptr) std::abort();
  if (body) std::memcpy(map_text, eol + 1, body);

  // One reader for every input, as a caller that reuses it: a parse
  // forgets the previous one, and the flags are set as a new reader has
  // them (an earlier ApproachRate line must not count).
  beatmap_reader* reader = g_reader;
  reader->flags = 0;
  beatmap map;
  std::memset(&map, 0, sizeof map);
  int rc = 0;
  if (g == GRAMMAR_ACCEPTED) {
    if (params.overrides & OVERRIDE_MODE) {
      reader->flags = READER_MODE_OVERRIDE;
      reader->mode_override = params.mode_override;
    }
    rc = parse_beatmap_buffer(reader, &map, map_text,
                              static_cast<int64_t>(body));
  }
  if (rc >= 0 && g == GRAMMAR_ACCEPTED) {
    beatmap run_map = map;
    const outcome first = calculate(&run_map, params, play);

    // The same rating from a strain_calc used before, on the map with the
    // overrides applied. (Only the standard branch writes aim_stars, and the
    // singletap counts add up over the calls until strain_calc_init: they
    // are left out; so are star ratings that the parameters replaced.)
    grammar_verdict verdict;
    verdict_from_params(&params, &play, &verdict);
    beatmap overridden = map_for_request(&map, &verdict.request);
    const int rc_reused = calc_difficulty(&g_reused, &overridden, params.mods);
    const bool replaced =
        params.overrides & (OVERRIDE_AIM_STARS | OVERRIDE_SPEED_STARS);
    if (first.rc >= 0 && rc_reused < 0)
      fail("calc_difficulty failed on a rated map");
    if (first.rc >= 0 && !replaced &&
        (!same_bits(first.stars, g_reused.stars) ||
         !same_bits(first.speed_stars, g_reused.speed_stars) ||
         (map.mode == GAMEMODE_STANDARD &&
          !same_bits(first.aim_stars, g_reused.aim_stars))))
      fail("a reused strain_calc rates differently");

    // The entry points the driver does not use, with the same settings.
    pp_result r;
    beatmap_max_combo(&map);
    pp_from_beatmap(&map, &r, first.aim_stars, first.speed_stars, params.mods);
    pp_from_stars(&r, map.mode, first.aim_stars, first.speed_stars, map.ar,
                  map.od, first.in.max_combo, map.nsliders, map.ncircles,
                  map.nhitobjects, params.mods);
    taiko_pp_from_stars(&r, first.stars, map.od, first.in.max_combo,
                        params.mods);
    pp_input again = play;
    again.aim_stars = first.aim_stars;
    again.speed_stars = first.speed_stars;
    again.mods = params.mods;
    ppv2p_from_beatmap(&map, &r, &again);
    uint16_t n300, n100, n50;
    counts_from_accuracy(params.accuracy_percent, map.nhitobjects, play.nmiss,
                         &n300, &n100, &n50);
    taiko_counts_from_accuracy(params.accuracy_percent, map.nhitobjects,
                               play.nmiss, &n300, &n100);
    accuracy_from_counts(play.n300, play.n100, play.n50, play.nmiss);
    taiko_accuracy_from_counts(play.n300, play.n100, play.nmiss);
    map_stats stats = {map.ar, map.od, map.cs, map.hp, 1.0f, 0.0f};
    mods_apply(map.mode, params.mods, &stats,
               STAT_AR | STAT_OD | STAT_CS | STAT_HP);
  }
  std::free(map_text);
  for (char* p : argv) std::free(p);
  return 0;
}
