// The reader's frame: creating and releasing a reader, cutting a stream
// (through the fixed window) or a memory buffer into lines, deciding which
// lines reach the line parser, and turning pool offsets into references
// once the parse is done.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif
#include <sys/stat.h>

#include "base/util.h"
#include "reader/reader_internal.h"

namespace quorl {

namespace {

constexpr int32_t kStringPoolBytes = 256;
constexpr int32_t kHitobjectPoolBytes = 128 * sizeof(hitobject);
constexpr int32_t kTimingPointPoolBytes = 8 * sizeof(timing_point);
constexpr int32_t kObjectDataPoolBytes = 2048;

const char kNullText[] = "(null)";

// A hit object line and its share of the other sections take some 40 to 55
// bytes in real and generated maps. A first block for one object per 32
// bytes of the file is rarely outgrown, and a map of such lines fills at
// least the part for one object per 64 bytes.
constexpr int64_t kFileBytesPerObjectFew = 32;
constexpr int64_t kFileBytesPerObjectMany = 64;
constexpr int64_t kFirstBlockMaxBytes = int64_t{1} << 30;

bool allocate_pool(growbuf* pool, int32_t capacity) {
  pool->data = static_cast<char*>(std::malloc(static_cast<size_t>(capacity)));
  if (!pool->data) return false;
  pool->length = 0;
  pool->capacity = capacity;
  return true;
}

void start_parse(beatmap_reader* reader, beatmap* map) {
  reader->last_position = span{nullptr, nullptr};
  reader->last_line = span{nullptr, nullptr};
  clear_text_indices(reader);
  reader->section[0] = '\0';
  reader->section_kind = SECTION_OTHER;
  reader->string_pool.length = 0;
  reader->timing_point_pool.length = 0;
  reader->hitobject_pool.length = 0;
  reader->object_data_pool.length = 0;
  reader->target = map;
  reader->running_count = 0;
  reader->dropped_line_pool.length = 0;

  std::memset(map, 0, sizeof *map);
  map->hp = 5.0f;
  map->cs = 5.0f;
  map->od = 5.0f;
  map->ar = 5.0f;
  map->slider_multiplier = 1.0f;
  map->slider_tick_rate = 1.0f;
}

// The part of a first block that the parse is expected to fill is mapped in
// 2 MiB pages where the system offers them (an advice; nothing changes
// where it does not): one fault then fills 512 pages, so a long map costs a
// few dozen faults instead of thousands. Only that part, so that a huge
// page seldom reaches past the end of what the parse uses; the rest of the
// block keeps small pages. Below a few huge pages it is not worth a call.
constexpr int64_t kHugePageMinBytes = int64_t{4} << 20;

void ask_for_huge_pages(char* block, int64_t bytes) {
#ifdef MADV_HUGEPAGE
  if (bytes < kHugePageMinBytes) return;
  constexpr uintptr_t page = 4096;
  const uintptr_t begin =
      (reinterpret_cast<uintptr_t>(block) + page - 1) & ~(page - 1);
  const uintptr_t end =
      (reinterpret_cast<uintptr_t>(block) + static_cast<uintptr_t>(bytes)) &
      ~(page - 1);
  if (end > begin)
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)block;
  (void)bytes;
#endif
}

// Gives an empty pool a first block of at least `bytes` (within
// kFirstBlockMaxBytes), of which the first `filled_bytes` are expected to
// be filled; keeps the old block when the new one cannot be had.
void give_first_block(growbuf* pool, int64_t bytes, int64_t filled_bytes) {
  if (bytes > kFirstBlockMaxBytes) bytes = kFirstBlockMaxBytes;
  if (pool->length != 0 || bytes <= pool->capacity) return;
  void* block = std::malloc(static_cast<size_t>(bytes));
  if (!block) return;
  std::free(pool->data);
  pool->data = static_cast<char*>(block);
  pool->capacity = static_cast<int32_t>(bytes);
  ask_for_huge_pages(pool->data, filled_bytes < bytes ? filled_bytes : bytes);
}

// A stream from a regular file tells its size: the pools that grow with the
// hit objects then start with a block for a map of that size. Growing in
// small steps instead copies the block at every step while it is small
// (large blocks are mapped and grow in place), and a large first block
// costs no memory for the pages that the parse does not reach. The growth
// rule is unchanged for maps that outgrow the first block.
void size_pools_for(beatmap_reader* reader, std::FILE* stream) {
  struct stat st;
  if (fstat(fileno(stream), &st) != 0 || !S_ISREG(st.st_mode)) return;
  const int64_t bytes = static_cast<int64_t>(st.st_size);
  const int64_t most = bytes / kFileBytesPerObjectFew;
  const int64_t least = bytes / kFileBytesPerObjectMany;
  give_first_block(&reader->hitobject_pool,
                   most * static_cast<int64_t>(sizeof(hitobject)),
                   least * static_cast<int64_t>(sizeof(hitobject)));
  // Each object has at least a circle's data, at most a slider's.
  give_first_block(&reader->object_data_pool,
                   most * static_cast<int64_t>(sizeof(slider_data)),
                   least * static_cast<int64_t>(sizeof(circle_data)));
}

bool is_blank_line(span line) {
  for (const char* p = line.begin; p < line.end; ++p) {
    if (!is_blank(*p)) return false;
  }
  return true;
}

// One line of the input, with or without the line feed that ended it.
int handle_line(beatmap_reader* reader, span line, bool has_line_feed) {
  int64_t length = span_length(line);
  reader->running_count += length + (has_line_feed ? 1 : 0);
  if (length == 0) return 0;
  // Nearly every line of a long map: a hit object line that begins with a
  // digit. It is not blank, a comment or a header, so parse_line would only
  // trim its end before handing it to parse_hitobject.
  if (reader->section_kind == SECTION_HIT_OBJECTS &&
      static_cast<unsigned char>(*line.begin - '0') < 10) {
    const char* end = line.end;
    while (is_blank(end[-1])) --end;  // stops at the digit
    const span trimmed{line.begin, end};
    reader->last_line = trimmed;
    int rc = parse_hitobject(reader, trimmed);
    if (rc < 0) return rc;
    reader->running_count += rc;
    return 0;
  }
  if (*line.begin == ' ' || *line.begin == '_' || is_blank_line(line)) {
    reader->running_count += length;
    return 0;
  }
  int rc = parse_line(reader, line);
  if (rc < 0) return rc;
  reader->running_count += rc;
  return 0;
}

// The bytes after the last line feed of the input: the final line, unless
// the input never had a line feed at all (then it is refused as truncated).
int handle_final_line(beatmap_reader* reader, span rest, bool seen_line_feed) {
  if (!seen_line_feed) {
    reader->last_position = rest;
    return RC_TRUNCATED;
  }
  return handle_line(reader, rest, false);
}

const char* text_at(const growbuf& pool, int32_t index) {
  return index < 0 ? kNullText : pool.data + index;
}

int finish_parse(beatmap_reader* reader) {
  beatmap* map = reader->target;
  if (reader->title_unicode_index < 0) {
    reader->title_unicode_index = reader->title_index;
  }
  if (reader->artist_unicode_index < 0) {
    reader->artist_unicode_index = reader->artist_index;
  }
  const growbuf& strings = reader->string_pool;
  map->title = text_at(strings, reader->title_index);
  map->title_unicode = text_at(strings, reader->title_unicode_index);
  map->artist = text_at(strings, reader->artist_index);
  map->artist_unicode = text_at(strings, reader->artist_unicode_index);
  map->creator = text_at(strings, reader->creator_index);
  map->version = text_at(strings, reader->version_index);

  map->hitobjects = reinterpret_cast<hitobject*>(reader->hitobject_pool.data);
  map->nhitobjects =
      static_cast<int32_t>(reader->hitobject_pool.length / sizeof(hitobject));
  map->timing_points =
      reinterpret_cast<timing_point*>(reader->timing_point_pool.data);
  map->ntiming_points = static_cast<int32_t>(reader->timing_point_pool.length /
                                             sizeof(timing_point));

  // The dropped lines go behind the object data, which the map's owner
  // keeps with the objects.
  int32_t dropped_offset = -1;
  const growbuf& dropped = reader->dropped_line_pool;
  if (dropped.length > 0) {
    growbuf* pool = &reader->object_data_pool;
    const int32_t pad = (4 - (pool->length & 3)) & 3;
    char* at =
        static_cast<char*>(growbuf_append(pool, nullptr, pad + dropped.length));
    if (!at) return RC_OUT_OF_MEMORY;
    std::memcpy(at + pad, dropped.data, static_cast<size_t>(dropped.length));
    dropped_offset = static_cast<int32_t>(at + pad - pool->data);
  }
  char* object_data = reader->object_data_pool.data;
  map->ndropped_lines =
      dropped.length / static_cast<int32_t>(sizeof(dropped_line));
  // Every hit object line stored an object or was dropped.
  const int64_t lines =
      static_cast<int64_t>(map->nhitobjects) + map->ndropped_lines;
  map->nhitobject_lines =
      lines > INT32_MAX ? INT32_MAX : static_cast<int32_t>(lines);
  map->dropped_lines =
      dropped_offset >= 0
          ? reinterpret_cast<const dropped_line*>(object_data + dropped_offset)
          : nullptr;
  for (int32_t i = 0; i < map->nhitobjects; ++i) {
    hitobject& object = map->hitobjects[i];
    object.data =
        object.data_offset >= 0
            ? reinterpret_cast<circle_data*>(object_data + object.data_offset)
            : nullptr;
    object.sound_types = object.sound_types_offset >= 0
                             ? reinterpret_cast<const uint8_t*>(
                                   object_data + object.sound_types_offset)
                             : nullptr;
  }

  if (!(reader->flags & READER_AR_SEEN)) map->ar = map->od;
  return count_result(reader->running_count);
}

// The window is about to be overwritten: keep the last parsed line readable
// by copying it beside the window.
void keep_last_line(beatmap_reader* reader) {
  span& line = reader->last_line;
  const char* window = reader->window;
  // std::less orders pointers into different arrays too.
  std::less<const char*> before;
  if (before(line.begin, window) ||
      !before(line.begin, window + READER_WINDOW_BYTES)) {
    return;
  }
  size_t n = static_cast<size_t>(line.end - line.begin);
  std::memcpy(reader->last_line_keep, line.begin, n);
  line = span{reader->last_line_keep, reader->last_line_keep + n};
}

// Zeroes the bytes [from, to) of the reader.
void zero_bytes(beatmap_reader* reader, size_t from, size_t to) {
  std::memset(reinterpret_cast<char*>(reader) + from, 0, to - from);
}

}  // namespace

void clear_text_indices(beatmap_reader* reader) {
  reader->title_index = -1;
  reader->title_unicode_index = -1;
  reader->artist_index = -1;
  reader->artist_unicode_index = -1;
  reader->creator_index = -1;
  reader->version_index = -1;
}

void line_warning(const beatmap_reader* reader, const char* message) {
  // One message: the warning, then the line it is about. A warning about a
  // line of usual length is gathered on the stack.
  static const char kInLine[] = "in line: ";
  message_sink* sink = sink_or_stderr(reader->messages);
  char text[1024];
  size_t n = std::strlen(message);
  bool own_newline = n > 0 && message[n - 1] == '\n';
  size_t head = n + (own_newline ? 0 : 1) + sizeof kInLine - 1;
  size_t line = static_cast<size_t>(span_length(reader->last_line));
  char* block = text;
  if (head + line + 1 > sizeof text) {
    block = static_cast<char*>(std::malloc(head + line + 1));
    if (!block) {
      // No room to gather it: the pieces, as separate messages.
      sink->message(message, n);
      if (!own_newline) sink->message("\n", 1);
      sink->message(kInLine, sizeof kInLine - 1);
      if (line) sink->message(reader->last_line.begin, line);
      sink->message("\n", 1);
      return;
    }
  }
  char* p = block;
  std::memcpy(p, message, n);
  p += n;
  if (!own_newline) *p++ = '\n';
  std::memcpy(p, kInLine, sizeof kInLine - 1);
  p += sizeof kInLine - 1;
  if (line) std::memcpy(p, reader->last_line.begin, line);
  p += line;
  *p++ = '\n';
  sink->message(block, static_cast<size_t>(p - block));
  if (block != text) std::free(block);
}

int beatmap_reader_init(beatmap_reader* reader) {
  // Every field but the two 64 KiB byte arrays, which hold line bytes that
  // are always written before they are read: zeroing them would cost more
  // than parsing a short map, and fresh pages that no input reaches.
  zero_bytes(reader, 0, offsetof(beatmap_reader, window));
  zero_bytes(reader, offsetof(beatmap_reader, title_index),
             offsetof(beatmap_reader, last_line_keep));
  zero_bytes(reader, offsetof(beatmap_reader, running_count), sizeof *reader);
  clear_text_indices(reader);
  if (!allocate_pool(&reader->string_pool, kStringPoolBytes) ||
      !allocate_pool(&reader->hitobject_pool, kHitobjectPoolBytes) ||
      !allocate_pool(&reader->timing_point_pool, kTimingPointPoolBytes) ||
      !allocate_pool(&reader->object_data_pool, kObjectDataPoolBytes)) {
    return RC_OUT_OF_MEMORY;
  }
  return 0;
}

void beatmap_reader_free(beatmap_reader* reader) {
  growbuf_free(&reader->string_pool);
  growbuf_free(&reader->hitobject_pool);
  growbuf_free(&reader->timing_point_pool);
  growbuf_free(&reader->object_data_pool);
  growbuf_free(&reader->dropped_line_pool);
}

namespace {

void uncount(beatmap* map, int32_t kind) {
  switch (kind) {
    case HITOBJECT_CIRCLE:
      --map->ncircles;
      break;
    case HITOBJECT_SPINNER:
      --map->nspinners;
      break;
    case HITOBJECT_SLIDER:
      --map->nsliders;
      break;
    default:
      break;
  }
}

}  // namespace

void beatmap_keep_first_lines(beatmap* map, int32_t nlines) {
  if (nlines < 0) nlines = 0;
  if (nlines >= map->nhitobject_lines) return;
  // Every line stored one object but the dropped ones.
  int32_t objects = nlines;
  int32_t kept_dropped = 0;
  for (int32_t i = 0; i < map->ndropped_lines; ++i) {
    const dropped_line& d = map->dropped_lines[i];
    if (d.line < nlines) {
      --objects;
      ++kept_dropped;
    } else {
      uncount(map, d.counted);
    }
  }
  for (int32_t i = objects; i < map->nhitobjects; ++i) {
    uncount(map, hitobject_kind(map->hitobjects[i].type));
  }
  map->nhitobjects = objects;
  map->nhitobject_lines = nlines;
  map->ndropped_lines = kept_dropped;
}

int parse_beatmap_file(beatmap_reader* reader, beatmap* map,
                       std::FILE* stream) {
  start_parse(reader, map);
  if (!stream) return RC_IO;
  size_pools_for(reader, stream);

  char* const window = reader->window;
  int32_t used = 0;  // bytes of an unfinished line kept at the window start
  bool seen_line_feed = false;
  for (;;) {
    size_t got =
        std::fread(window + used, 1,
                   static_cast<size_t>(READER_WINDOW_BYTES - used), stream);
    if (got == 0) {
      if (std::ferror(stream)) return RC_IO;
      if (used == 0) break;
      // The input ended right after a full window: the kept bytes are the
      // final line, unless the input never had a line feed.
      span rest{window, window + used};
      int rc = handle_final_line(reader, rest, seen_line_feed);
      if (rc < 0) return rc;
      break;
    }
    bool at_end = std::feof(stream) != 0;
    const char* pos = window;
    const char* const end = window + used + got;
    span line;
    const char* after;
    for (;;) {
      if (reader->section_kind == SECTION_HIT_OBJECTS) {
        int rc = 0;
        const char* next =
            parse_hitobject_lines(reader, pos, end, READER_WINDOW_BYTES, &rc);
        if (rc < 0) return rc;
        if (next != pos) seen_line_feed = true;
        pos = next;
      }
      if (pos == end ||
          find_delimiter(reader, span{pos, end}, '\n', &line, &after) != 0) {
        break;
      }
      seen_line_feed = true;
      int rc = handle_line(reader, line, true);
      if (rc < 0) return rc;
      pos = after;
    }
    if (pos == end) {
      // A stream that reported its end is not read again: on a terminal
      // another read waits for a second end-of-input keystroke.
      if (at_end) break;
      keep_last_line(reader);
      used = 0;
      continue;
    }

    span rest{pos, end};
    if (span_length(rest) == READER_WINDOW_BYTES) {
      // The line and its line feed cannot fit the window.
      reader->last_position = rest;
      return RC_TRUNCATED;
    }
    if (!at_end) {
      keep_last_line(reader);
      used = static_cast<int32_t>(span_length(rest));
      std::memmove(window, pos, static_cast<size_t>(used));
      reader->last_position = span{window, window + used};
      continue;
    }
    int rc = handle_final_line(reader, rest, seen_line_feed);
    if (rc < 0) return rc;
    break;
  }
  return finish_parse(reader);
}

int parse_beatmap_buffer(beatmap_reader* reader, beatmap* map, const char* data,
                         int64_t length) {
  start_parse(reader, map);
  if (!data || length <= 0) return RC_IO;

  const char* pos = data;
  const char* const end = data + length;
  bool seen_line_feed = false;
  while (pos < end) {
    if (reader->section_kind == SECTION_HIT_OBJECTS) {
      int rc = 0;
      const char* next =
          parse_hitobject_lines(reader, pos, end, end - pos, &rc);
      if (rc < 0) return rc;
      if (next != pos) seen_line_feed = true;
      pos = next;
      if (pos == end) break;
    }
    span line;
    const char* after;
    if (find_delimiter(reader, span{pos, end}, '\n', &line, &after) == 0) {
      seen_line_feed = true;
      int rc = handle_line(reader, line, true);
      if (rc < 0) return rc;
      pos = after;
      continue;
    }
    span rest{pos, end};
    int rc = handle_final_line(reader, rest, seen_line_feed);
    if (rc < 0) return rc;
    break;
  }
  return finish_parse(reader);
}

int parse_beatmap_buffer_as_stream(beatmap_reader* reader, beatmap* map,
                                   const char* data, int64_t length) {
  start_parse(reader, map);
  if (length < 0 || (!data && length != 0)) return RC_IO;

  const char* pos = data;
  const char* const end = data + length;
  bool seen_line_feed = false;
  while (pos < end) {
    if (reader->section_kind == SECTION_HIT_OBJECTS) {
      int rc = 0;
      const char* next =
          parse_hitobject_lines(reader, pos, end, READER_WINDOW_BYTES, &rc);
      if (rc < 0) return rc;
      if (next != pos) seen_line_feed = true;
      pos = next;
      if (pos == end) break;
    }
    // The bytes a window would hold from the line's start: its line feed
    // must be among them.
    const span window{
        pos, end - pos > READER_WINDOW_BYTES ? pos + READER_WINDOW_BYTES : end};
    span line;
    const char* after;
    if (find_delimiter(reader, window, '\n', &line, &after) == 0) {
      seen_line_feed = true;
      int rc = handle_line(reader, line, true);
      if (rc < 0) return rc;
      pos = after;
      continue;
    }
    if (span_length(window) == READER_WINDOW_BYTES) {
      reader->last_position = window;
      return RC_TRUNCATED;
    }
    int rc = handle_final_line(reader, window, seen_line_feed);
    if (rc < 0) return rc;
    break;
  }
  return finish_parse(reader);
}

}  // namespace quorl
