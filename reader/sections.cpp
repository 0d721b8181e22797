// The line parser: comments, section headers, and the property and timing
// point lines of the sections that are read. Hit object lines are read in
// hitobjects.cpp.
#include <bit>
#include <climits>
#include <cstring>
#include <string_view>

#include "base/util.h"
#include "reader/numbers.h"
#include "reader/reader_internal.h"

namespace quorl {

namespace {

constexpr int kSectionNameBytes = 63;  // `section` holds 64 with its zero
constexpr int kTimingPointFields = 8;

section_kind classify_section(span name) {
  if (span_is(name, "Metadata")) return SECTION_METADATA;
  if (span_is(name, "General")) return SECTION_GENERAL;
  if (span_is(name, "Difficulty")) return SECTION_DIFFICULTY;
  if (span_is(name, "TimingPoints")) {
    return SECTION_TIMING_POINTS;
  }
  if (span_is(name, "HitObjects")) return SECTION_HIT_OBJECTS;
  return SECTION_OTHER;
}

// `line` is trimmed and begins with "[".
int parse_section_header(beatmap_reader* reader, span line) {
  span name;
  const char* after;
  if (find_delimiter(reader, span{line.begin + 1, line.end}, ']', &name,
                     &after) != 0) {
    return RC_MORE_DATA;
  }
  if (after != line.end) {
    reader->last_position = span{after - 1, line.end};
    return RC_SYNTAX;
  }
  int64_t length = span_length(name);
  span kept = name;
  if (length > kSectionNameBytes) {
    line_warning(reader, "W: truncated long section name");
    kept.end = kept.begin + kSectionNameBytes;
  }
  size_t n = static_cast<size_t>(span_length(kept));
  std::memcpy(reader->section, kept.begin, n);
  reader->section[n] = '\0';
  reader->section_kind = classify_section(kept);
  return count_result(length + 1);
}

// Where a metadata key's value offset is kept, or null for other keys.
int32_t* metadata_index(beatmap_reader* reader, span key) {
  if (span_is(key, "Title")) return &reader->title_index;
  if (span_is(key, "TitleUnicode")) {
    return &reader->title_unicode_index;
  }
  if (span_is(key, "Artist")) return &reader->artist_index;
  if (span_is(key, "ArtistUnicode")) {
    return &reader->artist_unicode_index;
  }
  if (span_is(key, "Creator")) return &reader->creator_index;
  if (span_is(key, "Version")) return &reader->version_index;
  return nullptr;
}

int parse_metadata(beatmap_reader* reader, span line) {
  span key, value;
  if (parse_property(reader, line, &key, &value) < 0) {
    line_warning(reader, "W: malformed metadata line");
    return 0;
  }
  int result = count_result(span_length(line));
  growbuf* pool = &reader->string_pool;
  // A pool released after a failed append stays so: texts are given up.
  if (!pool->data) return result;
  int32_t* index = metadata_index(reader, key);
  if (!index || *index >= 0) return result;  // the first value of a key wins

  int64_t length = span_length(value);
  int32_t offset = pool->length;
  const char zero = '\0';
  if (length > INT32_MAX ||
      !growbuf_append(pool, value.begin, static_cast<int32_t>(length)) ||
      !growbuf_append(pool, &zero, 1)) {
    // Out of memory for a text is not an error: every text becomes
    // "(null)" and this reader stops storing them.
    clear_text_indices(reader);
    growbuf_free(pool);
    return result;
  }
  *index = offset;
  return result;
}

int parse_general(beatmap_reader* reader, span line) {
  span key, value;
  if (parse_property(reader, line, &key, &value) < 0) {
    line_warning(reader, "W: malformed general line");
    return 0;
  }
  if (!span_is(key, "Mode")) {
    return count_result(span_length(line));
  }
  beatmap* map = reader->target;
  if (!scan_int(value, &map->file_mode)) {
    reader->last_position = value;
    return RC_SYNTAX;
  }
  map->mode = (reader->flags & READER_MODE_OVERRIDE)
                  ? reader->mode_override
                  : static_cast<uint32_t>(map->file_mode);
  // Taken as unsigned, so negative modes are refused too.
  if (map->mode > GAMEMODE_TAIKO) return RC_NOT_IMPLEMENTED;
  return count_result(span_length(line));
}

float* difficulty_field(beatmap* map, span key) {
  if (span_is(key, "HPDrainRate")) return &map->hp;
  if (span_is(key, "CircleSize")) return &map->cs;
  if (span_is(key, "OverallDifficulty")) return &map->od;
  if (span_is(key, "ApproachRate")) return &map->ar;
  if (span_is(key, "SliderMultiplier")) {
    return &map->slider_multiplier;
  }
  if (span_is(key, "SliderTickRate")) {
    return &map->slider_tick_rate;
  }
  return nullptr;
}

int parse_difficulty(beatmap_reader* reader, span line) {
  span key, value;
  if (parse_property(reader, line, &key, &value) < 0) {
    line_warning(reader, "W: malformed difficulty line");
    return 0;
  }
  beatmap* map = reader->target;
  float* field = difficulty_field(map, key);
  if (!field) return count_result(span_length(line));
  // Marked before the value is read: a malformed value still counts as an
  // approach rate.
  if (field == &map->ar) reader->flags |= READER_AR_SEEN;
  double v;
  read_number(value, &v);  // when not ok, v is the sign: 1.0 or -1.0
  // The settings are single precision: the double is rounded once.
  *field = static_cast<float>(v);
  return count_result(span_length(line));
}

// The common form of a timing point line, read in one pass: 16 bytes to
// 64 KiB, at most 7 commas (no trailing values), a time and beat length
// that read_plain_decimal takes (after an optional "-"), and a seventh
// field, if any, that does not begin with a blank. The general reader below
// gives such a line the same point, no warning, the same last_position and
// result; any other line is left to it, before anything is changed.
constexpr int kNotPlainPoint = INT32_MIN;
constexpr int kMinPlainPoint = 16;

int read_plain_timing_point(beatmap_reader* reader, span line) {
  const char* const b = line.begin;
  const char* const e = line.end;
  if (e - b < kMinPlainPoint || e - b > READER_WINDOW_BYTES) {
    return kNotPlainPoint;
  }
  // The offsets of the commas, sixteen bytes at a time; the last chunk is
  // the line's final sixteen, less the bytes already searched.
  int32_t at[kTimingPointFields + 16];
  int32_t* next = at;
  int32_t* const too_many = at + kTimingPointFields;
  int32_t base = 0;
  const int32_t length = static_cast<int32_t>(e - b);
  for (; length - base > 16; base += 16) {
    for (uint32_t m = commas16(b + base); m; m &= m - 1) {
      *next++ = base + std::countr_zero(m);
    }
    if (next >= too_many) return kNotPlainPoint;
  }
  for (uint32_t m = commas16(e - 16) >> (16 - (length - base)); m; m &= m - 1) {
    *next++ = base + std::countr_zero(m);
  }
  if (next >= too_many || next == at) return kNotPlainPoint;
  const int k = static_cast<int>(next - at);  // commas: k + 1 fields
  auto field = [&](int i) {
    return span{i == 0 ? b : b + at[i - 1] + 1, i < k ? b + at[i] : e};
  };
  timing_point point;
  if (!read_plain_signed_decimal(field(0), b, &point.time) ||
      !read_plain_signed_decimal(field(1), b, &point.ms_per_beat)) {
    return kNotPlainPoint;
  }
  point.uninherited = 1;
  if (k >= 6) {
    const span f = field(6);
    if (f.end > f.begin) {
      if (is_blank(*f.begin)) return kNotPlainPoint;
      point.uninherited = *f.begin == '0' ? 0 : 1;
    }
  }
  reader->last_position = field(k);
  if (!growbuf_append(&reader->timing_point_pool, &point, sizeof point)) {
    return RC_OUT_OF_MEMORY;
  }
  return count_result(e - b);
}

int parse_timing_point(beatmap_reader* reader, span line) {
  const int plain = read_plain_timing_point(reader, line);
  if (plain != kNotPlainPoint) return plain;
  span fields[kTimingPointFields];
  bool trailing;
  int n =
      split_fields(reader, line, ',', fields, kTimingPointFields, &trailing);
  if (trailing) line_warning(reader, "W: timing point with trailing values");
  if (n < 2) {
    line_warning(reader, "W: malformed timing point");
    return 0;
  }
  int64_t used = fields[n - 1].end - line.begin;
  // The fields that are read, trimmed.
  fields[0] = trim(fields[0]);
  fields[1] = trim(fields[1]);
  if (n >= 7) fields[6] = trim(fields[6]);

  timing_point point;
  if (!read_number_plain_first(fields[0], line.begin, &point.time)) {
    line_warning(reader, "W: malformed timing point time");
    return 0;
  }
  if (!read_number_plain_first(fields[1], line.begin, &point.ms_per_beat)) {
    line_warning(reader, "W: malformed timing point ms_per_beat");
    return 0;
  }
  point.uninherited = 1;
  if (n >= 7 && fields[6].end > fields[6].begin) {
    point.uninherited = *fields[6].begin == '0' ? 0 : 1;
  }
  if (!growbuf_append(&reader->timing_point_pool, &point, sizeof point)) {
    return RC_OUT_OF_MEMORY;
  }
  return count_result(used);
}

// Lines of other sections, and before the first header: only the format
// version is looked for.
int parse_format_version(beatmap_reader* reader, span line) {
  constexpr std::string_view kMarker = "file format v";
  std::string_view text(line.begin, static_cast<size_t>(span_length(line)));
  size_t at = text.find(kMarker);
  if (at == std::string_view::npos) return 0;
  const char* number = line.begin + at + kMarker.size();
  if (number >= line.end) return 0;
  if (!scan_int(span{number, line.end}, &reader->target->format_version)) {
    return 0;
  }
  return count_result(span_length(line));
}

}  // namespace

int parse_property(beatmap_reader* reader, span line, span* key, span* value) {
  span before;
  const char* after;
  if (find_delimiter(reader, line, ':', &before, &after) != 0) {
    return RC_MORE_DATA;
  }
  *key = trim(before);
  *value = trim(span{after, line.end});
  return count_result(span_length(trim(line)));
}

namespace {

// The lines of every section but [HitObjects]. Out of line, so that the
// hit object lines, nearly all lines of a long map, pass through parse_line
// without the set-up that these readers need.
__attribute__((noinline)) int parse_other_line(beatmap_reader* reader,
                                               span line) {
  switch (reader->section_kind) {
    case SECTION_METADATA:
      return parse_metadata(reader, line);
    case SECTION_GENERAL:
      return parse_general(reader, line);
    case SECTION_DIFFICULTY:
      return parse_difficulty(reader, line);
    case SECTION_TIMING_POINTS:
      return parse_timing_point(reader, line);
    default:
      return parse_format_version(reader, line);
  }
}

}  // namespace

int parse_line(beatmap_reader* reader, span line) {
  line = trim(line);
  reader->last_line = line;
  if (line.begin == line.end) return 0;
  if (span_length(line) >= 2 && line.begin[0] == '/' && line.begin[1] == '/') {
    return 0;
  }
  if (*line.begin == '[') return parse_section_header(reader, line);
  if (reader->section_kind == SECTION_HIT_OBJECTS) {
    return parse_hitobject(reader, line);
  }
  return parse_other_line(reader, line);
}

}  // namespace quorl
