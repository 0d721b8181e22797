// Every number of the C interface equals the quorl program's for the same
// map and play, to the bit: on the repository's maps, on generated maps and
// on the shared maps; for partial plays against quorl on the map cut after
// the same object; and the warnings on the handle are the messages quorl
// prints on stderr, each distinct one once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/capi/capi_compare.h"
#include "tests/support/process.h"
#include "tests/support/shared_maps.h"

namespace {

using namespace quorl_capi_test;

class CapiExact : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The children are the quorl program, which frees nothing before it
    // exits; this process keeps its own leak check (read at its start).
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  }

  // Every play on one map file.
  static void check_file(const std::string& path, const std::string& name) {
    for (const play_case& p : plays()) {
      const std::string where = name + " [" + p.name + "]";
      const cli_result cli = run_cli(path, p);
      const api_result api = run_api(path, p);
      expect_same(cli, api, true, where);
      if (cli.code == 200) {
        EXPECT_EQ(without_play_warnings(api.warnings),
                  distinct_messages(cli.err))
            << where << ": warnings differ";
      }
    }
  }
};

TEST_F(CapiExact, RepositoryMaps) {
  const std::string src = QUORL_SOURCE_DIR;
  for (const char* f :
       {"examples/maps/demo.osu", "tests/cli/fixtures/std.osu",
        "tests/cli/fixtures/taiko.osu", "tests/cli/fixtures/odd-texts.osu",
        "tests/cli/fixtures/malformed-utf8.osu",
        "tests/cli/fixtures/unclosed.osu"}) {
    check_file(src + "/" + f, f);
  }
}

TEST_F(CapiExact, GeneratedMaps) {
  quorl_test::temp_dir dir;
  for (const generated_map& m : generated_maps()) {
    check_file(dir.write(m.name + ".osu", m.text), m.name);
  }
}

TEST_F(CapiExact, SharedMaps) {
  if (!quorl_test::have_shared_maps()) {
    GTEST_SKIP() << quorl_test::shared_maps_skip_reason();
  }
  for (const std::string& path : quorl_test::shared_maps()) {
    check_file(path, path.substr(path.rfind('/') + 1));
  }
}

// A file that cannot be read fails the same way in both.
TEST_F(CapiExact, MissingFile) {
  const std::string path = quorl_test::temp_dir().path() + "/absent.osu";
  const play_case& p = plays().front();
  const cli_result cli = run_cli(path, p);
  ASSERT_EQ(cli.code, QUORL_E_IO);
  expect_same(cli, run_api(path, p), true, "absent.osu");
}

// passed_objects = N rates the map as quorl rates the file cut after its
// N-th hit object line.
TEST_F(CapiExact, PartialPlays) {
  quorl_test::temp_dir dir;
  struct source {
    std::string name;
    std::string text;
  };
  std::vector<source> maps;
  for (const char* f : {"examples/maps/demo.osu", "tests/cli/fixtures/std.osu",
                        "tests/cli/fixtures/taiko.osu"}) {
    maps.push_back(
        {f, quorl_test::read_file(std::string(QUORL_SOURCE_DIR) + "/" + f)});
  }
  for (const generated_map& m : generated_maps()) {
    if (m.name.rfind("gen-", 0) == 0 && m.text.size() > 20000) {
      maps.push_back({m.name, m.text});
    }
  }
  for (const source& m : maps) {
    const std::string whole = dir.write("whole.osu", m.text);
    quorl_map* handle = nullptr;
    ASSERT_EQ(quorl_map_open_file(whole.c_str(), QUORL_MODE_FROM_MAP, &handle,
                                  nullptr),
              QUORL_OK)
        << m.name;
    quorl_map_info info;
    ASSERT_EQ(quorl_map_get_info(handle, 0, &info), QUORL_OK);
    quorl_map_free(handle);
    const int32_t n = info.nobjects;
    for (int32_t passed : {1, 2, 3, n / 3, n / 2 + 1, n - 1, n}) {
      if (passed < 1 || passed > n) continue;
      const std::string cut =
          dir.write("cut.osu", cut_after_object(m.text, passed));
      for (const play_case& p : plays()) {
        const std::string where = m.name + " cut after " +
                                  std::to_string(passed) + " [" + p.name + "]";
        const api_result api = run_api(whole, p, passed);
        expect_same(run_cli(cut, p), api, false, where);
        EXPECT_EQ(api.perf.difficulty.nobjects, passed) << where;
      }
    }
  }
}

}  // namespace
