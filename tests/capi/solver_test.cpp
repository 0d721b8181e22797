// The what-if questions of the C interface, from the shared table of cases
// (tests/solver/cases.tsv): each answer equals the table's play and pp by
// bits, rates to that pp again, and is the boundary, so that the next play
// of the search order falls below the target. Rows whose answer is "?"
// print the computed answer instead, to fill the table.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "quorl_c.h"

namespace {

struct solver_case {
  std::string line;
  std::string map;
  int32_t mode;
  std::string mods;
  std::string question;
  double given;
  int32_t combo;
  double target;
  std::vector<std::string> answer;
};

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> cols;
  std::stringstream ss(line);
  std::string col;
  while (std::getline(ss, col, '\t')) cols.push_back(col);
  return cols;
}

std::vector<solver_case> load_cases() {
  std::ifstream in(std::string(QUORL_SOURCE_DIR) + "/tests/solver/cases.tsv");
  std::vector<solver_case> cases;
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (header) {
      header = false;
      continue;
    }
    const std::vector<std::string> c = split_tabs(line);
    if (c.size() < 8) {
      ADD_FAILURE() << "short row: " << line;
      continue;
    }
    solver_case s;
    s.line = line;
    s.map = c[0];
    s.mode = std::atoi(c[1].c_str());
    s.mods = c[2];
    s.question = c[3];
    s.given = std::strtod(c[4].c_str(), nullptr);
    s.combo = std::atoi(c[5].c_str());
    s.target = std::strtod(c[6].c_str(), nullptr);
    s.answer.assign(c.begin() + 7, c.end());
    cases.push_back(s);
  }
  return cases;
}

std::string hex(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a", v);
  return buf;
}

uint64_t bits(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

struct opened {
  quorl_map* map = nullptr;
  quorl_settings settings;
  quorl_play play;
  ~opened() { quorl_map_free(map); }
};

void open_case(const solver_case& c, opened* o) {
  const std::string path = std::string(QUORL_SOURCE_DIR) + "/" + c.map;
  ASSERT_EQ(quorl_map_open_file(path.c_str(), c.mode, &o->map, nullptr),
            QUORL_OK)
      << path;
  quorl_settings_init(&o->settings);
  ASSERT_EQ(quorl_mods_parse(c.mods.c_str(), &o->settings.mods, nullptr),
            QUORL_OK);
  quorl_play_init(&o->play);
  o->play.combo = c.combo;
  if (c.question == "acc") {
    o->play.nmiss = static_cast<int32_t>(c.given);
  } else {
    o->play.use_accuracy = 1;
    o->play.accuracy_percent = c.given;
  }
}

int ask(const solver_case& c, opened* o, quorl_performance* out) {
  return c.question == "acc"
             ? quorl_map_accuracy_for_pp(o->map, &o->settings, &o->play,
                                         c.target, out)
             : quorl_map_misses_for_pp(o->map, &o->settings, &o->play, c.target,
                                       out);
}

// The play after `p` in the order the question searches, or false at its
// end: one more 100 (good), or 50s for the 100s, or one more miss.
bool next_play(const solver_case& c, const quorl_performance& p, int32_t mode,
               quorl_play* next, const quorl_play& base) {
  *next = base;
  if (c.question == "misses") {
    next->nmiss = p.nmiss + 1;
    return p.n300 + p.n100 + p.n50 > 0;
  }
  next->use_accuracy = 0;
  next->nmiss = p.nmiss;
  const int32_t hittable = p.n300 + p.n100 + p.n50;
  if (mode == QUORL_MODE_TAIKO || (p.n50 == 0 && p.n300 > 0)) {
    if (p.n300 == 0) return false;
    next->n300 = p.n300 - 1;
    next->n100 = p.n100 + 1;
    next->n50 = 0;
    return true;
  }
  const int32_t fifties = p.n50 == 0 ? hittable * 4 / 5 + 1 : p.n50 + 1;
  if (fifties > hittable) return false;
  next->n300 = hittable - fifties;
  next->n100 = 0;
  next->n50 = fifties;
  return true;
}

TEST(Solver, TableOfCases) {
  const std::vector<solver_case> cases = load_cases();
  ASSERT_FALSE(cases.empty());
  for (const solver_case& c : cases) {
    SCOPED_TRACE(c.line);
    opened o;
    open_case(c, &o);
    if (!o.map) continue;
    quorl_performance out;
    const int rc = ask(c, &o, &out);
    if (c.answer.size() == 1 && c.answer[0] == "?") {
      if (rc == QUORL_E_UNREACHABLE) {
        std::printf("ROW\t%s\tunreachable\n",
                    c.line.substr(0, c.line.rfind('\t')).c_str());
      } else {
        std::printf("ROW\t%s\t%d\t%d\t%d\t%d\t%s\n",
                    c.line.substr(0, c.line.rfind('\t')).c_str(), out.n300,
                    out.n100, out.n50, out.nmiss, hex(out.pp).c_str());
      }
      continue;
    }
    if (c.answer[0] == "unreachable") {
      EXPECT_EQ(rc, QUORL_E_UNREACHABLE);
      // `out` holds the best play, which falls short.
      EXPECT_LT(out.pp, c.target);
      continue;
    }
    ASSERT_EQ(rc, QUORL_OK);
    ASSERT_EQ(c.answer.size(), 5u);
    EXPECT_EQ(out.n300, std::atoi(c.answer[0].c_str()));
    EXPECT_EQ(out.n100, std::atoi(c.answer[1].c_str()));
    EXPECT_EQ(out.n50, std::atoi(c.answer[2].c_str()));
    EXPECT_EQ(out.nmiss, std::atoi(c.answer[3].c_str()));
    EXPECT_EQ(bits(out.pp), bits(std::strtod(c.answer[4].c_str(), nullptr)))
        << hex(out.pp);
    EXPECT_GE(out.pp, c.target);

    // The answer rates to its pp again, as a play of counts.
    quorl_play again = o.play;
    again.use_accuracy = 0;
    again.n300 = out.n300;
    again.n100 = out.n100;
    again.n50 = out.n50;
    again.nmiss = out.nmiss;
    quorl_performance r;
    ASSERT_EQ(quorl_map_performance(o.map, &o.settings, &again, &r), QUORL_OK);
    EXPECT_EQ(bits(r.pp), bits(out.pp));

    // For misses the play is the accuracy's, converted again.
    if (c.question == "misses") {
      quorl_play conv = o.play;
      conv.nmiss = out.nmiss;
      ASSERT_EQ(quorl_map_performance(o.map, &o.settings, &conv, &r), QUORL_OK);
      EXPECT_EQ(bits(r.pp), bits(out.pp));
    }

    // And the play after it falls below the target.
    quorl_map_info info;
    ASSERT_EQ(quorl_map_get_info(o.map, 0, &info), QUORL_OK);
    quorl_play next;
    if (next_play(c, out, info.mode, &next, o.play)) {
      ASSERT_EQ(quorl_map_performance(o.map, &o.settings, &next, &r), QUORL_OK);
      EXPECT_LT(r.pp, c.target) << "the next play reaches the target too";
    }
  }
}

TEST(Solver, Arguments) {
  const std::string path =
      std::string(QUORL_SOURCE_DIR) + "/examples/maps/demo.osu";
  quorl_map* map = nullptr;
  ASSERT_EQ(quorl_map_open_file(path.c_str(), -1, &map, nullptr), QUORL_OK);
  quorl_settings s;
  quorl_settings_init(&s);
  quorl_play p;
  quorl_play_init(&p);
  quorl_performance out;
  EXPECT_EQ(quorl_map_accuracy_for_pp(nullptr, &s, &p, 1, &out),
            QUORL_E_NULL_ARGUMENT);
  EXPECT_EQ(quorl_map_accuracy_for_pp(map, &s, &p, 1, nullptr),
            QUORL_E_NULL_ARGUMENT);
  EXPECT_EQ(quorl_map_accuracy_for_pp(map, &s, &p, NAN, &out),
            QUORL_E_INVALID_ARGUMENT);
  EXPECT_EQ(quorl_map_misses_for_pp(map, &s, nullptr, 1, &out),
            QUORL_E_NULL_ARGUMENT);
  s.mods = 0x80000000u;
  EXPECT_EQ(quorl_map_accuracy_for_pp(map, &s, &p, 1, &out),
            QUORL_E_UNKNOWN_MODS);
  s.mods = 0;

  // The curve: its ends are the given accuracies, and each point is the
  // pp table's cell for that accuracy.
  double acc[5], pp[5], table[5];
  ASSERT_EQ(quorl_map_pp_curve(map, &s, &p, 90, 100, 5, acc, pp), QUORL_OK);
  EXPECT_EQ(acc[0], 90.0);
  EXPECT_EQ(acc[2], 95.0);
  EXPECT_EQ(acc[4], 100.0);
  const uint32_t nm = 0;
  ASSERT_EQ(quorl_map_pp_table(map, &s, &p, &nm, 1, acc, 5, table), QUORL_OK);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(bits(pp[i]), bits(table[i]));
  for (int i = 1; i < 5; ++i) EXPECT_LT(pp[i - 1], pp[i]);
  EXPECT_EQ(quorl_map_pp_curve(map, &s, &p, 90, 101, 5, acc, pp),
            QUORL_E_INVALID_ARGUMENT);
  EXPECT_EQ(quorl_map_pp_curve(map, &s, &p, 90, 100, 5000, nullptr, pp),
            QUORL_E_INVALID_ARGUMENT);
  EXPECT_EQ(quorl_map_pp_curve(map, &s, &p, 90, 100, 3, acc, nullptr),
            QUORL_E_NULL_ARGUMENT);
  EXPECT_EQ(quorl_map_pp_curve(map, &s, &p, 90, 100, 0, nullptr, nullptr),
            QUORL_OK);
  quorl_map_free(map);
}

}  // namespace
