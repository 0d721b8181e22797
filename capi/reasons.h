// Plain sentences for people, beside the fixed texts of the result codes:
// why a map could not be opened, read from what the reader stopped at, and
// what makes a play impossible on its map. The codes and their texts stay
// as they are; these only explain them.
#ifndef QUORL_CAPI_REASONS_H_
#define QUORL_CAPI_REASONS_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorl {

// What the reader stopped at when it refused a map.
struct open_failure {
  int code;
  const char* last_line;  // the last line read, may hold zero bytes
  size_t last_line_length;
  size_t last_position_length;  // the bytes at which it stopped
  int32_t file_mode;            // the map's Mode line as read (0 if none)
};

// "osu!mania maps are not supported", "not an osu! beatmap (no line break
// in the first 64 KiB)" and the like; empty when the code's own text says
// all there is to say.
std::string open_failure_reason(const open_failure& failure);

// A play's numbers as rated, against the map's limits.
struct play_limits {
  int64_t judgements;  // 300s (unless derived), 100s, 50s and misses
  int32_t combo;
  int32_t objects;    // hittable objects (notes in taiko)
  int32_t max_combo;  // the map's, or its first N objects'
};

// One warning line (ending with a line feed) per number beyond what the
// map allows, naming the value and the limit; empty for a possible play.
std::string impossible_play_warnings(const play_limits& play);

// The warning for an accuracy percentage outside 0 to 100, else empty.
std::string accuracy_warning(double percent);

}  // namespace quorl

#endif  // QUORL_CAPI_REASONS_H_
