// Deterministic generator of long osu!standard maps for the benchmarks and
// the whole-process scripts: the same count and seed always give the same
// bytes, on every machine.
#ifndef QUORL_BENCH_MAP_GEN_H_
#define QUORL_BENCH_MAP_GEN_H_

#include <cstdint>
#include <string>

namespace quorl {
namespace bench {

constexpr uint64_t MAP_GEN_DEFAULT_SEED = 20261220;

// Returns the text of a format version 14 osu!standard map with exactly
// `nobjects` hit objects: circles (some with new-combo bits), sliders of
// linear, perfect-circle and bezier shapes with repeats, edge sounds and
// edge sample sets, and a spinner now and then. The [TimingPoints] section
// holds an uninherited point at every tempo change and inherited (slider
// velocity) points between them. Times only grow, as in a real map, and
// every line is written the way the game's editor writes it, so that the
// reader meets the same kinds of numbers as in real files. Played with a
// mode override of 1 the same text is a converted taiko map.
std::string generate_map(int32_t nobjects, uint64_t seed = MAP_GEN_DEFAULT_SEED);

// Returns a map of the same shape whose numbers are often spelled in the
// odd ways a hand-edited file may hold: signs, blanks, exponents, long
// fractions, leading zeros, 20-digit integers, hexadecimal, inf and nan,
// "∞", trailing garbage, empty fields, out-of-range types and sound types,
// and metadata texts with quotes, semicolons and backslashes. Many of its
// lines draw warnings. Object times stay near the map's time line (the odd
// spellings of a time are spellings of about the same number, or nan), so
// the difficulty passes stay short. For checking that two builds of the
// program agree byte for byte.
std::string generate_odd_map(int32_t nobjects, uint64_t seed = MAP_GEN_DEFAULT_SEED);

}  // namespace bench
}  // namespace quorl

#endif  // QUORL_BENCH_MAP_GEN_H_
