// Performance of every real map of modes 0 and 1 in the shared folder, with
// its star ratings, under several mods and plays, also converted to taiko.
// Run under the sanitizer build this shows that no map reaches undefined
// behaviour; the checks here are the invariants between the entry points.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "quorl.h"
#include "tests/pp/exact.h"
#include "tests/support/shared_maps.h"

namespace {

using namespace quorl;
using quorl_test::bits;
using quorl_test::shared_maps;
using quorl_test::shared_maps_skip_reason;

struct play_desc {
  const char* name;
  int32_t combo;
  double accuracy_percent;  // below 0: a full-combo play with all 300s
  uint16_t nmiss;
  uint32_t score_version;
};

const play_desc plays[] = {
    {"perfect", -1, -1.0, 0, 1},
    {"95% with 3 misses", -1, 95.0, 3, 1},
    {"broken combo, score version 2", 40, 88.0, 7, 2},
};

const uint32_t mod_sets[] = {0, MOD_HIDDEN | MOD_DOUBLETIME,
                             MOD_HARDROCK | MOD_FLASHLIGHT,
                             MOD_EASY | MOD_HALFTIME | MOD_NOFAIL};

void check_map(beatmap* map, uint32_t mods) {
  strain_calc calc;
  ASSERT_EQ(strain_calc_init(&calc), 0);
  const int difficulty_rc = calc_difficulty(&calc, map, mods);
  const int max_combo = beatmap_max_combo(map);
  if (map->ntiming_points == 0) {
    EXPECT_EQ(max_combo, RC_FORMAT);
  }
  for (const play_desc& p : plays) {
    SCOPED_TRACE(p.name);
    pp_input in = {};
    pp_input_init(&in);
    in.aim_stars = difficulty_rc < 0 ? 0.0 : calc.aim_stars;
    in.speed_stars = difficulty_rc < 0 ? 0.0 : calc.speed_stars;
    in.mods = mods;
    in.combo = p.combo;
    in.nmiss = p.nmiss;
    in.score_version = p.score_version;
    if (p.accuracy_percent >= 0.0 && max_combo >= 0) {
      if (map->mode == GAMEMODE_TAIKO) {
        taiko_counts_from_accuracy(p.accuracy_percent,
                                   static_cast<uint16_t>(max_combo), in.nmiss,
                                   &in.n300, &in.n100);
      } else {
        counts_from_accuracy(p.accuracy_percent,
                             static_cast<uint16_t>(map->nhitobjects), in.nmiss,
                             &in.n300, &in.n100, &in.n50);
      }
    }
    pp_result res = {};
    const int rc = ppv2p_from_beatmap(map, &res, &in);
    EXPECT_EQ(in.max_combo, max_combo);
    if (max_combo < 0) {
      EXPECT_EQ(rc, max_combo);
      continue;
    }
    EXPECT_EQ(rc, 0);
    if (p.accuracy_percent < 0.0) {
      // A perfect play through the record is the perfect play of the map.
      pp_result perfect = {};
      EXPECT_EQ(
          pp_from_beatmap(map, &perfect, in.aim_stars, in.speed_stars, mods),
          0);
      EXPECT_EQ(bits(perfect.pp), bits(res.pp));
      EXPECT_EQ(bits(perfect.acc_pp), bits(res.acc_pp));
    }
  }
  strain_calc_free(&calc);
}

TEST(PerformanceSharedMaps, EveryStandardAndTaikoMap) {
  const std::vector<std::string> paths = shared_maps();
  if (paths.empty()) GTEST_SKIP() << shared_maps_skip_reason();
  int checked = 0;
  for (const std::string& path : paths) {
    for (bool as_taiko : {false, true}) {
      SCOPED_TRACE(path + (as_taiko ? " as taiko" : ""));
      auto reader = std::make_unique<beatmap_reader>();
      ASSERT_EQ(beatmap_reader_init(reader.get()), 0);
      if (as_taiko) {
        reader->flags = READER_MODE_OVERRIDE;
        reader->mode_override = GAMEMODE_TAIKO;
      }
      std::FILE* f = std::fopen(path.c_str(), "rb");
      ASSERT_NE(f, nullptr);
      beatmap map = {};
      testing::internal::CaptureStderr();
      const int rc = parse_beatmap_file(reader.get(), &map, f);
      std::fclose(f);
      if (rc >= 0 &&
          (map.mode == GAMEMODE_STANDARD || map.mode == GAMEMODE_TAIKO)) {
        for (uint32_t mods : mod_sets) {
          SCOPED_TRACE(mods);
          check_map(&map, mods);
        }
        ++checked;
      }
      testing::internal::GetCapturedStderr();  // the maps' own warnings
      beatmap_reader_free(reader.get());
    }
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
