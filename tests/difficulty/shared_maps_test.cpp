// Every real map of standard or taiko mode gets star ratings, also played
// as taiko when it is a standard map; the difficulty code prints nothing
// on the way.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "test_map.h"
#include "tests/support/shared_maps.h"

namespace quorl_test {
namespace {

struct parse_result {
  int rc = RC_IO;
  std::unique_ptr<beatmap_reader> reader;
  beatmap map{};
  ~parse_result() {
    if (reader) beatmap_reader_free(reader.get());
  }
};

void parse(const std::string& path, int mode_override, parse_result* out) {
  out->reader.reset(new beatmap_reader());
  out->map = beatmap{};
  ASSERT_EQ(beatmap_reader_init(out->reader.get()), 0);
  if (mode_override >= 0) {
    out->reader->flags |= READER_MODE_OVERRIDE;
    out->reader->mode_override = static_cast<uint32_t>(mode_override);
  }
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  testing::internal::CaptureStderr();  // the reader's line warnings
  out->rc = parse_beatmap_file(out->reader.get(), &out->map, f);
  testing::internal::GetCapturedStderr();
  std::fclose(f);
}

void rate(beatmap* map, const char* label) {
  SCOPED_TRACE(label);
  for (uint32_t mods : {0u, MOD_DOUBLETIME | MOD_HARDROCK,
                        MOD_HALFTIME | MOD_EASY, MOD_TOUCH_DEVICE}) {
    calc_holder calc;
    testing::internal::CaptureStderr();
    int rc = calc_difficulty(calc.get(), map, mods);
    std::string err = testing::internal::GetCapturedStderr();
    if (map->mode == GAMEMODE_TAIKO && map->ntiming_points == 0) {
      EXPECT_EQ(rc, RC_FORMAT);
      EXPECT_EQ(err, "beatmap has no timing points\n");
      continue;
    }
    EXPECT_EQ(rc, 0) << mods;
    EXPECT_EQ(err, "") << mods;
    EXPECT_GE(calc->stars, 0.0) << mods;
    EXPECT_EQ(calc->beatmap, map);
  }
}

TEST(SharedMaps, EveryStandardAndTaikoMapIsRated) {
  std::vector<std::string> paths = shared_maps();
  if (paths.empty()) GTEST_SKIP() << shared_maps_skip_reason();
  int rated = 0;
  int converted = 0;
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    parse_result own;
    parse(path, -1, &own);
    if (own.rc < 0 || own.map.mode > GAMEMODE_TAIKO) continue;
    rate(&own.map, "own mode");
    ++rated;
    if (own.map.file_mode == static_cast<int32_t>(GAMEMODE_STANDARD)) {
      parse_result as_taiko;
      parse(path, GAMEMODE_TAIKO, &as_taiko);
      ASSERT_GE(as_taiko.rc, 0);
      // The override acts on a "Mode" line; a map without one is switched
      // by hand, as a library caller may do, and its objects then have no
      // sound types.
      if (as_taiko.map.mode != GAMEMODE_TAIKO) {
        as_taiko.map.mode = GAMEMODE_TAIKO;
        ASSERT_EQ(as_taiko.map.nhitobjects == 0 ||
                      as_taiko.map.hitobjects[0].nsound_types == 0,
                  true);
      }
      rate(&as_taiko.map, "as taiko");
      ++converted;
    }
  }
  EXPECT_GT(rated, 10);
  EXPECT_GT(converted, 5);
}

}  // namespace
}  // namespace quorl_test
