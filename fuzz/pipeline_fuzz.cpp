// Whole-path fuzzer: one input is a parameter header (fuzz_input.h) and a
// map. The map is parsed from a buffer or through the stream window, the
// calculation stages run with the header's play and overrides, and every
// output module prints into a memory stream. Besides the sanitizers'
// findings, a run fails (abort) when an output breaks its format: the JSON
// object must parse, CSV must hold one field per line, the binary record
// must have its layout, and a failure must print only its message.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/cli.h"
#include "fuzz/fuzz_input.h"
#include "quorl.h"
#include "tests/support/output_checks.h"

namespace {

using namespace quorl;
using namespace quorl_fuzz;

std::FILE* g_report = nullptr;  // the real standard error
std::FILE* g_empty_stream_source = nullptr;

[[noreturn]] void fail(const char* module, const std::string& what,
                       const char* text, size_t length) {
  std::fprintf(g_report, "\n*** %s output: %s\n*** %zu bytes: ", module,
               what.c_str(), length);
  for (size_t i = 0; i < length && i < 2000; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f) {
      std::fputc(c, g_report);
    } else {
      std::fprintf(g_report, "\\x%02x", c);
    }
  }
  std::fputc('\n', g_report);
  std::fflush(g_report);
  std::abort();
}

// What a driver would print after a failed parse: the bytes of both spans.
// Reading them lets the sanitizers see a span that outlived its storage.
unsigned touch_spans(const beatmap_reader* reader) {
  unsigned sum = 0;
  for (span s : {reader->last_line, reader->last_position}) {
    if (s.begin == nullptr) continue;
    if (s.end < s.begin) std::abort();
    for (const char* p = s.begin; p < s.end; ++p)
      sum += static_cast<unsigned char>(*p);
  }
  return sum;
}

int parse(beatmap_reader* reader, beatmap* map, bool from_stream,
          const char* text, size_t length) {
  if (!from_stream) {
    return parse_beatmap_buffer(reader, map, text,
                                static_cast<int64_t>(length));
  }
  std::FILE* stream =
      length > 0 ? fmemopen(const_cast<char*>(text), length, "rb") : nullptr;
  if (length == 0) {
    std::rewind(g_empty_stream_source);
    return parse_beatmap_file(reader, map, g_empty_stream_source);
  }
  if (stream == nullptr) return RC_IO;
  int rc = parse_beatmap_file(reader, map, stream);
  std::fclose(stream);
  return rc;
}

// The longest line of the text, line feed included.
size_t longest_line(const char* text, size_t length) {
  size_t longest = 0;
  const char* end = text + length;
  for (const char* line = text; line < end;) {
    const char* eol =
        static_cast<const char*>(std::memchr(line, '\n', end - line));
    size_t n = eol ? static_cast<size_t>(eol - line) + 1
                   : static_cast<size_t>(end - line);
    if (n > longest) longest = n;
    line += n;
  }
  return longest;
}

[[noreturn]] void readers_differ(const std::string& what) {
  std::fprintf(g_report, "\n*** stream and buffer readers differ: %s\n",
               what.c_str());
  std::fflush(g_report);
  std::abort();
}

// The stream reader (64 KiB window) and the buffer reader must agree on
// every map whose lines fit the window: the same result code, the same last
// line on failure, the same beatmap on success.
void compare_readers(int rc_a, const beatmap_reader* ra, const beatmap& a,
                     int rc_b, const beatmap_reader* rb, const beatmap& b) {
  if ((rc_a < 0) != (rc_b < 0) || (rc_a < 0 && rc_a != rc_b))
    readers_differ("result " + std::to_string(rc_a) + " and " +
                   std::to_string(rc_b));
  if (rc_a < 0) {
    std::string la(ra->last_line.begin, ra->last_line.end);
    std::string lb(rb->last_line.begin, rb->last_line.end);
    if (la != lb) readers_differ("last line '" + la + "' and '" + lb + "'");
    return;
  }
#define SAME(field)                                         \
  if (std::memcmp(&a.field, &b.field, sizeof a.field) != 0) \
  readers_differ(#field)
  SAME(format_version);
  SAME(mode);
  SAME(file_mode);
  SAME(nhitobjects);
  SAME(ntiming_points);
  SAME(ncircles);
  SAME(nsliders);
  SAME(nspinners);
  SAME(hp);
  SAME(cs);
  SAME(od);
  SAME(ar);
  SAME(slider_multiplier);
  SAME(slider_tick_rate);
#undef SAME
  for (auto text :
       {&beatmap::title, &beatmap::title_unicode, &beatmap::artist,
        &beatmap::artist_unicode, &beatmap::creator, &beatmap::version}) {
    if (std::strcmp(a.*text, b.*text) != 0) readers_differ("texts");
  }
  for (int32_t i = 0; i < a.ntiming_points; ++i) {
    const timing_point& x = a.timing_points[i];
    const timing_point& y = b.timing_points[i];
    if (std::memcmp(&x.time, &y.time, 8) != 0 ||
        std::memcmp(&x.ms_per_beat, &y.ms_per_beat, 8) != 0 ||
        x.uninherited != y.uninherited)
      readers_differ("timing point " + std::to_string(i));
  }
  for (int32_t i = 0; i < a.nhitobjects; ++i) {
    const hitobject& x = a.hitobjects[i];
    const hitobject& y = b.hitobjects[i];
    bool same = std::memcmp(&x.time, &y.time, 8) == 0 && x.type == y.type &&
                x.nsound_types == y.nsound_types &&
                x.nsound_edges == y.nsound_edges &&
                (x.data == nullptr) == (y.data == nullptr);
    if (same && x.nsound_types > 0)
      same = std::memcmp(x.sound_types, y.sound_types,
                         static_cast<size_t>(x.nsound_types)) == 0;
    if (same && x.data != nullptr) {
      size_t n = hitobject_kind(x.type) == HITOBJECT_SLIDER
                     ? sizeof(slider_data)
                     : sizeof(circle_data);
      if (hitobject_kind(x.type) == HITOBJECT_SLIDER) {
        const slider_data* sx = reinterpret_cast<const slider_data*>(x.data);
        const slider_data* sy = reinterpret_cast<const slider_data*>(y.data);
        same = std::memcmp(sx->pos, sy->pos, sizeof sx->pos) == 0 &&
               std::memcmp(&sx->distance, &sy->distance, 8) == 0 &&
               sx->repetitions == sy->repetitions;
      } else {
        same = std::memcmp(x.data, y.data, n) == 0;
      }
    }
    if (!same) readers_differ("hit object " + std::to_string(i));
  }
}

cli_params params_from(const header& h) {
  cli_params p;
  cli_params_init(&p);
  const uint8_t f = h.u8(kFlags);
  const uint8_t f2 = h.u8(kFlags2);
  p.mods = h.u16(kMods);
  if (f & kOverrideMode) {
    p.overrides |= OVERRIDE_MODE;
    p.mode_override = h.u8(kModeOverride);
  }
  if (f & kAccuracyGiven) {
    p.accuracy_given = 1;
    p.accuracy_percent = (f2 & kSmallAccuracy) ? h.u8(kAccuracy) % 101 +
                                                     h.u8(kAccuracy + 1) / 256.0
                                               : h.f64(kAccuracy);
  }
  if (f & kOverrideAr) {
    p.overrides |= OVERRIDE_AR;
    p.ar_override = h.f32(kAr);
  }
  if (f & kOverrideOd) {
    p.overrides |= OVERRIDE_OD;
    p.od_override = h.f32(kOd);
  }
  if (f & kOverrideCs) {
    p.overrides |= OVERRIDE_CS;
    p.cs_override = h.f32(kCs);
  }
  if (f & kOverrideSpeed) {
    p.overrides |= OVERRIDE_SPEED_STARS;
    p.speed_stars_override = h.f64(kSpeedStars);
  }
  if (f & kOverrideAim) {
    p.overrides |= OVERRIDE_AIM_STARS;
    p.aim_stars_override = h.f64(kAimStars);
  }
  if (f2 & kOverrideSingletap) {
    p.overrides |= OVERRIDE_SINGLETAP;
    p.singletap_threshold = 60000.0 / h.f32(kSingletapBpm) * 0.5;
  }
  return p;
}

void check_output(const output_module& m, int rc, const char* text,
                  size_t length) {
  const std::string fault = quorl_robust::module_fault(
      m.name, rc, result_message(rc), QUORL_VERSION_STRING, text, length);
  if (!fault.empty()) fail(m.name, fault, text, length);
}

// Runs every module on copies of the records (the text and JSON modules
// overwrite display values in place).
void print_everything(int rc, const beatmap& map, const map_stats& stats,
                      const char* mods_str, const strain_calc& calc,
                      const pp_input& in, const pp_result& res) {
  for (const output_module& m : output_modules) {
    beatmap map_copy = map;
    map_stats stats_copy = stats;
    strain_calc calc_copy = calc;
    pp_input in_copy = in;
    pp_result res_copy = res;
    char* text = nullptr;
    size_t length = 0;
    std::FILE* out = open_memstream(&text, &length);
    if (out == nullptr) std::abort();
    m.output_fn(out, rc, &map_copy, &stats_copy, mods_str, &calc_copy, &in_copy,
                &res_copy);
    std::fclose(out);
    check_output(m, rc, text, length);
    std::free(text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The library's warnings go to the C stream stderr: send them to
  // /dev/null so that runs stay fast. libFuzzer and the sanitizers write
  // their reports to descriptor 2 and keep it.
  g_report = stderr;
  std::FILE* null_out = std::fopen("/dev/null", "w");
  if (null_out != nullptr) stderr = null_out;
  g_empty_stream_source = std::fopen("/dev/null", "rb");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const header h(data, size);
  const size_t body = size > kHeaderBytes ? size - kHeaderBytes : 0;
  const char* map_text = reinterpret_cast<const char*>(data) + (size - body);

  // A padding line moves the map's lines across the 64 KiB window's
  // refills: at 65,535 bytes and more it is itself too long.
  std::string padded;
  if (h.u8(kFlags2) & kPadToWindow) {
    size_t pad = 60000 + h.u16(kPadding) % 6000;
    padded.assign(pad - 1, 'p');
    padded[0] = '/';
    padded[1] = '/';
    padded += '\n';
    padded.append(map_text, body);
  }
  const char* text = padded.empty() ? map_text : padded.data();
  const size_t length = padded.empty() ? body : padded.size();

  beatmap_reader* reader =
      static_cast<beatmap_reader*>(std::malloc(sizeof(beatmap_reader)));
  if (reader == nullptr) return 0;
  beatmap map;
  std::memset(&map, 0, sizeof map);
  int rc = beatmap_reader_init(reader);
  if (rc >= 0) {
    if (h.u8(kFlags) & kOverrideMode) {
      reader->flags = READER_MODE_OVERRIDE;
      reader->mode_override = h.u8(kModeOverride);
    }
    const bool from_stream = h.u8(kFlags) & kReadFromStream;
    rc = parse(reader, &map, from_stream, text, length);
    if (h.u8(kFlags2) & kParseTwice)
      rc = parse(reader, &map, from_stream, text, length);

    // The other reader on the same text, before the calculation writes
    // into the map.
    if (length > 0 && longest_line(text, length) <= READER_WINDOW_BYTES - 1) {
      beatmap_reader* other =
          static_cast<beatmap_reader*>(std::malloc(sizeof(beatmap_reader)));
      beatmap other_map;
      if (other != nullptr && beatmap_reader_init(other) >= 0) {
        other->flags = reader->flags & READER_MODE_OVERRIDE;
        other->mode_override = reader->mode_override;
        int other_rc = parse(other, &other_map, !from_stream, text, length);
        compare_readers(rc, reader, map, other_rc, other, other_map);
      }
      if (other != nullptr) beatmap_reader_free(other);
      std::free(other);
    }
  }
  volatile unsigned sink = touch_spans(reader);
  (void)sink;
  const int parse_rc = rc;

  cli_params params = params_from(h);
  char mods_text[9] = {0};
  if (h.u8(kFlags2) & kWithModsText) {
    std::memcpy(mods_text, h.raw(kModsText), 8);
    for (char& c : mods_text)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    params.mods_str = mods_text;
  }
  pp_input in;
  pp_input_init(&in);
  in.n100 = h.u16(kN100);
  in.n50 = h.u16(kN50);
  in.nmiss = h.u16(kNmiss);
  in.combo = static_cast<int32_t>(h.u32(kCombo) - 1u);
  in.score_version = h.u8(kScoreVersion) ^ 1u;
  strain_calc calc;
  std::memset(&calc, 0, sizeof calc);
  map_stats stats;
  std::memset(&stats, 0, sizeof stats);
  pp_result res;
  std::memset(&res, 0, sizeof res);

  if (rc >= 0) rc = run_calculation(&map, &params, &calc, &stats, &in, &res);
  print_everything(rc, map, stats, params.mods_str, calc, in, res);

  // The entry points that the driver does not use, on the same map.
  if (parse_rc >= 0) {
    pp_result perfect;
    beatmap_max_combo(&map);
    pp_from_beatmap(&map, &perfect, calc.aim_stars, calc.speed_stars,
                    params.mods);
    pp_from_stars(&perfect, map.mode, calc.aim_stars, calc.speed_stars, map.ar,
                  map.od, in.max_combo, map.nsliders, map.ncircles,
                  map.nhitobjects, params.mods);
    taiko_pp_from_stars(&perfect, calc.stars, map.od, in.max_combo,
                        params.mods);
    accuracy_from_counts(in.n300, in.n100, in.n50, in.nmiss);
    taiko_accuracy_from_counts(in.n300, in.n100, in.nmiss);
  }

  strain_calc_free(&calc);
  beatmap_reader_free(reader);
  std::free(reader);
  return 0;
}
