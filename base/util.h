// Internal helpers shared by every subsystem of the library: the growable
// buffer, spans, wrapping arithmetic and the diagnostics channel. Not part
// of the public header.
#ifndef QUORL_BASE_UTIL_H_
#define QUORL_BASE_UTIL_H_

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "quorl.h"

namespace quorl {

// The rare path of growbuf_append: grows the buffer, then appends.
void* growbuf_grow_and_append(growbuf* buf, const void* src, int32_t n);

// Appends `n` bytes from `src` (or reserves them uninitialised when `src` is
// null) and returns the address of the new bytes, or null when the buffer
// cannot grow. Growth: twice the capacity, else 1.5 times, else exactly
// what is needed after a low-memory warning. The old block stays valid on
// failure. The usual case, with room, is inline: the reader appends two
// small records per hit object.
inline void* growbuf_append(growbuf* buf, const void* src, int32_t n) {
  if (n < 0 || buf->capacity - buf->length < n) {
    return growbuf_grow_and_append(buf, src, n);
  }
  char* dst = buf->data + buf->length;
  if (src && n) std::memcpy(dst, src, static_cast<size_t>(n));
  buf->length += n;
  return dst;
}

// Gives a buffer without storage a first block of at least `n` bytes (and
// at least 256), since growth multiplies the capacity. Returns false when
// that block cannot be had; a buffer with storage is left as it is.
inline bool growbuf_reserve_first(growbuf* buf, int32_t n) {
  if (buf->capacity > 0) return true;
  const int32_t bytes = n > 256 ? n : 256;
  buf->data = static_cast<char*>(std::malloc(static_cast<size_t>(bytes)));
  if (!buf->data) return false;
  buf->capacity = bytes;
  buf->length = 0;
  return true;
}

// Releases the block and leaves the buffer empty with no storage.
void growbuf_free(growbuf* buf);

// Messages. A calculation writes its messages to the sink it was given
// (message_sink in quorl.h); the library's documented entry points that
// take none write to stderr, as the quorl program prints them.

// The sink itself, or stderr_messages() for null.
inline message_sink* sink_or_stderr(message_sink* sink) {
  return sink ? sink : stderr_messages();
}

// printf into one message to `sink` (null: stderr).
void sink_printf(message_sink* sink, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));

// printf to stderr: the messages that no calculation owns (a buffer's
// low-memory notice, an unknown result code).
void stderr_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

inline bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Moves both ends inward past spaces, tabs, carriage returns and line feeds.
inline span trim(span s) {
  while (s.begin < s.end && is_blank(*s.begin)) ++s.begin;
  while (s.end > s.begin && is_blank(s.end[-1])) --s.end;
  return s;
}

inline int64_t span_length(span s) {
  return s.end - s.begin;
}

// Signed 32-bit arithmetic that wraps instead of overflowing (combo sums).
inline int32_t wrapping_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) +
                              static_cast<uint32_t>(b));
}
inline int32_t wrapping_sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) -
                              static_cast<uint32_t>(b));
}

}  // namespace quorl

#endif  // QUORL_BASE_UTIL_H_
