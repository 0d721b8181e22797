// The program's numbers and the interface's, side by side (capi_compare.h).
#include "tests/capi/capi_compare.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/map_gen.h"
#include "tests/support/bits.h"
#include "tests/support/process.h"

namespace quorl_capi_test {
namespace {

using quorl_test::bits;

// Value-initialises both interface records, then lets the init calls set their defaults, so a
// field that plays() leaves alone keeps the interface's default. Nothing derives the records from
// args: a play's spelling such as "+HDDT" and its mod bits are given separately and must describe
// the same play.
play_case make_play(const char* name, std::vector<std::string> args,
                    int32_t mode, uint32_t mods) {
  play_case p{name, std::move(args), mode, {}, {}};
  quorl_settings_init(&p.settings);
  quorl_play_init(&p.play);
  p.settings.mods = mods;
  return p;
}

// Works on its own copy of the play and returns it, so it can wrap make_play directly. It leaves
// args untouched, so the caller must also spell the percentage and misses there.
play_case with_accuracy(play_case p, double percent, int32_t nmiss) {
  p.play.use_accuracy = 1;
  p.play.accuracy_percent = percent;
  p.play.nmiss = nmiss;
  return p;
}

// The value after "key": in a JSON object of numbers and texts.
std::string json_value(const std::string& json, const char* key) {
  // The opening quote is part of the search text, so "pp" cannot match inside "aim_pp", nor
  // "stars" inside "speed_stars". The colon must follow the key with no space between.
  const std::string k = std::string("\"") + key + "\":";
  const size_t at = json.find(k);
  if (at == std::string::npos) return "";
  const size_t begin = at + k.size();
  // A number ends at the next comma or closing brace. A text holding either character would be cut
  // short there, so this serves numeric fields.
  const size_t end = json.find_first_of(",}", begin);
  return json.substr(begin, end - begin);
}

// A missing key yields an empty string, which strtod reads as 0.
double json_double(const std::string& json, const char* key) {
  return std::strtod(json_value(json, key).c_str(), nullptr);
}

long json_int(const std::string& json, const char* key) {
  return std::strtol(json_value(json, key).c_str(), nullptr, 10);
}

// The fixed-size block of a successful binary record, after its texts.
struct binary_block {
  uint32_t mods = 0;
  float od = 0, ar = 0, cs = 0, hp = 0;
  int32_t combo = 0, max_combo = 0;
  uint16_t ncircles = 0, nsliders = 0, nspinners = 0;
  uint32_t score_version = 0;
  double stars = 0, speed_stars = 0, aim_stars = 0;
  uint16_t nsingles = 0, nsingles_threshold = 0;
  double aim_pp = 0, speed_pp = 0, acc_pp = 0, pp = 0;
};

// Reads a little-endian number of up to 8 bytes, starting from its highest byte: bytes 34 12 (hex)
// give 0x1234. The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended
// over the higher bits. The caller checks that the bytes exist.
uint64_t le(const std::string& s, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) {
    v = v << 8 | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
  }
  return v;
}

bool read_block(const std::string& rec, binary_block* b) {
  // The texts begin at byte 15. An empty or short record fails the length checks below instead of
  // being read past its end.
  size_t at = 15;
  for (int t = 0; t < 6; ++t) {
    if (at + 2 > rec.size()) return false;
    // Each text is a 2-byte length, that many bytes and one more byte, so a text of length 4 moves
    // the position by 7. The block's offset therefore depends on the map's texts.
    at += 2 + le(rec, at, 2) + 1;
  }
  // The last field is 8 bytes at offset 92, so the block needs 100 bytes. This one check covers
  // every read below.
  if (at + 100 > rec.size()) return false;
  // Copying the bytes into the float keeps its exact bits, where a numeric conversion would change
  // them.
  auto f32 = [&](size_t off) {
    const auto v = static_cast<uint32_t>(le(rec, at + off, 4));
    float f;
    std::memcpy(&f, &v, sizeof f);
    return f;
  };
  auto f64 = [&](size_t off) {
    const uint64_t v = le(rec, at + off, 8);
    double d;
    std::memcpy(&d, &v, sizeof d);
    return d;
  };
  b->mods = static_cast<uint32_t>(le(rec, at, 4));
  b->od = f32(4);
  b->ar = f32(8);
  b->cs = f32(12);
  b->hp = f32(16);
  b->combo = static_cast<int32_t>(le(rec, at + 20, 4));
  b->max_combo = static_cast<int32_t>(le(rec, at + 24, 4));
  b->ncircles = static_cast<uint16_t>(le(rec, at + 28, 2));
  b->nsliders = static_cast<uint16_t>(le(rec, at + 30, 2));
  b->nspinners = static_cast<uint16_t>(le(rec, at + 32, 2));
  b->score_version = static_cast<uint32_t>(le(rec, at + 34, 4));
  // The fields are packed without alignment, with this double at offset 38, so they are read by
  // offset and not by laying a struct over the record.
  b->stars = f64(38);
  b->speed_stars = f64(46);
  b->aim_stars = f64(54);
  b->nsingles = static_cast<uint16_t>(le(rec, at + 62, 2));
  // Starts at 66, not 64: the two bytes after nsingles are stepped over.
  b->nsingles_threshold = static_cast<uint16_t>(le(rec, at + 66, 2));
  b->aim_pp = f64(68);
  b->speed_pp = f64(76);
  b->acc_pp = f64(84);
  b->pp = f64(92);
  return true;
}

// A JSON number compared with the interface's double: the %.17g text reads
// back to the same bits. JSON has no NaN or infinity (quorl writes them as
// 0 and -1); those are compared through the binary record alone.
void expect_json_double(const std::string& json, const char* key, double api,
                        const std::string& where) {
  // NaN differs from itself, and infinity minus infinity is NaN, so the two tests together catch
  // every non-finite value.
  if (api != api || api - api != 0.0) return;
  EXPECT_EQ(bits(json_double(json, key)), bits(api))
      << where << ": " << key << " is " << json_value(json, key) << " in JSON, "
      << api << " through the interface";
}

}  // namespace

// The table is built on the first call and shared afterwards, so the returned reference stays
// valid and callers copy a play's records before changing them.
const std::vector<play_case>& plays() {
  static const std::vector<play_case> table = [] {
    std::vector<play_case> t;
    t.push_back(make_play("none", {}, QUORL_MODE_FROM_MAP, 0));
    t.push_back(with_accuracy(
        make_play("HDDT 98% 1m", {"+HDDT", "98%", "1m"}, QUORL_MODE_FROM_MAP,
                  QUORL_MOD_HD | QUORL_MOD_DT),
        98.0, 1));
    // Gives hit counts in place of an accuracy, so use_accuracy keeps its default here.
    play_case hr = make_play("HR 2x100 500x", {"+HR", "2x100", "500x"},
                             QUORL_MODE_FROM_MAP, QUORL_MOD_HR);
    hr.play.n100 = 2;
    hr.play.combo = 500;
    t.push_back(hr);
    t.push_back(with_accuracy(
        make_play("taiko 95%", {"-taiko", "95%"}, QUORL_MODE_TAIKO, 0), 95.0,
        0));
    play_case v2 = with_accuracy(
        make_play("EZHT scorev2 90% 3m", {"+EZHT", "scorev2", "90%", "3m"},
                  QUORL_MODE_FROM_MAP, QUORL_MOD_EZ | QUORL_MOD_HT),
        90.0, 3);
    v2.play.score_version = 2;
    t.push_back(v2);
    play_case over =
        make_play("ar9 od8 cs4 st260", {"ar9", "od8", "cs4", "-st260"},
                  QUORL_MODE_FROM_MAP, 0);
    // Each value set below has its flag in this mask; a new override needs both, and its spelling
    // in args.
    over.settings.overrides = QUORL_OVERRIDE_AR | QUORL_OVERRIDE_OD |
                              QUORL_OVERRIDE_CS | QUORL_OVERRIDE_SINGLETAP;
    over.settings.ar = 9.0f;
    over.settings.od = 8.0f;
    over.settings.cs = 4.0f;
    over.settings.singletap_bpm = 260.0;
    t.push_back(over);
    play_case nc = make_play(
        "HDNCFL 1x50 2m 200x", {"+HDNCFL", "1x50", "2m", "200x"},
        QUORL_MODE_FROM_MAP, QUORL_MOD_HD | QUORL_MOD_NC | QUORL_MOD_FL);
    nc.play.n50 = 1;
    nc.play.nmiss = 2;
    nc.play.combo = 200;
    t.push_back(nc);
    play_case taiko_ht =
        with_accuracy(make_play("m1 HRHT 99.5% 2m od3",
                                {"-m1", "+HRHT", "99.5%", "2m", "od3"},
                                QUORL_MODE_TAIKO, QUORL_MOD_HR | QUORL_MOD_HT),
                      99.5, 2);
    taiko_ht.settings.overrides = QUORL_OVERRIDE_OD;
    taiko_ht.settings.od = 3.0f;
    t.push_back(taiko_ht);
    return t;
  }();
  return table;
}

cli_result run_cli(const std::string& path, const play_case& p) {
  cli_result r;
  quorl_test::run_job job;
  job.args.push_back(path);
  job.args.insert(job.args.end(), p.args.begin(), p.args.end());
  job.args.push_back("-ojson");
  quorl_test::run_result json = quorl_test::run_quorl(job);
  // Replaces the output option, which must still be the last argument, so both runs rate the same
  // map and play and differ only in format.
  job.args.back() = "-obinary";
  quorl_test::run_result binary = quorl_test::run_quorl(job);
  r.json = json.out;
  r.binary = binary.out;
  r.err = json.err;
  // The result code comes from the JSON object, not from the process's exit status.
  r.code = static_cast<int>(json_int(json.out, "code"));
  return r;
}

api_result run_api(const std::string& path, const play_case& p,
                   int32_t passed) {
  api_result r;
  quorl_map* map = nullptr;
  quorl_parse_error* error = nullptr;
  r.code = quorl_map_open_file(path.c_str(), p.mode, &map, &error);
  // After a failed open the warnings come from the error object, if there is one, and the function
  // returns before any call that needs the map handle.
  if (r.code != QUORL_OK) {
    if (error) r.warnings = quorl_parse_error_warnings(error, nullptr);
    quorl_parse_error_free(error);
    return r;
  }
  // The play belongs to the shared table, so passed_objects is set on a copy. It is replaced even
  // when passed is 0.
  quorl_settings s = p.settings;
  s.passed_objects = passed;
  r.code = quorl_map_performance(map, &s, &p.play, &r.perf);
  // Runs only after a successful rating, so code keeps the first failure and info stays zeroed in
  // that case.
  if (r.code == QUORL_OK) r.code = quorl_map_get_info(map, s.mods, &r.info);
  size_t length = 0;
  const char* w = quorl_map_warnings(map, &length);
  // Copies the text while the handle is still open, so the result does not depend on it after the
  // free below.
  r.warnings.assign(w, length);
  quorl_map_free(map);
  return r;
}

void expect_same(const cli_result& cli, const api_result& api, bool whole_map,
                 const std::string& where) {
  // When the program fails there are no numbers to compare, so only the codes are checked and the
  // binary record is not read.
  if (cli.code != 200) {
    EXPECT_EQ(api.code, cli.code) << where << ": quorl failed, " << cli.json;
    return;
  }
  // A failed ASSERT returns from this function alone; the caller goes on to its next play.
  ASSERT_EQ(api.code, QUORL_OK)
      << where << ": " << quorl_result_message(api.code);
  const std::string& j = cli.json;
  const quorl_performance& p = api.perf;
  const quorl_difficulty& d = p.difficulty;
  expect_json_double(j, "stars", d.stars, where);
  expect_json_double(j, "aim_stars", d.aim_stars, where);
  expect_json_double(j, "speed_stars", d.speed_stars, where);
  expect_json_double(j, "pp", p.pp, where);
  expect_json_double(j, "aim_pp", p.aim_pp, where);
  expect_json_double(j, "speed_pp", p.speed_pp, where);
  expect_json_double(j, "acc_pp", p.acc_pp, where);
  EXPECT_EQ(json_int(j, "combo"), p.combo) << where;
  EXPECT_EQ(json_int(j, "max_combo"), p.max_combo) << where;
  EXPECT_EQ(json_int(j, "misses"), p.nmiss) << where;
  EXPECT_EQ(json_int(j, "score_version"), p.score_version) << where;
  EXPECT_EQ(json_int(j, "nsingles"), d.nsingles) << where;
  EXPECT_EQ(json_int(j, "nsingles_threshold"), d.nsingles_threshold) << where;

  binary_block b;
  // Stops here if the record is too short, since b would otherwise hold its zero defaults and each
  // check below would fail misleadingly.
  ASSERT_TRUE(read_block(cli.binary, &b)) << where << ": no binary record";
  EXPECT_EQ(bits(b.od), bits(d.od)) << where << ": od " << d.od;
  EXPECT_EQ(bits(b.ar), bits(d.ar)) << where << ": ar " << d.ar;
  EXPECT_EQ(bits(b.cs), bits(d.cs)) << where << ": cs " << d.cs;
  EXPECT_EQ(bits(b.hp), bits(d.hp)) << where << ": hp " << d.hp;
  EXPECT_EQ(bits(b.stars), bits(d.stars)) << where;
  EXPECT_EQ(bits(b.aim_stars), bits(d.aim_stars)) << where;
  EXPECT_EQ(bits(b.speed_stars), bits(d.speed_stars)) << where;
  EXPECT_EQ(bits(b.pp), bits(p.pp)) << where;
  EXPECT_EQ(bits(b.aim_pp), bits(p.aim_pp)) << where;
  EXPECT_EQ(bits(b.speed_pp), bits(p.speed_pp)) << where;
  EXPECT_EQ(bits(b.acc_pp), bits(p.acc_pp)) << where;
  EXPECT_EQ(b.combo, p.combo) << where;
  EXPECT_EQ(b.max_combo, p.max_combo) << where;
  // The counters of the part rated: the whole map's in its facts too.
  EXPECT_EQ(json_int(j, "num_circles"), d.ncircles) << where;
  EXPECT_EQ(json_int(j, "num_sliders"), d.nsliders) << where;
  EXPECT_EQ(json_int(j, "num_spinners"), d.nspinners) << where;
  // The record keeps 16 bits of the count, so the interface's count is narrowed the same way:
  // 65537 would compare as 1. The JSON check above compares the wider number.
  EXPECT_EQ(b.nsliders, static_cast<uint16_t>(d.nsliders)) << where;
  // The facts come from the map handle without passed_objects, so they count the whole file. For a
  // partial play the program reads a cut file with fewer objects, and these totals would not
  // match.
  if (whole_map) {
    EXPECT_EQ(json_int(j, "num_circles"), api.info.ncircles) << where;
    EXPECT_EQ(json_int(j, "num_sliders"), api.info.nsliders) << where;
    EXPECT_EQ(json_int(j, "num_spinners"), api.info.nspinners) << where;
    EXPECT_EQ(b.ncircles, static_cast<uint16_t>(api.info.ncircles)) << where;
  }
}

std::vector<generated_map> generated_maps() {
  std::vector<generated_map> maps;
  const int32_t sizes[] = {1, 2, 3, 5, 8, 13, 40, 100, 250, 700, 1500, 3000};
  uint64_t seed = 1;
  for (int32_t n : sizes) {
    // The seed advances with every map and is never reset: the 12 sizes use seeds 1 to 24, from
    // gen-1-1 to gen-3000-24, and the odd maps continue with 25 to 27. Inserting a size therefore
    // changes the maps after it.
    for (int k = 0; k < 2; ++k, ++seed) {
      maps.push_back({"gen-" + std::to_string(n) + "-" + std::to_string(seed),
                      quorl::bench::generate_map(n, seed)});
    }
  }
  for (int32_t n : {4, 30, 200}) {
    maps.push_back({"odd-" + std::to_string(n),
                    quorl::bench::generate_odd_map(n, seed++)});
  }
  return maps;
}

// Returns the text unchanged if it has no [HitObjects] section, if it holds fewer than n object
// lines, or if n is below 1.
std::string cut_after_object(const std::string& osu, int32_t n) {
  size_t at = osu.find("[HitObjects]");
  if (at == std::string::npos) return osu;
  at = osu.find('\n', at);
  int32_t seen = 0;
  // Here at stands on the newline before the next line to examine. A final newline with nothing
  // after it ends the loop.
  while (at != std::string::npos && at + 1 < osu.size()) {
    const size_t begin = at + 1;
    const size_t end = osu.find('\n', begin);
    std::string line = osu.substr(
        begin, end == std::string::npos ? std::string::npos : end - begin);
    // Only this copy loses its carriage return, so that a blank CRLF line counts as empty; the
    // returned text keeps its line endings.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The count rises only once both other tests pass, so blank and comment lines are kept but not
    // counted. With lines A, blank, //x, B, C and n = 2, the cut falls after B.
    if (!line.empty() && line.compare(0, 2, "//") != 0 && ++seen == n) {
      return osu.substr(0, end == std::string::npos ? osu.size() : end + 1);
    }
    at = end;
  }
  return osu;
}

std::string without_play_warnings(const std::string& warnings) {
  std::string out;
  size_t at = 0;
  while (at < warnings.size()) {
    size_t nl = warnings.find('\n', at);
    size_t end = nl == std::string::npos ? warnings.size() : nl + 1;
    const std::string line = warnings.substr(at, end - at);
    const bool play = line.rfind("W: combo ", 0) == 0 ||
                      line.rfind("W: the play's ", 0) == 0 ||
                      line.rfind("W: accuracy ", 0) == 0;
    if (!play) out += line;
    at = end;
  }
  return out;
}

std::string distinct_messages(const std::string& err, size_t* total) {
  std::vector<std::string> messages;
  size_t at = 0;
  while (at < err.size()) {
    size_t nl = err.find('\n', at);
    size_t end = nl == std::string::npos ? err.size() : nl + 1;
    std::string line = err.substr(at, end - at);
    if (line.rfind("in line: ", 0) == 0 && !messages.empty()) {
      messages.back() += line;
    } else {
      messages.push_back(line);
    }
    at = end;
  }
  if (total) *total = messages.size();
  std::string out;
  std::vector<std::string> seen;
  for (const std::string& m : messages) {
    bool found = false;
    for (const std::string& s : seen) found = found || s == m;
    if (found) continue;
    seen.push_back(m);
    out += m;
  }
  return out;
}

}  // namespace quorl_capi_test
