// The output modules in process, on records filled by hand: the exact bytes
// of every module on success and on failure.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "cli/cli.h"

namespace quorl {
namespace {

// Every output function takes the same set of records, so the tests build one default set, change
// the fields they care about and print into memory through a shared helper. The results are
// compared byte by byte, or searched when just one part matters. For the binary record a small
// reader walks the bytes in the order they were written, and its position is itself part of the
// check. A last test picks modules by name through output_stage.
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// A standard map's results, as the calculation stages would leave them.
struct records {
  // The braces zero each record first, so a field the constructor does not set has a known value.
  beatmap map{};
  map_stats stats{};
  strain_calc calc{};
  pp_input in{};
  pp_result res{};
  // A null text means no mods were named: the text module leaves out the "+" part, and JSON and
  // CSV write an empty value. The bits in in.mods do not change that.
  const char* mods_str = nullptr;

  // These values feed the exact strings expected below, so changing one changes several tests.
  records() {
    map.mode = GAMEMODE_STANDARD;
    map.artist = map.artist_unicode = "Artist";
    map.title = map.title_unicode = "Title";
    map.creator = "Mapper";
    map.version = "Hard";
    map.ncircles = 120;
    map.nsliders = 31;
    map.nspinners = 2;
    map.nhitobjects = 153;
    stats.ar = 10.6666667f;
    stats.od = 9.0833333f;
    stats.cs = 4.0f;
    stats.hp = 6.5f;
    stats.speed_multiplier = 1.5f;
    stats.hitwindow_300 = 22.666666f;
    calc.stars = 5.123456789;
    // The nearest double lies just below 2.675, so "%.2f" would print 2.67. The text module is
    // expected to print 2.68, while JSON shows the stored 2.6749999999999998.
    calc.aim_stars = 2.675;
    calc.speed_stars = 2.0;
    calc.nsingles = 30;
    calc.nsingles_threshold = 3;
    in.mods = MOD_HIDDEN | MOD_DOUBLETIME;
    in.combo = 180;
    in.max_combo = 200;
    in.nmiss = 1;
    in.score_version = 1;
    res.pp = 0.1;
    res.aim_pp = 123.455;
    res.speed_pp = 99.994999;
    res.acc_pp = 2.0;
    res.accuracy = 0.98123;
  }
};

std::string print(output_fn_t fn, int result, records& r) {
  char* buf = nullptr;
  size_t len = 0;
  // Collects the output in memory; buf and len are settled once the stream is closed.
  std::FILE* out = open_memstream(&buf, &len);
  fn(out, result, &r.map, &r.stats, r.mods_str, &r.calc, &r.in, &r.res);
  std::fclose(out);
  // The length is passed because the binary record contains zero bytes, which would cut a C string
  // short.
  std::string s(buf, len);
  std::free(buf);
  return s;
}

// For tests that need just the default records, mostly the failure cases.
std::string print(output_fn_t fn, int result) {
  records r;
  return print(fn, result, r);
}

TEST(OutputNull, PrintsNothing) {
  EXPECT_EQ(print(output_null, 0), "");
  EXPECT_EQ(print(output_null, RC_IO), "");
}

TEST(OutputText, FailureIsOneLine) {
  EXPECT_EQ(print(output_text, RC_IO), "i/o error\n");
  EXPECT_EQ(print(output_text, RC_MORE_DATA), "call me again with more data\n");
  // An unlisted code still prints one line, but also warns on stderr. Capturing starts after the
  // two known codes, so the warning is the only text expected.
  testing::internal::CaptureStderr();
  EXPECT_EQ(print(output_text, -42), "unknown error\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "W: got unknown error -42\n");
}

TEST(OutputText, StandardRun) {
  records r;
  r.mods_str = "HDDT";
  // The singletap percentages divide by one less than circles plus sliders: 120 + 31 - 1 = 150, so
  // 30 gives 20% and 3 gives 2%. Ratings and pp are rounded to two decimals, while the hit window
  // keeps six significant digits.
  EXPECT_EQ(print(output_text, 0, r),
            "Artist - Title [Hard] mapped by Mapper \n"
            "\n"
            "+HDDT AR10.67 OD9.08 CS4 HP6.5\n"
            "300 hitwindow: 22.6667 ms\n"
            "120 circles, 31 sliders, 2 spinners\n"
            "180/200x\n"
            "30 spacing singletaps (20%)\n"
            "3 notes within singletap bpm threshold (2%)\n"
            "\n"
            "5.12 stars (2.68 aim, 2 speed)\n"
            "98.12%\n"
            "123.46 aim pp\n"
            "99.99 speed pp\n"
            "2 acc pp\n"
            "\n"
            "0.1 pp\n");
}

// In this mode the text has no CS, aim or singletap parts, and shows the maximum combo alone. The
// Unicode pair appears because one title differs from the other.
TEST(OutputText, TaikoRun) {
  records r;
  r.map.mode = GAMEMODE_TAIKO;
  r.map.title_unicode = "Titre";
  EXPECT_EQ(print(output_text, 0, r),
            "Artist - Title (Artist - Titre) [Hard] mapped by Mapper \n"
            "\n"
            "AR10.67 OD9.08 HP6.5\n"
            "300 hitwindow: 22.6667 ms\n"
            "120 circles, 31 sliders, 2 spinners\n"
            "200 max combo\n"
            "5.12 stars\n"
            "98.12%\n"
            "99.99 speed pp\n"
            "2 acc pp\n"
            "\n"
            "0.1 pp\n");
}

TEST(OutputText, RoundingAndDivisions) {
  records r;
  // A difference in the artist alone prints both Unicode fields.
  r.map.artist_unicode = "Artiste";
  // One circle and no sliders make the singletap divisor 1 + 0 - 1 = 0. Then 0 / 0 prints as a NaN
  // and 2 / 0 as infinity. The minus sign before nan is the sign bit x86 sets on the NaN of such a
  // division.
  r.map.ncircles = 1;
  r.map.nsliders = 0;
  r.calc.nsingles = 0;
  r.calc.nsingles_threshold = 2;
  r.calc.stars = -1.005;  // halves go up, also below zero
  r.calc.aim_stars = inf;
  r.calc.speed_stars = nan;
  // 99.999% rounds up to 100 and loses its decimals.
  r.res.accuracy = 0.99999;
  // An exact half at the third decimal, expected to go up to 0.13.
  r.res.pp = 0.125;
  std::string s = print(output_text, 0, r);
  EXPECT_NE(s.find("(Artiste - Title) "), std::string::npos) << s;
  EXPECT_NE(s.find("0 spacing singletaps (-nan%)\n"), std::string::npos) << s;
  EXPECT_NE(s.find("2 notes within singletap bpm threshold (inf%)\n"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("-1 stars (inf aim, nan speed)\n"), std::string::npos) << s;
  EXPECT_NE(s.find("\n100%\n"), std::string::npos) << s;
  EXPECT_NE(s.find("\n0.13 pp\n"), std::string::npos) << s;

  records none;
  // With no circles or sliders, the divisor 0 - 1 wraps to 65535 in 16 bits, so 65535 singletaps
  // come out as 100%.
  none.map.ncircles = 0;
  none.map.nsliders = 0;
  none.calc.nsingles = 65535;
  s = print(output_text, 0, none);
  EXPECT_NE(s.find("65535 spacing singletaps (100%)\n"), std::string::npos)
      << s;
}

const char json_block[] =
    "\"mods\":72,\"od\":9.08333,\"ar\":10.6667,\"cs\":4,\"hp\":6.5,"
    "\"combo\":180,\"max_combo\":200,\"num_circles\":120,\"num_sliders\":31,"
    "\"num_spinners\":2,\"misses\":1,\"score_version\":1,"
    "\"stars\":5.1234567889999996,\"speed_stars\":2,"
    "\"aim_stars\":2.6749999999999998,\"nsingles\":30,"
    "\"nsingles_threshold\":3,\"aim_pp\":123.455,"
    "\"speed_pp\":99.994999000000007,\"acc_pp\":2,"
    "\"pp\":0.10000000000000001}";

TEST(OutputJson, Failure) {
  // A failure carries the code and its message and then closes; no map fields follow.
  EXPECT_EQ(print(output_json, RC_IO),
            "{\"quorl_version\":\"1.1.40\",\"code\":-5,\"errstr\":\"i/o "
            "error\"}");
}

TEST(OutputJson, Success) {
  records r;
  // Unicode fields equal to the plain ones are left out, and the null mods text becomes an empty
  // string.
  EXPECT_EQ(print(output_json, 0, r),
            std::string("{\"quorl_version\":\"1.1.40\",\"code\":200,"
                        "\"errstr\":\"no error\",\"artist\":\"Artist\","
                        "\"title\":\"Title\",\"creator\":\"Mapper\","
                        "\"version\":\"Hard\",\"mods_str\":\"\",") +
                json_block);
  records u;
  u.map.title_unicode = "Ti\"t\\le";
  u.mods_str = "HDDT";
  std::string s = print(output_json, 0, u);
  EXPECT_NE(s.find(",\"title\":\"Title\",\"title_unicode\":\"Ti\\\"t\\\\le\","
                   "\"creator\""),
            std::string::npos)
      << s;
  // JSON judges artist and title separately, unlike the text module, where one difference prints
  // both.
  EXPECT_EQ(s.find("artist_unicode"), std::string::npos);
  EXPECT_NE(s.find("\"mods_str\":\"HDDT\","), std::string::npos);
}

TEST(OutputJson, ControlBytesQuotesAndNonFiniteValuesStayValid) {
  records r;
  r.map.title = "a\tb\x01\x1f\x7f\xc3\xa9;";
  r.map.title_unicode = r.map.title;
  // Written without escapes, this text would close the string and add a second "pp" to the object.
  r.mods_str = "HD\",\"pp\":9999,\"X";
  r.stats.ar = std::numeric_limits<float>::infinity();
  r.stats.od = -std::numeric_limits<float>::infinity();
  r.stats.cs = std::numeric_limits<float>::quiet_NaN();
  r.calc.stars = nan;
  r.calc.aim_stars = -inf;
  r.res.pp = inf;
  r.res.acc_pp = nan;
  std::string s = print(output_json, 0, r);
  EXPECT_NE(s.find("\"title\":\"a\\u0009b\\u0001\\u001f\x7f\xc3\xa9;\","),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("\"mods_str\":\"HD\\\",\\\"pp\\\":9999,\\\"X\","),
            std::string::npos)
      << s;
  // JSON has no infinity or NaN, so both infinities become -1 and a NaN becomes 0, for floats here
  // and for doubles below.
  EXPECT_NE(s.find("\"od\":-1,\"ar\":-1,\"cs\":0,\"hp\":6.5,"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("\"stars\":0,\"speed_stars\":2,\"aim_stars\":-1,"),
            std::string::npos)
      << s;
  // The brace in the pattern checks that pp is the last field.
  EXPECT_NE(s.find("\"acc_pp\":0,\"pp\":-1}"), std::string::npos) << s;
}

TEST(OutputJson, EveryTextEscapesMalformedUtf8) {
  records r;
  r.map.artist = "a\xe9";
  r.map.artist_unicode = "b\xe9";
  r.map.title = "c\xed\xa0\x80";
  // The one well-formed sequence in this set; it must pass unchanged while its neighbours are
  // escaped.
  r.map.title_unicode = "d\xf0\x9f\x8e\xb5";
  r.map.creator = "e\xc0\xaf";
  r.map.version = "f\xe2\x82";
  r.mods_str = "HD\xff";
  std::string s = print(output_json, 0, r);
  EXPECT_NE(s.find("\"artist\":\"a\\u00e9\",\"artist_unicode\":\"b\\u00e9\","
                   "\"title\":\"c\\u00ed\\u00a0\\u0080\","
                   "\"title_unicode\":\"d\xf0\x9f\x8e\xb5\","
                   "\"creator\":\"e\\u00c0\\u00af\","
                   "\"version\":\"f\\u00e2\\u0082\","
                   "\"mods_str\":\"HD\\u00ff\","),
            std::string::npos)
      << s;
}

TEST(OutputCsv, Failure) {
  // Fields are separated by newlines, with none after the last.
  EXPECT_EQ(print(output_csv, RC_IO),
            "quorl_version;1.1.40\ncode;-5\nerrstr;i/o error");
}

TEST(OutputCsv, Success) {
  records r;
  r.map.artist_unicode = "Ar;tist";
  r.res.pp = inf;
  // Negating a NaN flips its sign bit, so "-nan" is expected. CSV keeps non-finite values as text,
  // where JSON replaces them.
  r.calc.stars = -nan;
  EXPECT_EQ(print(output_csv, 0, r),
            "quorl_version;1.1.40\n"
            "code;200\n"
            "errstr;no error\n"
            "artist;Artist\n"
            "artist_unicode;Ar\\;tist\n"
            "title;Title\n"
            "version;Hard\n"
            "creator;Mapper\n"
            "mods_str;\n"
            "mods;72\nod;9.08333\nar;10.6667\ncs;4\nhp;6.5\ncombo;180\n"
            "max_combo;200\nnum_circles;120\nnum_sliders;31\nnum_spinners;2\n"
            "misses;1\nscore_version;1\nstars;-nan\nspeed_stars;2\n"
            "aim_stars;2.6749999999999998\nnsingles;30\nnsingles_threshold;3\n"
            "aim_pp;123.455\nspeed_pp;99.994999000000007\nacc_pp;2\npp;inf");
}

TEST(OutputCsv, EveryTextStaysOnOneLine) {
  records r;
  // A line break would split the row and a bare semicolon would look like a separator, so both are
  // escaped, and a backslash is doubled to keep the escapes unambiguous. Double quotes stay as
  // they are.
  r.map.title = "line\none\r\\\"x\";";
  // Equal titles suppress the title_unicode row, so version must follow title directly.
  r.map.title_unicode = r.map.title;
  r.mods_str = "HD;\nPP";
  std::string s = print(output_csv, 0, r);
  EXPECT_NE(s.find("\ntitle;line\\none\\r\\\\\"x\"\\;\nversion;"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("\nmods_str;HD\\;\\nPP\nmods;"), std::string::npos) << s;
}

std::string hex_bytes(const std::string& s) {
  std::string h;
  char b[4];
  // As a signed char, the byte f0 would widen to a negative int and print as fffffff0.
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02x", c);
    h += b;
  }
  return h;
}

TEST(OutputBinary, FailureIsTheHeader) {
  // The header is 8 + 3 + 4 = 15 bytes: the magic text, the version 1.1.40 with 40 as hex 28, and
  // the code -5 as four little-endian bytes. The length is given so that it doesn't depend on a
  // terminator.
  EXPECT_EQ(print(output_binary, RC_IO),
            std::string("binquorl\x01\x01\x28\xfb\xff\xff\xff", 15));
}

// The record read back field by field from the bytes.
struct byte_reader {
  // A reference, so the string must outlive the reader.
  const std::string& s;
  size_t at = 0;
  // Builds the value from the lowest byte up, so the bytes 48 00 00 00 give 72. s.at throws if the
  // record is too short, and `at` moves on by n for the next read.
  uint64_t le(int n) {
    uint64_t v = 0;
    for (int k = 0; k < n; ++k) {
      v |= static_cast<uint64_t>(static_cast<unsigned char>(s.at(at + k)))
           << (8 * k);
    }
    at += n;
    return v;
  }
  // A text is a two-byte length, its bytes and a zero that the length does not count.
  std::string str() {
    size_t n = le(2);
    std::string t = s.substr(at, n);
    at += n;
    EXPECT_EQ(le(1), 0u);
    return t;
  }
  float f32() {
    uint32_t b = static_cast<uint32_t>(le(4));
    float f;
    // Copies the bits; a cast would convert the integer's numeric value instead.
    std::memcpy(&f, &b, 4);
    return f;
  }
  double f64() {
    uint64_t b = le(8);
    double d;
    std::memcpy(&d, &b, 8);
    return d;
  }
};

TEST(OutputBinary, SuccessRecord) {
  records r;
  r.map.title_unicode = "\xe3\x82\xaf";
  r.res.pp = inf;
  std::string s = print(output_binary, 0, r);
  // The texts take 30 bytes. Each of the six adds a two-byte length and a terminator, 18 in all,
  // and the fixed fields take 100, making 163 with the header.
  ASSERT_EQ(s.size(), 15u + (6 + 6 + 5 + 3 + 4 + 6 + 18) + 100u);
  byte_reader b{s};
  EXPECT_EQ(s.substr(0, 8), "binquorl");
  b.at = 8;
  EXPECT_EQ(b.le(1), 1u);
  EXPECT_EQ(b.le(1), 1u);
  EXPECT_EQ(b.le(1), 40u);
  EXPECT_EQ(b.le(4), 0u);
  // Both Unicode fields are present even when equal to the plain ones, and version comes before
  // creator, the reverse of the JSON.
  EXPECT_EQ(b.str(), "Artist");
  EXPECT_EQ(b.str(), "Artist");
  EXPECT_EQ(b.str(), "Title");
  EXPECT_EQ(b.str(), "\xe3\x82\xaf");
  EXPECT_EQ(b.str(), "Hard");
  EXPECT_EQ(b.str(), "Mapper");
  // Marks where the fixed block begins, so its length and inner offsets can be checked.
  size_t start = b.at;
  EXPECT_EQ(b.le(4), 72u);
  EXPECT_EQ(b.f32(), r.stats.od);
  EXPECT_EQ(b.f32(), r.stats.ar);
  EXPECT_EQ(b.f32(), r.stats.cs);
  EXPECT_EQ(b.f32(), r.stats.hp);
  EXPECT_EQ(b.le(4), 180u);
  EXPECT_EQ(b.le(4), 200u);
  EXPECT_EQ(b.le(2), 120u);
  EXPECT_EQ(b.le(2), 31u);
  EXPECT_EQ(b.le(2), 2u);
  EXPECT_EQ(b.le(4), 1u);
  EXPECT_EQ(b.f64(), r.calc.stars);
  EXPECT_EQ(b.f64(), r.calc.speed_stars);
  EXPECT_EQ(b.f64(), r.calc.aim_stars);
  EXPECT_EQ(b.le(2), 30u);
  EXPECT_EQ(b.le(2), 0u);  // deprecated
  EXPECT_EQ(b.le(2), 3u);
  EXPECT_EQ(b.f64(), r.res.aim_pp);
  EXPECT_EQ(b.f64(), r.res.speed_pp);
  EXPECT_EQ(b.f64(), r.res.acc_pp);
  EXPECT_EQ(hex_bytes(s.substr(b.at, 8)), "000000000000f07f");  // infinity
  // The last field was peeked at without moving the reader, hence the extra 8. Within the block,
  // stars begins at 4 + 16 + 8 + 6 + 4 = 38, which puts speed_stars, here 2.0, at 38 + 8.
  EXPECT_EQ(b.at + 8 - start, 100u);
  // The bytes of a known double, least significant first.
  EXPECT_EQ(hex_bytes(s.substr(start + 38 + 8, 8)), "0000000000000040");
}

TEST(OutputBinary, EmptyTexts) {
  records r;
  r.map.artist = r.map.artist_unicode = r.map.title = r.map.title_unicode =
      r.map.version = r.map.creator = "";
  std::string s = print(output_binary, 0, r);
  // 15 for the header, 18 for six empty texts and 100 for the fixed block.
  ASSERT_EQ(s.size(), 133u);
  // An empty text is still three zero bytes: its length and its terminator.
  EXPECT_EQ(s.substr(15, 18), std::string(18, '\0'));
}

TEST(OutputStage, SelectsByExactName) {
  records r;
  testing::internal::CaptureStderr();
  char* buf = nullptr;
  size_t len = 0;
  std::FILE* out = open_memstream(&buf, &len);
  // Names match by case here; "-oJSON" works on the command line because the grammar lowercases it
  // first.
  EXPECT_FALSE(output_stage(out, "JSON", 0, &r.map, &r.stats, r.mods_str,
                            &r.calc, &r.in, &r.res));
  EXPECT_FALSE(output_stage(out, "", 0, &r.map, &r.stats, r.mods_str, &r.calc,
                            &r.in, &r.res));
  EXPECT_TRUE(output_stage(out, "csv", RC_IO, &r.map, &r.stats, r.mods_str,
                           &r.calc, &r.in, &r.res));
  std::fclose(out);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "output module 'JSON' does not exist. check 'quorl - -o?'\n"
            "output module '' does not exist. check 'quorl - -o?'\n");
  // The two refused calls wrote nothing to the stream, so it holds the CSV record alone.
  EXPECT_EQ(std::string(buf, len),
            "quorl_version;1.1.40\ncode;-5\nerrstr;i/o error");
  std::free(buf);
}

}  // namespace
}  // namespace quorl
