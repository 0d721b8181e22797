// The records of one map. Every record has the same fields in the same
// order (the CSV header is made from the same table); a JSON record leaves
// out the fields that do not apply to it. The fields that quorl's JSON
// has carry its names. Numbers are printed as quorl's JSON prints them,
// %.17g for doubles and %g for the settings, so that each number reads
// back to the bits quorl gives; a value that is not finite is null in
// JSON and nan, inf or -inf in CSV.
#include "batch/record.h"

#include <array>
#include <cassert>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "batch/library.h"
#include "batch/portable.h"
#include "cli/json_escape.h"

namespace quorl {
namespace batch {

namespace {

// The fields of a record, in order.
constexpr const char* columns[] = {
    "path",
    "path_hex",
    "code",
    "errstr",
    "reason",
    "last_line",
    "last_position",
    "mode",
    "title",
    "title_unicode",
    "artist",
    "artist_unicode",
    "creator",
    "version",
    "num_objects",
    "num_circles",
    "num_sliders",
    "num_spinners",
    "max_combo",
    "length_ms",
    "bpm_min",
    "bpm_max",
    "bpm_main",
    "mods_str",
    "mods",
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
    "target_pp",
    "n300",
    "n100",
    "n50",
    "misses",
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

// The text of a number that is not finite, in CSV; JSON writes null.
const char* non_finite_text(double v) {
  if (std::isnan(v)) return "nan";
  return v < 0 ? "-inf" : "inf";
}

// The texts of the numbers printed last on this thread, by their bits. The
// records of one map repeat most of their numbers (its facts and a
// setting's star ratings in every play of the setting, the pp if FC of a
// full combo, the accuracies of each column of a table), and printing one
// costs some 700 instructions where a copy costs a few dozen.
struct number_texts {
  static constexpr int slots = 512;
  struct entry {
    uint64_t key;  // the bits of the value (a float's widened)
    uint8_t is_float;
    uint8_t length;
    char text[30];
  };
  entry entries[slots];
  number_texts() {
    // A NaN never reaches the printing, so its bits mark an empty slot.
    for (entry& e : entries) {
      e.key = ~uint64_t{0};
      e.is_float = 0;
      e.length = 0;
    }
  }
};

thread_local number_texts t_number_texts;

template <typename Print>
void append_remembered(std::string* out, uint64_t key, uint8_t is_float,
                       Print print) {
  number_texts::entry& e =
      t_number_texts.entries[((key + is_float) * 0x9e3779b97f4a7c15ULL) >> 55];
  if (e.key != key || e.is_float != is_float) {
    char* end = print(e.text, e.text + sizeof e.text);
    e.length = static_cast<uint8_t>(end - e.text);
    e.key = key;
    e.is_float = is_float;
  }
  out->append(e.text, e.length);
}

void append_double(std::string* out, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  // to_chars with a precision is printf's %.17g, in the C locale.
  append_remembered(out, bits, 0, [v](char* first, char* last) {
    return std::to_chars(first, last, v, std::chars_format::general, 17).ptr;
  });
}

void append_float(std::string* out, float v) {
  const double wide = static_cast<double>(v);
  uint64_t bits;
  std::memcpy(&bits, &wide, sizeof bits);
  append_remembered(out, bits, 1, [wide](char* first, char* last) {
    return std::to_chars(first, last, wide, std::chars_format::general, 6).ptr;
  });
}

void append_int(std::string* out, long long v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out->append(buf, static_cast<size_t>(r.ptr - buf));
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

bool is_utf8(const std::string& s) {
  const auto* u = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t i = 0; i < s.size();) {
    if (u[i] < 0x80) {
      ++i;
    } else if (int len = utf8_sequence_length(u + i, s.size() - i)) {
      i += static_cast<size_t>(len);
    } else {
      return false;
    }
  }
  return true;
}

// `,"name":` for each of `columns`, the JSON key of a field after another.
const std::string* json_keys() {
  static const std::array<std::string, ncolumns> keys = [] {
    std::array<std::string, ncolumns> k;
    for (size_t i = 0; i < ncolumns; ++i) {
      k[i] = std::string(",\"") + columns[i] + "\":";
    }
    return k;
  }();
  return keys.data();
}

// Writes the fields of one record in the order of `columns`: every field
// of a CSV row, the present ones of a JSON object.
class record_writer {
 public:
  record_writer(output_format format, std::string* out)
      : csv_(format == output_format::csv), out_(out) {
    if (!csv_) out_->push_back('{');
  }

  // Where a writer stands in its record, to go on from there in another
  // writer over a copy of what it wrote.
  struct position {
    size_t next = 0;
    bool wrote_any = false;
  };
  position at() const { return {next_, wrote_any_}; }
  record_writer(output_format format, std::string* out, position from)
      : csv_(format == output_format::csv),
        out_(out),
        next_(from.next),
        wrote_any_(from.wrote_any) {}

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
    if (!std::isfinite(v)) return non_finite(name, v);
    if (key(name)) append_double(out_, v);
  }
  void setting(const char* name, float v) {
    if (!std::isfinite(v)) return non_finite(name, v);
    if (key(name)) append_float(out_, v);
  }
  void integer(const char* name, long long v) {
    if (key(name)) append_int(out_, v);
  }
  // A field without a value: null in JSON, empty in CSV.
  void null(const char* name) {
    if (key(name) && !csv_) out_->append("null");
  }
  void non_finite(const char* name, double v) {
    if (!key(name)) return;
    out_->append(csv_ ? non_finite_text(v) : "null");
  }
  // The path, and its bytes in hex when it is not valid UTF-8.
  void path(const std::string& p) {
    text("path", p.data(), p.size());
    if (is_utf8(p)) return absent("path_hex");
    if (!key("path_hex")) return;
    if (!csv_) out_->push_back('"');
    static const char digits[] = "0123456789abcdef";
    for (unsigned char c : p) {
      out_->push_back(digits[c >> 4]);
      out_->push_back(digits[c & 15]);
    }
    if (!csv_) out_->push_back('"');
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
    (void)name;
    if (csv_) {
      if (next_ > 0) out_->push_back(',');
    } else {
      // `,"name":`, without its comma for the first field.
      const std::string& k = json_keys()[next_];
      if (wrote_any_) {
        out_->append(k);
      } else {
        out_->append(k, 1, std::string::npos);
      }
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

void append_json_number(std::string* s, double v) {
  if (std::isfinite(v)) {
    append_double(s, v);
  } else {
    s->append("null");
  }
}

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
      append_json_number(&s, points[i].time_ms);
      s.push_back(',');
      append_json_number(&s, points[i].strain);
      s.push_back(']');
    }
    s.push_back(']');
  }
  s.push_back('}');
  return s;
}

// The messages of a failed call, one line each, as one text ("; " between
// them), or `fallback` when there are none.
std::string reason_of(const char* messages, size_t n, const char* fallback) {
  std::string r;
  const char* end = messages + n;
  for (const char* line = messages; line < end;) {
    const char* nl = static_cast<const char*>(
        std::memchr(line, '\n', static_cast<size_t>(end - line)));
    const char* stop = nl ? nl : end;
    if (stop > line) {
      if (!r.empty()) r.append("; ");
      r.append(line, stop);
    }
    line = stop + 1;
  }
  return r.empty() ? std::string(fallback) : r;
}

void failure_record(const batch_options& o, const std::string& path, int code,
                    const std::string& reason, const quorl_parse_error* error,
                    std::string* out) {
  record_writer w(o.format, out);
  w.path(path);
  w.integer("code", code);
  w.text("errstr", quorl_result_message(code));
  w.text("reason", reason.data(), reason.size());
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
  double target;    // the pp asked for (--target-pp), or NaN
};

void play_failure_record(const play_context& c, int code,
                         const std::string& reason, std::string* out) {
  record_writer w(c.options->format, out);
  w.path(*c.path);
  w.integer("code", code);
  w.text("errstr", quorl_result_message(code));
  w.text("reason", reason.data(), reason.size());
  w.absent_until("mods_str");
  char mods_text[32];
  quorl_mods_format(c.mods, mods_text, sizeof mods_text);
  w.text("mods_str", mods_text[0] ? mods_text : "NM");
  w.integer("mods", c.mods);
  w.absent_until("accuracy_percent");
  if (std::isnan(c.accuracy)) {
    w.null("accuracy_percent");
  } else {
    w.number("accuracy_percent", c.accuracy);
  }
  if (!std::isnan(c.target)) w.number("target_pp", c.target);
  w.finish();
}

// The fields of a rated play's record that depend on the map alone (and
// the code of the record), the same in every play of the map.
void play_record_map_fields(const play_context& c, record_writer& w, int code,
                            const char* reason) {
  const quorl_map_info& info = *c.info;
  w.path(*c.path);
  w.integer("code", code);
  if (code != 0) {
    w.text("errstr", quorl_result_message(code));
    w.text("reason", reason);
  }
  w.absent_until("mode");
  w.integer("mode", info.mode);
  w.text("title", quorl_map_text(c.map, QUORL_TEXT_TITLE));
  w.text("title_unicode", quorl_map_text(c.map, QUORL_TEXT_TITLE_UNICODE));
  w.text("artist", quorl_map_text(c.map, QUORL_TEXT_ARTIST));
  w.text("artist_unicode", quorl_map_text(c.map, QUORL_TEXT_ARTIST_UNICODE));
  w.text("creator", quorl_map_text(c.map, QUORL_TEXT_CREATOR));
  w.text("version", quorl_map_text(c.map, QUORL_TEXT_VERSION));
  w.integer("num_objects", info.nobjects);
  w.integer("num_circles", info.ncircles);
  w.integer("num_sliders", info.nsliders);
  w.integer("num_spinners", info.nspinners);
}

// The fields of a rated play's record that depend on its setting, up to
// the accuracy asked for.
void play_record_setting_fields(const play_context& c,
                                const quorl_performance& p, record_writer& w) {
  const quorl_map_info& info = *c.info;
  const quorl_difficulty& d = p.difficulty;
  w.integer("max_combo", p.max_combo);
  w.number("length_ms", info.length_ms);
  w.number("bpm_min", info.bpm_min);
  w.number("bpm_max", info.bpm_max);
  w.number("bpm_main", info.bpm_main);
  char mods_text[32];
  quorl_mods_format(c.mods, mods_text, sizeof mods_text);
  w.text("mods_str", mods_text[0] ? mods_text : "NM");
  w.integer("mods", c.mods);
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
}

// The fields of a rated play's record up to the accuracy asked for: the
// map's and the setting's, the same in every play of one setting.
void play_record_head(const play_context& c, const quorl_performance& p,
                      record_writer& w, int code, const char* reason) {
  play_record_map_fields(c, w, code, reason);
  play_record_setting_fields(c, p, w);
}

// The rest of the record of a rated play, from the accuracy asked for on.
void play_record_tail(const play_context& c, const quorl_performance& p,
                      const quorl_performance& fc, const std::string& strains,
                      record_writer& w) {
  if (std::isnan(c.accuracy)) {
    w.null("accuracy_percent");
  } else {
    w.number("accuracy_percent", c.accuracy);
  }
  if (std::isnan(c.target)) {
    w.absent("target_pp");
  } else {
    w.number("target_pp", c.target);
  }
  w.integer("n300", p.n300);
  w.integer("n100", p.n100);
  w.integer("n50", p.n50);
  w.integer("misses", p.nmiss);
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

// The record of a rated play. `code` is 0, or QUORL_E_UNREACHABLE for the
// best play of a target that cannot be reached.
void play_record(const play_context& c, const quorl_performance& p,
                 const quorl_performance& fc, const std::string& strains,
                 std::string* out, int code = 0, const char* reason = nullptr) {
  record_writer w(c.options->format, out);
  play_record_head(c, p, w, code, reason);
  play_record_tail(c, p, fc, strains, w);
}

// The map's part of the records of one map, written once.
struct record_map_part {
  bool valid = false;
  std::string text;
  record_writer::position at;
  int32_t mode = 0, nobjects = 0, ncircles = 0, nsliders = 0, nspinners = 0;

  bool fits(const quorl_map_info& info) const {
    return valid && info.mode == mode && info.nobjects == nobjects &&
           info.ncircles == ncircles && info.nsliders == nsliders &&
           info.nspinners == nspinners;
  }
};

// The head of the records of one setting, written once and copied into
// each of its plays' records while the difficulty and the maximum combo
// that it shows stay the same (a cached difficulty gives the same bits);
// its map's part comes from `map_part`, written by the first head.
class play_record_heads {
 public:
  explicit play_record_heads(record_map_part* map_part) : map_part_(map_part) {}

  void record(const play_context& c, const quorl_performance& p,
              const quorl_performance& fc, const std::string& strains,
              std::string* out) {
    if (!valid_ || p.max_combo != max_combo_ ||
        std::memcmp(&p.difficulty, &difficulty_, sizeof difficulty_) != 0) {
      record_map_part& m = *map_part_;
      if (!m.fits(*c.info)) {
        m.text.clear();
        record_writer w(c.options->format, &m.text);
        play_record_map_fields(c, w, 0, nullptr);
        m.at = w.at();
        m.mode = c.info->mode;
        m.nobjects = c.info->nobjects;
        m.ncircles = c.info->ncircles;
        m.nsliders = c.info->nsliders;
        m.nspinners = c.info->nspinners;
        m.valid = true;
      }
      text_ = m.text;
      record_writer w(c.options->format, &text_, m.at);
      play_record_setting_fields(c, p, w);
      at_ = w.at();
      max_combo_ = p.max_combo;
      std::memcpy(&difficulty_, &p.difficulty, sizeof difficulty_);
      valid_ = true;
    }
    out->append(text_);
    record_writer w(c.options->format, out, at_);
    play_record_tail(c, p, fc, strains, w);
  }

 private:
  record_map_part* map_part_;
  bool valid_ = false;
  std::string text_;
  record_writer::position at_;
  int32_t max_combo_ = 0;
  quorl_difficulty difficulty_{};
};

// Whether /proc/self/fd/N opens the file behind descriptor N again.
bool have_proc_fd() {
#ifdef _WIN32
  return false;  // (wine shows the build machine's /proc)
#else
  static const bool have = access("/proc/self/fd", X_OK) == 0;
  return have;
#endif
}

// Opens the file at `path` only when it is a regular file, without ever
// blocking: a FIFO, device or socket is refused by what it is, found
// through the descriptor itself so that nothing can change in between.
int open_regular(const std::string& path, int32_t mode, quorl_map** map,
                 quorl_parse_error** error, std::string* reason) {
  const int fd =
      open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *reason = std::string("fopen: ") + std::strerror(errno);
    return QUORL_E_IO;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *reason = std::string("fstat: ") + std::strerror(errno);
    close(fd);
    return QUORL_E_IO;
  }
  if (!S_ISREG(st.st_mode)) {
    *reason = not_regular_reason(st.st_mode);
    close(fd);
    return QUORL_E_IO;
  }
  int rc;
  if (have_proc_fd()) {
    char fd_path[40];
    std::snprintf(fd_path, sizeof fd_path, "/proc/self/fd/%d", fd);
    rc = quorl_map_open_file(fd_path, mode, map, error);
  } else {
    rc = quorl_map_open_file(path.c_str(), mode, map, error);
  }
  close(fd);
  return rc;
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

bool open_failure(const batch_options& o, const std::string& path, int rc,
                  quorl_parse_error* error, std::string reason,
                  record_sink* out) {
  if (reason.empty()) {
    reason = error ? quorl_parse_error_reason(error) : quorl_result_message(rc);
  }
  failure_record(o, path, rc, reason, error, &out->text);
  quorl_parse_error_free(error);
  out->record_done();
  return false;
}

// The failure record of a call on the map, with the messages it left on
// the handle (cleared before the call) as its reason.
void call_failure_record(const play_context& c, int rc, std::string* out) {
  size_t n = 0;
  const char* messages = quorl_map_warnings(c.map, &n);
  play_failure_record(c, rc, reason_of(messages, n, quorl_result_message(rc)),
                      out);
}

// The answers for the targets of --target-pp under one setting: the
// accuracy each needs, or with --acc the misses allowed at each accuracy.
// An unreachable target gives the best play, with its code and reason; it
// is an answer, not a failure.
bool answer_targets(const batch_options& o, const std::string& path,
                    quorl_map* map, const quorl_settings& settings,
                    const quorl_map_info& info, const std::string& strains,
                    record_sink* out) {
  bool all_rated = true;
  const size_t nacc = o.acc_list.empty() ? 1 : o.acc_list.size();
  for (double target : o.target_pp) {
    for (size_t j = 0; j < nacc; ++j) {
      quorl_play play = o.play;
      const bool misses_question = !o.acc_list.empty();
      if (misses_question) {
        play.use_accuracy = 1;
        play.accuracy_percent = o.acc_list[j];
      }
      play_context c{&o,    &path,
                     map,   settings.mods,
                     &info, misses_question ? play.accuracy_percent : NAN,
                     target};
      quorl_performance p{};
      quorl_map_clear_warnings(map);
      int rc =
          misses_question
              ? quorl_map_misses_for_pp(map, &settings, &play, target, &p)
              : quorl_map_accuracy_for_pp(map, &settings, &play, target, &p);
      const int answer = rc;
      quorl_performance fc{};
      if (rc == QUORL_OK || rc == QUORL_E_UNREACHABLE) {
        // "If FC" of the answer's own counts.
        quorl_play counts = play;
        counts.use_accuracy = 0;
        counts.n100 = p.n100;
        counts.n50 = p.n50;
        counts.nmiss = p.nmiss;
        rc = quorl_map_performance_if_fc(map, &settings, &counts, &fc);
      }
      if (rc != QUORL_OK) {
        call_failure_record(c, rc, &out->text);
        all_rated = false;
      } else if (answer == QUORL_E_UNREACHABLE) {
        play_record(c, p, fc, strains, &out->text, answer,
                    misses_question ? "the play without misses falls short"
                                    : "a play of all 300s falls short");
      } else {
        play_record(c, p, fc, strains, &out->text);
      }
      out->record_done();
    }
  }
  return all_rated;
}

// Rates an opened map for every play and frees it.
bool rate_map(const batch_options& o, const std::string& path, quorl_map* map,
              record_sink* out) {
  bool all_rated = true;
  quorl_map_info info{};
  uint32_t info_rate_bits = 0;
  bool have_info = false;
  const size_t nmods = o.mods_list.empty() ? 1 : o.mods_list.size();
  const size_t nacc = o.acc_list.empty() ? 1 : o.acc_list.size();
  record_map_part map_part;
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
    if (o.strains) strains = strains_json(map, settings, info.mode);
    if (!o.target_pp.empty()) {
      all_rated &= answer_targets(o, path, map, settings, info, strains, out);
      continue;
    }
    play_record_heads heads(&map_part);
    for (size_t j = 0; j < nacc; ++j) {
      quorl_play play = o.play;
      if (!o.acc_list.empty()) {
        play.use_accuracy = 1;
        play.accuracy_percent = o.acc_list[j];
      }
      play_context c{&o,    &path,
                     map,   settings.mods,
                     &info, play.use_accuracy ? play.accuracy_percent : NAN,
                     NAN};
      quorl_performance p{};
      quorl_performance fc{};
      // The handle keeps every message of every call: cleared each time,
      // they hold the reason of this call's failure and no more.
      quorl_map_clear_warnings(map);
      int rc = quorl_map_performance(map, &settings, &play, &p);
      if (rc == QUORL_OK && p.nmiss == 0 && play.combo == QUORL_COMBO_FULL) {
        fc = p;  // a full combo without misses is its own "if FC"
      } else if (rc == QUORL_OK) {
        rc = quorl_map_performance_if_fc(map, &settings, &play, &fc);
      }
      if (rc != QUORL_OK) {
        call_failure_record(c, rc, &out->text);
        all_rated = false;
      } else {
        heads.record(c, p, fc, strains, &out->text);
      }
      out->record_done();
    }
  }
  quorl_map_free(map);
  return all_rated;
}

// Records appended to a string that the caller hands out whole.
class string_sink final : public record_sink {
 public:
  explicit string_sink(std::string* target) : target_(target) {}
  ~string_sink() { record_done(); }
  void record_done() override {
    target_->append(text);
    text.clear();
  }

 private:
  std::string* target_;
};

}  // namespace

bool rate_item(const batch_options& o, const work_item& item,
               record_sink* out) {
  if (item.error < 0) {
    failure_record(o, item.path, item.error, item.reason, nullptr, &out->text);
    out->record_done();
    return false;
  }
  if (library_item(o, item)) {
    const bool rated = rate_library_item(o, item, &out->text);
    out->record_done();
    return rated;
  }
  quorl_map* map = nullptr;
  quorl_parse_error* error = nullptr;
  std::string reason;
  int rc = item.opener ? item.opener->open(o.mode, &map, &error, &reason)
                       : open_regular(item.path, o.mode, &map, &error, &reason);
  if (rc != QUORL_OK) return open_failure(o, item.path, rc, error, reason, out);
  return rate_map(o, item.path, map, out);
}

bool rate_buffer(const batch_options& o, const std::string& path,
                 const void* data, size_t size, std::string* out) {
  string_sink sink(out);
  quorl_map* map = nullptr;
  quorl_parse_error* error = nullptr;
  int rc = quorl_map_open_buffer(data, size, o.mode, &map, &error);
  if (rc != QUORL_OK) return open_failure(o, path, rc, error, {}, &sink);
  return rate_map(o, path, map, &sink);
}

bool rate_path(const batch_options& o, const std::string& path,
               std::string* out) {
  string_sink sink(out);
  quorl_map* map = nullptr;
  quorl_parse_error* error = nullptr;
  std::string reason;
  int rc = open_regular(path, o.mode, &map, &error, &reason);
  if (rc != QUORL_OK) return open_failure(o, path, rc, error, reason, &sink);
  return rate_map(o, path, map, &sink);
}

void append_failure_record(const batch_options& o, const std::string& path,
                           int code, const char* message, std::string* out) {
  failure_record(o, path, code, message, nullptr, out);
}

}  // namespace batch
}  // namespace quorl
