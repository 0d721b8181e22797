// What the C interface says in plain words beside quorl's codes: why a map
// could not be opened, and which numbers of a play its map cannot give.
// The codes, texts and numbers stay quorl's.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "quorl_c.h"
#include "tests/support/process.h"

namespace {

std::string demo_path() {
  return std::string(QUORL_SOURCE_DIR) + "/examples/maps/demo.osu";
}

TEST(Reasons, OpenFailures) {
  const std::string long_comment =
      "osu file format v14\n//" + std::string(70000, 'c') + "x\n";
  struct row {
    const char* name;
    std::string bytes;
    int code;
    const char* reason;
  } rows[] = {
      {"no line break", "hello", QUORL_E_TRUNCATED,
       "not an osu! beatmap (no line break)"},
      {"no line break in 64 KiB", std::string(70000, 'x'), QUORL_E_TRUNCATED,
       "not an osu! beatmap (no line break in the first 64 KiB)"},
      {"a long line", long_comment, QUORL_E_TRUNCATED,
       "a line is longer than 64 KiB"},
      {"mania", "osu file format v14\n[General]\nMode: 3\n",
       QUORL_E_NOT_IMPLEMENTED, "osu!mania maps are not supported"},
      {"catch", "osu file format v14\n[General]\nMode: 2\n",
       QUORL_E_NOT_IMPLEMENTED, "osu!catch maps are not supported"},
      {"mode 7", "osu file format v14\n[General]\nMode: 7\n",
       QUORL_E_NOT_IMPLEMENTED, "game mode 7 is not supported"},
      {"unclosed header", "osu file format v14\n[Metadata\n", QUORL_E_MORE_DATA,
       "a section header has no closing ]"},
      {"text after a header", "osu file format v14\n[General]junk\n",
       QUORL_E_SYNTAX, "text after a section header's closing ]"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    quorl_map* map = nullptr;
    quorl_parse_error* error = nullptr;
    ASSERT_EQ(quorl_map_open_buffer(r.bytes.data(), r.bytes.size(),
                                    QUORL_MODE_FROM_MAP, &map, &error),
              r.code);
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(quorl_parse_error_reason(error), r.reason);
    // The code's own text stays beside it.
    EXPECT_STREQ(quorl_parse_error_message(error),
                 quorl_result_message(r.code));
    quorl_parse_error_free(error);
  }

  // Where the message says all there is, the reason is the message.
  quorl_map* map = nullptr;
  quorl_parse_error* error = nullptr;
  ASSERT_EQ(quorl_map_open_file("/nonexistent/x.osu", QUORL_MODE_FROM_MAP, &map,
                                &error),
            QUORL_E_IO);
  EXPECT_STREQ(quorl_parse_error_reason(error),
               "fopen: No such file or directory");
  quorl_parse_error_free(error);
  EXPECT_STREQ(quorl_parse_error_reason(nullptr), "");
}

// A play the map cannot give: rated to quorl's numbers, with one warning
// naming the value and the limit, kept once however often it is rated.
TEST(Reasons, ImpossiblePlays) {
  struct row {
    const char* name;
    std::vector<std::string> words;  // the same play for quorl
    int use_accuracy;
    double accuracy;
    int32_t n100, nmiss, combo;
    const char* warning;
  } rows[] = {
      {"combo",
       {"500x"},
       0,
       0,
       0,
       0,
       500,
       "W: combo 500 is above the map's maximum combo of 49\n"},
      {"accuracy",
       {"105%"},
       1,
       105,
       0,
       0,
       -1,
       "W: accuracy 105% is above 100%; rated as the highest the misses "
       "allow\n"},
      {"negative accuracy",
       {"-3%"},
       1,
       -3,
       0,
       0,
       -1,
       "W: accuracy -3% is below 0%; rated as 0%\n"},
      {"judgements",
       {"30x100", "20m"},
       0,
       0,
       30,
       20,
       -1,
       "W: the play's 50 judgements are more than the map's 37 objects\n"},
  };
  quorl_map* map = nullptr;
  ASSERT_EQ(quorl_map_open_file(demo_path().c_str(), QUORL_MODE_FROM_MAP, &map,
                                nullptr),
            QUORL_OK);
  quorl_settings s;
  quorl_settings_init(&s);
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    quorl_map_clear_warnings(map);
    quorl_play p;
    quorl_play_init(&p);
    p.use_accuracy = r.use_accuracy;
    p.accuracy_percent = r.accuracy;
    p.n100 = r.n100;
    p.nmiss = r.nmiss;
    p.combo = r.combo;
    quorl_performance perf;
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(quorl_map_performance(map, &s, &p, &perf), QUORL_OK);
    }
    EXPECT_STREQ(quorl_map_warnings(map, nullptr), r.warning);

    // The numbers are quorl's for the same play.
    std::vector<std::string> args{demo_path()};
    args.insert(args.end(), r.words.begin(), r.words.end());
    args.push_back("-ojson");
    const quorl_test::run_result cli =
        quorl_test::run_program(quorl_test::quorl_binary(), args);
    char want[64];
    std::snprintf(want, sizeof want, "\"pp\":%.17g}", perf.pp);
    EXPECT_NE(cli.out.find(want), std::string::npos) << cli.out;
  }
  quorl_map_free(map);
}

}  // namespace
