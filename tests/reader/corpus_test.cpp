// Every real map of the shared corpus parses, the same from a stream and
// from a buffer; the maps of other game modes are refused.
#include <string>

#include "reader_fixture.h"
#include "tests/read_file.h"
#include "tests/support/shared_maps.h"

namespace quorl_test {
namespace {

TEST(Corpus, EveryMapParses) {
  if (!have_shared_maps()) GTEST_SKIP() << shared_maps_skip_reason();
  beatmap_reader* file_reader = new_reader();
  beatmap_reader* buffer_reader = new_reader();
  int maps = 0;
  for (const std::string& path : shared_maps()) {
    const std::string name = path.substr(path.rfind('/') + 1);
    SCOPED_TRACE(name);
    std::string text = read_file(path);
    beatmap file_map, buffer_map;
    parse_outcome f = parse_with_file(file_reader, &file_map, text);
    parse_outcome b = parse_with_buffer(buffer_reader, &buffer_map, text);
    EXPECT_EQ(f.rc, b.rc);
    EXPECT_EQ(f.map, b.map);
    EXPECT_EQ(f.warnings, b.warnings);
    if (name == "catch-diffcalc-test.osu" ||
        name == "mania-diffcalc-test.osu") {
      EXPECT_EQ(f.rc, RC_NOT_IMPLEMENTED);
      EXPECT_EQ(f.last_line.rfind("Mode:", 0), 0u) << f.last_line;
    } else {
      EXPECT_GE(f.rc, 0) << f.last_line;
      EXPECT_LE(file_map.mode, GAMEMODE_TAIKO);
    }
    ++maps;
  }
  EXPECT_GT(maps, 0);
  delete_reader(file_reader);
  delete_reader(buffer_reader);
}

}  // namespace
}  // namespace quorl_test
