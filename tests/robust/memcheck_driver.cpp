// A long-lived library user, for the memory check: one reader and one
// strain_calc serve every map given on the command line, each map read
// both from its file and from a buffer, computed under several mods and in
// both game modes, and everything is released at the end. Under valgrind
// any leak or invalid access here is one that a program embedding the
// library would suffer. Exits 0 whatever the maps hold; failures of the
// library are results, not errors, here.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quorl.h"

namespace {

using namespace quorl;

char* read_whole(const char* path, long* length) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return nullptr;
  char* data = nullptr;
  long used = 0;
  long capacity = 0;
  for (;;) {
    if (used == capacity) {
      capacity = capacity ? capacity * 2 : 65536;
      char* grown = static_cast<char*>(std::realloc(data, static_cast<size_t>(capacity)));
      if (grown == nullptr) break;
      data = grown;
    }
    size_t n = std::fread(data + used, 1, static_cast<size_t>(capacity - used), f);
    if (n == 0) break;
    used += static_cast<long>(n);
  }
  std::fclose(f);
  *length = used;
  return data;
}

// Difficulty and pp of the parsed map under `mods`; prints one summary
// line so that a run can be compared by eye.
void rate(strain_calc* calc, beatmap* map, uint32_t mods, const char* label) {
  int rc = calc_difficulty(calc, map, mods);
  pp_input in;
  pp_input_init(&in);
  in.mods = mods;
  in.aim_stars = calc->aim_stars;
  in.speed_stars = calc->speed_stars;
  pp_result res;
  std::memset(&res, 0, sizeof res);
  int pp_rc = rc < 0 ? rc : ppv2p_from_beatmap(map, &res, &in);
  pp_result perfect;
  std::memset(&perfect, 0, sizeof perfect);
  if (rc >= 0) pp_from_beatmap(map, &perfect, calc->aim_stars, calc->speed_stars, mods);
  map_stats stats = {map->ar, map->od, map->cs, map->hp, 1.0f, 0.0f};
  mods_apply(map->mode, mods, &stats, STAT_AR | STAT_OD | STAT_CS | STAT_HP);
  std::printf("  %-8s mods %5u: difficulty %d, pp %d, %.17g stars, %.17g pp\n", label, mods, rc,
              pp_rc, rc < 0 ? 0.0 : calc->stars, pp_rc < 0 ? 0.0 : res.pp);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s map.osu...\n", argv[0]);
    return 2;
  }
  // The reader holds two 64 KiB windows: it lives on the heap, as in the
  // command-line driver.
  auto* reader = static_cast<beatmap_reader*>(std::malloc(sizeof(beatmap_reader)));
  if (reader == nullptr) return 1;
  strain_calc calc;
  if (beatmap_reader_init(reader) < 0 || strain_calc_init(&calc) < 0) {
    std::fprintf(stderr, "init failed\n");
    beatmap_reader_free(reader);
    std::free(reader);
    return 1;
  }
  const uint32_t mod_sets[] = {0, MOD_DOUBLETIME | MOD_HIDDEN, MOD_HARDROCK | MOD_TOUCH_DEVICE,
                               MOD_HALFTIME | MOD_EASY, MOD_NIGHTCORE | MOD_HALFTIME};
  for (int i = 1; i < argc; ++i) {
    std::printf("%s\n", argv[i]);
    beatmap map;
    // From the file, as the map's own mode and forced to taiko.
    for (int force_taiko = 0; force_taiko <= 1; ++force_taiko) {
      std::FILE* f = std::fopen(argv[i], "rb");
      if (f == nullptr) {
        std::printf("  cannot open\n");
        break;
      }
      reader->flags = force_taiko ? READER_MODE_OVERRIDE : 0;
      reader->mode_override = force_taiko ? GAMEMODE_TAIKO : 0;
      int rc = parse_beatmap_file(reader, &map, f);
      std::fclose(f);
      std::printf("  file%s: parse %d\n", force_taiko ? " as taiko" : "", rc < 0 ? rc : 0);
      if (rc < 0) continue;
      for (uint32_t mods : mod_sets) rate(&calc, &map, mods, force_taiko ? "taiko" : "own");
    }
    // From a buffer, released right after the parse: the beatmap must not
    // refer to it.
    long length = 0;
    char* data = read_whole(argv[i], &length);
    reader->flags = 0;
    int rc = parse_beatmap_buffer(reader, &map, data, length);
    std::free(data);
    std::printf("  buffer: parse %d\n", rc < 0 ? rc : 0);
    if (rc >= 0) {
      rate(&calc, &map, 0, "buffer");
      // The texts live in the reader's pools.
      std::printf("  %zu bytes of texts\n",
                  std::strlen(map.title) + std::strlen(map.title_unicode) +
                      std::strlen(map.artist) + std::strlen(map.artist_unicode) +
                      std::strlen(map.creator) + std::strlen(map.version));
    }
  }
  strain_calc_free(&calc);
  beatmap_reader_free(reader);
  std::free(reader);
  return 0;
}
