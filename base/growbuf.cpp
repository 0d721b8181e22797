// The growable byte buffer behind the reader's pools and the list of strain
// section maxima.
#include <cstdlib>
#include <cstring>

#include "base/util.h"

namespace quorl {

namespace {

bool try_resize(growbuf* buf, int64_t new_capacity) {
  if (new_capacity <= buf->capacity || new_capacity > INT32_MAX) return false;
  void* p = std::realloc(buf->data, static_cast<size_t>(new_capacity));
  if (!p) return false;
  buf->data = static_cast<char*>(p);
  buf->capacity = static_cast<int32_t>(new_capacity);
  return true;
}

// The rare path: keep growing until `n` more bytes fit. Every growth target
// is capped at the signed 32-bit size limit, so a buffer near it grows once
// to the limit, and a request past it fails at once like an allocation
// failure, with no warning: more free memory would not help. (Without the
// cap, every append past about 1.37 GiB reallocated to the exact size and
// warned each time.)
bool grow(growbuf* buf, int32_t n) {
  const int64_t needed = static_cast<int64_t>(buf->length) + n;
  if (needed > INT32_MAX) return false;
  while (buf->capacity < needed) {
    int64_t doubled = static_cast<int64_t>(buf->capacity) * 2;
    if (try_resize(buf, doubled < INT32_MAX ? doubled : INT32_MAX)) continue;
    // 1.5 times, computed in single precision and truncated.
    float f = static_cast<float>(buf->capacity) * 1.5f;
    int64_t scaled = f < 2147483648.0f ? static_cast<int64_t>(f) : INT32_MAX;
    if (try_resize(buf, scaled)) continue;
    stderr_printf(
        "W: you are extremely low on memory, you should probably close some "
        "stuff\n");
    if (try_resize(buf, needed)) continue;
    return false;
  }
  return true;
}

}  // namespace

void* growbuf_grow_and_append(growbuf* buf, const void* src, int32_t n) {
  if (n < 0) return nullptr;
  if (static_cast<int64_t>(buf->capacity) - buf->length < n && !grow(buf, n)) {
    return nullptr;
  }
  char* dst = buf->data + buf->length;
  if (src && n) std::memcpy(dst, src, static_cast<size_t>(n));
  buf->length += n;
  return dst;
}

void growbuf_free(growbuf* buf) {
  std::free(buf->data);
  buf->data = nullptr;
  buf->length = 0;
  buf->capacity = 0;
}

}  // namespace quorl
