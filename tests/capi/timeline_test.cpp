// The strain timeline gives back the star rating: its points but the last,
// recorded as section maxima and weighed as the difficulty code weighs
// them, make the pass's weighted sum bit for bit, and so the star ratings
// (standard: sqrt(sum) * 0.0675 for aim and speed without TD; taiko:
// sum * 0.04125). Also what a point is: sections of 400 ms of real time
// from map time 0, in order, one zero point for a run skipped over a gap.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bench/map_gen.h"
#include "difficulty/difficulty_internal.h"
#include "quorl_c.h"
#include "tests/capi/capi_compare.h"
#include "tests/read_file.h"
#include "tests/support/bits.h"
#include "tests/support/shared_maps.h"

namespace {

using quorl_capi_test::generated_maps;
using quorl_test::bits;

// The weighted sum of every point but the last, through the difficulty
// code's own recording and weighing.
double weighted_sum(const quorl_strain_point* points, size_t count) {
  quorl::strain_calc calc;
  EXPECT_EQ(quorl::strain_calc_init(&calc), 0);
  for (size_t i = 0; i + 1 < count; ++i) {
    EXPECT_EQ(quorl::record_section(&calc, points[i].strain), 0);
  }
  const double sum = quorl::weighted_strain_sum(&calc);
  quorl::strain_calc_free(&calc);
  return sum;
}

// A map with long gaps: a few dense bursts, a break of two minutes and one
// of ten, objects before map time 0 and a final lone circle.
std::string gapped_map(int mode) {
  std::string s =
      "osu file format v14\n\n[General]\nMode: " + std::to_string(mode) +
      "\n\n[Metadata]\nTitle:Gaps\n\n[Difficulty]\nHPDrainRate:5\n"
      "CircleSize:4\nOverallDifficulty:8\nApproachRate:9\n"
      "SliderMultiplier:1.4\nSliderTickRate:1\n\n[Events]\n"
      "2,3000,123000\n2,125000,725000\n\n[TimingPoints]\n-500,300,4,2,1,60,1,"
      "0\n"
      "\n[HitObjects]\n";
  auto burst = [&](int start, int n, int step) {
    for (int i = 0; i < n; ++i) {
      s += std::to_string(64 + (i * 97) % 384) + "," +
           std::to_string(48 + (i * 61) % 288) + "," +
           std::to_string(start + i * step) + "," + (i == 0 ? "5" : "1") +
           ",0,0:0:0:0:\n";
    }
  };
  burst(-300, 12, 150);
  burst(123000, 40, 75);
  s += "256,192,125000,2,0,L|356:192,2,140\n";
  burst(725000, 25, 110);
  s += "400,300,740000,1,0,0:0:0:0:\n";
  return s;
}

struct timeline_case {
  std::string name;
  std::string text;
  int32_t mode;
};

std::vector<timeline_case> cases() {
  std::vector<timeline_case> c;
  c.push_back({"gaps", gapped_map(0), QUORL_MODE_FROM_MAP});
  c.push_back({"gaps taiko", gapped_map(1), QUORL_MODE_FROM_MAP});
  c.push_back({"gaps converted", gapped_map(0), QUORL_MODE_TAIKO});
  const std::string demo = quorl_test::read_file(std::string(QUORL_SOURCE_DIR) +
                                                 "/examples/maps/demo.osu");
  c.push_back({"demo", demo, QUORL_MODE_FROM_MAP});
  c.push_back({"demo taiko", demo, QUORL_MODE_TAIKO});
  for (auto& m : generated_maps()) {
    if (m.name.rfind("gen-", 0) != 0) continue;
    c.push_back({m.name, m.text, QUORL_MODE_FROM_MAP});
    c.push_back({m.name + " taiko", m.text, QUORL_MODE_TAIKO});
  }
  // A long map (its lists of section maxima are cut).
  c.push_back({"gen-20000", quorl::bench::generate_map(20000, 77),
               QUORL_MODE_FROM_MAP});
  for (const std::string& path : quorl_test::shared_maps()) {
    c.push_back({path, quorl_test::read_file(path), QUORL_MODE_FROM_MAP});
  }
  return c;
}

// Settings that change the clock rate, the strains and the objects rated.
std::vector<quorl_settings> settings_list(int32_t nobjects) {
  std::vector<quorl_settings> list;
  for (uint32_t mods : {0u, QUORL_MOD_DT | QUORL_MOD_HR, QUORL_MOD_HT,
                        QUORL_MOD_EZ | QUORL_MOD_HD}) {
    quorl_settings s;
    quorl_settings_init(&s);
    s.mods = mods;
    list.push_back(s);
  }
  if (nobjects > 4) {
    quorl_settings s;
    quorl_settings_init(&s);
    s.passed_objects = nobjects / 2;
    s.mods = QUORL_MOD_DT;
    list.push_back(s);
  }
  return list;
}

TEST(CapiTimeline, GivesBackTheStarRating) {
  int checked = 0;
  for (const timeline_case& c : cases()) {
    quorl_map* map = nullptr;
    if (quorl_map_open_buffer(c.text.data(), c.text.size(), c.mode, &map,
                              nullptr) != QUORL_OK) {
      continue;  // maps quorl rejects have no timeline
    }
    quorl_map_info info;
    ASSERT_EQ(quorl_map_get_info(map, 0, &info), QUORL_OK);
    if (info.nobjects == 0) {
      quorl_map_free(map);
      continue;  // no object, no section
    }
    for (const quorl_settings& s : settings_list(info.nobjects)) {
      const std::string where = c.name + " mods " + std::to_string(s.mods) +
                                " passed " + std::to_string(s.passed_objects);
      quorl_difficulty d;
      if (quorl_map_difficulty(map, &s, &d) != QUORL_OK) continue;
      const quorl_strain_point* points = nullptr;
      size_t n = 0;
      ASSERT_EQ(quorl_map_strains(map, &s, QUORL_STRAIN_SPEED, &points, &n),
                QUORL_OK)
          << where;
      ASSERT_GT(n, 0u) << where;
      if (info.mode == QUORL_MODE_TAIKO) {
        EXPECT_EQ(bits(weighted_sum(points, n) * 0.04125), bits(d.stars))
            << where;
        EXPECT_EQ(quorl_map_strains(map, &s, QUORL_STRAIN_AIM, &points, &n),
                  QUORL_E_INVALID_ARGUMENT);
      } else {
        EXPECT_EQ(bits(std::sqrt(weighted_sum(points, n)) * 0.0675),
                  bits(d.speed_stars))
            << where;
        ASSERT_EQ(quorl_map_strains(map, &s, QUORL_STRAIN_AIM, &points, &n),
                  QUORL_OK);
        EXPECT_EQ(bits(std::sqrt(weighted_sum(points, n)) * 0.0675),
                  bits(d.aim_stars))
            << where;
      }
      ++checked;
    }
    quorl_map_free(map);
  }
  EXPECT_GT(checked, 100);
}

// The points' times: the first section starts at 0, every point starts on
// a section boundary (400 ms of real time), times grow, and a gap of empty
// sections is one zero point.
TEST(CapiTimeline, PointsAreSections) {
  const std::string text = gapped_map(0);
  quorl_map* map = nullptr;
  ASSERT_EQ(quorl_map_open_buffer(text.data(), text.size(), QUORL_MODE_FROM_MAP,
                                  &map, nullptr),
            QUORL_OK);
  for (uint32_t mods : {0u, QUORL_MOD_DT, QUORL_MOD_HT}) {
    const double section = 400.0 * (mods & QUORL_MOD_DT   ? 1.5
                                    : mods & QUORL_MOD_HT ? 0.75
                                                          : 1.0);
    quorl_settings s;
    quorl_settings_init(&s);
    s.mods = mods;
    for (quorl_strain_kind kind : {QUORL_STRAIN_SPEED, QUORL_STRAIN_AIM}) {
      const quorl_strain_point* p = nullptr;
      size_t n = 0;
      ASSERT_EQ(quorl_map_strains(map, &s, kind, &p, &n), QUORL_OK);
      ASSERT_GT(n, 2u);
      EXPECT_EQ(p[0].time_ms, 0.0) << "objects before 0 fall into the first";
      size_t zeros = 0;
      for (size_t i = 0; i < n; ++i) {
        const double k = p[i].time_ms / section;
        EXPECT_EQ(k, std::floor(k)) << "point " << i << " mods " << mods;
        if (i > 0) {
          EXPECT_GT(p[i].time_ms, p[i - 1].time_ms);
        }
        if (p[i].strain == 0.0) ++zeros;
      }
      // A break of ten minutes is 1,500 to 2,700 sections, but the
      // decaying carry is followed only until it is negligible (some 35 s
      // of speed strain), then the rest of the gap is one zero point.
      EXPECT_LT(n, 500u) << "mods " << mods;
      EXPECT_GE(zeros, 2u) << "mods " << mods;
      // The last point is the section of the last object (740000 ms); a
      // section runs from after its start up to and including its end.
      EXPECT_LT(p[n - 1].time_ms, 740000.0);
      EXPECT_GE(p[n - 1].time_ms + section, 740000.0);
    }
  }
  quorl_map_free(map);
}

}  // namespace
