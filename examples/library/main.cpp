// The quorl library in a few lines: parse a map, rate it, and print the pp
// of a play (here: Hidden, 98 %, one miss).
//
//   quorl_library_example map.osu
#include <quorl.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s map.osu\n", argc > 0 ? argv[0] : "example");
    return 2;
  }
  std::FILE* f = std::fopen(argv[1], "rb");
  if (!f) {
    std::perror("fopen");
    return 1;
  }

  // The reader is about 128 KiB: keep it on the heap. The beatmap's texts
  // and arrays live in its pools until it is freed.
  auto* reader = static_cast<quorl::beatmap_reader*>(
      std::calloc(1, sizeof(quorl::beatmap_reader)));
  quorl::beatmap map{};
  int rc =
      reader ? quorl::beatmap_reader_init(reader) : quorl::RC_OUT_OF_MEMORY;
  if (rc >= 0) rc = quorl::parse_beatmap_file(reader, &map, f);

  const uint32_t mods = quorl::MOD_HIDDEN;
  quorl::strain_calc calc{};
  if (rc >= 0) rc = quorl::strain_calc_init(&calc);
  if (rc >= 0) rc = quorl::calc_difficulty(&calc, &map, mods);

  quorl::pp_input in{};
  quorl::pp_result res{};
  if (rc >= 0) {
    quorl::pp_input_init(&in);
    in.aim_stars = calc.aim_stars;
    in.speed_stars = calc.speed_stars;
    in.mods = mods;
    in.nmiss = 1;
    quorl::counts_from_accuracy(98.0, static_cast<uint16_t>(map.nhitobjects),
                                in.nmiss, &in.n300, &in.n100, &in.n50);
    rc = quorl::ppv2p_from_beatmap(&map, &res, &in);
  }
  if (rc < 0) {
    std::fprintf(stderr, "%s\n", quorl::result_message(rc));
  } else {
    std::printf("%s - %s [%s]: %.2f stars, %.2f pp\n", map.artist, map.title,
                map.version, calc.stars, res.pp);
  }

  quorl::strain_calc_free(&calc);
  if (reader) {
    quorl::beatmap_reader_free(reader);
    std::free(reader);
  }
  std::fclose(f);
  return rc < 0 ? 1 : 0;
}
