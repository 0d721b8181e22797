#include "capi/reasons.h"

#include <cstdio>

#include "quorl_c.h"

namespace quorl {

namespace {

// The reader's window: a line and its line feed must fit in it.
constexpr size_t window_bytes = 64 * 1024;

std::string format(const char* fmt, long a, long b) {
  char buf[160];
  std::snprintf(buf, sizeof buf, fmt, a, b);
  return buf;
}

}  // namespace

std::string open_failure_reason(const open_failure& f) {
  switch (f.code) {
    case QUORL_E_TRUNCATED:
      // Without a line read, the input had no line feed where its first
      // line should end.
      if (f.last_line_length == 0) {
        return f.last_position_length >= window_bytes
                   ? "not an osu! beatmap (no line break in the first 64 KiB)"
                   : "not an osu! beatmap (no line break)";
      }
      return "a line is longer than 64 KiB";
    case QUORL_E_NOT_IMPLEMENTED:
      switch (f.file_mode) {
        case 2:
          return "osu!catch maps are not supported";
        case 3:
          return "osu!mania maps are not supported";
        default:
          return format("game mode %ld is not supported", f.file_mode, 0);
      }
    case QUORL_E_MORE_DATA:
      if (f.last_line_length > 0 && f.last_line[0] == '[') {
        return "a section header has no closing ]";
      }
      return "the file ends inside a line";
    case QUORL_E_SYNTAX:
      if (f.last_line_length > 0 && f.last_line[0] == '[') {
        return "text after a section header's closing ]";
      }
      return "a line is not in the .osu format";
    default:
      return "";
  }
}

std::string impossible_play_warnings(const play_limits& p) {
  std::string out;
  if (p.judgements > p.objects) {
    out += format(
        "W: the play's %ld judgements are more than the map's %ld "
        "objects\n",
        static_cast<long>(p.judgements), p.objects);
  }
  if (p.max_combo >= 0 && p.combo > p.max_combo) {
    out += format("W: combo %ld is above the map's maximum combo of %ld\n",
                  p.combo, p.max_combo);
  }
  return out;
}

std::string accuracy_warning(double percent) {
  char buf[128];
  if (percent > 100.0) {
    std::snprintf(buf, sizeof buf,
                  "W: accuracy %g%% is above 100%%; rated as the highest the "
                  "misses allow\n",
                  percent);
    return buf;
  }
  if (percent < 0.0) {
    std::snprintf(buf, sizeof buf,
                  "W: accuracy %g%% is below 0%%; rated as 0%%\n", percent);
    return buf;
  }
  return "";
}

}  // namespace quorl
