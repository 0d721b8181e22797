// One vocabulary: every field that a surface reports is named in the table
// of rating/fields.cpp. The command's JSON and CSV give exactly its command
// fields, in order; the C interface's result records, member by member,
// carry table names, and the values they share with the command's JSON are
// the same numbers; the JavaScript boundary table (wasm/quorl_js.c) names
// its result fields from the table; doc/fields.tsv and the tables of
// doc/output-fields.md are the table as text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "quorl_c.h"
#include "rating/fields.h"
#include "tests/fields/fields_format.h"
#include "tests/support/bits.h"
#include "tests/support/process.h"

namespace {

using quorl::FIELD_C;
using quorl::FIELD_COMMAND;
using quorl::FIELD_FAILURE;
using quorl::find_result_field;
using quorl::num_result_fields;
using quorl::result_field;
using quorl::result_fields;

std::string source(const std::string& path) {
  return std::string(QUORL_SOURCE_DIR) + "/" + path;
}

// The keys of a flat JSON object, in order, with the raw text of each
// value (strings unescaped only as far as the key needs).
std::vector<std::pair<std::string, std::string>> json_fields(
    const std::string& s) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t i = s.find('{');
  if (i == std::string::npos) return out;
  ++i;
  auto read_string = [&](size_t* at) {
    std::string v;
    for (++*at; *at < s.size() && s[*at] != '"'; ++*at) {
      if (s[*at] == '\\') ++*at;
      v += s[*at];
    }
    ++*at;
    return v;
  };
  while (i < s.size() && s[i] == '"') {
    std::string key = read_string(&i);
    ++i;  // ':'
    std::string value;
    if (s[i] == '"') {
      value = read_string(&i);
    } else {
      size_t end = s.find_first_of(",}", i);
      value = s.substr(i, end - i);
      i = end;
    }
    out.emplace_back(key, value);
    if (s[i] == ',') ++i;
  }
  return out;
}

std::vector<std::string> names_with(uint32_t surface) {
  std::vector<std::string> out;
  for (size_t i = 0; i < num_result_fields; ++i) {
    if (result_fields[i].surfaces & surface)
      out.push_back(result_fields[i].name);
  }
  return out;
}

TEST(Fields, TableIsWellFormed) {
  std::set<std::string> seen;
  for (size_t i = 0; i < num_result_fields; ++i) {
    const result_field& f = result_fields[i];
    EXPECT_TRUE(seen.insert(f.name).second) << f.name << " named twice";
    for (const char* c = f.name; *c; ++c) {
      EXPECT_TRUE((*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') ||
                  *c == '_')
          << f.name << " is not snake_case";
    }
    const std::string type = f.type;
    EXPECT_TRUE(type == "text" || type == "integer" || type == "number" ||
                type == "list")
        << f.name << ": " << type;
    EXPECT_NE(f.surfaces, 0u) << f.name;
    EXPECT_GT(std::strlen(f.meaning), 0u) << f.name;
  }
}

// The command's records carry the command's fields, in the table's order;
// only the two Unicode texts may be left out (when equal to the others).
TEST(Fields, CommandRecordsUseTheTable) {
  const std::vector<std::string> want = names_with(FIELD_COMMAND);
  for (const char* map :
       {"examples/maps/demo.osu", "tests/cli/fixtures/odd-texts.osu",
        "tests/cli/fixtures/taiko.osu"}) {
    quorl_test::run_job job;
    job.args = {source(map), "+HDDT", "95%", "1m", "-ojson"};
    const auto json = quorl_test::run_quorl(job);
    ASSERT_EQ(json.status, 0) << map << json.err;
    std::vector<std::string> got;
    for (const auto& kv : json_fields(json.out)) got.push_back(kv.first);
    std::vector<std::string> expected;
    for (const std::string& n : want) {
      const bool optional = n == "artist_unicode" || n == "title_unicode";
      if (!optional || std::find(got.begin(), got.end(), n) != got.end()) {
        expected.push_back(n);
      }
    }
    EXPECT_EQ(got, expected) << map;

    // CSV: the same names, one a line, except that it gives the version
    // before the creator.
    job.args.back() = "-ocsv";
    const auto csv = quorl_test::run_quorl(job);
    ASSERT_EQ(csv.status, 0) << map;
    std::multiset<std::string> csv_names;
    for (size_t at = 0; at < csv.out.size();) {
      size_t nl = csv.out.find('\n', at);
      if (nl == std::string::npos) nl = csv.out.size();
      const std::string line = csv.out.substr(at, nl - at);
      csv_names.insert(line.substr(0, line.find(';')));
      at = nl + 1;
    }
    EXPECT_EQ(csv_names, std::multiset<std::string>(got.begin(), got.end()))
        << map;
  }
  // A failure: the failure fields exactly.
  quorl_test::run_job job;
  job.args = {source("no/such/map.osu"), "-ojson"};
  const auto fail = quorl_test::run_quorl(job);
  std::vector<std::string> got;
  for (const auto& kv : json_fields(fail.out)) got.push_back(kv.first);
  EXPECT_EQ(got, names_with(FIELD_FAILURE));
}

// The C interface's result records, member by member, with the name of
// the value each member holds.
enum class c_type { i32, u32, f32, f64 };
enum class c_record { difficulty, performance, map_info, strain_point };
struct c_member {
  c_record record;
  size_t offset;
  c_type type;
  const char* name;
};

#define MEMBER(rec, type_, member, kind, name)                 \
  c_member {                                                   \
    c_record::rec, offsetof(type_, member), c_type::kind, name \
  }
const c_member c_members[] = {
    MEMBER(difficulty, quorl_difficulty, stars, f64, "stars"),
    MEMBER(difficulty, quorl_difficulty, aim_stars, f64, "aim_stars"),
    MEMBER(difficulty, quorl_difficulty, speed_stars, f64, "speed_stars"),
    MEMBER(difficulty, quorl_difficulty, nsingles, i32, "nsingles"),
    MEMBER(difficulty, quorl_difficulty, nsingles_threshold, i32,
           "nsingles_threshold"),
    MEMBER(difficulty, quorl_difficulty, max_combo, i32, "max_combo"),
    MEMBER(difficulty, quorl_difficulty, nobjects, i32, "num_objects"),
    MEMBER(difficulty, quorl_difficulty, ncircles, i32, "num_circles"),
    MEMBER(difficulty, quorl_difficulty, nsliders, i32, "num_sliders"),
    MEMBER(difficulty, quorl_difficulty, nspinners, i32, "num_spinners"),
    MEMBER(difficulty, quorl_difficulty, ar, f32, "ar"),
    MEMBER(difficulty, quorl_difficulty, od, f32, "od"),
    MEMBER(difficulty, quorl_difficulty, cs, f32, "cs"),
    MEMBER(difficulty, quorl_difficulty, hp, f32, "hp"),
    MEMBER(difficulty, quorl_difficulty, speed_multiplier, f32,
           "speed_multiplier"),
    MEMBER(difficulty, quorl_difficulty, hitwindow_300_ms, f32,
           "hitwindow_300_ms"),
    MEMBER(performance, quorl_performance, pp, f64, "pp"),
    MEMBER(performance, quorl_performance, aim_pp, f64, "aim_pp"),
    MEMBER(performance, quorl_performance, speed_pp, f64, "speed_pp"),
    MEMBER(performance, quorl_performance, acc_pp, f64, "acc_pp"),
    MEMBER(performance, quorl_performance, accuracy, f64, "accuracy"),
    MEMBER(performance, quorl_performance, n300, i32, "n300"),
    MEMBER(performance, quorl_performance, n100, i32, "n100"),
    MEMBER(performance, quorl_performance, n50, i32, "n50"),
    MEMBER(performance, quorl_performance, nmiss, i32, "misses"),
    MEMBER(performance, quorl_performance, combo, i32, "combo"),
    MEMBER(performance, quorl_performance, max_combo, i32, "max_combo"),
    MEMBER(performance, quorl_performance, score_version, i32, "score_version"),
    MEMBER(map_info, quorl_map_info, mode, i32, "mode"),
    MEMBER(map_info, quorl_map_info, file_mode, i32, "file_mode"),
    MEMBER(map_info, quorl_map_info, format_version, i32, "format_version"),
    MEMBER(map_info, quorl_map_info, nobjects, i32, "num_objects"),
    MEMBER(map_info, quorl_map_info, ncircles, i32, "num_circles"),
    MEMBER(map_info, quorl_map_info, nsliders, i32, "num_sliders"),
    MEMBER(map_info, quorl_map_info, nspinners, i32, "num_spinners"),
    MEMBER(map_info, quorl_map_info, max_combo, i32, "max_combo"),
    MEMBER(map_info, quorl_map_info, ntiming_points, i32, "num_timing_points"),
    MEMBER(map_info, quorl_map_info, slider_multiplier, f32,
           "slider_multiplier"),
    MEMBER(map_info, quorl_map_info, slider_tick_rate, f32, "slider_tick_rate"),
    MEMBER(map_info, quorl_map_info, first_object_ms, f64, "first_object_ms"),
    MEMBER(map_info, quorl_map_info, last_object_ms, f64, "last_object_ms"),
    MEMBER(map_info, quorl_map_info, length_ms, f64, "length_ms"),
    MEMBER(map_info, quorl_map_info, bpm_min, f64, "bpm_min"),
    MEMBER(map_info, quorl_map_info, bpm_max, f64, "bpm_max"),
    MEMBER(map_info, quorl_map_info, bpm_main, f64, "bpm_main"),
    MEMBER(map_info, quorl_map_info, rate, f64, "rate"),
    MEMBER(map_info, quorl_map_info, rate_length_ms, f64, "rate_length_ms"),
    MEMBER(map_info, quorl_map_info, rate_bpm_min, f64, "rate_bpm_min"),
    MEMBER(map_info, quorl_map_info, rate_bpm_max, f64, "rate_bpm_max"),
    MEMBER(map_info, quorl_map_info, rate_bpm_main, f64, "rate_bpm_main"),
    MEMBER(strain_point, quorl_strain_point, time_ms, f64, "time_ms"),
    MEMBER(strain_point, quorl_strain_point, strain, f64, "strain"),
};
#undef MEMBER

// The C value of a member as the command's JSON would print it.
std::string json_text(const void* record, const c_member& m) {
  const char* at = static_cast<const char*>(record) + m.offset;
  char buf[64];
  switch (m.type) {
    case c_type::i32: {
      int32_t v;
      std::memcpy(&v, at, sizeof v);
      std::snprintf(buf, sizeof buf, "%d", v);
      break;
    }
    case c_type::u32: {
      uint32_t v;
      std::memcpy(&v, at, sizeof v);
      std::snprintf(buf, sizeof buf, "%u", v);
      break;
    }
    case c_type::f32: {
      float v;
      std::memcpy(&v, at, sizeof v);
      std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
      break;
    }
    case c_type::f64: {
      double v;
      std::memcpy(&v, at, sizeof v);
      std::snprintf(buf, sizeof buf, "%.17g", v);
      break;
    }
  }
  return buf;
}

TEST(Fields, CRecordsUseTheTableAndAgreeWithTheCommand) {
  std::set<std::string> c_names;
  for (const c_member& m : c_members) {
    const result_field* f = find_result_field(m.name);
    ASSERT_NE(f, nullptr) << m.name << " is not in the table";
    EXPECT_TRUE(f->surfaces & FIELD_C) << m.name << " lacks FIELD_C";
    c_names.insert(m.name);
  }
  // Every C field of the table is a member above, but the texts of a
  // failed open (quorl_parse_error_last_line / _position), the mods of the
  // settings and the replay header's numbers and texts.
  for (const std::string& n : names_with(FIELD_C)) {
    const bool elsewhere = n == "last_line" || n == "last_position" ||
                           n == "mods" || n == "game_version" || n == "ngeki" ||
                           n == "nkatu" || n == "score" || n == "perfect" ||
                           n == "unrated_mods" || n == "timestamp_ticks" ||
                           n == "timestamp_unix_ms" || n == "beatmap_md5" ||
                           n == "player" || n == "replay_md5";
    EXPECT_TRUE(elsewhere || c_names.count(n)) << n << " is in no C record";
  }

  // The values shared with the command, for one play in each mode.
  const std::string path = source("examples/maps/demo.osu");
  for (int32_t mode : {QUORL_MODE_FROM_MAP, QUORL_MODE_TAIKO}) {
    quorl_test::run_job job;
    job.args = {path, "+HDDT", "95%", "1m", "-ojson"};
    if (mode == QUORL_MODE_TAIKO) job.args.push_back("-taiko");
    const auto run = quorl_test::run_quorl(job);
    ASSERT_EQ(run.status, 0) << run.err;
    std::map<std::string, std::string> json;
    for (const auto& kv : json_fields(run.out)) json.insert(kv);

    quorl_map* map = nullptr;
    ASSERT_EQ(quorl_map_open_file(path.c_str(), mode, &map, nullptr), QUORL_OK);
    quorl_settings s;
    quorl_settings_init(&s);
    s.mods = QUORL_MOD_HD | QUORL_MOD_DT;
    quorl_play p;
    quorl_play_init(&p);
    p.use_accuracy = 1;
    p.accuracy_percent = 95.0;
    p.nmiss = 1;
    quorl_performance perf;
    ASSERT_EQ(quorl_map_performance(map, &s, &p, &perf), QUORL_OK);
    int shared = 0;
    for (const c_member& m : c_members) {
      const void* record = m.record == c_record::difficulty
                               ? static_cast<const void*>(&perf.difficulty)
                           : m.record == c_record::performance
                               ? static_cast<const void*>(&perf)
                               : nullptr;
      if (!record || !json.count(m.name)) continue;
      EXPECT_EQ(json_text(record, m), json[m.name])
          << m.name << " in mode " << mode;
      ++shared;
    }
    EXPECT_GE(shared, 20);
    quorl_map_free(map);
  }
}

// The JavaScript boundary table names the result records' fields: each
// name of its difficulty, performance, map_info, strain_point and
// replay_info records is in the table.
TEST(Fields, JavaScriptBoundaryUsesTheTable) {
  const std::string text = quorl_test::read_file(source("wasm/quorl_js.c"));
  if (text.empty()) GTEST_SKIP() << "no wasm/quorl_js.c";
  int checked = 0;
  for (size_t at = text.find("FIELD("); at != std::string::npos;
       at = text.find("FIELD(", at + 1)) {
    const size_t close = text.find(')', at);
    const std::string args = text.substr(at + 6, close - at - 6);
    const std::string record = args.substr(0, args.find(','));
    const size_t q1 = args.find('"');
    const size_t q2 = args.find('"', q1 + 1);
    if (q1 == std::string::npos || q2 == std::string::npos) continue;
    const std::string name = args.substr(q1 + 1, q2 - q1 - 1);
    if (record != "difficulty" && record != "performance" &&
        record != "map_info" && record != "strain_point" &&
        record != "replay_info") {
      continue;
    }
    EXPECT_NE(find_result_field(name.c_str()), nullptr)
        << "wasm/quorl_js.c names " << record << "." << name
        << ", which is not in the table";
    ++checked;
  }
  EXPECT_GE(checked, 40);
}

// Between two marker lines of a document, the text they hold.
std::string between(const std::string& text, const std::string& open,
                    const std::string& close) {
  const size_t a = text.find(open);
  if (a == std::string::npos) return "(no " + open + ")";
  const size_t from = text.find('\n', a) + 1;
  const size_t b = text.find(close, from);
  if (b == std::string::npos) return "(no " + close + ")";
  return text.substr(from, b - from);
}

TEST(Fields, DocumentsAreTheTable) {
  EXPECT_EQ(quorl_test::read_file(source("doc/fields.tsv")),
            quorl_fields::fields_tsv())
      << "write it with: build/tests/fields/quorl_fields tsv > doc/fields.tsv";
  const std::string doc = quorl_test::read_file(source("doc/output-fields.md"));
  EXPECT_EQ(between(doc, "<!-- fields: command -->", "<!-- /fields -->"),
            quorl_fields::fields_markdown(FIELD_COMMAND, 0, false))
      << "the table is: build/tests/fields/quorl_fields command";
  EXPECT_EQ(between(doc, "<!-- fields: others -->", "<!-- /fields -->"),
            quorl_fields::fields_markdown(~0u, FIELD_COMMAND, true))
      << "the table is: build/tests/fields/quorl_fields others";
}

}  // namespace
