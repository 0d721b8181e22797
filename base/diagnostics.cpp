// Result code texts and the diagnostics channel: stderr, or the buffer of a
// capture scope on the calling thread.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/util.h"

namespace quorl {

namespace {

// The buffer of the innermost capture scope of this thread, or null. Only
// the scope's owner sets it, for the length of one library call, so
// threads never share it.
thread_local growbuf* capture_target = nullptr;

void append_captured(growbuf* buf, const char* data, size_t n) {
  if (n > static_cast<size_t>(INT32_MAX - 1)) return;
  const int32_t count = static_cast<int32_t>(n);
  if (!growbuf_reserve_first(buf, count + 1)) return;
  // A warning about the growth itself would come back here.
  capture_target = nullptr;
  // One byte more for the terminator, which is then not counted.
  char* dst = static_cast<char*>(growbuf_append(buf, nullptr, count + 1));
  capture_target = buf;
  if (!dst) return;
  if (count) std::memcpy(dst, data, n);
  dst[count] = '\0';
  buf->length -= 1;
}

}  // namespace

const char* result_message(int code) {
  switch (code) {
    case RC_MORE_DATA:
      return "call me again with more data";
    case RC_SYNTAX:
      return "syntax error";
    case RC_TRUNCATED:
      return "data was truncated, possibly because it was too big for the "
             "internal buffers";
    case RC_NOT_IMPLEMENTED:
      return "requested a feature that isn't implemented";
    case RC_IO:
      return "i/o error";
    case RC_FORMAT:
      return "invalid input format";
    case RC_OUT_OF_MEMORY:
      return "out of memory";
    default:
      stderr_printf("W: got unknown error %d\n", code);
      return "unknown error";
  }
}

diagnostics_capture::diagnostics_capture(growbuf* into)
    : previous_(capture_target) {
  capture_target = into;
}

diagnostics_capture::~diagnostics_capture() { capture_target = previous_; }

void diag_write(const char* data, size_t n) {
  if (n == 0) return;
  if (capture_target) {
    append_captured(capture_target, data, n);
    return;
  }
  std::fwrite(data, 1, n, stderr);
}

void stderr_printf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  if (!capture_target) {
    std::vfprintf(stderr, fmt, args);
    va_end(args);
    return;
  }
  char text[512];
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  if (n >= 0 && static_cast<size_t>(n) < sizeof text) {
    append_captured(capture_target, text, static_cast<size_t>(n));
  } else if (n >= 0) {
    char* big = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
    if (big) {
      std::vsnprintf(big, static_cast<size_t>(n) + 1, fmt, again);
      append_captured(capture_target, big, static_cast<size_t>(n));
      std::free(big);
    }
  }
  va_end(again);
}

void stderr_write_span(span s) {
  if (s.end > s.begin) diag_write(s.begin, static_cast<size_t>(s.end - s.begin));
}

}  // namespace quorl
