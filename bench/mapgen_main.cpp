// quorl_mapgen: writes a generated osu!standard map to a file, for the
// whole-process scripts (compare.sh, diffcheck.sh) and for anyone who wants
// a long map to try the program on.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "map_gen.h"

// Turns the command line into one generator call and writes the returned text in a single piece.
// The output is opened only after the arguments are checked and the map is built, so a bad count
// or seed leaves an existing file untouched.
int main(int argc, char** argv) {
  bool odd = argc > 1 && std::strcmp(argv[1], "--odd") == 0;
  if (odd) {
    // Moves the program name over the flag, so that the other arguments keep the same positions
    // with and without it.
    argv[1] = argv[0];
    argv++;
    argc--;
  }
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr,
                 "usage: %s [--odd] OBJECTS OUTPUT.osu [SEED]\n"
                 "writes a map of OBJECTS hit objects; the same OBJECTS and "
                 "SEED always give the same bytes.\n"
                 "--odd spells many numbers in odd ways and breaks some lines\n",
                 argv[0]);
    return 1;
  }
  char* end = nullptr;
  long nobjects = std::strtol(argv[1], &end, 10);
  // The upper bound also keeps the later cast to int32_t exact.
  if (*end != '\0' || nobjects < 0 || nobjects > 10000000) {
    std::fprintf(stderr, "%s: bad object count '%s'\n", argv[0], argv[1]);
    return 1;
  }
  unsigned long long seed = quorl::bench::MAP_GEN_DEFAULT_SEED;
  if (argc == 4) {
    seed = std::strtoull(argv[3], &end, 10);
    if (*end != '\0') {
      std::fprintf(stderr, "%s: bad seed '%s'\n", argv[0], argv[3]);
      return 1;
    }
  }
  std::string map = odd ? quorl::bench::generate_odd_map(static_cast<int32_t>(nobjects), seed)
                        : quorl::bench::generate_map(static_cast<int32_t>(nobjects), seed);
  std::FILE* out = std::strcmp(argv[2], "-") == 0 ? stdout : std::fopen(argv[2], "wb");
  if (!out) {
    std::perror(argv[2]);
    return 1;
  }
  // Flushing here reports a write error that buffering would otherwise hide until exit.
  if (std::fwrite(map.data(), 1, map.size(), out) != map.size() || std::fflush(out) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  if (out != stdout) std::fclose(out);
  return 0;
}
