// The records of one map. Every record has the same fields in the same
// order (the CSV header is made from the same table); a JSON record leaves
// out the fields that do not apply to it. Numbers are printed as quorl's
// JSON prints them, %.17g for doubles and %g for the settings, with the
// same replacement of the values JSON cannot hold, so that each number
// reads back to the bits quorl gives.
#include "batch/record.h"

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>

#include "batch/library.h"
#include "cli/json_escape.h"

namespace quorl {
namespace batch {

namespace {

// The fields of a record, in order.
constexpr const char* columns[] = {
    "path",
    "code",
    "message",
    "last_line",
    "last_position",
    "mode",
    "title",
    "title_unicode",
    "artist",
    "artist_unicode",
    "creator",
    "version",
    "objects",
    "circles",
    "sliders",
    "spinners",
    "max_combo",
    "length_ms",
    "bpm_min",
    "bpm_max",
    "bpm_main",
    "mods",
    "mods_bits",
    "rate",
    "rate_length_ms",
    "rate_bpm_main",
    "stars",
    "aim_stars",
    "speed_stars",
    "nsingles",
    "nsingles_threshold",
    "ar",
    "od",
    "cs",
    "hp",
    "accuracy_percent",
    "n300",
    "n100",
    "n50",
    "nmiss",
    "combo",
    "score_version",
    "accuracy",
    "pp",
    "aim_pp",
    "speed_pp",
    "acc_pp",
    "pp_if_fc",
};
constexpr size_t ncolumns = sizeof columns / sizeof columns[0];

// JSON has no infinities or NaNs: as in quorl's JSON, an infinity becomes
// -1 and a NaN 0. CSV gets the same values, so both formats agree.
double finite_or_flag(double v) {
  if (std::isnan(v)) return 0.0;
  if (std::isinf(v)) return -1.0;
  return v;
}

void append_double(std::string* out, double v) {
  char buf[32];
  // to_chars with a precision is printf's %.17g, in the C locale.
  auto r = std::to_chars(buf, buf + sizeof buf, finite_or_flag(v),
                         std::chars_format::general, 17);
  out->append(buf, r.ptr);
}

void append_float(std::string* out, float v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf,
                         finite_or_flag(static_cast<double>(v)),
                         std::chars_format::general, 6);
  out->append(buf, r.ptr);
}

void append_int(std::string* out, long long v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out->append(buf, r.ptr);
}

void append_json_string(std::string* out, const char* s, size_t n) {
  size_t at = out->size();
  out->resize(at + json_escaped_max(n));
  size_t k = json_escape(s, n, out->data() + at);
  out->resize(at + k);
}

// CSV text as UTF-8 too: a byte that is not part of a well-formed sequence
// is read as Latin-1 (the reading JSON's \u00xx escape gives it), and a
// zero byte, which CSV readers refuse, becomes U+FFFD. The field is quoted
// when it holds a comma, a quote or a line break, quotes doubled.
void append_csv_string(std::string* out, const char* s, size_t n) {
  const auto* u = reinterpret_cast<const unsigned char*>(s);
  bool quote = false;
  for (size_t i = 0; i < n && !quote; ++i) {
    quote = u[i] == ',' || u[i] == '"' || u[i] == '\n' || u[i] == '\r';
  }
  if (quote) out->push_back('"');
  for (size_t i = 0; i < n;) {
    const unsigned char c = u[i];
    if (c == 0) {
      out->append("\xef\xbf\xbd");
      ++i;
    } else if (c < 0x80) {
      if (c == '"') out->push_back('"');
      out->push_back(static_cast<char>(c));
      ++i;
    } else if (int len = utf8_sequence_length(u + i, n - i)) {
      out->append(s + i, static_cast<size_t>(len));
      i += static_cast<size_t>(len);
    } else {
      out->push_back(static_cast<char>(0xc0 | (c >> 6)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3f)));
      ++i;
    }
  }
  if (quote) out->push_back('"');
}

// Writes the fields of one record in the order of `columns`: every field
// of a CSV row, the present ones of a JSON object.
class record_writer {
 public:
  record_writer(output_format format, std::string* out)
      : csv_(format == output_format::csv), out_(out) {
    if (!csv_) out_->push_back('{');
  }

  void text(const char* name, const char* s, size_t n) {
    if (!key(name)) return;
    if (csv_) {
      append_csv_string(out_, s, n);
    } else {
      append_json_string(out_, s, n);
    }
  }
  void text(const char* name, const char* s) {
    if (s) {
      text(name, s, std::strlen(s));
    } else {
      null(name);
    }
  }
  void number(const char* name, double v) {
    if (key(name)) append_double(out_, v);
  }
  void setting(const char* name, float v) {
    if (key(name)) append_float(out_, v);
  }
  void integer(const char* name, long long v) {
    if (key(name)) append_int(out_, v);
  }
  // A field without a value: null in JSON, empty in CSV.
  void null(const char* name) {
    if (key(name) && !csv_) out_->append("null");
  }
  // A field that does not apply: left out of JSON, empty in CSV.
  void absent(const char* name) {
    assert(next_ < ncolumns && std::strcmp(columns[next_], name) == 0);
    (void)name;
    if (csv_ && next_ > 0) out_->push_back(',');
    ++next_;
  }
  // Absent fields up to, not including, `name` (null: to the end).
  void absent_until(const char* name) {
    while (next_ < ncolumns &&
           (!name || std::strcmp(columns[next_], name) != 0)) {
      absent(columns[next_]);
    }
  }
  // Ends the record; `json_tail` (already JSON, starting with a comma) is
  // added to a JSON object before its brace.
  void finish(const std::string& json_tail = {}) {
    absent_until(nullptr);
    if (csv_) {
      out_->append("\r\n");
    } else {
      out_->append(json_tail);
      out_->append("}\n");
    }
  }

 private:
  // Starts a field that has a value; false when nothing more is written.
  bool key(const char* name) {
    assert(next_ < ncolumns && std::strcmp(columns[next_], name) == 0);
    if (csv_) {
      if (next_ > 0) out_->push_back(',');
    } else {
      if (wrote_any_) out_->push_back(',');
      out_->push_back('"');
      out_->append(name);
      out_->append("\":");
    }
    wrote_any_ = true;
    ++next_;
    return true;
  }

  bool csv_;
  std::string* out_;
  size_t next_ = 0;
  bool wrote_any_ = false;
};

// The strain timelines of one setting as JSON, `,"strains":{...}`; empty
// when they cannot be had (the play's own call then reports why).
std::string strains_json(quorl_map* map, const quorl_settings& settings,
                         int32_t mode) {
  std::string s = ",\"strains\":{";
  const quorl_strain_kind kinds[] = {QUORL_STRAIN_SPEED, QUORL_STRAIN_AIM};
  const char* names[] = {"speed", "aim"};
  const int nkinds = mode == QUORL_MODE_TAIKO ? 1 : 2;
  for (int k = 0; k < nkinds; ++k) {
    const quorl_strain_point* points = nullptr;
    size_t count = 0;
    if (quorl_map_strains(map, &settings, kinds[k], &points, &count) !=
        QUORL_OK) {
      return {};
    }
    if (k > 0) s.push_back(',');
    s.push_back('"');
    s.append(names[k]);
    s.append("\":[");
    for (size_t i = 0; i < count; ++i) {
      if (i > 0) s.push_back(',');
      s.push_back('[');
      append_double(&s, points[i].time_ms);
      s.push_back(',');
      append_double(&s, points[i].strain);
      s.push_back(']');
    }
    s.push_back(']');
  }
  s.push_back('}');
  return s;
}

void failure_record(const batch_options& o, const std::string& path, int code,
                    const char* message, const quorl_parse_error* error,
                    std::string* out) {
  record_writer w(o.format, out);
  w.text("path", path.data(), path.size());
  w.integer("code", code);
  w.text("message", message);
  size_t n = 0;
  const char* line = error ? quorl_parse_error_last_line(error, &n) : "";
  w.text("last_line", line, n);
  const char* position =
      error ? quorl_parse_error_last_position(error, &n) : "";
  w.text("last_position", position, n);
  w.finish();
}

// What every record of a play shares with the others of its map.
struct play_context {
  const batch_options* options;
  const std::string* path;
  quorl_map* map;
  uint32_t mods;
  const quorl_map_info* info;
  double accuracy;  // the accuracy asked for, or NaN for the play's counts
};

void play_failure_record(const play_context& c, int code, std::string* out) {
  record_writer w(c.options->format, out);
  w.text("path", c.path->data(), c.path->size());
  w.integer("code", code);
  w.text("message", quorl_result_message(code));
  w.absent_until("mods");
  char mods_text[32];
  quorl_mods_format(c.mods, mods_text, sizeof mods_text);
  w.text("mods", mods_text[0] ? mods_text : "NM");
  w.integer("mods_bits", c.mods);
  w.absent_until("accuracy_percent");
  if (std::isnan(c.accuracy)) {
    w.null("accuracy_percent");
  } else {
    w.number("accuracy_percent", c.accuracy);
  }
  w.finish();
}

void play_record(const play_context& c, const quorl_performance& p,
                 const quorl_performance& fc, const std::string& strains,
                 std::string* out) {
  const quorl_map_info& info = *c.info;
  const quorl_difficulty& d = p.difficulty;
  record_writer w(c.options->format, out);
  w.text("path", c.path->data(), c.path->size());
  w.integer("code", 0);
  w.absent("message");
  w.absent("last_line");
  w.absent("last_position");
  w.integer("mode", info.mode);
  w.text("title", quorl_map_text(c.map, QUORL_TEXT_TITLE));
  w.text("title_unicode", quorl_map_text(c.map, QUORL_TEXT_TITLE_UNICODE));
  w.text("artist", quorl_map_text(c.map, QUORL_TEXT_ARTIST));
  w.text("artist_unicode", quorl_map_text(c.map, QUORL_TEXT_ARTIST_UNICODE));
  w.text("creator", quorl_map_text(c.map, QUORL_TEXT_CREATOR));
  w.text("version", quorl_map_text(c.map, QUORL_TEXT_VERSION));
  w.integer("objects", info.nobjects);
  w.integer("circles", info.ncircles);
  w.integer("sliders", info.nsliders);
  w.integer("spinners", info.nspinners);
  w.integer("max_combo", p.max_combo);
  w.number("length_ms", info.length_ms);
  w.number("bpm_min", info.bpm_min);
  w.number("bpm_max", info.bpm_max);
  w.number("bpm_main", info.bpm_main);
  char mods_text[32];
  quorl_mods_format(c.mods, mods_text, sizeof mods_text);
  w.text("mods", mods_text[0] ? mods_text : "NM");
  w.integer("mods_bits", c.mods);
  w.number("rate", info.rate);
  w.number("rate_length_ms", info.rate_length_ms);
  w.number("rate_bpm_main", info.rate_bpm_main);
  w.number("stars", d.stars);
  w.number("aim_stars", d.aim_stars);
  w.number("speed_stars", d.speed_stars);
  w.integer("nsingles", d.nsingles);
  w.integer("nsingles_threshold", d.nsingles_threshold);
  w.setting("ar", d.ar);
  w.setting("od", d.od);
  w.setting("cs", d.cs);
  w.setting("hp", d.hp);
  if (std::isnan(c.accuracy)) {
    w.null("accuracy_percent");
  } else {
    w.number("accuracy_percent", c.accuracy);
  }
  w.integer("n300", p.n300);
  w.integer("n100", p.n100);
  w.integer("n50", p.n50);
  w.integer("nmiss", p.nmiss);
  w.integer("combo", p.combo);
  w.integer("score_version", p.score_version);
  w.number("accuracy", p.accuracy);
  w.number("pp", p.pp);
  w.number("aim_pp", p.aim_pp);
  w.number("speed_pp", p.speed_pp);
  w.number("acc_pp", p.acc_pp);
  w.number("pp_if_fc", fc.pp);
  w.finish(strains);
}

}  // namespace

std::string csv_header() {
  std::string s;
  for (size_t i = 0; i < ncolumns; ++i) {
    if (i > 0) s.push_back(',');
    s.append(columns[i]);
  }
  s.append("\r\n");
  return s;
}

namespace {

bool rate_map(const batch_options& o, const std::string& path, quorl_map* map,
              std::string* out);

// The failure record of a map that could not be opened.
bool open_failure(const batch_options& o, const std::string& path, int rc,
                  quorl_parse_error* error, std::string* out) {
  failure_record(
      o, path, rc,
      error ? quorl_parse_error_message(error) : quorl_result_message(rc),
      error, out);
  quorl_parse_error_free(error);
  return false;
}

}  // namespace

bool rate_item(const batch_options& o, const work_item& item,
               std::string* out) {
  if (item.error < 0) {
    failure_record(o, item.path, item.error, item.message.c_str(), nullptr,
                   out);
    return false;
  }
  if (library_item(o, item)) return rate_library_item(o, item, out);
  quorl_map* map = nullptr;
  quorl_parse_error* error = nullptr;
  int rc = quorl_map_open_file(item.path.c_str(), o.mode, &map, &error);
  if (rc != QUORL_OK) return open_failure(o, item.path, rc, error, out);
  return rate_map(o, item.path, map, out);
}

bool rate_buffer(const batch_options& o, const std::string& path,
                 const void* data, size_t size, std::string* out) {
  quorl_map* map = nullptr;
  quorl_parse_error* error = nullptr;
  int rc = quorl_map_open_buffer(data, size, o.mode, &map, &error);
  if (rc != QUORL_OK) return open_failure(o, path, rc, error, out);
  return rate_map(o, path, map, out);
}

void append_failure_record(const batch_options& o, const std::string& path,
                           int code, const char* message, std::string* out) {
  failure_record(o, path, code, message, nullptr, out);
}

namespace {

// Rates an opened map for every play and frees it.
bool rate_map(const batch_options& o, const std::string& path, quorl_map* map,
              std::string* out) {
  int rc = QUORL_OK;
  bool all_rated = true;
  quorl_map_info info{};
  uint32_t info_rate_bits = 0;
  bool have_info = false;
  const size_t nmods = o.mods_list.empty() ? 1 : o.mods_list.size();
  const size_t nacc = o.acc_list.empty() ? 1 : o.acc_list.size();
  for (size_t i = 0; i < nmods; ++i) {
    quorl_settings settings = o.settings;
    if (!o.mods_list.empty()) settings.mods |= o.mods_list[i];
    // The facts depend on the clock rate alone: one call per rate.
    const uint32_t rate_bits =
        settings.mods & (QUORL_MOD_DT | QUORL_MOD_NC | QUORL_MOD_HT);
    if (!have_info || rate_bits != info_rate_bits) {
      quorl_map_get_info(map, rate_bits, &info);
      info_rate_bits = rate_bits;
      have_info = true;
    }
    std::string strains;
    if (o.strains && o.format == output_format::json) {
      strains = strains_json(map, settings, info.mode);
    }
    for (size_t j = 0; j < nacc; ++j) {
      quorl_play play = o.play;
      if (!o.acc_list.empty()) {
        play.use_accuracy = 1;
        play.accuracy_percent = o.acc_list[j];
      }
      play_context c{&o,    &path,
                     map,   settings.mods,
                     &info, play.use_accuracy ? play.accuracy_percent : NAN};
      quorl_performance p{};
      quorl_performance fc{};
      rc = quorl_map_performance(map, &settings, &play, &p);
      if (rc == QUORL_OK) {
        rc = quorl_map_performance_if_fc(map, &settings, &play, &fc);
      }
      if (rc != QUORL_OK) {
        play_failure_record(c, rc, out);
        all_rated = false;
        continue;
      }
      const size_t before = out->size();
      play_record(c, p, fc, strains, out);
      if (before == 0) {
        // Room for every record at once: grown by doubling, large records
        // (strain timelines) would leave the allocator holding the halves.
        out->reserve((out->size() + out->size() / 8) * nmods * nacc);
      }
    }
  }
  quorl_map_free(map);
  return all_rated;
}

}  // namespace

}  // namespace batch
}  // namespace quorl
