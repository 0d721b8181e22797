// In-process benchmarks of the library's stages, on the real maps of the
// shared folder (when it exists) and on generated long maps:
//   BM_line_scan   the floor: one memchr pass over the same bytes
//   BM_parse       parse_beatmap_buffer alone
//   BM_parse_stream parse_beatmap_file over a memory stream (the window path)
//   BM_difficulty  calc_difficulty alone, on a map parsed once
//   BM_full        reader, parse, difficulty, display stats and pp, as one
//                  run of the program does them (plus the frees)
//   BM_full_vs_line_scan  one full run and one line scan per iteration;
//                  "line_scans" is what a full run costs in line scans,
//                  with both timed under the same conditions
//   BM_api_play    the same play through the C interface: open a buffer,
//                  quorl_map_performance, free; "vs_full" is its cost in
//                  BM_full runs, both timed in the same iterations
//   BM_api_table   a pp table of 4 mods sets x 4 accuracies through the C
//                  interface; "vs_parse_4_difficulty" is its cost in units
//                  of one parse plus 4 difficulty runs (the same mods),
//                  timed in the same iterations
// Every benchmark reports bytes per second of map text and objects per
// second ("objects"), and the time per object ("s_per_object") so that the
// generated maps of 10,000 and 100,000 objects show whether the cost grows
// linearly.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "map_gen.h"
#include "quorl.h"
#include "quorl_c.h"
#include "tests/support/shared_maps.h"

namespace {

using quorl::beatmap;
using quorl::beatmap_reader;

struct bench_map {
  std::string name;
  std::string text;
  bool mode_override;
  uint32_t mode;
  int32_t nobjects;
};

beatmap_reader* new_reader() {
  auto* reader =
      static_cast<beatmap_reader*>(std::calloc(1, sizeof(beatmap_reader)));
  if (!reader) return nullptr;
  if (quorl::beatmap_reader_init(reader) < 0) {
    quorl::beatmap_reader_free(reader);
    std::free(reader);
    return nullptr;
  }
  return reader;
}

void delete_reader(beatmap_reader* reader) {
  quorl::beatmap_reader_free(reader);
  std::free(reader);
}

void set_mode(beatmap_reader* reader, const bench_map& m) {
  if (m.mode_override) {
    reader->flags = quorl::READER_MODE_OVERRIDE;
    reader->mode_override = m.mode;
  }
}

void set_rates(benchmark::State& state, const bench_map& m) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(m.text.size()));
  double objects = static_cast<double>(state.iterations()) * m.nobjects;
  state.counters["objects"] =
      benchmark::Counter(objects, benchmark::Counter::kIsRate);
  state.counters["s_per_object"] = benchmark::Counter(
      objects, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One run of the program's calculation over a parsed map, in the order of
// the driver's stages with no parameters (full combo, all 300s, no mods).
int run_calculation(beatmap* map, quorl::strain_calc* calc,
                    quorl::pp_result* res) {
  int rc = quorl::strain_calc_init(calc);
  if (rc < 0) return rc;
  rc = quorl::calc_difficulty(calc, map, 0);
  if (rc < 0) return rc;
  quorl::map_stats stats = {map->ar, map->od, map->cs, map->hp, 1.0f, 0.0f};
  quorl::mods_apply(
      map->mode, 0, &stats,
      quorl::STAT_AR | quorl::STAT_OD | quorl::STAT_CS | quorl::STAT_HP);
  benchmark::DoNotOptimize(stats);
  quorl::pp_input in;
  std::memset(&in, 0, sizeof in);
  quorl::pp_input_init(&in);
  in.aim_stars = calc->aim_stars;
  in.speed_stars = calc->speed_stars;
  return quorl::ppv2p_from_beatmap(map, res, &in);
}

// The floor: the lines of the text, found by memchr.
int64_t count_lines(const std::string& text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  int64_t lines = 0;
  while (p < end) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
    if (!nl) break;
    lines++;
    p = nl + 1;
  }
  return lines;
}

void BM_line_scan(benchmark::State& state, const bench_map* m) {
  for (auto _ : state) {
    int64_t lines = count_lines(m->text);
    benchmark::DoNotOptimize(lines);
  }
  set_rates(state, *m);
}

void BM_parse(benchmark::State& state, const bench_map* m) {
  beatmap_reader* reader = new_reader();
  if (!reader) {
    state.SkipWithError("beatmap_reader_init failed");
    return;
  }
  set_mode(reader, *m);
  beatmap map;
  for (auto _ : state) {
    int rc = quorl::parse_beatmap_buffer(reader, &map, m->text.data(),
                                         static_cast<int64_t>(m->text.size()));
    if (rc < 0) {
      state.SkipWithError("parse failed");
      break;
    }
    benchmark::DoNotOptimize(map);
  }
  set_rates(state, *m);
  delete_reader(reader);
}

// The same parse through parse_beatmap_file and its 64 KiB window, over a
// memory stream: the path the program takes, without the disk.
void BM_parse_stream(benchmark::State& state, const bench_map* m) {
  beatmap_reader* reader = new_reader();
  if (!reader) {
    state.SkipWithError("beatmap_reader_init failed");
    return;
  }
  set_mode(reader, *m);
  beatmap map;
  for (auto _ : state) {
    std::FILE* stream =
        fmemopen(const_cast<char*>(m->text.data()), m->text.size(), "rb");
    if (!stream) {
      state.SkipWithError("fmemopen failed");
      break;
    }
    int rc = quorl::parse_beatmap_file(reader, &map, stream);
    std::fclose(stream);
    if (rc < 0) {
      state.SkipWithError("parse failed");
      break;
    }
    benchmark::DoNotOptimize(map);
  }
  set_rates(state, *m);
  delete_reader(reader);
}

void BM_difficulty(benchmark::State& state, const bench_map* m) {
  beatmap_reader* reader = new_reader();
  quorl::strain_calc calc;
  if (!reader || quorl::strain_calc_init(&calc) < 0) {
    state.SkipWithError("init failed");
    if (reader) delete_reader(reader);
    return;
  }
  set_mode(reader, *m);
  beatmap map;
  if (quorl::parse_beatmap_buffer(reader, &map, m->text.data(),
                                  static_cast<int64_t>(m->text.size())) < 0) {
    state.SkipWithError("parse failed");
  } else {
    for (auto _ : state) {
      if (quorl::calc_difficulty(&calc, &map, 0) < 0) {
        state.SkipWithError("calc_difficulty failed");
        break;
      }
      benchmark::DoNotOptimize(calc.stars);
    }
  }
  set_rates(state, *m);
  quorl::strain_calc_free(&calc);
  delete_reader(reader);
}

// One run as the program does it: a fresh reader, parse, calculation,
// frees. Returns false when a stage fails.
bool run_full(const bench_map& m) {
  beatmap_reader* reader = new_reader();
  if (!reader) return false;
  set_mode(reader, m);
  beatmap map;
  quorl::strain_calc calc;
  quorl::pp_result res;
  int rc = quorl::parse_beatmap_buffer(reader, &map, m.text.data(),
                                       static_cast<int64_t>(m.text.size()));
  if (rc >= 0) {
    rc = run_calculation(&map, &calc, &res);
    quorl::strain_calc_free(&calc);
  }
  benchmark::DoNotOptimize(res);
  delete_reader(reader);
  return rc >= 0;
}

void BM_full(benchmark::State& state, const bench_map* m) {
  for (auto _ : state) {
    if (!run_full(*m)) {
      state.SkipWithError("run failed");
      break;
    }
  }
  set_rates(state, *m);
}

// Times `a` and `b` in the same iterations, so that both see the same state
// of a shared machine, and sets the counter `ratio_name` to the ratio of
// their costs (a over b). Each returns false on failure, which stops the
// benchmark with its error text.
template <typename A, typename B>
void time_side_by_side(benchmark::State& state, const bench_map& m, A a,
                       const char* a_error, B b, const char* b_error,
                       const char* ratio_name) {
  using clock = std::chrono::steady_clock;
  clock::duration a_time{}, b_time{};
  for (auto _ : state) {
    const clock::time_point t0 = clock::now();
    if (!a()) {
      state.SkipWithError(a_error);
      break;
    }
    const clock::time_point t1 = clock::now();
    if (!b()) {
      state.SkipWithError(b_error);
      break;
    }
    const clock::time_point t2 = clock::now();
    a_time += t1 - t0;
    b_time += t2 - t1;
  }
  set_rates(state, m);
  if (b_time.count() > 0) {
    state.counters[ratio_name] = static_cast<double>(a_time.count()) /
                                 static_cast<double>(b_time.count());
  }
}

// BM_full and BM_line_scan side by side: every iteration times one full run
// and one line scan of the same text, so that both see the same state of a
// shared machine. "line_scans" is the cost of a full run in line scans: the
// ratio of BM_line_scan's bytes per second to BM_full's, measured together.
void BM_full_vs_line_scan(benchmark::State& state, const bench_map* m) {
  time_side_by_side(
      state, *m, [m] { return run_full(*m); }, "run failed",
      [m] {
        int64_t lines = count_lines(m->text);
        benchmark::DoNotOptimize(lines);
        return true;
      },
      "", "line_scans");
}

// One play through the C interface, as a program that links it runs it:
// the same play as run_full (no mods, full combo, all 300s).
bool run_api_play(const bench_map& m) {
  quorl_map* map = nullptr;
  const int32_t mode =
      m.mode_override ? static_cast<int32_t>(m.mode) : QUORL_MODE_FROM_MAP;
  if (quorl_map_open_buffer(m.text.data(), m.text.size(), mode, &map,
                            nullptr) != QUORL_OK) {
    return false;
  }
  quorl_settings settings;
  quorl_settings_init(&settings);
  quorl_play play;
  quorl_play_init(&play);
  quorl_performance perf;
  const int rc = quorl_map_performance(map, &settings, &play, &perf);
  benchmark::DoNotOptimize(perf);
  quorl_map_free(map);
  return rc == QUORL_OK;
}

// Times run_api_play and run_full in the same iterations; "vs_full" is the
// ratio of their costs.
void BM_api_play(benchmark::State& state, const bench_map* m) {
  time_side_by_side(
      state, *m, [m] { return run_api_play(*m); }, "API play failed",
      [m] { return run_full(*m); }, "run failed", "vs_full");
}

constexpr uint32_t table_mods[4] = {0, QUORL_MOD_HD, QUORL_MOD_HR,
                                    QUORL_MOD_DT};
constexpr double table_accuracies[4] = {95.0, 98.0, 99.0, 100.0};

bool run_api_table(const bench_map& m) {
  quorl_map* map = nullptr;
  const int32_t mode =
      m.mode_override ? static_cast<int32_t>(m.mode) : QUORL_MODE_FROM_MAP;
  if (quorl_map_open_buffer(m.text.data(), m.text.size(), mode, &map,
                            nullptr) != QUORL_OK) {
    return false;
  }
  quorl_settings settings;
  quorl_settings_init(&settings);
  quorl_play play;
  quorl_play_init(&play);
  double pp[16];
  const int rc = quorl_map_pp_table(map, &settings, &play, table_mods, 4,
                                    table_accuracies, 4, pp);
  benchmark::DoNotOptimize(pp);
  quorl_map_free(map);
  return rc == QUORL_OK;
}

// The floor of a table: one parse and one difficulty run per mods set.
bool run_parse_4_difficulty(const bench_map& m) {
  beatmap_reader* reader = new_reader();
  if (!reader) return false;
  set_mode(reader, m);
  beatmap map;
  int rc = quorl::parse_beatmap_buffer(reader, &map, m.text.data(),
                                       static_cast<int64_t>(m.text.size()));
  for (uint32_t mods : table_mods) {
    if (rc < 0) break;
    quorl::strain_calc calc;
    rc = quorl::strain_calc_init(&calc);
    if (rc >= 0) rc = quorl::calc_difficulty(&calc, &map, mods);
    benchmark::DoNotOptimize(calc.stars);
    quorl::strain_calc_free(&calc);
  }
  delete_reader(reader);
  return rc >= 0;
}

void BM_api_table(benchmark::State& state, const bench_map* m) {
  time_side_by_side(
      state, *m, [m] { return run_api_table(*m); }, "API table failed",
      [m] { return run_parse_4_difficulty(*m); }, "parse or difficulty failed",
      "vs_parse_4_difficulty");
}

// What one probe of a map found: which stages succeed, and whether any
// stage wrote to stderr (such maps are left out: their warnings would fill
// the terminal and time the terminal instead of the program).
struct probe_result {
  bool parses = false;
  bool calculates = false;
  bool quiet = false;
};

probe_result probe(bench_map* m) {
  probe_result result;
  std::fflush(stderr);
  int saved = dup(2);
  char path[] = "/tmp/quorl_bench_probeXXXXXX";
  int sink = mkstemp(path);
  if (saved < 0 || sink < 0) return result;
  unlink(path);
  dup2(sink, 2);

  beatmap_reader* reader = new_reader();
  if (reader) {
    set_mode(reader, *m);
    beatmap map;
    if (quorl::parse_beatmap_buffer(reader, &map, m->text.data(),
                                    static_cast<int64_t>(m->text.size())) >=
        0) {
      result.parses = true;
      m->nobjects = map.nhitobjects;
      quorl::strain_calc calc;
      quorl::pp_result res;
      result.calculates = run_calculation(&map, &calc, &res) >= 0;
      quorl::strain_calc_free(&calc);
    }
    delete_reader(reader);
  }

  std::fflush(stderr);
  result.quiet = lseek(sink, 0, SEEK_END) == 0;
  dup2(saved, 2);
  close(saved);
  close(sink);
  return result;
}

bool read_file(const std::string& path, std::string* out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char block[65536];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) out->append(block, n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

struct registered_map {
  bench_map* map;
  bool calculates;
};
std::vector<registered_map> registered;

void add_map(std::string name, std::string text, bool mode_override,
             uint32_t mode) {
  auto* m =
      new bench_map{std::move(name), std::move(text), mode_override, mode, 0};
  probe_result p = probe(m);
  if (!p.parses || !p.quiet) {
    std::fprintf(stderr, "note: %s left out (%s)\n", m->name.c_str(),
                 p.parses ? "the run writes warnings" : "does not parse");
    delete m;
    return;
  }
  registered.push_back({m, p.calculates});
}

// Registers every benchmark kind over all maps, one kind after the other.
void register_all() {
  for (const registered_map& r : registered)
    benchmark::RegisterBenchmark(("BM_line_scan/" + r.map->name).c_str(),
                                 BM_line_scan, r.map);
  for (const registered_map& r : registered)
    benchmark::RegisterBenchmark(("BM_parse/" + r.map->name).c_str(), BM_parse,
                                 r.map);
  for (const registered_map& r : registered)
    benchmark::RegisterBenchmark(("BM_parse_stream/" + r.map->name).c_str(),
                                 BM_parse_stream, r.map);
  for (const registered_map& r : registered)
    if (r.calculates)
      benchmark::RegisterBenchmark(("BM_difficulty/" + r.map->name).c_str(),
                                   BM_difficulty, r.map);
  for (const registered_map& r : registered)
    if (r.calculates)
      benchmark::RegisterBenchmark(("BM_full/" + r.map->name).c_str(), BM_full,
                                   r.map);
  for (const registered_map& r : registered)
    if (r.calculates)
      benchmark::RegisterBenchmark(
          ("BM_full_vs_line_scan/" + r.map->name).c_str(), BM_full_vs_line_scan,
          r.map);
  // The C interface on the long generated map and on a long real one.
  for (const registered_map& r : registered)
    if (r.calculates &&
        (r.map->name == "gen-100k" || r.map->name == "osu-1124896"))
      benchmark::RegisterBenchmark(("BM_api_play/" + r.map->name).c_str(),
                                   BM_api_play, r.map);
  for (const registered_map& r : registered)
    if (r.calculates && r.map->name == "gen-100k")
      benchmark::RegisterBenchmark(("BM_api_table/" + r.map->name).c_str(),
                                   BM_api_table, r.map);
}

void add_shared_maps() {
  const std::vector<std::string> paths = quorl_test::shared_maps();
  if (paths.empty()) {
    std::fprintf(stderr, "note: %s\n",
                 quorl_test::shared_maps_skip_reason().c_str());
    return;
  }
  for (const std::string& path : paths) {
    std::string text;
    if (!read_file(path, &text)) continue;
    const std::string name = path.substr(path.rfind('/') + 1);
    std::string stem = name.substr(0, name.size() - 4);
    bool ranked = stem.rfind("osu-1", 0) == 0 || stem.rfind("osu-2", 0) == 0;
    if (ranked) add_map(stem + "-taiko", text, true, quorl::GAMEMODE_TAIKO);
    add_map(stem, std::move(text), false, 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int32_t n : {10000, 100000}) {
    std::string text = quorl::bench::generate_map(n);
    std::string size = n == 10000 ? "10k" : "100k";
    add_map("gen-" + size + "-taiko", text, true, quorl::GAMEMODE_TAIKO);
    add_map("gen-" + size, std::move(text), false, 0);
  }
  add_shared_maps();
  register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
