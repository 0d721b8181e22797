// The reader's internal interface: the line parser and its helpers, shared
// by the line window, the section handlers and the hit object reader.
#ifndef QUORL_READER_READER_INTERNAL_H_
#define QUORL_READER_READER_INTERNAL_H_

#include <bit>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/util.h"
#include "quorl.h"

namespace quorl {

// beatmap_reader::section_kind: the sections whose lines are read.
enum section_kind : int32_t {
  SECTION_OTHER = 0,  // any other name, and before the first header
  SECTION_METADATA,
  SECTION_GENERAL,
  SECTION_DIFFICULTY,
  SECTION_TIMING_POINTS,
  SECTION_HIT_OBJECTS,
};

// Searches `s` from its start for `delimiter`. Found: *before is the part
// before it, *after the position after it, and the result is 0. Not found:
// last_position becomes the whole span searched and the result is
// RC_MORE_DATA; the caller decides what the absence means.
inline int find_delimiter(beatmap_reader* reader, span s, char delimiter,
                          span* before, const char** after) {
  const void* hit = s.end > s.begin
                        ? std::memchr(s.begin, delimiter,
                                      static_cast<size_t>(s.end - s.begin))
                        : nullptr;
  if (!hit) {
    reader->last_position = s;
    return RC_MORE_DATA;
  }
  const char* at = static_cast<const char*>(hit);
  *before = span{s.begin, at};
  *after = at + 1;
  return 0;
}

// Bit i*8+7 of the result is set exactly when byte i of `word` equals the
// byte repeated in `pattern` (no false positives, unlike the shorter
// (x - 0x01..) & ~x form).
inline uint64_t matching_bytes(uint64_t word, uint64_t pattern) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  uint64_t x = word ^ pattern;
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// Splits `line` at every `delimiter` into at most `max_fields` fields. When
// a field beyond the last one is reached, *trailing is set and splitting
// stops. Returns the number of fields (at least 1). This is find_delimiter
// applied field after field, fused into one pass over the bytes, sixteen or
// eight at a time (fields are short, so a call per field would cost more
// than the search): the last field, for which no delimiter is found,
// becomes last_position. Every load stays inside the line: the last few
// bytes are taken with the line's final eight, shifted past the bytes
// already searched.
inline int split_fields(beatmap_reader* reader, span line, char delimiter,
                        span* fields, int max_fields, bool* trailing) {
  *trailing = false;
  const char* field_begin = line.begin;
  const char* p = line.begin;
  int n = 0;
  // One delimiter found at `at`: false when it ends the last field.
  auto take = [&](const char* at) {
    fields[n++] = span{field_begin, at};
    field_begin = at + 1;
    return n < max_fields;
  };
#if defined(__SSE2__)
  const __m128i pattern16 = _mm_set1_epi8(delimiter);
  for (; line.end - p >= 16; p += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    for (uint32_t m = static_cast<uint32_t>(
             _mm_movemask_epi8(_mm_cmpeq_epi8(chunk, pattern16)));
         m; m &= m - 1) {
      if (!take(p + std::countr_zero(m))) {
        *trailing = true;
        return n;
      }
    }
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    const uint64_t pattern =
        0x0101010101010101ull * static_cast<unsigned char>(delimiter);
    for (; line.end - p >= 8; p += 8) {
      uint64_t word;
      std::memcpy(&word, p, sizeof word);
      for (uint64_t m = matching_bytes(word, pattern); m; m &= m - 1) {
        if (!take(p + (std::countr_zero(m) >> 3))) {
          *trailing = true;
          return n;
        }
      }
    }
    const int64_t rest = line.end - p;
    if (rest > 0 && line.end - line.begin >= 8) {
      uint64_t word;
      std::memcpy(&word, line.end - 8, sizeof word);
      word >>= 8 * (8 - rest);  // byte 0 is now *p
      const uint64_t in_rest = (uint64_t{1} << (8 * rest)) - 1;
      for (uint64_t m = matching_bytes(word, pattern) & in_rest; m;
           m &= m - 1) {
        if (!take(p + (std::countr_zero(m) >> 3))) {
          *trailing = true;
          return n;
        }
      }
      p = line.end;
    }
  }
  for (; p < line.end; ++p) {
    if (*p != delimiter) continue;
    if (!take(p)) {
      *trailing = true;
      return n;
    }
  }
  fields[n] = span{field_begin, line.end};
  reader->last_position = fields[n];
  return n + 1;
}

// Bit i of the result is set when byte i of the 16 at `p` is a comma.
inline uint32_t commas16(const char* p) {
#if defined(__SSE2__)
  const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<uint32_t>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(','))));
#else
  // The top bit of each matching byte, gathered into the low eight bits
  // (little-endian words: the first byte lowest).
  auto gather = [](const char* q) {
    uint64_t word;
    std::memcpy(&word, q, sizeof word);
    const uint64_t bits = matching_bytes(word, 0x0101010101010101ull * ',');
    return static_cast<uint32_t>(((bits >> 7) * 0x0102040810204080ull) >> 56);
  };
  return gather(p) | gather(p + 8) << 8;
#endif
}

// A byte count as a parse result: counts only feed the running count, whose
// sign is all that callers use, so a count past the int range is clamped.
inline int count_result(int64_t count) {
  return count > INT32_MAX ? INT32_MAX : static_cast<int>(count);
}

// Whether the span holds exactly the bytes of a string literal.
template <size_t N>
bool span_is(span s, const char (&text)[N]) {
  return static_cast<size_t>(s.end - s.begin) == N - 1 &&
         std::memcmp(s.begin, text, N - 1) == 0;
}

// Sets every text index to -1: the map has none of its texts ("(null)").
void clear_text_indices(beatmap_reader* reader);

// Writes the message, a newline unless the message ends with one,
// "in line: ", the bytes of last_line and a newline to stderr.
void line_warning(const beatmap_reader* reader, const char* message);

// Gives one line its meaning: comments, section headers, and the lines of
// the sections that are read. Returns zero or more (a byte count), or a
// negative result code that ends the parse.
int parse_line(beatmap_reader* reader, span line);

// Splits a property line at its first ":" into the trimmed key and value.
// Returns the line's length, or RC_MORE_DATA (last_position = the line) when
// it holds no ":".
int parse_property(beatmap_reader* reader, span line, span* key, span* value);

// Reads one trimmed line of the hit objects section into the pools. Returns
// 0 for a dropped line, the bytes used for a stored one, or
// RC_OUT_OF_MEMORY.
int parse_hitobject(beatmap_reader* reader, span line);

// Reads the hit object lines at `pos` as the line window would, one after
// another, while a line ends with a line feed before `end`, within
// `max_line` bytes of its start (the feed included), and begins with a
// digit: such a line is counted and handed to parse_hitobject as
// handle_line and parse_line would. Returns the position after the last
// line read (`pos` itself when there is none), or sets *rc to the negative
// result of a line, which ends the parse.
const char* parse_hitobject_lines(beatmap_reader* reader, const char* pos,
                                  const char* end, int64_t max_line, int* rc);

}  // namespace quorl

#endif  // QUORL_READER_READER_INTERNAL_H_
