// The binary output module: one little-endian record. Every value is
// written byte by byte from its bit pattern, so the record is the same on
// hosts of either byte order. Standard output is written as it is: a POSIX
// stream has no text mode to leave, and reopening it fails where the
// descriptor has no path to reopen (a socket, or a pipe without /proc).
#include <cstdio>
#include <cstring>

#include "cli/cli.h"

namespace quorl {

namespace {

void put_u8(std::FILE* out, uint8_t v) {
  std::fputc(v, out);
}

void put_u16(std::FILE* out, uint16_t v) {
  put_u8(out, static_cast<uint8_t>(v));
  put_u8(out, static_cast<uint8_t>(v >> 8));
}

void put_u32(std::FILE* out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) {
    put_u8(out, static_cast<uint8_t>(v >> shift));
  }
}

void put_u64(std::FILE* out, uint64_t v) {
  for (int shift = 0; shift < 64; shift += 8) {
    put_u8(out, static_cast<uint8_t>(v >> shift));
  }
}

void put_i32(std::FILE* out, int32_t v) {
  put_u32(out, static_cast<uint32_t>(v));
}

void put_f32(std::FILE* out, float v) {
  static_assert(sizeof(float) == 4, "binary32 floats");
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  put_u32(out, bits);
}

void put_f64(std::FILE* out, double v) {
  static_assert(sizeof(double) == 8, "binary64 doubles");
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  put_u64(out, bits);
}

// Length (capped at 65535), every byte of the text, a zero terminator.
void put_str(std::FILE* out, const char* text) {
  size_t n = std::strlen(text);
  put_u16(out, n > 0xffff ? 0xffff : static_cast<uint16_t>(n));
  std::fwrite(text, 1, n, out);
  put_u8(out, 0);
}

}  // namespace

int output_binary(std::FILE* out, int result, beatmap* map, map_stats* stats,
                  const char*, strain_calc* calc, pp_input* in,
                  pp_result* res) {
  std::fwrite("binquorl", 1, 8, out);
  put_u8(out, QUORL_VERSION_MAJOR);
  put_u8(out, QUORL_VERSION_MINOR);
  put_u8(out, QUORL_VERSION_PATCH);
  put_i32(out, result);
  if (result < 0) return 0;

  put_str(out, map->artist);
  put_str(out, map->artist_unicode);
  put_str(out, map->title);
  put_str(out, map->title_unicode);
  put_str(out, map->version);
  put_str(out, map->creator);

  put_u32(out, in->mods);
  put_f32(out, stats->od);
  put_f32(out, stats->ar);
  put_f32(out, stats->cs);
  put_f32(out, stats->hp);
  put_i32(out, in->combo);
  put_i32(out, in->max_combo);
  put_u16(out, map->ncircles);
  put_u16(out, map->nsliders);
  put_u16(out, map->nspinners);
  put_u32(out, in->score_version);
  put_f64(out, calc->stars);
  put_f64(out, calc->speed_stars);
  put_f64(out, calc->aim_stars);
  put_u16(out, calc->nsingles);
  put_u16(out, 0);  // deprecated field, always zero
  put_u16(out, calc->nsingles_threshold);
  put_f64(out, res->aim_pp);
  put_f64(out, res->speed_pp);
  put_f64(out, res->acc_pp);
  put_f64(out, res->pp);
  return 0;
}

}  // namespace quorl
