// Result code texts and the diagnostics channel (stderr).
#include <cstdarg>
#include <cstdio>

#include "base/util.h"

namespace quorl {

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

void stderr_printf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::vfprintf(stderr, fmt, args);
  va_end(args);
}

void stderr_write_span(span s) {
  if (s.end > s.begin) {
    std::fwrite(s.begin, 1, static_cast<size_t>(s.end - s.begin), stderr);
  }
}

}  // namespace quorl
