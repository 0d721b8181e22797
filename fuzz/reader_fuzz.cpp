// Reader fuzzer: the input is a map, parsed from a buffer twice, once in
// its own game mode and once read as osu!taiko (the mode override the
// driver sets for -taiko), with the same reader, as a caller that reuses it
// would. Besides the sanitizers' findings, a run fails (abort) when a
// result is not one of the reader's codes, when the parsed map breaks the
// invariants its consumers rely on (references inside the reader's pools,
// zero-terminated texts, sound types and their edges), or when
// the pools hold more than a small multiple of the input's size: a short
// line must not cost memory out of proportion to its length.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quorl.h"

namespace {

using namespace quorl;

std::FILE* g_report = nullptr;  // the real standard error
beatmap_reader* g_reader = nullptr;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(g_report, "\n*** reader: %s\n", what.c_str());
  std::fflush(g_report);
  std::abort();
}

bool inside(const growbuf& pool, const void* p, size_t n) {
  const char* c = static_cast<const char*>(p);
  return c >= pool.data && c <= pool.data + pool.length &&
         n <= static_cast<size_t>(pool.data + pool.length - c);
}

// Every byte a consumer may read, read once, so that the sanitizers see a
// reference that points outside its storage.
unsigned check_map(const beatmap_reader* reader, const beatmap& map) {
  unsigned sum = 0;
  for (const char* text : {map.title, map.title_unicode, map.artist,
                           map.artist_unicode, map.creator, map.version}) {
    if (text == nullptr) fail("a text is null");
    sum += static_cast<unsigned>(std::strlen(text));
  }
  if (map.nhitobjects < 0 || map.ntiming_points < 0) fail("negative counts");
  if (map.nhitobjects > 0 &&
      !inside(reader->hitobject_pool, map.hitobjects,
              sizeof(hitobject) * static_cast<size_t>(map.nhitobjects)))
    fail("hit objects outside their pool");
  if (map.ntiming_points > 0 &&
      !inside(reader->timing_point_pool, map.timing_points,
              sizeof(timing_point) * static_cast<size_t>(map.ntiming_points)))
    fail("timing points outside their pool");
  for (int32_t i = 0; i < map.ntiming_points; ++i) {
    const timing_point& tp = map.timing_points[i];
    sum += static_cast<unsigned>(tp.uninherited) + (tp.time == tp.ms_per_beat);
  }
  for (int32_t i = 0; i < map.nhitobjects; ++i) {
    const hitobject& o = map.hitobjects[i];
    const uint8_t kind = hitobject_kind(o.type);
    if (o.data != nullptr) {
      const size_t n =
          kind == HITOBJECT_SLIDER ? sizeof(slider_data) : sizeof(circle_data);
      if (!inside(reader->object_data_pool, o.data, n))
        fail("object data outside its pool");
      if (reinterpret_cast<uintptr_t>(o.data) % alignof(double) != 0)
        fail("misaligned data");
      sum += o.data->pos[0] == o.data->pos[1];
    } else if (kind == HITOBJECT_CIRCLE || kind == HITOBJECT_SLIDER) {
      fail("a circle or slider without data");
    }
    // Sound types are stored for the lines read while the mode was taiko
    // (a later Mode line can change it).
    if ((o.nsound_types > 0) != (o.sound_types != nullptr))
      fail("sound types and their count");
    if (o.nsound_types < 0) fail("a negative count of sound types");
    if (o.nsound_types > 0 && !inside(reader->object_data_pool, o.sound_types,
                                      static_cast<size_t>(o.nsound_types)))
      fail("sound types outside their pool");
    if (o.nsound_edges != 0 &&
        (kind != HITOBJECT_SLIDER || o.nsound_edges > 131072 ||
         o.nsound_types < 1 || o.nsound_types > o.nsound_edges))
      fail("edge count " + std::to_string(o.nsound_edges) + " with " +
           std::to_string(o.nsound_types) + " sounds");
    for (int32_t k = 0; k < o.nsound_types; ++k) sum += o.sound_types[k];
  }
  return sum;
}

unsigned check_failure(const beatmap_reader* reader, int rc) {
  if (rc != RC_IO && rc != RC_TRUNCATED && rc != RC_MORE_DATA &&
      rc != RC_SYNTAX && rc != RC_NOT_IMPLEMENTED && rc != RC_OUT_OF_MEMORY)
    fail("result " + std::to_string(rc));
  unsigned sum = 0;
  for (span s : {reader->last_line, reader->last_position}) {
    if (s.begin == nullptr) continue;
    if (s.end < s.begin) fail("a span ends before it begins");
    for (const char* p = s.begin; p < s.end; ++p)
      sum += static_cast<unsigned char>(*p);
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The library's warnings go to the C stream stderr: send them to
  // /dev/null so that runs stay fast. libFuzzer and the sanitizers write
  // their reports to descriptor 2 and keep it.
  g_report = stderr;
  std::FILE* null_out = std::fopen("/dev/null", "w");
  if (null_out != nullptr) stderr = null_out;
  g_reader = static_cast<beatmap_reader*>(std::malloc(sizeof(beatmap_reader)));
  if (g_reader == nullptr || beatmap_reader_init(g_reader) < 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly `size` bytes, so that a read past the end is seen.
  char* text = static_cast<char*>(std::malloc(size ? size : 1));
  if (text == nullptr) return 0;
  if (size) std::memcpy(text, data, size);
  volatile unsigned sink = 0;
  for (int taiko = 0; taiko < 2; ++taiko) {
    g_reader->flags = taiko ? READER_MODE_OVERRIDE : 0;
    g_reader->mode_override = GAMEMODE_TAIKO;
    beatmap map;
    std::memset(&map, 0, sizeof map);
    // The buffer read as a stream gives what the stream reader gives for
    // the same bytes (the C interface opens buffers so).
    beatmap streamed;
    std::memset(&streamed, 0, sizeof streamed);
    int rc_buffer = parse_beatmap_buffer_as_stream(g_reader, &streamed, text,
                                                   static_cast<int64_t>(size));
    const beatmap as_buffer = streamed;
    std::FILE* stream = size ? fmemopen(text, size, "rb") : nullptr;
    if (stream || !size) {
      int rc_stream =
          stream ? parse_beatmap_file(g_reader, &streamed, stream)
                 : parse_beatmap_buffer_as_stream(g_reader, &streamed, text, 0);
      if (stream) std::fclose(stream);
      if (rc_stream != rc_buffer) {
        fail("stream " + std::to_string(rc_stream) + ", buffer as stream " +
             std::to_string(rc_buffer));
      }
      if (rc_stream >= 0 &&
          (streamed.nhitobjects != as_buffer.nhitobjects ||
           streamed.ncircles != as_buffer.ncircles ||
           streamed.nsliders != as_buffer.nsliders ||
           streamed.nspinners != as_buffer.nspinners ||
           streamed.nhitobject_lines != as_buffer.nhitobject_lines ||
           streamed.ndropped_lines != as_buffer.ndropped_lines ||
           streamed.ntiming_points != as_buffer.ntiming_points)) {
        fail("the buffer read as a stream counts otherwise");
      }
    }
    int rc =
        parse_beatmap_buffer(g_reader, &map, text, static_cast<int64_t>(size));
    if (rc >= 0 && map.nhitobject_lines < 65536) {
      // No lines keep nothing: every count the reader made belongs to a
      // stored object or a dropped line (the counters wrap at 65,536).
      beatmap none = map;
      beatmap_keep_first_lines(&none, 0);
      if (none.nhitobjects != 0 || none.ncircles != 0 || none.nsliders != 0 ||
          none.nspinners != 0 || none.ndropped_lines != 0)
        fail("the first 0 hit object lines keep objects or counts");
    }
    if (rc < 0) {
      sink = sink + check_failure(g_reader, rc);
      continue;
    }
    if (map.mode > GAMEMODE_TAIKO)
      fail("mode " + std::to_string(map.mode) + " accepted");
    sink = sink + check_map(g_reader, map);
    // The pools, as a multiple of the input. A line of a few bytes makes a
    // record of about a hundred (and pools grow by doubling); the initial
    // capacities count as a constant.
    const int64_t pools = static_cast<int64_t>(g_reader->string_pool.length) +
                          g_reader->timing_point_pool.length +
                          g_reader->hitobject_pool.length +
                          g_reader->object_data_pool.length;
    if (pools > 64 * static_cast<int64_t>(size) + 65536)
      fail("pools of " + std::to_string(pools) + " bytes for " +
           std::to_string(size) + " bytes of input");
  }
  std::free(text);
  return 0;
}
