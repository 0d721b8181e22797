// Every entry point checks its arguments: null pointers, out-of-range
// numbers, NaN, unknown mods bits and kinds each give their documented
// code, and the handle stays usable (a good call afterwards gives the same
// bits). The warnings are collected on the handle, with quorl's texts, and
// nothing reaches stderr.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "quorl_c.h"
#include "tests/support/bits.h"
#include "tests/support/process.h"

// tests/capi/enum_args.c: the calls with an enum argument, taking an int.
extern "C" const char* capi_test_text(const quorl_map* map, int which);
// The kind travels as a plain int so that the rows below can pass 2 and -1. In C++, casting a
// value outside the range of an enum with no fixed underlying type is undefined, so that
// conversion is left to C.
extern "C" int capi_test_strains(quorl_map* map, const quorl_settings* settings,
                                 int kind, const quorl_strain_point** points,
                                 size_t* count);

namespace {

using quorl_test::bits;

constexpr double nan_d = std::numeric_limits<double>::quiet_NaN();
constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();

// The path starts from a compile-time macro, not from a relative name, so the map is found through
// the source tree.
std::string demo_text() {
  return quorl_test::read_file(std::string(QUORL_SOURCE_DIR) +
                               "/examples/maps/demo.osu");
}

// Gives each test its own open handle on the demo map, one valid pair of settings and play, and
// the result they produce. That result is taken before a test makes its first bad call, and
// expect_usable measures the handle against it afterwards.
class CapiArgs : public ::testing::Test {
 protected:
  void SetUp() override {
    text_ = demo_text();
    // A fatal failure in SetUp skips the test body, so the tests can use map_ without checking it.
    // TearDown still runs then.
    ASSERT_EQ(quorl_map_open_buffer(text_.data(), text_.size(),
                                    QUORL_MODE_FROM_MAP, &map_, nullptr),
              QUORL_OK);
    // s_ and p_ have no initial values of their own, so the init calls must come before the single
    // fields are set. The other way round they would overwrite the mods and the accuracy.
    quorl_settings_init(&s_);
    quorl_play_init(&p_);
    s_.mods = QUORL_MOD_HD;
    p_.use_accuracy = 1;
    p_.accuracy_percent = 97.0;
    ASSERT_EQ(quorl_map_performance(map_, &s_, &p_, &good_), QUORL_OK);
  }
  void TearDown() override { quorl_map_free(map_); }

  // The good call once more: the same bits as before the bad one.
  void expect_usable(const std::string& row) {
    quorl_performance again;
    // An ASSERT in a helper returns from the helper alone, so a row that breaks the handle is
    // reported by name and the table loop still goes on to the next row.
    ASSERT_EQ(quorl_map_performance(map_, &s_, &p_, &again), QUORL_OK) << row;
    // Bits are compared because the claim is exact repetition: a change in the last place fails,
    // and so does 0.0 against -0.0, which == would accept.
    EXPECT_EQ(bits(again.pp), bits(good_.pp)) << row;
    EXPECT_EQ(bits(again.difficulty.stars), bits(good_.difficulty.stars))
        << row;
    EXPECT_EQ(again.n100, good_.n100) << row;
    // Asks for the strains as well, since they are reached by another entry point than the rating.
    // It is enough that the call succeeds and yields at least one point; their values are not
    // compared.
    const quorl_strain_point* points = nullptr;
    size_t n = 0;
    EXPECT_EQ(quorl_map_strains(map_, &s_, QUORL_STRAIN_AIM, &points, &n),
              QUORL_OK)
        << row;
    EXPECT_GT(n, 0u) << row;
  }

  // Kept as a member because the open buffer rows of the table read it again after SetUp.
  std::string text_;
  // Null until the open succeeds, so that TearDown never frees an indeterminate pointer when SetUp
  // fails early.
  quorl_map* map_ = nullptr;
  quorl_settings s_;
  quorl_play p_;
  quorl_performance good_;
};

TEST_F(CapiArgs, BadArgumentsTable) {
  quorl_map* m = map_;
  const quorl_settings good_s = s_;
  const quorl_play good_p = p_;
  quorl_difficulty d;
  quorl_performance perf;
  quorl_map_info info;
  const quorl_strain_point* points;
  size_t count;
  const uint32_t mods[] = {0, QUORL_MOD_DT};
  const double acc[] = {95.0, 100.0};
  double table[4];

  auto settings = [&](std::function<void(quorl_settings*)> change) {
    quorl_settings s = good_s;
    change(&s);
    return s;
  };
  auto play = [&](std::function<void(quorl_play*)> change) {
    quorl_play p = good_p;
    change(&p);
    return p;
  };
  const int32_t n = good_.difficulty.nobjects;
  const quorl_settings unknown_mod =
      settings([](quorl_settings* s) { s->mods |= 32; });  // bit 5: none
  const quorl_settings high_mod =
      settings([](quorl_settings* s) { s->mods |= 1u << 30; });
  const quorl_settings too_many =
      settings([n](quorl_settings* s) { s->passed_objects = n + 1; });
  const quorl_settings negative_n =
      settings([](quorl_settings* s) { s->passed_objects = -1; });
  const quorl_settings nan_ar = settings([](quorl_settings* s) {
    s->overrides = QUORL_OVERRIDE_AR;
    s->ar = nan_f;
  });
  const quorl_settings inf_cs = settings([](quorl_settings* s) {
    s->overrides = QUORL_OVERRIDE_CS;
    s->cs = std::numeric_limits<float>::infinity();
  });
  const quorl_settings nan_od = settings([](quorl_settings* s) {
    s->overrides = QUORL_OVERRIDE_OD;
    s->od = nan_f;
  });
  const quorl_settings nan_st = settings([](quorl_settings* s) {
    s->overrides = QUORL_OVERRIDE_SINGLETAP;
    s->singletap_bpm = nan_d;
  });
  const quorl_settings zero_st = settings([](quorl_settings* s) {
    s->overrides = QUORL_OVERRIDE_SINGLETAP;
    s->singletap_bpm = 0.0;
  });
  const quorl_settings bad_override =
      settings([](quorl_settings* s) { s->overrides = 16; });
  const quorl_play nan_acc =
      play([](quorl_play* p) { p->accuracy_percent = nan_d; });
  const quorl_play over_acc =
      play([](quorl_play* p) { p->accuracy_percent = 100.5; });
  const quorl_play under_acc =
      play([](quorl_play* p) { p->accuracy_percent = -0.5; });
  const quorl_play big_count = play([](quorl_play* p) {
    p->use_accuracy = 0;
    p->n100 = 65536;
  });
  const quorl_play negative_miss = play([](quorl_play* p) { p->nmiss = -1; });
  const quorl_play bad_combo = play([](quorl_play* p) { p->combo = -2; });
  const quorl_play bad_n300 = play([](quorl_play* p) {
    p->use_accuracy = 0;
    p->n300 = -2;
  });
  const quorl_play v3 = play([](quorl_play* p) { p->score_version = 3; });
  // Any score version reaches the calculation, which judges it.
  const quorl_play v_negative =
      play([](quorl_play* p) { p->score_version = -1; });
  const double nan_acc_list[] = {95.0, nan_d};
  const uint32_t bad_mods_list[] = {0, 1u << 31};

  struct row {
    const char* name;
    int expected;
    std::function<int()> call;
  };
  const std::vector<row> rows = {
      {"difficulty: null map", QUORL_E_NULL_ARGUMENT,
       [&] { return quorl_map_difficulty(nullptr, &good_s, &d); }},
      {"difficulty: null settings", QUORL_E_NULL_ARGUMENT,
       [&] { return quorl_map_difficulty(m, nullptr, &d); }},
      {"difficulty: null out", QUORL_E_NULL_ARGUMENT,
       [&] { return quorl_map_difficulty(m, &good_s, nullptr); }},
      {"difficulty: unknown mods bit", QUORL_E_UNKNOWN_MODS,
       [&] { return quorl_map_difficulty(m, &unknown_mod, &d); }},
      {"difficulty: high mods bit", QUORL_E_UNKNOWN_MODS,
       [&] { return quorl_map_difficulty(m, &high_mod, &d); }},
      {"difficulty: N above the count", QUORL_E_OUT_OF_RANGE,
       [&] { return quorl_map_difficulty(m, &too_many, &d); }},
      {"difficulty: negative N", QUORL_E_INVALID_ARGUMENT,
       [&] { return quorl_map_difficulty(m, &negative_n, &d); }},
      {"difficulty: NaN AR", QUORL_E_INVALID_ARGUMENT,
       [&] { return quorl_map_difficulty(m, &nan_ar, &d); }},
      {"difficulty: infinite CS", QUORL_E_INVALID_ARGUMENT,
       [&] { return quorl_map_difficulty(m, &inf_cs, &d); }},
      {"difficulty: NaN OD", QUORL_E_INVALID_ARGUMENT,
       [&] { return quorl_map_difficulty(m, &nan_od, &d); }},
      {"difficulty: NaN singletap", QUORL_E_INVALID_ARGUMENT,
       [&] { return quorl_map_difficulty(m, &nan_st, &d); }},
      {"difficulty: zero singletap", QUORL_E_INVALID_ARGUMENT,
       [&] { return quorl_map_difficulty(m, &zero_st, &d); }},
      {"difficulty: unknown override", QUORL_E_INVALID_ARGUMENT,
       [&] { return quorl_map_difficulty(m, &bad_override, &d); }},
      {"performance: null map", QUORL_E_NULL_ARGUMENT,
       [&] { return quorl_map_performance(nullptr, &good_s, &good_p, &perf); }},
      {"performance: null settings", QUORL_E_NULL_ARGUMENT,
       [&] { return quorl_map_performance(m, nullptr, &good_p, &perf); }},
      {"performance: null play", QUORL_E_NULL_ARGUMENT,
       [&] { return quorl_map_performance(m, &good_s, nullptr, &perf); }},
      {"performance: null out", QUORL_E_NULL_ARGUMENT,
       [&] { return quorl_map_performance(m, &good_s, &good_p, nullptr); }},
      {"performance: NaN accuracy", QUORL_E_INVALID_ARGUMENT,
       [&] { return quorl_map_performance(m, &good_s, &nan_acc, &perf); }},
      // Rated as quorl rates it, with a warning on the handle.
      {"performance: accuracy above 100", QUORL_OK,
       [&] { return quorl_map_performance(m, &good_s, &over_acc, &perf); }},
      {"performance: negative accuracy", QUORL_OK,
       [&] { return quorl_map_performance(m, &good_s, &under_acc, &perf); }},
      {"performance: count above 65535", QUORL_E_INVALID_ARGUMENT,
       [&] { return quorl_map_performance(m, &good_s, &big_count, &perf); }},
      {"performance: negative misses", QUORL_E_INVALID_ARGUMENT,
       [&] {
         return quorl_map_performance(m, &good_s, &negative_miss, &perf);
       }},
      {"performance: combo below -1", QUORL_E_INVALID_ARGUMENT,
       [&] { return quorl_map_performance(m, &good_s, &bad_combo, &perf); }},
      {"performance: n300 below -1", QUORL_E_INVALID_ARGUMENT,
       [&] { return quorl_map_performance(m, &good_s, &bad_n300, &perf); }},
      {"performance: score version 3", QUORL_E_NOT_IMPLEMENTED,
       [&] { return quorl_map_performance(m, &good_s, &v3, &perf); }},
      {"performance: score version -1", QUORL_E_NOT_IMPLEMENTED,
       [&] { return quorl_map_performance(m, &good_s, &v_negative, &perf); }},
      {"performance: N above the count", QUORL_E_OUT_OF_RANGE,
       [&] { return quorl_map_performance(m, &too_many, &good_p, &perf); }},
      {"performance: NaN override", QUORL_E_INVALID_ARGUMENT,
       [&] { return quorl_map_performance(m, &nan_ar, &good_p, &perf); }},
      {"if FC: null out", QUORL_E_NULL_ARGUMENT,
       [&] {
         return quorl_map_performance_if_fc(m, &good_s, &good_p, nullptr);
       }},
      {"if FC: NaN accuracy", QUORL_E_INVALID_ARGUMENT,
       [&] {
         return quorl_map_performance_if_fc(m, &good_s, &nan_acc, &perf);
       }},
      {"if FC: unknown mods", QUORL_E_UNKNOWN_MODS,
       [&] {
         return quorl_map_performance_if_fc(m, &unknown_mod, &good_p, &perf);
       }},
      {"table: null map", QUORL_E_NULL_ARGUMENT,
       [&] {
         return quorl_map_pp_table(nullptr, &good_s, &good_p, mods, 2, acc, 2,
                                   table);
       }},
      {"table: null mods list", QUORL_E_NULL_ARGUMENT,
       [&] {
         return quorl_map_pp_table(m, &good_s, &good_p, nullptr, 2, acc, 2,
                                   table);
       }},
      {"table: null accuracy list", QUORL_E_NULL_ARGUMENT,
       [&] {
         return quorl_map_pp_table(m, &good_s, &good_p, mods, 2, nullptr, 2,
                                   table);
       }},
      {"table: null out", QUORL_E_NULL_ARGUMENT,
       [&] {
         return quorl_map_pp_table(m, &good_s, &good_p, mods, 2, acc, 2,
                                   nullptr);
       }},
      {"table: NaN accuracy in the list", QUORL_E_INVALID_ARGUMENT,
       [&] {
         return quorl_map_pp_table(m, &good_s, &good_p, mods, 2, nan_acc_list,
                                   2, table);
       }},
      {"table: unknown mods in the list", QUORL_E_UNKNOWN_MODS,
       [&] {
         return quorl_map_pp_table(m, &good_s, &good_p, bad_mods_list, 2, acc,
                                   2, table);
       }},
      {"table: N above the count", QUORL_E_OUT_OF_RANGE,
       [&] {
         return quorl_map_pp_table(m, &too_many, &good_p, mods, 2, acc, 2,
                                   table);
       }},
      {"table: score version 3", QUORL_E_NOT_IMPLEMENTED,
       [&] {
         return quorl_map_pp_table(m, &good_s, &v3, mods, 2, acc, 2, table);
       }},
      {"strains: null map", QUORL_E_NULL_ARGUMENT,
       [&] {
         return quorl_map_strains(nullptr, &good_s, QUORL_STRAIN_AIM, &points,
                                  &count);
       }},
      {"strains: null settings", QUORL_E_NULL_ARGUMENT,
       [&] {
         return quorl_map_strains(m, nullptr, QUORL_STRAIN_AIM, &points,
                                  &count);
       }},
      {"strains: null points", QUORL_E_NULL_ARGUMENT,
       [&] {
         return quorl_map_strains(m, &good_s, QUORL_STRAIN_AIM, nullptr,
                                  &count);
       }},
      {"strains: null count", QUORL_E_NULL_ARGUMENT,
       [&] {
         return quorl_map_strains(m, &good_s, QUORL_STRAIN_AIM, &points,
                                  nullptr);
       }},
      {"strains: unknown kind 2", QUORL_E_INVALID_ARGUMENT,
       [&] { return capi_test_strains(m, &good_s, 2, &points, &count); }},
      {"strains: unknown kind -1", QUORL_E_INVALID_ARGUMENT,
       [&] { return capi_test_strains(m, &good_s, -1, &points, &count); }},
      {"strains: N above the count", QUORL_E_OUT_OF_RANGE,
       [&] {
         return quorl_map_strains(m, &too_many, QUORL_STRAIN_SPEED, &points,
                                  &count);
       }},
      {"strains: unknown mods", QUORL_E_UNKNOWN_MODS,
       [&] {
         return quorl_map_strains(m, &high_mod, QUORL_STRAIN_SPEED, &points,
                                  &count);
       }},
      {"info: null map", QUORL_E_NULL_ARGUMENT,
       [&] { return quorl_map_get_info(nullptr, 0, &info); }},
      {"info: null out", QUORL_E_NULL_ARGUMENT,
       [&] { return quorl_map_get_info(m, 0, nullptr); }},
      {"info: unknown mods", QUORL_E_UNKNOWN_MODS,
       [&] { return quorl_map_get_info(m, 1u << 13, &info); }},
      {"open buffer: null data", QUORL_E_NULL_ARGUMENT,
       [&] {
         quorl_map* other = nullptr;
         return quorl_map_open_buffer(nullptr, 10, QUORL_MODE_FROM_MAP, &other,
                                      nullptr);
       }},
      {"open buffer: null handle out", QUORL_E_NULL_ARGUMENT,
       [&] {
         return quorl_map_open_buffer(text_.data(), text_.size(),
                                      QUORL_MODE_FROM_MAP, nullptr, nullptr);
       }},
      {"open buffer: mode below -1", QUORL_E_INVALID_ARGUMENT,
       [&] {
         quorl_map* other = nullptr;
         return quorl_map_open_buffer(text_.data(), text_.size(), -2, &other,
                                      nullptr);
       }},
      {"open buffer: mode 3", QUORL_E_NOT_IMPLEMENTED,
       [&] {
         quorl_map* other = nullptr;
         quorl_parse_error* e = nullptr;
         int rc =
             quorl_map_open_buffer(text_.data(), text_.size(), 3, &other, &e);
         if (rc < 0 && quorl_parse_error_code(e) != rc) rc = 1;
         quorl_parse_error_free(e);
         return other ? 1 : rc;
       }},
      {"open file: null path", QUORL_E_NULL_ARGUMENT,
       [&] {
         quorl_map* other = nullptr;
         return quorl_map_open_file(nullptr, QUORL_MODE_FROM_MAP, &other,
                                    nullptr);
       }},
      {"open file: null handle out", QUORL_E_NULL_ARGUMENT,
       [&] {
         return quorl_map_open_file("/nonexistent", QUORL_MODE_FROM_MAP,
                                    nullptr, nullptr);
       }},
      {"mods parse: null text", QUORL_E_NULL_ARGUMENT,
       [&] {
         uint32_t v;
         return quorl_mods_parse(nullptr, &v, nullptr);
       }},
      {"mods parse: null out", QUORL_E_NULL_ARGUMENT,
       [&] { return quorl_mods_parse("HD", nullptr, nullptr); }},
      {"mods parse: unknown acronym", QUORL_E_UNKNOWN_MODS,
       [&] {
         uint32_t v;
         return quorl_mods_parse("+HDXX", &v, nullptr);
       }},
      {"mods format: null buffer", QUORL_E_NULL_ARGUMENT,
       [&] { return quorl_mods_format(QUORL_MOD_HD, nullptr, 10); }},
      {"mods format: unknown bit", QUORL_E_UNKNOWN_MODS,
       [&] {
         char b[32];
         return quorl_mods_format(1u << 20, b, sizeof b);
       }},
      {"mods format: too small", QUORL_E_INVALID_ARGUMENT,
       [&] {
         char b[4];
         return quorl_mods_format(QUORL_MOD_HD | QUORL_MOD_DT, b, sizeof b);
       }},
  };
  for (const row& r : rows) {
    std::memset(table, 0x5a, sizeof table);
    const double before = table[0];
    EXPECT_EQ(r.call(), r.expected) << r.name;
    EXPECT_EQ(bits(table[0]), bits(before)) << r.name << ": table written";
    expect_usable(r.name);
  }
  // Null handles to the functions that return no code.
  EXPECT_EQ(quorl_map_text(nullptr, QUORL_TEXT_TITLE), nullptr);
  EXPECT_STREQ(quorl_map_text(m, QUORL_TEXT_VERSION), "Demo");
  EXPECT_EQ(capi_test_text(m, 9), nullptr);
  EXPECT_EQ(capi_test_text(m, -1), nullptr);
  size_t length = 7;
  EXPECT_EQ(quorl_map_warnings(nullptr, &length), nullptr);
  EXPECT_EQ(length, 0u);
  quorl_map_clear_warnings(nullptr);
  quorl_map_free(nullptr);
  quorl_parse_error_free(nullptr);
  EXPECT_EQ(quorl_parse_error_code(nullptr), QUORL_E_NULL_ARGUMENT);
  quorl_settings_init(nullptr);
  quorl_play_init(nullptr);
  EXPECT_STREQ(quorl_result_message(12345), "unknown error");
  EXPECT_STREQ(quorl_result_message(QUORL_E_OUT_OF_RANGE),
               "passed objects above the map's object count");
}

// The table is the performance of each cell, and costs one difficulty per
// mods set: its cells equal single performance calls by bits.
TEST_F(CapiArgs, TableCellsArePlays) {
  // s_ itself asks for HD, yet the first set is 0. The comparison below therefore also shows that
  // the list replaces the mods of the settings and is not added to them.
  const uint32_t mods[] = {0, QUORL_MOD_HD, QUORL_MOD_HR | QUORL_MOD_DT,
                           QUORL_MOD_EZ | QUORL_MOD_HT};
  const double acc[] = {95.0, 98.0, 99.0, 100.0};
  double table[16];
  quorl_play p = p_;
  // Misses make the play differ from its full combo version, which the second half of this test
  // needs.
  p.nmiss = 2;
  ASSERT_EQ(quorl_map_pp_table(map_, &s_, &p, mods, 4, acc, 4, table),
            QUORL_OK);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      quorl_settings s = s_;
      s.mods = mods[i];
      quorl_play cell = p;
      cell.accuracy_percent = acc[j];
      quorl_performance perf;
      ASSERT_EQ(quorl_map_performance(map_, &s, &cell, &perf), QUORL_OK);
      // Cells are stored one mods set after another. For i = 2 and j = 1 the index is 2 * 4 + 1 =
      // 9, the HR and DT play at 98%.
      EXPECT_EQ(bits(table[i * 4 + j]), bits(perf.pp)) << i << "," << j;
    }
  }
  // "pp if FC" is the play with no misses and full combo.
  quorl_performance fc, full;
  ASSERT_EQ(quorl_map_performance_if_fc(map_, &s_, &p, &fc), QUORL_OK);
  quorl_play no_miss = p;
  // The equal play is given by its counts. Asking again for 97% without misses could choose other
  // numbers of 100s and 50s than the play with misses had.
  no_miss.use_accuracy = 0;
  quorl_performance with_miss;
  ASSERT_EQ(quorl_map_performance(map_, &s_, &p, &with_miss), QUORL_OK);
  // The misses become 300s, so the number of hits stays the same: with 2 misses n300 grows by 2,
  // while the 100s and 50s are kept. The combo stays as quorl_play_init left it.
  no_miss.n300 = with_miss.n300 + with_miss.nmiss;
  no_miss.n100 = with_miss.n100;
  no_miss.n50 = with_miss.n50;
  no_miss.nmiss = 0;
  ASSERT_EQ(quorl_map_performance(map_, &s_, &no_miss, &full), QUORL_OK);
  EXPECT_EQ(bits(fc.pp), bits(full.pp));
  EXPECT_EQ(fc.nmiss, 0);
  EXPECT_EQ(fc.combo, fc.max_combo);
}

// A map with malformed lines: the handle holds the texts that quorl
// prints on stderr, and the interface itself writes nothing there.
TEST(CapiWarnings, SameTextsAsQuorlAndNothingOnStderr) {
  // Must be set before the child starts, since a process reads its environment then. The final 1
  // replaces a value that is already there.
  setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // for the quorl child
  // The broken lines fail at different points. "Bogus line" has no colon, so it is no property.
  // "eight" is not a number, and parse_difficulty then stores 1.0, the sign that read_number
  // leaves. "not,a,timing,point" has enough fields but fails at its time. None of them stops the
  // reading, so the map still opens.
  const std::string text =
      "osu file format v14\n\n[General]\nMode: 0\nBogus line\n\n"
      "[Difficulty]\nOverallDifficulty:eight\nApproachRate:9\n\n"
      "[TimingPoints]\n0,500,4,2,1,60,1,0\nnot,a,timing,point\n\n"
      "[HitObjects]\n100,100,500,1,0,0:0:0:0:\nthis is no object\n"
      "200,120,900,1,0,0:0:0:0:\n300,140,1300,2,0,L|400:140,1,100\n";
  const std::string path = quorl_test::write_file("malformed.osu", text);
  quorl_test::run_job job;
  // The same mods and accuracy as the calls through the interface below, because the two warning
  // texts are compared whole.
  job.args = {path, "+HD", "97%", "-ojson"};
  const quorl_test::run_result cli = quorl_test::run_quorl(job);
  ASSERT_EQ(cli.status, 0) << cli.err;
  // Without this, two empty texts would compare equal and the test would prove nothing.
  ASSERT_FALSE(cli.err.empty()) << "the fixture must draw warnings";

  // Output still buffered belongs to the real stderr and has to leave before descriptor 2 is
  // redirected.
  std::fflush(stderr);
  const int saved = dup(2);
  const std::string sink_path = quorl_test::write_file("stderr.txt", "");
  const int sink = open(sink_path.c_str(), O_WRONLY | O_TRUNC);
  // Checked before the redirection, so that a return at this point leaves stderr as it was.
  ASSERT_GE(sink, 0);
  // From here until descriptor 2 is restored there are no assertions: a fatal one would return
  // with stderr still pointing at the sink. Results are kept in variables and judged afterwards.
  dup2(sink, 2);
  std::string warnings;
  // If the map does not open, the ratings are skipped and -99 stays as the mark of a call that was
  // never made.
  int rc_open, rc_perf = -99, rc_again = -99;
  quorl_map* map = nullptr;
  rc_open =
      quorl_map_open_file(path.c_str(), QUORL_MODE_FROM_MAP, &map, nullptr);
  if (rc_open == QUORL_OK) {
    quorl_settings s;
    quorl_settings_init(&s);
    s.mods = QUORL_MOD_HD;
    quorl_play p;
    quorl_play_init(&p);
    p.use_accuracy = 1;
    p.accuracy_percent = 97.0;
    quorl_performance perf;
    rc_perf = quorl_map_performance(map, &s, &p, &perf);
    // Copied into a string at once, since the next call clears the messages held by the handle.
    warnings = quorl_map_warnings(map, nullptr);
    quorl_map_clear_warnings(map);
    // Rated again from the cache: no new messages.
    rc_again = quorl_map_performance(map, &s, &p, &perf);
  }
  // Flushed while descriptor 2 is still the sink, so that buffered output is counted against the
  // interface and does not slip out to the real stderr.
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(sink);

  ASSERT_EQ(rc_open, QUORL_OK);
  EXPECT_EQ(rc_perf, QUORL_OK);
  EXPECT_EQ(rc_again, QUORL_OK);
  // Compared as one text, so the order, number and wording of the messages all have to agree with
  // the program's.
  EXPECT_EQ(warnings, cli.err);
  size_t length = 1;
  // The messages were cleared before the second rating, so an empty text here also shows that this
  // rating added none.
  EXPECT_STREQ(quorl_map_warnings(map, &length), "");
  EXPECT_EQ(length, 0u);
  quorl_map_free(map);
  EXPECT_EQ(quorl_test::read_file(sink_path), "")
      << "the interface wrote to stderr";

  // A map that fails to open keeps its warnings on the error record.
  const std::string broken = text + "[Metadata\n";
  quorl_parse_error* error = nullptr;
  ASSERT_LT(quorl_map_open_buffer(broken.data(), broken.size(),
                                  QUORL_MODE_FROM_MAP, &map, &error),
            0);
  ASSERT_NE(error, nullptr);
  // The text is copied because the record that holds it is freed at the end of the test.
  const std::string parse_warnings = quorl_parse_error_warnings(error, nullptr);
  // Warnings drawn before the fatal line must survive the failure; "Bogus" comes from the first
  // malformed line.
  EXPECT_NE(parse_warnings.find("Bogus"), std::string::npos) << parse_warnings;
  // parse_line trims a line and stores it as last_line before parsing it, so the failing line is
  // the one reported, without its newline.
  EXPECT_EQ(std::string(quorl_parse_error_last_line(error, nullptr)),
            "[Metadata");
  quorl_parse_error_free(error);
}

// A message that every call gives is kept once on the handle, with its
// count: a map with no objects has a maximum combo of 0, and each rating
// warns. Taiko rates any score version, as `quorl -taiko scorev3` does.
TEST(CapiWarnings, RepeatedMessagesKeptOnce) {
  const std::string text =
      "osu file format v14\n\n[Difficulty]\nOverallDifficulty:8\n\n"
      "[TimingPoints]\n0,500,4,2,1,60,1,0\n\n[HitObjects]\n";
  quorl_map* map = nullptr;
  ASSERT_EQ(quorl_map_open_buffer(text.data(), text.size(), QUORL_MODE_FROM_MAP,
                                  &map, nullptr),
            QUORL_OK);
  quorl_settings s;
  quorl_settings_init(&s);
  quorl_play p;
  quorl_play_init(&p);
  const uint32_t mods[] = {0, QUORL_MOD_HD, QUORL_MOD_DT, QUORL_MOD_HR};
  const double acc[] = {90.0, 95.0, 98.0, 100.0};
  double table[16];
  ASSERT_EQ(quorl_map_pp_table(map, &s, &p, mods, 4, acc, 4, table), QUORL_OK);
  const std::string once = "W: max_combo <= 0, changing to 1\n";
  EXPECT_EQ(quorl_map_warnings(map, nullptr), once);
  ASSERT_EQ(quorl_map_message_count(map), 1u);
  size_t length = 0;
  uint64_t repeats = 0;
  const char* m = quorl_map_message(map, 0, &length, &repeats);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(std::string(m, length), once);
  EXPECT_EQ(repeats, 16u);
  EXPECT_EQ(quorl_map_message(map, 1, &length, &repeats), nullptr);
  quorl_performance perf;
  for (int i = 0; i < 10000; ++i) {
    ASSERT_EQ(quorl_map_performance(map, &s, &p, &perf), QUORL_OK);
  }
  EXPECT_EQ(quorl_map_warnings(map, &length), once);
  quorl_map_message(map, 0, nullptr, &repeats);
  EXPECT_EQ(repeats, 10016u);
  quorl_map_clear_warnings(map);
  EXPECT_EQ(quorl_map_message_count(map), 0u);
  quorl_map_free(map);

  const std::string demo = demo_text();
  ASSERT_EQ(quorl_map_open_buffer(demo.data(), demo.size(), QUORL_MODE_TAIKO,
                                  &map, nullptr),
            QUORL_OK);
  p.score_version = 3;
  EXPECT_EQ(quorl_map_performance(map, &s, &p, &perf), QUORL_OK);
  quorl_performance v1;
  p.score_version = 1;
  ASSERT_EQ(quorl_map_performance(map, &s, &p, &v1), QUORL_OK);
  EXPECT_EQ(bits(perf.pp), bits(v1.pp));
  EXPECT_EQ(perf.score_version, 3);
  quorl_map_free(map);
}

// A folder cannot be read as a map: the system's reason, not "i/o error".
TEST(CapiOpen, FolderGivesTheSystemsReason) {
  quorl_map* map = nullptr;
  quorl_parse_error* error = nullptr;
  EXPECT_EQ(
      quorl_map_open_file(QUORL_SOURCE_DIR, QUORL_MODE_FROM_MAP, &map, &error),
      QUORL_E_IO);
  EXPECT_EQ(map, nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_STREQ(quorl_parse_error_message(error), "read: Is a directory");
  quorl_parse_error_free(error);
}

// The length is the span of the object times, whatever their order.
TEST(CapiInfo, LengthOfObjectsOutOfOrder) {
  const std::string text =
      "osu file format v14\n\n[TimingPoints]\n0,500,4,2,1,60,1,0\n\n"
      "[HitObjects]\n100,100,3000,1,0\n100,100,1000,1,0\n"
      "100,100,5000,1,0\n100,100,2000,1,0\n";
  quorl_map* map = nullptr;
  ASSERT_EQ(quorl_map_open_buffer(text.data(), text.size(), QUORL_MODE_FROM_MAP,
                                  &map, nullptr),
            QUORL_OK);
  quorl_map_info info;
  ASSERT_EQ(quorl_map_get_info(map, QUORL_MOD_DT, &info), QUORL_OK);
  EXPECT_EQ(info.first_object_ms, 3000.0);
  EXPECT_EQ(info.last_object_ms, 2000.0);
  EXPECT_EQ(info.length_ms, 4000.0);
  EXPECT_EQ(info.rate_length_ms, 4000.0 / 1.5);
  quorl_map_free(map);
}

}  // namespace
