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

// The rare path: keep growing until `n` more bytes fit.
bool grow(growbuf* buf, int32_t n) {
  while (static_cast<int64_t>(buf->capacity) - buf->length < n) {
    if (try_resize(buf, static_cast<int64_t>(buf->capacity) * 2)) continue;
    // 1.5 times, computed in single precision and truncated.
    float f = static_cast<float>(buf->capacity) * 1.5f;
    int64_t scaled = f < 4294967296.0f ? static_cast<int64_t>(f) : INT64_MAX;
    if (try_resize(buf, scaled)) continue;
    stderr_printf(
        "W: you are extremely low on memory, you should probably close some "
        "stuff\n");
    if (try_resize(buf, static_cast<int64_t>(buf->length) + n)) continue;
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
