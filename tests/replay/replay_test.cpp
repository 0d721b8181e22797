// Replays that the tests write from the format's description: a byte, an
// int, ULEB128-prefixed texts and little-endian counts. Every field reads
// back; bad texts, cut files and huge lengths give their codes from both
// the buffer and the file reader; and a replay rates as quorl rates its
// counts, combo and mods, to the bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "quorl_c.h"
#include "tests/capi/capi_compare.h"
#include "tests/support/process.h"

namespace {

// The fields of a replay header, to write.
struct replay_fields {
  uint8_t mode = 0;
  int32_t game_version = 20210520;
  std::string beatmap_md5 = "0123456789abcdef0123456789ABCDEF";
  std::string player = "peppy";
  bool player_present = true;
  std::string replay_md5 = "fedcba9876543210fedcba9876543210";
  uint16_t n300 = 300, n100 = 12, n50 = 3, ngeki = 45, nkatu = 6, nmiss = 2;
  int32_t score = 1234567;
  uint16_t max_combo = 250;
  uint8_t perfect = 0;
  uint32_t mods = 0;
  std::string life_bar = "0,1|1000,0.9|";
  int64_t ticks = 638000000000000000;
  std::string frames{"\x5d\x00\x00\x20\x00", 5};
};

template <typename T>
void put(std::string* s, T v) {
  for (size_t i = 0; i < sizeof v; ++i) {
    s->push_back(static_cast<char>(static_cast<uint64_t>(v) >> (8 * i)));
  }
}

void put_uleb(std::string* s, uint64_t n) {
  do {
    unsigned char b = n & 0x7f;
    n >>= 7;
    if (n) b |= 0x80;
    s->push_back(static_cast<char>(b));
  } while (n);
}

void put_text(std::string* s, const std::string& t, bool present = true) {
  if (!present) {
    s->push_back('\0');
    return;
  }
  s->push_back('\x0b');
  put_uleb(s, t.size());
  s->append(t);
}

std::string write_replay(const replay_fields& f) {
  std::string s;
  put(&s, f.mode);
  put(&s, f.game_version);
  put_text(&s, f.beatmap_md5);
  put_text(&s, f.player, f.player_present);
  put_text(&s, f.replay_md5);
  for (uint16_t n : {f.n300, f.n100, f.n50, f.ngeki, f.nkatu, f.nmiss}) {
    put(&s, n);
  }
  put(&s, f.score);
  put(&s, f.max_combo);
  put(&s, f.perfect);
  put(&s, f.mods);
  put_text(&s, f.life_bar);
  put(&s, f.ticks);
  put(&s, static_cast<int32_t>(f.frames.size()));
  s.append(f.frames);
  put(&s, static_cast<int64_t>(4321));  // online score id
  return s;
}

struct read_result {
  int code;
  quorl_replay_error error;
  quorl_replay* replay;
};

read_result read_buffer(const std::string& bytes) {
  read_result r{};
  r.code =
      quorl_replay_read_buffer(bytes.data(), bytes.size(), &r.replay, &r.error);
  return r;
}

std::string text(const quorl_replay* r, quorl_replay_text which) {
  size_t n = 0;
  const char* t = quorl_replay_get_text(r, which, &n);
  return t ? std::string(t, n) : "(null)";
}

TEST(Replay, EveryFieldReadsBack) {
  replay_fields f;
  f.mode = 1;
  f.game_version = -7;
  f.player = std::string("a\0b\xff", 4);
  f.n300 = 65535;
  f.n100 = 1;
  f.n50 = 2;
  f.ngeki = 3;
  f.nkatu = 4;
  f.nmiss = 5;
  f.score = -2;
  f.max_combo = 65535;
  f.perfect = 1;
  f.mods = 0x80000000u | 64u | 128u;
  f.ticks = 621355968000000000 + 15000;  // 1.5 ms after 1970
  read_result r = read_buffer(write_replay(f));
  ASSERT_EQ(r.code, QUORL_OK) << r.error.message;
  quorl_replay_info i;
  ASSERT_EQ(quorl_replay_get_info(r.replay, &i), QUORL_OK);
  EXPECT_EQ(i.mode, 1);
  EXPECT_EQ(i.game_version, -7);
  EXPECT_EQ(i.n300, 65535);
  EXPECT_EQ(i.n100, 1);
  EXPECT_EQ(i.n50, 2);
  EXPECT_EQ(i.ngeki, 3);
  EXPECT_EQ(i.nkatu, 4);
  EXPECT_EQ(i.nmiss, 5);
  EXPECT_EQ(i.score, -2);
  EXPECT_EQ(i.max_combo, 65535);
  EXPECT_EQ(i.perfect, 1);
  EXPECT_EQ(i.mods, 0x800000C0u);
  EXPECT_EQ(i.unrated_mods, 0x80000080u);
  EXPECT_EQ(i.timestamp_ticks, 621355968000015000);
  EXPECT_EQ(i.timestamp_unix_ms, 1);
  EXPECT_EQ(text(r.replay, QUORL_REPLAY_TEXT_BEATMAP_MD5),
            "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(text(r.replay, QUORL_REPLAY_TEXT_PLAYER), f.player);
  EXPECT_EQ(text(r.replay, QUORL_REPLAY_TEXT_REPLAY_MD5), f.replay_md5);
  EXPECT_EQ(quorl_replay_get_text(r.replay, static_cast<quorl_replay_text>(3),
                                  nullptr),
            nullptr);
  quorl_replay_free(r.replay);

  // Times before 1970 round down to the millisecond.
  f.ticks = 621355968000000000 - 1;
  f.player_present = false;
  r = read_buffer(write_replay(f));
  ASSERT_EQ(r.code, QUORL_OK) << r.error.message;
  ASSERT_EQ(quorl_replay_get_info(r.replay, &i), QUORL_OK);
  EXPECT_EQ(i.timestamp_unix_ms, -1);
  EXPECT_EQ(text(r.replay, QUORL_REPLAY_TEXT_PLAYER), "(null)");
  quorl_replay_free(r.replay);
}

// Bytes spliced in after the given field's start, and what must come out.
TEST(Replay, BadTextsAndNumbers) {
  const std::string good = write_replay(replay_fields{});
  const size_t md5_at = 5, player_at = 5 + 34;
  struct bad_case {
    const char* name;
    std::string bytes;
    int code;
    const char* message;
  } cases[] = {
      {"mode 4", "\x04" + good.substr(1), QUORL_E_FORMAT,
       "not a game mode (0 to 3) in the mode at byte 0"},
      {"text marker 12",
       good.substr(0, player_at) + "\x0c" + good.substr(player_at + 1),
       QUORL_E_FORMAT,
       "a text marker other than 0 or 11 in the player name at byte 39"},
      {"length of 11 bytes",
       good.substr(0, player_at + 1) + std::string(10, '\xff') + "\x01",
       QUORL_E_FORMAT,
       "a length of more than 64 bits in the player name at byte 39"},
      {"tenth byte above bit 64",
       good.substr(0, player_at + 1) + std::string(9, '\xff') + "\x02",
       QUORL_E_FORMAT,
       "a length of more than 64 bits in the player name at byte 39"},
      {"md5 absent", good.substr(0, md5_at) + '\0' + good.substr(md5_at + 34),
       QUORL_E_FORMAT,
       "not 32 hexadecimal digits in the beatmap MD5 at byte 5"},
  };
  for (const bad_case& c : cases) {
    read_result r = read_buffer(c.bytes);
    EXPECT_EQ(r.code, c.code) << c.name;
    EXPECT_EQ(r.replay, nullptr) << c.name;
    EXPECT_STREQ(r.error.message, c.message) << c.name;
  }
  for (const char* md5 :
       {"0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdefa",
        "0123456789abcdef0123456789abcdeg"}) {
    replay_fields f;
    f.beatmap_md5 = md5;
    read_result r = read_buffer(write_replay(f));
    EXPECT_EQ(r.code, QUORL_E_FORMAT) << md5;
  }
}

// A cut anywhere before the end of the frames is truncated, from a buffer
// and from a file alike; the score id after them may be missing.
TEST(Replay, TruncatedAtEveryByte) {
  const std::string bytes = write_replay(replay_fields{});
  const size_t frames_end = bytes.size() - 8;
  quorl_test::temp_dir dir;
  for (size_t n = 0; n <= bytes.size(); ++n) {
    const std::string cut = bytes.substr(0, n);
    read_result r = read_buffer(cut);
    const int want = n < frames_end ? QUORL_E_TRUNCATED : QUORL_OK;
    EXPECT_EQ(r.code, want) << "cut at " << n << ": " << r.error.message;
    quorl_replay_free(r.replay);

    const std::string path = dir.write("cut.osr", cut);
    quorl_replay* from_file = nullptr;
    quorl_replay_error e{};
    EXPECT_EQ(quorl_replay_read_file(path.c_str(), &from_file, &e), want)
        << "file cut at " << n;
    if (want != QUORL_OK) {
      EXPECT_STREQ(e.message, r.error.message) << "cut at " << n;
      EXPECT_EQ(e.offset, r.error.offset) << "cut at " << n;
    }
    quorl_replay_free(from_file);
  }
}

// Lengths far past the data are refused before any memory is taken for
// them.
TEST(Replay, HugeLengths) {
  const std::string good = write_replay(replay_fields{});
  const size_t player_at = 5 + 34;
  std::string huge_player = good.substr(0, player_at + 1);
  put_uleb(&huge_player, uint64_t{1} << 62);
  huge_player += "peppy";
  read_result r = read_buffer(huge_player);
  EXPECT_EQ(r.code, QUORL_E_TRUNCATED);
  EXPECT_STREQ(r.error.message, "truncated in the player name at byte 39");

  // A kept text is at most 64 KiB; the life bar, stepped over, may be
  // any length.
  replay_fields f;
  f.player = std::string(65537, 'p');
  r = read_buffer(write_replay(f));
  EXPECT_EQ(r.code, QUORL_E_FORMAT);
  EXPECT_STREQ(r.error.message,
               "a text longer than 65536 bytes in the player name at byte 39");
  f.player = std::string(65536, 'p');
  r = read_buffer(write_replay(f));
  EXPECT_EQ(r.code, QUORL_OK);
  quorl_replay_free(r.replay);
  f.player = "peppy";
  f.life_bar = std::string(1 << 20, 'x');
  std::string big = write_replay(f);
  r = read_buffer(big);
  EXPECT_EQ(r.code, QUORL_OK) << r.error.message;
  quorl_replay_free(r.replay);

  // The frames' length, the field after the timestamp, past the end.
  std::string frames_cut = write_replay(replay_fields{});
  const size_t frames_length_at = frames_cut.size() - 8 - 5 - 4;
  frames_cut.replace(frames_length_at, 4, "\xff\xff\xff\x7f");
  r = read_buffer(frames_cut);
  EXPECT_EQ(r.code, QUORL_E_TRUNCATED);
  frames_cut.replace(frames_length_at, 4, "\xfe\xff\xff\xff");
  r = read_buffer(frames_cut);
  EXPECT_EQ(r.code, QUORL_E_FORMAT);
}

TEST(Replay, Arguments) {
  quorl_replay* r = nullptr;
  quorl_replay_error e{};
  EXPECT_EQ(quorl_replay_read_buffer(nullptr, 1, &r, &e),
            QUORL_E_NULL_ARGUMENT);
  EXPECT_EQ(quorl_replay_read_buffer("", 0, nullptr, &e),
            QUORL_E_NULL_ARGUMENT);
  EXPECT_EQ(quorl_replay_read_buffer("", 0, &r, nullptr), QUORL_E_TRUNCATED);
  EXPECT_EQ(quorl_replay_read_file("/nonexistent/x.osr", &r, &e), QUORL_E_IO);
  EXPECT_STREQ(e.message, "fopen: No such file or directory");
  EXPECT_EQ(quorl_replay_read_file("/", &r, &e), QUORL_E_IO);
  EXPECT_EQ(r, nullptr);
  quorl_replay_info info;
  EXPECT_EQ(quorl_replay_get_info(nullptr, &info), QUORL_E_NULL_ARGUMENT);
  quorl_replay_free(nullptr);
}

TEST(Replay, ModsNames) {
  char buf[96];
  ASSERT_EQ(quorl_replay_mods_names(0xffffffffu, buf, sizeof buf), QUORL_OK);
  EXPECT_STREQ(buf,
               "NFEZTDHDHRSDDTRXHTNCFLATSOAPPF4K5K6K7K8KFIRDCNTP9KCO1K3K2KV2"
               "MRB31");
  ASSERT_EQ(quorl_replay_mods_names(0, buf, sizeof buf), QUORL_OK);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(quorl_replay_mods_names(128u | 8192u, buf, 4),
            QUORL_E_INVALID_ARGUMENT);
  ASSERT_EQ(quorl_replay_mods_names(128u | 8192u, buf, 5), QUORL_OK);
  EXPECT_STREQ(buf, "RXAP");
}

// What the rating takes from a replay, for mods sets that matter.
TEST(Replay, PlayFromMods) {
  struct mods_case {
    uint32_t replay_mods;
    int code;
    uint32_t settings_mods;
    int32_t score_version;
  } cases[] = {
      {0, QUORL_OK, 0, 1},
      {64u | 512u, QUORL_OK, 64u | 512u, 1},        // NC with its DT bit
      {512u, QUORL_OK, 64u | 512u, 1},              // NC alone implies DT
      {8u | 16u | 32u | 16384u, QUORL_OK, 24u, 1},  // SD and PF drop out
      {1u << 29, QUORL_OK, 0, 2},                   // score version 2
      {128u | 8u, QUORL_E_UNKNOWN_MODS, 8u, 1},     // Relax
      {8192u, QUORL_E_UNKNOWN_MODS, 0, 1},          // Autopilot
      {2048u, QUORL_E_UNKNOWN_MODS, 0, 1},          // Autoplay
  };
  for (const mods_case& c : cases) {
    replay_fields f;
    f.mods = c.replay_mods;
    read_result r = read_buffer(write_replay(f));
    ASSERT_EQ(r.code, QUORL_OK);
    quorl_settings s;
    quorl_play p;
    EXPECT_EQ(quorl_replay_play(r.replay, &s, &p), c.code) << c.replay_mods;
    EXPECT_EQ(s.mods, c.settings_mods) << c.replay_mods;
    EXPECT_EQ(p.score_version, c.score_version) << c.replay_mods;
    EXPECT_EQ(p.use_accuracy, 0);
    EXPECT_EQ(p.n300, 300);
    EXPECT_EQ(p.n100, 12);
    EXPECT_EQ(p.n50, 3);
    EXPECT_EQ(p.nmiss, 2);
    EXPECT_EQ(p.combo, 250);
    quorl_replay_free(r.replay);
  }
  for (uint8_t mode : {2, 3}) {
    replay_fields f;
    f.mode = mode;
    read_result r = read_buffer(write_replay(f));
    quorl_settings s;
    quorl_play p;
    EXPECT_EQ(quorl_replay_play(r.replay, &s, &p), QUORL_E_NOT_IMPLEMENTED);
    quorl_replay_free(r.replay);
  }
}

// A replay of a generated map, in standard and in taiko, rates as quorl
// does with the replay's counts, combo and mods as play words.
TEST(Replay, RatesAsQuorlDoes) {
  setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  quorl_test::temp_dir dir;
  const auto maps = quorl_capi_test::generated_maps();
  ASSERT_FALSE(maps.empty());
  const std::string path = dir.write("map.osu", maps[0].text);
  struct replay_case {
    uint8_t mode;
    uint32_t mods;
    std::vector<std::string> words;
  } cases[] = {
      {0, 8u | 64u | 512u, {"+HDDTNC"}},
      {0, 16u | (1u << 29), {"+HR", "scorev2"}},
      {0, 2u | 256u | 32u, {"+EZHT"}},
      {1, 16u, {"+HR", "-taiko"}},
  };
  for (const replay_case& c : cases) {
    // The counts of a real play: a few 100s, 50s and misses, the rest 300s.
    quorl_map* map = nullptr;
    ASSERT_EQ(quorl_map_open_file(path.c_str(), c.mode, &map, nullptr),
              QUORL_OK);
    quorl_settings s;
    quorl_settings_init(&s);
    quorl_play p;
    quorl_play_init(&p);
    p.n300 = QUORL_COUNT_DERIVED;
    p.n100 = 7;
    p.n50 = c.mode == 0 ? 2 : 0;
    p.nmiss = 3;
    quorl_performance perf;
    ASSERT_EQ(quorl_map_performance(map, &s, &p, &perf), QUORL_OK);
    quorl_map_free(map);

    replay_fields f;
    f.mode = c.mode;
    f.mods = c.mods;
    f.n300 = static_cast<uint16_t>(perf.n300);
    f.n100 = 7;
    f.n50 = static_cast<uint16_t>(p.n50);
    f.nmiss = 3;
    f.max_combo = static_cast<uint16_t>(perf.max_combo / 3);
    read_result r = read_buffer(write_replay(f));
    ASSERT_EQ(r.code, QUORL_OK);

    quorl_capi_test::play_case pc{"replay", c.words, c.mode, {}, {}};
    ASSERT_EQ(quorl_replay_play(r.replay, &pc.settings, &pc.play), QUORL_OK);
    quorl_replay_free(r.replay);
    for (const std::string& w :
         {std::to_string(f.n100) + "x100", std::to_string(f.n50) + "x50",
          std::to_string(f.nmiss) + "m", std::to_string(f.max_combo) + "x"}) {
      pc.args.push_back(w);
    }
    const auto cli = quorl_capi_test::run_cli(path, pc);
    const auto api = quorl_capi_test::run_api(path, pc);
    ASSERT_EQ(cli.code, 200) << cli.err;
    quorl_capi_test::expect_same(cli, api, true, c.words[0]);
  }
}

// The real replays, when the shared folder is there.
TEST(Replay, SharedReplays) {
  const std::string dir = QUORL_SHARED_REPLAYS;
  struct shared_case {
    const char* file;
    int32_t mode;
    int play_code;
  } cases[] = {
      // The first is an Autoplay replay.
      {"taiko-replay.osr", 1, QUORL_E_UNKNOWN_MODS},
      {"taiko-replay-with-new-online-id.osr", 1, QUORL_OK},
      {"mania-replay.osr", 3, QUORL_E_NOT_IMPLEMENTED},
  };
  quorl_replay* probe = nullptr;
  if (quorl_replay_read_file((dir + "/taiko-replay.osr").c_str(), &probe,
                             nullptr) == QUORL_E_IO) {
    GTEST_SKIP() << "no shared replays in " << dir;
  }
  quorl_replay_free(probe);
  for (const shared_case& c : cases) {
    quorl_replay* r = nullptr;
    quorl_replay_error e{};
    ASSERT_EQ(quorl_replay_read_file((dir + "/" + c.file).c_str(), &r, &e),
              QUORL_OK)
        << c.file << ": " << e.message;
    quorl_replay_info i;
    ASSERT_EQ(quorl_replay_get_info(r, &i), QUORL_OK);
    EXPECT_EQ(i.mode, c.mode) << c.file;
    EXPECT_EQ(text(r, QUORL_REPLAY_TEXT_BEATMAP_MD5).size(), 32u) << c.file;
    quorl_settings s;
    quorl_play p;
    EXPECT_EQ(quorl_replay_play(r, &s, &p), c.play_code) << c.file;
    quorl_replay_free(r);
  }
}

}  // namespace
