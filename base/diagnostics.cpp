// Result code texts and the message sinks: stderr's, and printf into any.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/util.h"

namespace quorl {

namespace {

class stderr_sink final : public message_sink {
 public:
  void message(const char* text, size_t n) override {
    if (n) std::fwrite(text, 1, n, stderr);
  }
};

stderr_sink the_stderr_sink;

}  // namespace

message_sink* stderr_messages() {
  return &the_stderr_sink;
}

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

void sink_printf(message_sink* sink, const char* fmt, ...) {
  sink = sink_or_stderr(sink);
  char text[512];
  va_list args;
  va_start(args, fmt);
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  if (n >= 0 && static_cast<size_t>(n) < sizeof text) {
    sink->message(text, static_cast<size_t>(n));
  } else if (n >= 0) {
    char* big = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
    if (big) {
      std::vsnprintf(big, static_cast<size_t>(n) + 1, fmt, again);
      sink->message(big, static_cast<size_t>(n));
      std::free(big);
    }
  }
  va_end(again);
}

void stderr_printf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::vfprintf(stderr, fmt, args);
  va_end(args);
}

}  // namespace quorl
