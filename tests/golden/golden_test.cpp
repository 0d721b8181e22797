// Golden values: tests/golden/cases.tsv holds plays on the repository's
// maps (both modes and converts, the rate mods, HR/EZ, score v2, counts
// and accuracy, overrides, partial plays, star overrides) with what the
// exact program printed for them, doubles as hexadecimal floats. Each case
// is rated through the rating layer, from the command's words, and through
// the C interface, from the one-value-a-column inputs, and every value
// must have the same bits. (tests/golden/make_cases.py writes the table
// from a reference build.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "pp/pp_internal.h"
#include "quorl_c.h"
#include "rating/rating.h"
#include "tests/read_file.h"
#include "tests/support/bits.h"

namespace {

using namespace quorl;
using quorl_test::bits;

using golden_case = std::map<std::string, std::string>;

std::vector<golden_case> read_cases() {
  const std::string text = quorl_test::read_file(std::string(QUORL_SOURCE_DIR) +
                                                 "/tests/golden/cases.tsv");
  std::vector<golden_case> out;
  std::istringstream in(text);
  std::string line;
  std::vector<std::string> header;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    size_t at = 0;
    for (;;) {
      const size_t tab = line.find('\t', at);
      cells.push_back(line.substr(at, tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    if (header.empty()) {
      header = cells;
      continue;
    }
    golden_case c;
    for (size_t i = 0; i < header.size() && i < cells.size(); ++i) {
      c[header[i]] = cells[i];
    }
    out.push_back(c);
  }
  return out;
}

double hex_double(const std::string& s) {
  return std::strtod(s.c_str(), nullptr);
}
long integer(const std::string& s) {
  return std::strtol(s.c_str(), nullptr, 10);
}

std::string map_path(const golden_case& c) {
  return std::string(QUORL_SOURCE_DIR) + "/" + c.at("map");
}

// What a surface gave for a case, by the table's names.
struct outcome {
  std::map<std::string, double> doubles;
  std::map<std::string, long> integers;
};

void expect_golden(const golden_case& c, const outcome& got,
                   const char* surface) {
  for (const char* f : {"stars", "aim_stars", "speed_stars", "aim_pp",
                        "speed_pp", "acc_pp", "pp"}) {
    const double want = hex_double(c.at(std::string("=") + f));
    ASSERT_TRUE(got.doubles.count(f)) << f;
    EXPECT_EQ(bits(got.doubles.at(f)), bits(want))
        << c.at("name") << " (" << surface << "): " << f << " "
        << got.doubles.at(f) << " vs " << want;
  }
  for (const char* f :
       {"max_combo", "combo", "misses", "score_version", "num_circles",
        "num_sliders", "num_spinners", "nsingles", "nsingles_threshold"}) {
    ASSERT_TRUE(got.integers.count(f)) << f;
    EXPECT_EQ(got.integers.at(f), integer(c.at(std::string("=") + f)))
        << c.at("name") << " (" << surface << "): " << f;
  }
}

class quiet final : public message_sink {
 public:
  void message(const char*, size_t) override {}
};

TEST(Golden, TableIsThere) {
  const std::vector<golden_case> cases = read_cases();
  ASSERT_GE(cases.size(), 30u);
  int partial = 0, taiko = 0, star_overrides = 0;
  for (const golden_case& c : cases) {
    partial += integer(c.at("passed_objects")) > 0;
    taiko +=
        c.at("mode") == "1" || c.at("map").find("taiko") != std::string::npos;
    star_overrides +=
        !c.at("aim_stars").empty() || !c.at("speed_stars").empty();
  }
  EXPECT_GE(partial, 4);
  EXPECT_GE(taiko, 10);
  EXPECT_GE(star_overrides, 3);
}

// The rating layer, from the command's words through its grammar.
TEST(Golden, RatingLayer) {
  quiet q;
  for (const golden_case& c : read_cases()) {
    std::vector<std::string> words;
    std::istringstream in(c.at("args"));
    for (std::string w; in >> w;) words.push_back(w);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    grammar_verdict v;
    grammar_verdict_init(&v);
    ASSERT_EQ(read_params(static_cast<int>(argv.size()), argv.data(), &v),
              GRAMMAR_ACCEPTED)
        << c.at("name");
    if (c.at("mode") != "-1") {
      v.request.overrides |= OVERRIDE_MODE;
      v.request.mode = static_cast<uint32_t>(integer(c.at("mode")));
    }
    v.request.passed_objects =
        static_cast<int32_t>(integer(c.at("passed_objects")));

    beatmap_reader* reader =
        static_cast<beatmap_reader*>(std::malloc(sizeof(beatmap_reader)));
    ASSERT_EQ(beatmap_reader_init(reader), 0);
    std::FILE* f = std::fopen(map_path(c).c_str(), "rb");
    ASSERT_NE(f, nullptr) << map_path(c);
    beatmap map;
    ASSERT_GE(read_map(reader, &map, map_source{f, nullptr, 0}, &v.request, &q,
                       nullptr),
              0);
    std::fclose(f);
    rating_result r;
    ASSERT_EQ(rate(&map, &v.request, &q, &r, nullptr), 0) << c.at("name");
    outcome got;
    got.doubles = {{"stars", r.difficulty.stars},
                   {"aim_stars", r.difficulty.aim_stars},
                   {"speed_stars", r.difficulty.speed_stars},
                   {"aim_pp", r.pp.aim_pp},
                   {"speed_pp", r.pp.speed_pp},
                   {"acc_pp", r.pp.acc_pp},
                   {"pp", r.pp.pp}};
    got.integers = {{"max_combo", r.play.max_combo},
                    {"combo", r.play.combo},
                    {"misses", r.play.nmiss},
                    {"score_version", r.play.score_version},
                    {"num_circles", r.difficulty.ncircles},
                    {"num_sliders", r.difficulty.nsliders},
                    {"num_spinners", r.difficulty.nspinners},
                    {"nsingles", r.difficulty.nsingles},
                    {"nsingles_threshold", r.difficulty.nsingles_threshold}};
    expect_golden(c, got, "rating layer");
    beatmap_reader_free(reader);
    std::free(reader);
  }
}

// The C interface, from the one-value-a-column inputs (it has no star
// overrides: those cases are the rating layer's).
TEST(Golden, CInterface) {
  int rated = 0;
  for (const golden_case& c : read_cases()) {
    if (!c.at("aim_stars").empty() || !c.at("speed_stars").empty()) continue;
    quorl_map* map = nullptr;
    ASSERT_EQ(quorl_map_open_file(map_path(c).c_str(),
                                  static_cast<int32_t>(integer(c.at("mode"))),
                                  &map, nullptr),
              QUORL_OK)
        << c.at("name");
    quorl_settings s;
    quorl_settings_init(&s);
    s.mods = static_cast<uint32_t>(integer(c.at("mods")));
    if (!c.at("ar").empty()) {
      s.overrides |= QUORL_OVERRIDE_AR;
      s.ar = std::strtof(c.at("ar").c_str(), nullptr);
    }
    if (!c.at("od").empty()) {
      s.overrides |= QUORL_OVERRIDE_OD;
      s.od = std::strtof(c.at("od").c_str(), nullptr);
    }
    if (!c.at("cs").empty()) {
      s.overrides |= QUORL_OVERRIDE_CS;
      s.cs = std::strtof(c.at("cs").c_str(), nullptr);
    }
    if (!c.at("singletap_bpm").empty()) {
      s.overrides |= QUORL_OVERRIDE_SINGLETAP;
      s.singletap_bpm = std::strtod(c.at("singletap_bpm").c_str(), nullptr);
    }
    s.passed_objects = static_cast<int32_t>(integer(c.at("passed_objects")));
    quorl_play p;
    quorl_play_init(&p);
    if (!c.at("accuracy_percent").empty()) {
      p.use_accuracy = 1;
      p.accuracy_percent =
          std::strtod(c.at("accuracy_percent").c_str(), nullptr);
    }
    p.n100 = static_cast<int32_t>(integer(c.at("n100")));
    p.n50 = static_cast<int32_t>(integer(c.at("n50")));
    p.nmiss = static_cast<int32_t>(integer(c.at("misses")));
    if (!c.at("combo").empty())
      p.combo = static_cast<int32_t>(integer(c.at("combo")));
    if (!c.at("score_version").empty()) {
      p.score_version = static_cast<int32_t>(integer(c.at("score_version")));
    }
    quorl_performance r;
    ASSERT_EQ(quorl_map_performance(map, &s, &p, &r), QUORL_OK) << c.at("name");
    outcome got;
    got.doubles = {{"stars", r.difficulty.stars},
                   {"aim_stars", r.difficulty.aim_stars},
                   {"speed_stars", r.difficulty.speed_stars},
                   {"aim_pp", r.aim_pp},
                   {"speed_pp", r.speed_pp},
                   {"acc_pp", r.acc_pp},
                   {"pp", r.pp}};
    got.integers = {{"max_combo", r.max_combo},
                    {"combo", r.combo},
                    {"misses", r.nmiss},
                    {"score_version", r.score_version},
                    {"num_circles", r.difficulty.ncircles},
                    {"num_sliders", r.difficulty.nsliders},
                    {"num_spinners", r.difficulty.nspinners},
                    {"nsingles", r.difficulty.nsingles},
                    {"nsingles_threshold", r.difficulty.nsingles_threshold}};
    expect_golden(c, got, "C interface");
    quorl_map_free(map);
    ++rated;
  }
  EXPECT_GE(rated, 30);
}

}  // namespace

namespace {

// Collects the messages of a call.
class collect final : public quorl::message_sink {
 public:
  void message(const char* text, size_t n) override { text_.append(text, n); }
  std::string text_;
};

// The performance formula on records at its edges (tests/golden/
// pp_cases.tsv, written by make_pp_cases.cpp with a reference library).
TEST(Golden, PerformanceFormula) {
  const std::string text = quorl_test::read_file(std::string(QUORL_SOURCE_DIR) +
                                                 "/tests/golden/pp_cases.tsv");
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);  // the header
  int n = 0;
  while (std::getline(in, line)) {
    std::vector<std::string> c;
    size_t at = 0;
    for (;;) {
      const size_t tab = line.find('\t', at);
      c.push_back(line.substr(at, tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    ASSERT_EQ(c.size(), 25u) << line;
    auto d = [&](int i) { return std::strtod(c[i].c_str(), nullptr); };
    auto u = [&](int i) { return std::strtol(c[i].c_str(), nullptr, 10); };
    quorl::pp_input p = {};
    p.mode = static_cast<uint32_t>(u(1));
    p.aim_stars = d(2);
    p.speed_stars = d(3);
    p.base_ar = static_cast<float>(d(4));
    p.base_od = static_cast<float>(d(5));
    p.max_combo = static_cast<int32_t>(u(6));
    p.nsliders = static_cast<uint16_t>(u(7));
    p.ncircles = static_cast<uint16_t>(u(8));
    p.nhitobjects = static_cast<uint16_t>(u(9));
    p.mods = static_cast<uint32_t>(u(10));
    p.combo = static_cast<int32_t>(u(11));
    p.n300 = static_cast<uint16_t>(u(12));
    p.n100 = static_cast<uint16_t>(u(13));
    p.n50 = static_cast<uint16_t>(u(14));
    p.nmiss = static_cast<uint16_t>(u(15));
    p.score_version = static_cast<uint32_t>(u(16));
    quorl::pp_result r = {};
    collect messages;
    const int rc = quorl::ppv2p_to(&r, &p, &messages);
    EXPECT_EQ(rc, u(17)) << c[0];
    EXPECT_EQ(bits(r.pp), bits(d(18))) << c[0] << ": pp";
    EXPECT_EQ(bits(r.aim_pp), bits(d(19))) << c[0] << ": aim_pp";
    EXPECT_EQ(bits(r.speed_pp), bits(d(20))) << c[0] << ": speed_pp";
    EXPECT_EQ(bits(r.acc_pp), bits(d(21))) << c[0] << ": acc_pp";
    EXPECT_EQ(bits(r.accuracy), bits(d(22))) << c[0] << ": accuracy";
    EXPECT_EQ(p.combo, u(23)) << c[0] << ": derived combo";
    EXPECT_EQ(p.n300, u(24)) << c[0] << ": derived n300";
    const bool warns = p.mode == quorl::GAMEMODE_STANDARD && p.max_combo <= 0;
    EXPECT_EQ(messages.text_, warns ? "W: max_combo <= 0, changing to 1\n" : "")
        << c[0];
    ++n;
  }
  EXPECT_GE(n, 30);
}

}  // namespace
