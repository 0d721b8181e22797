// The rating layer against the library's documented entry points: over the
// fuzzers' corpus of odd maps (NaN and infinite positions and times
// included), in both modes and under mods, rate_difficulty gives the bits
// that calc_difficulty gives, NaN signs included, and it leaves every byte
// of the parsed map as it was.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quorl.h"
#include "rating/rating.h"
#include "tests/read_file.h"
#include "tests/support/bits.h"

namespace {

using namespace quorl;
using quorl_test::bits;

class quiet final : public message_sink {
 public:
  void message(const char*, size_t) override {}
};

std::vector<std::string> corpus() {
  std::vector<std::string> out;
  const std::string dir =
      std::string(QUORL_SOURCE_DIR) + "/fuzz/corpus/pipeline";
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') out.push_back(dir + "/" + e->d_name);
    }
    closedir(d);
  }
  out.push_back(std::string(QUORL_SOURCE_DIR) + "/examples/maps/demo.osu");
  return out;
}

TEST(Rating, SameBitsAsCalcDifficultyAndTheMapUntouched) {
  beatmap_reader* reader =
      static_cast<beatmap_reader*>(std::malloc(sizeof(beatmap_reader)));
  ASSERT_EQ(beatmap_reader_init(reader), 0);
  quiet q;
  reader->messages = &q;
  int rated = 0;
  for (const std::string& path : corpus()) {
    const std::string text = quorl_test::read_file(path);
    for (uint32_t mode : {GAMEMODE_STANDARD, GAMEMODE_TAIKO}) {
      reader->flags = READER_MODE_OVERRIDE;
      reader->mode_override = mode;
      beatmap map;
      if (parse_beatmap_buffer(reader, &map, text.data(),
                               static_cast<int64_t>(text.size())) < 0) {
        continue;
      }
      const std::string objects(
          reinterpret_cast<const char*>(map.hitobjects),
          sizeof(hitobject) * static_cast<size_t>(map.nhitobjects));
      for (uint32_t mods :
           {0u, MOD_HARDROCK | MOD_DOUBLETIME, MOD_TOUCH_DEVICE}) {
        rating_request request;
        rating_request_init(&request);
        request.mods = mods;
        rating_difficulty d;
        const int rc = rate_difficulty(&map, &request, &q, &d, nullptr);
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(map.hitobjects),
                              objects.size()),
                  objects)
            << path << ": the rating wrote into the map";

        // The documented entry point, on a copy of the objects, from
        // cleared per-object values as a fresh parse leaves them.
        std::vector<hitobject> copy(map.hitobjects,
                                    map.hitobjects + map.nhitobjects);
        for (hitobject& o : copy) {
          o.scaled_pos[0] = o.scaled_pos[1] = 0.0;
          o.strains[0] = o.strains[1] = 0.0;
          o.is_single = 0;
        }
        beatmap m = map;
        m.hitobjects = copy.data();
        strain_calc calc;
        ASSERT_EQ(strain_calc_init(&calc), 0);
        calc.messages = &q;
        const int rc_calc = calc_difficulty(&calc, &m, mods);
        EXPECT_EQ(rc < 0, rc_calc < 0) << path;
        if (rc >= 0 && rc_calc >= 0) {
          EXPECT_EQ(bits(d.stars), bits(calc.stars)) << path << " " << mode;
          EXPECT_EQ(bits(d.speed_stars), bits(calc.speed_stars)) << path;
          if (mode == GAMEMODE_STANDARD) {
            EXPECT_EQ(bits(d.aim_stars), bits(calc.aim_stars)) << path;
          }
          EXPECT_EQ(d.nsingles, calc.nsingles) << path;
          EXPECT_EQ(d.nsingles_threshold, calc.nsingles_threshold) << path;
          ++rated;
        }
        strain_calc_free(&calc);
      }
    }
  }
  beatmap_reader_free(reader);
  std::free(reader);
  EXPECT_GT(rated, 100);
}

}  // namespace
