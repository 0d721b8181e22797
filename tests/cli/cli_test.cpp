// The built program, run as a user runs it: exact standard output,
// standard error and exit status over tables of command lines, on the small
// maps in tests/cli/fixtures/.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

using quorl_test::run_program;
using quorl_test::run_result;
using quorl_test::stdout_kind;

// These strings are built in order of declaration, so `fixtures` has to stay above the two paths
// made from it. Its trailing slash lets a file name be appended directly, and the bare string
// serves as the directory case below.
const std::string fixtures = QUORL_SOURCE_DIR "/tests/cli/fixtures/";
const std::string std_map = fixtures + "std.osu";
const std::string taiko_map = fixtures + "taiko.osu";

// Starts the built binary and hands back its two output streams and exit status. By default
// standard input is empty and standard output is captured; the tests for failing output pass
// another `where`.
run_result quorl(const std::vector<std::string>& args,
                 const std::string& input = "",
                 stdout_kind where = stdout_kind::capture) {
  return run_program(QUORL_BINARY, args, input, where);
}

// The raw text of a JSON value (up to the next "," or "}"), for objects
// whose strings hold neither.
std::string json_field(const std::string& json, const std::string& key) {
  // The opening quote is part of the search, so "pp" does not stop at "aim_pp". The 3 added to the
  // key's length skips its two quotes and the colon.
  size_t at = json.find("\"" + key + "\":");
  if (at == std::string::npos) return "<absent>";
  at += key.size() + 3;
  return json.substr(at, json.find_first_of(",}", at) - at);
}

// One run and what it must produce. The tables fill it by position, so the order of the fields
// matters: arguments, standard output, standard error, exit status.
struct exact_case {
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
};

// Compares all of both streams and the status. The checks are non-fatal, so one run shows each of
// its differences and a table goes on to its next row; the trace names the command line that
// failed.
void expect_exact(const exact_case& c, const std::string& input = "") {
  std::string line;
  for (const std::string& a : c.args) line += " " + a;
  SCOPED_TRACE("quorl" + line);
  run_result r = quorl(c.args, input);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, c.status);
}

TEST(Program, UsageWithoutArguments) {
  run_result r = quorl({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Eight lines of letter art, an empty line, then the usage line.
  std::string usage =
      "\nusage: " QUORL_BINARY " /path/to/file.osu parameters\n\n";
  // The search text starts with the line feed of the empty line above "usage:", so `at + 1` keeps
  // that line feed in the banner. Eight art lines plus the empty one make the 9 line feeds counted
  // below.
  size_t at = r.err.find(usage);
  ASSERT_NE(at, std::string::npos) << r.err;
  std::string banner = r.err.substr(0, at + 1);
  int lines = 0;
  // Walks the banner byte by byte. The one non-ASCII character allowed takes three bytes, so a
  // match skips two more and the loop's own step takes the third; otherwise its later bytes would
  // be judged alone and fail.
  for (size_t k = 0; k < banner.size(); ++k) {
    unsigned char c = banner[k];
    if (c == '\n') {
      ++lines;
    } else if (banner.compare(k, 3, "\xe2\x8e\xbb") == 0) {
      k += 2;
    } else {
      EXPECT_TRUE(c == ' ' || c == '/' || c == '_' || c == '\\')
          << "banner byte " << int(c);
    }
  }
  EXPECT_EQ(lines, 9);
  EXPECT_EQ(banner.substr(banner.size() - 2), "\n\n");
  // From here on the help text is checked in pieces: its start (`rfind` from position 0 can match
  // nowhere else), some passages in between, and its exact end.
  std::string rest = r.err.substr(at + usage.size());
  EXPECT_EQ(
      rest.rfind("set filename to '-' to read from standard input\n"
                 "all parameters are case insensitive\n\n-o[output_module]\n",
                 0),
      0u);
  EXPECT_NE(rest.find("\n[accuracy]%\n    accuracy percentage\n    default: "
                      "100%\n    example: 95%\n\n[n]x100\n"),
            std::string::npos);
  EXPECT_NE(rest.find("    example: scorev2\n\nar[n]\n"), std::string::npos);
  EXPECT_NE(rest.find("    example: -st260\n\n-m[n]\n"), std::string::npos);
  EXPECT_NE(rest.find("touch devices. can \n    also be specified as mod TD\n"),
            std::string::npos);
  const std::string tail =
      "[n]aim\n    override aim stars. useful for maps with incorrect star "
      "rating\n    default: uses computed aim stars\n    example: 2.4aim\n";
  // Fatal on purpose: with a shorter `rest` the unsigned subtraction below would wrap, and
  // `substr` would throw instead of reporting a mismatch.
  ASSERT_GE(rest.size(), tail.size());
  EXPECT_EQ(rest.substr(rest.size() - tail.size()), tail);
}

TEST(Program, VersionPathsAndInput) {
  // The version switch matches as a whole word in either case and wins over whatever follows it,
  // even an unknown module. "-verbose" is no such match and is opened as a map path. The failing
  // rows show one error in the shape of several modules: code -5 in JSON and CSV, nothing from the
  // null module, yet status 1 each time.
  const exact_case cases[] = {
      {{"-v"}, "1.1.40\n", "", 0},
      {{"-V"}, "1.1.40\n", "", 0},
      {{"-VERSION"}, "1.1.40\n", "", 0},
      {{"-version", "nonsense", "-oxml"}, "1.1.40\n", "", 0},
      {{"-verbose"}, "i/o error\n", "fopen: No such file or directory\n", 1},
      {{"-verbose", "-ojson"},
       "{\"quorl_version\":\"1.1.40\",\"code\":-5,\"errstr\":\"i/o error\"}",
       "fopen: No such file or directory\n",
       1},
      {{fixtures + "missing.osu", "-ocsv"},
       "quorl_version;1.1.40\ncode;-5\nerrstr;i/o error",
       "fopen: No such file or directory\n",
       1},
      {{fixtures + "missing.osu", "-onull"},
       "",
       "fopen: No such file or directory\n",
       1},
      // A directory opens, then its first read fails.
      {{fixtures},
       "i/o error\n",
       "last parser line: \nlast parser position: \n",
       1},
      {{fixtures + "unclosed.osu"},
       "call me again with more data\n",
       "last parser line: [Metadata\nlast parser position: Metadata\n",
       1},
  };
  for (const exact_case& c : cases) expect_exact(c);
}

// Makes a string from a literal that holds zero bytes. The array length `N` counts the closing
// zero, hence `N - 1`; building from a plain pointer would stop at the first zero inside.
template <size_t N>
std::string bytes(const char (&s)[N]) {
  return std::string(s, N - 1);
}

TEST(Program, ParserLinesKeepEveryByte) {
  // The section header is not closed, so parsing fails on it and the message quotes the line. The
  // zero and control bytes must come through, which a message printed as a C string would cut
  // after "Meta".
  std::string path = quorl_test::write_file(
      "nul-header.osu", bytes("osu file format v14\n\n[Meta\0da\x01ta\n"));
  expect_exact({{path},
                "call me again with more data\n",
                bytes("last parser line: [Meta\0da\x01ta\n"
                      "last parser position: Meta\0da\x01ta\n"),
                1});
}

TEST(Program, StandardInput) {
  std::string map = quorl_test::read_file(std_map);
  run_result from_file = quorl({std_map, "+HD", "95%"});
  run_result from_stdin = quorl({"-", "+HD", "95%"}, map);
  // Checked separately, because two runs failing in the same way would also compare equal.
  EXPECT_EQ(from_file.status, 0);
  EXPECT_EQ(from_stdin.out, from_file.out);
  EXPECT_EQ(from_stdin.err, from_file.err);
  EXPECT_EQ(from_stdin.status, 0);
  // Nothing on standard input: a map without timing points.
  expect_exact(
      {{"-"}, "invalid input format\n", "beatmap has no timing points\n", 1});
}

TEST(Program, RejectedParameterAndUnknownModule) {
  // A rejected parameter is echoed in lower case, and the error takes the shape of the chosen
  // module, here code -2. With a missing map and an unknown module both messages appear, the map's
  // first, which fixes the order of those two steps.
  const exact_case cases[] = {
      {{std_map, "95%", "BoGuS", "-ojson"}, "syntax error\n", ">bogus\n", 1},
      {{std_map, "-ojson", "%"},
       "{\"quorl_version\":\"1.1.40\",\"code\":-2,\"errstr\":\"syntax error\"}",
       ">%\n",
       1},
      {{std_map, "-oXML"},
       "",
       "output module 'xml' does not exist. check 'quorl - -o?'\n",
       1},
      {{std_map, "-o"},
       "",
       "output module '' does not exist. check 'quorl - -o?'\n",
       1},
      {{fixtures + "missing.osu", "-oxml"},
       "",
       "fopen: No such file or directory\n"
       "output module 'xml' does not exist. check 'quorl - -o?'\n",
       1},
      // The listing comes before the map is opened.
      {{fixtures + "missing.osu", "-onull", "-o?", "bogus"},
       "null\nno output\n-\ntext\nplain text\n-\njson\na single utf-8 json "
       "object.\nthe code and errstr fields should be checked for errors. a "
       "negative value for code indicates an error\n-\ncsv\nfieldname;value\n"
       "one value per line. ';' characters in strings will be escaped to "
       "\"\\;\". utf-8.\nthe code and errstr fields should be checked for "
       "errors. a negative value for code indicates an error\n-\nbinary\n"
       "binary stream of values, encoded in little endian.\nnegative code "
       "values indicate an error, which matches the error codes defined in "
       "quorl\nfor an example on how to read this in C, check out "
       "examples/binary in quorl's source\n\ndoubles and floats are "
       "represented using whatever convention the host machine and compiler "
       "use. unless you are on a really exotic machine it shouldn't matter\n\n"
       "strings (str) are encoded as a 2-byte integer indicating the length "
       "in bytes, followed by the string bytes and a null (zero) terminating "
       "byte\n\nbinquorl (8-byte magic), uint8_t quorl_ver_major, uint8_t "
       "quorl_ver_minor, uint8_t quorl_ver_patch, int32_t code, str artist, "
       "str artist_utf8, str title, str title_utf8, str version, str "
       "creator, uint32_t mods_bitmask, float od, float ar, float cs, float "
       "hp, int32_t combo, int32_t max_combo, uint16_t ncircles, uint16_t "
       "nsliders, uint16_t nspinner, uint32_t score_version, double "
       "total_stars, double speed_stars, double aim_stars, uint16_t "
       "nsingles, uint16_t deprecated (always 0), uint16_t "
       "nsingles_threshold, double aim_pp, double speed_pp, double acc_pp, "
       "double pp\n-\n",
       "",
       0},
  };
  for (const exact_case& c : cases) expect_exact(c);
}

// Whole outputs of the fixture maps, one per mode, to catch a change in
// what the modules print or in the order of the calculation stages.
TEST(Program, TextModule) {
  // The map has 9 + 2 + 1 = 12 objects. With one miss the best possible accuracy is 11/12 =
  // 91.67%, so the 98% asked for cannot be reached and the lower figure is printed. The combo
  // shown, 14 of 15, is the maximum less the miss.
  expect_exact({{std_map, "+hddt", "98%", "1m"},
                "Fixture - Little Map (Fixture - Petite Carte) [Normal] mapped "
                "by cli tests \n\n"
                "+HDDT AR10 OD9.08 CS4.2 HP4\n"
                "300 hitwindow: 25 ms\n"
                "9 circles, 2 sliders, 1 spinners\n"
                "14/15x\n"
                "7 spacing singletaps (70%)\n"
                "7 notes within singletap bpm threshold (70%)\n\n"
                "2.21 stars (1.06 aim, 1.12 speed)\n"
                "91.67%\n"
                "3.77 aim pp\n"
                "4.21 speed pp\n"
                "1.29 acc pp\n\n"
                "5.28 pp\n",
                "",
                0});
  // In taiko just the 9 circles count towards combo and accuracy: one miss leaves 8/9 = 88.89%,
  // again below the 95% asked for.
  expect_exact({{taiko_map, "95%", "1m"},
                "Fixture - Drums [Oni] mapped by cli tests \n\n"
                "AR6 OD6 HP6\n"
                "300 hitwindow: 31.5 ms\n"
                "9 circles, 1 sliders, 1 spinners\n"
                "9 max combo\n"
                "0.82 stars\n"
                "88.89%\n"
                "2.61 speed pp\n"
                "4.51 acc pp\n\n"
                "7.38 pp\n",
                "",
                0});
}

TEST(Program, MachineModulesAgree) {
  run_result json = quorl({std_map, "+HDDT", "98%", "1m", "-ojson"});
  run_result csv = quorl({std_map, "+HDDT", "98%", "1m", "-ocsv"});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(csv.status, 0);
  EXPECT_EQ(csv.out.rfind("quorl_version;1.1.40\ncode;200\nerrstr;no error\n"
                          "artist;Fixture\ntitle;Little Map\n"
                          "title_unicode;Petite Carte\nversion;Normal\n"
                          "creator;cli tests\nmods_str;HDDT\nmods;72\n",
                          0),
            0u)
      << csv.out;
  // Every "key;value" line of the CSV block has the same value in the JSON.
  size_t at = csv.out.find("\nmods;") + 1;
  int compared = 0;
  while (at < csv.out.size()) {
    size_t end = csv.out.find('\n', at);
    // The last CSV line has no line feed, so it ends with the output; `at` then moves past the
    // size and the loop stops.
    if (end == std::string::npos) end = csv.out.size();
    std::string line = csv.out.substr(at, end - at);
    size_t semi = line.find(';');
    EXPECT_EQ(json_field(json.out, line.substr(0, semi)), line.substr(semi + 1))
        << line;
    ++compared;
    at = end + 1;
  }
  // Pins the number of fields compared, so that a loop that ran too short, or a field added to or
  // dropped from the CSV, is noticed.
  EXPECT_EQ(compared, 21);
  EXPECT_EQ(json_field(json.out, "code"), "200");
  EXPECT_EQ(json.out.back(), '}');
  // The output must end with the last digit of pp, which shows that pp comes last and that no line
  // feed follows it.
  EXPECT_EQ(csv.out.back(), json_field(json.out, "pp").back());

  expect_exact({{std_map, "-onull"}, "", "", 0});
}

TEST(Program, BinaryModule) {
  run_result fail = quorl({fixtures + "missing.osu", "-obinary"});
  // A failed run writes just the 15-byte header: 8 bytes of magic, three version bytes (1, 1 and
  // 0x28 = 40), then the code as a 4-byte little-endian integer, where fb ff ff ff is -5. A syntax
  // error below ends in fe ff ff ff, -2.
  EXPECT_EQ(fail.out, std::string("binquorl\x01\x01\x28\xfb\xff\xff\xff", 15));
  EXPECT_EQ(fail.status, 1);
  run_result syntax = quorl({std_map, "-obinary", "nope"});
  EXPECT_EQ(syntax.out,
            std::string("binquorl\x01\x01\x28\xfe\xff\xff\xff", 15));
  // A full record is 184 bytes: the 15 of the header, 51 of text, 3 more per text for its 2-byte
  // length and closing zero (18), and 100 of numbers. Those are packed without padding: 4 + 16 + 8
  // + 6 + 4 + 24 + 6 + 32.
  run_result ok = quorl({std_map, "-obinary"});
  EXPECT_EQ(ok.status, 0);
  // Six texts and the 100-byte block.
  EXPECT_EQ(ok.out.size(), 15u + (7 + 7 + 10 + 12 + 6 + 9) + 6 * 3 + 100);
  // The first 25 bytes are the header with code 0, where JSON and CSV report 200 for success, then
  // the first text: length 7 in two bytes, "Fixture" and its zero. The explicit 25 is needed
  // because the literal holds zero bytes.
  EXPECT_EQ(ok.out.substr(0, 25),
            std::string("binquorl\x01\x01\x28\0\0\0\0\x07\0Fixture\0", 25));
}

TEST(Program, BinaryRecordsAppendToAFile) {
  // A single captured record is the yardstick; the file must then hold exact copies of it end to
  // end.
  std::string one = quorl({std_map, "-obinary"}).out;
  std::string file = quorl_test::write_file("appended.bin", "");
  std::string q = std::string("'") + QUORL_BINARY + "' '" + std_map + "'";
  // The first two runs each open the file for appending. The third shares one descriptor with
  // `printf`, so its record must land behind "head". A program that truncated its output or went
  // back to the start would lose what is already there.
  run_result r = run_program(
      "/bin/sh",
      {"-c", "rm -f '" + file + "'; " + q + " -obinary >> '" + file + "' && " +
                 q + " -obinary >> '" + file + "' && { printf head; " + q +
                 " -obinary; } >> '" + file + "'"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(quorl_test::read_file(file), one + one + "head" + one);
}

// What the calculation stages must do with the parameters, seen through
// the JSON fields.
TEST(Program, CalculationStages) {
  // Takes its arguments by value so that it can add the module switch, and expects success, so the
  // comparisons below are between real results and not between error objects.
  auto json = [](std::vector<std::string> args) {
    args.push_back("-ojson");
    run_result r = quorl(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  };
  std::string plain = json({std_map});
  EXPECT_EQ(json_field(plain, "combo"), json_field(plain, "max_combo"));
  EXPECT_EQ(json_field(plain, "misses"), "0");

  // In standard the counts come from the accuracy; given 100s are lost.
  EXPECT_EQ(json({std_map, "95%", "5x100"}), json({std_map, "95%"}));
  // The counterpart of the line above: misses, unlike 100s, do change the result.
  EXPECT_NE(json({std_map, "95%", "1m"}), json({std_map, "95%"}));

  // A speed star override replaces the total only in taiko.
  std::string speed = json({std_map, "3.5speed"});
  EXPECT_EQ(json_field(speed, "speed_stars"), "3.5");
  EXPECT_EQ(json_field(speed, "stars"), json_field(plain, "stars"));
  EXPECT_NE(json_field(speed, "speed_pp"), json_field(plain, "speed_pp"));
  std::string taiko_speed = json({std_map, "-taiko", "3.5speed"});
  EXPECT_EQ(json_field(taiko_speed, "stars"), "3.5");
  std::string aim = json({std_map, "2.4aim"});
  // JSON prints enough digits to give the same double back. 2.4 has no exact binary form and shows
  // its nearest neighbour, while 3.5 above is exact and stays short.
  EXPECT_EQ(json_field(aim, "aim_stars"), "2.3999999999999999");
  // "2.4aim" ends in the same letter as a miss count such as "1m" and must not be read as one.
  EXPECT_EQ(json_field(aim, "misses"), "0");
  EXPECT_EQ(json_field(aim, "stars"), json_field(plain, "stars"));
  EXPECT_NE(json_field(aim, "pp"), json_field(plain, "pp"));

  // "-m1" and "-taiko" are the same override.
  EXPECT_EQ(json({std_map, "-m1", "95%"}), json({std_map, "-taiko", "95%"}));
  // Shows that the accuracy counts in the forced mode, so the equality above does not hold merely
  // because 95% was ignored.
  EXPECT_NE(json({std_map, "-taiko", "95%"}), json({std_map, "-taiko"}));

  // Setting overrides come before the difficulty and reach the display.
  std::string cs = json({std_map, "cs7"});
  EXPECT_EQ(json_field(cs, "cs"), "7");
  EXPECT_NE(json_field(cs, "stars"), json_field(plain, "stars"));
  std::string ar_od = json({std_map, "ar11", "od11"});
  EXPECT_EQ(json_field(ar_od, "ar"), "11");
  EXPECT_EQ(json_field(ar_od, "od"), "11");
  EXPECT_NE(json_field(ar_od, "acc_pp"), json_field(plain, "acc_pp"));
  // In numbers: AR 11 means 300 ms, which the clamp raises to 450 ms; divided by 1.5 that is 300
  // ms again, so AR 11 is shown. Without the clamp it would be 200 ms, about AR 11.67.
  std::string ar_dt = json({std_map, "ar11", "+dt"});
  // The approach time is clamped to 450 ms before the speed-up.
  EXPECT_EQ(json_field(ar_dt, "ar"), "11");

  // The singletap threshold changes only its own count.
  std::string st = json({std_map, "-st100"});
  EXPECT_NE(json_field(st, "nsingles_threshold"),
            json_field(plain, "nsingles_threshold"));
  // Puts the plain run's threshold into a copy of this output and then compares the whole objects,
  // so any other field that moved with the threshold makes the test fail.
  std::string st_back = st;
  size_t at = st_back.find("\"nsingles_threshold\":");
  st_back.replace(
      at, st_back.find(',', at) - at,
      "\"nsingles_threshold\":" + json_field(plain, "nsingles_threshold"));
  EXPECT_EQ(st_back, plain);

  // The reader refuses a forced mode that no calculation serves.
  expect_exact({{std_map, "-m2"},
                "requested a feature that isn't implemented\n",
                "last parser line: Mode: 0\nlast parser position: \n",
                1});
}

TEST(Program, JsonAndCsvKeepTheirShapeOnOddTexts) {
  const std::string odd = fixtures + "odd-texts.osu";
  // The quote in the mods parameter must come out escaped, and the unknown letters leave the bit
  // mask at 8, the value of HD alone.
  run_result j = quorl({odd, "+HD\"x", "-ojson"});
  EXPECT_EQ(j.status, 0);
  EXPECT_NE(j.out.find("\"title\":\"tab\\u0009here\\u0001ctl \\\"q\\\" "
                       "back\\\\slash;semi\",\"creator\":\"c\""),
            std::string::npos)
      << j.out;
  EXPECT_NE(j.out.find("\"mods_str\":\"HD\\\"X\",\"mods\":8,"),
            std::string::npos)
      << j.out;
  // JSON has no way to write infinity, so -1 takes its place; the CSV below prints "inf" for the
  // same field.
  EXPECT_EQ(json_field(j.out, "ar"), "-1");  // ApproachRate: infinity
  EXPECT_EQ(json_field(j.out, "pp"), "-1");

  // A raw line feed in a value would break the rule of one value per line, so CSV writes it as a
  // backslash and an n. It also escapes semicolons and backslashes but leaves tabs and other
  // control bytes as they are.
  run_result c = quorl({odd, "+HD\nX;", "-ocsv"});
  EXPECT_EQ(c.status, 0);
  // The literal is split after \x01 because the c that follows is a hex digit and would be read as
  // part of the escape.
  EXPECT_NE(c.out.find("\ntitle;tab\there\x01"
                       "ctl \"q\" back\\\\slash\\;semi\n"),
            std::string::npos)
      << c.out;
  EXPECT_NE(c.out.find("\nmods_str;HD\\nX\\;\nmods;8\n"), std::string::npos)
      << c.out;
  EXPECT_NE(c.out.find("\nar;inf\n"), std::string::npos);
}

TEST(Program, FailedWritesOfStandardOutput) {
  const std::string full = "stdout: No space left on device\n";
  // One command line for each way of producing output: the version, the module listing, the four
  // modules that print, and an error object.
  const std::vector<std::string> lines[] = {
      {"-v"},
      {std_map, "-o?"},
      {std_map},
      {std_map, "-ojson"},
      {std_map, "-ocsv"},
      {std_map, "-obinary"},
      {fixtures + "missing.osu", "-ojson"},
  };
  for (const auto& args : lines) {
    SCOPED_TRACE(args.back());
    run_result r = quorl(args, "", stdout_kind::dev_full);
    EXPECT_EQ(r.status, 1);
    // Just the end of standard error is compared, since the run with the missing map reports its
    // `fopen` failure first.
    EXPECT_EQ(r.err.substr(r.err.size() - full.size()), full);
  }
  // Nothing to write: the null module succeeds.
  EXPECT_EQ(quorl({std_map, "-onull"}, "", stdout_kind::dev_full).status, 0);
}

TEST(Program, ClosedStandardOutputLeavesTheMapAlone) {
  // Works on a copy, so a run that did write into its map could not damage the fixture. With
  // descriptor 1 closed, the next file opened gets the lowest free number, which is 1; output sent
  // there without care would go into the map.
  std::string path = quorl_test::write_file("closed-stdout.osu",
                                            quorl_test::read_file(std_map));
  const struct {
    const char* module;
    const char* err;
  } cases[] = {
      {"-obinary", "stdout: Bad file descriptor\n"},
      {"-otext", "stdout: Bad file descriptor\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.module);
    run_result r = quorl({path, c.module}, "", stdout_kind::closed);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(quorl_test::read_file(path), quorl_test::read_file(std_map));
  }
}

// Standard streams of kinds the process runner does not make: a socket, a
// read-only file, a terminal. The child gets `in_fd` (or /dev/null) as
// standard input and `out_fd` (or a closed descriptor) as standard output;
// its standard error is collected. A child still running after a generous
// deadline is killed and reported, so that a hang fails instead of sticking.
struct fd_result {
  std::string err;
  // Stays -1 unless the child exits by itself, so a child ended by a signal cannot pass for any
  // exit status.
  int status = -1;
  bool killed = false;
};

// Forks, wires up the three streams, runs the program and gathers its standard error until that
// closes. The child's standard output is not drained here: callers read it after this returns, so
// it has to fit into the buffer of the pipe or socket.
fd_result run_with_fds(const std::vector<std::string>& args, int in_fd,
                       int out_fd) {
  fd_result r;
  int err_pipe[2];
  if (pipe(err_pipe) != 0) return r;
  pid_t pid = fork();
  if (pid == 0) {
    int in = in_fd >= 0 ? in_fd : open("/dev/null", O_RDONLY);
    dup2(in, 0);
    if (out_fd >= 0) {
      dup2(out_fd, 1);
    } else {
      close(1);
    }
    dup2(err_pipe[1], 2);
    // The child inherits the test's descriptors, among them the read ends of the pipes. Dropping
    // them leaves the program with its standard streams alone, so a closed standard output really
    // is the lowest free descriptor.
    for (int fd = 3; fd < 256; ++fd) close(fd);
    std::vector<char*> argv = {const_cast<char*>("quorl")};
    for (const std::string& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(QUORL_BINARY, argv.data());
    // Reached when `execv` fails. `_exit` skips the exit handlers and buffered output copied from
    // the test process, which would otherwise run or be printed twice.
    _exit(127);
  }
  // The parent has to give up its own write end, or the reads below would not see the end of the
  // stream after the child is gone.
  close(err_pipe[1]);
  pollfd p{err_pipe[0], POLLIN, 0};
  // Each quiet round of 100 ms adds to the total and output does not reset it. After 300 such
  // rounds the total is 30000, still allowed; the next one ends the child.
  for (int waited_ms = 0;;) {
    int ready = poll(&p, 1, 100);
    if (ready > 0) {
      char buf[4096];
      ssize_t n = read(err_pipe[0], buf, sizeof buf);
      if (n > 0) {
        r.err.append(buf, static_cast<size_t>(n));
        continue;
      }
      // Zero bytes mean that the last write end is closed, which ends the loop. A read interrupted
      // by a signal is tried again, and any other error gives up.
      if (n == 0 || errno != EINTR) break;
    } else if ((waited_ms += 100) > 30000) {
      kill(pid, SIGKILL);
      r.killed = true;
      break;
    }
  }
  close(err_pipe[0]);
  int st = 0;
  // Also collects a child that was just killed, so no zombie stays behind.
  waitpid(pid, &st, 0);
  if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
  return r;
}

// Reads until the end of the stream or an error. The caller must first close its own copy of the
// write end, or this would wait forever.
std::string read_all(int fd) {
  std::string s;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
    s.append(buf, static_cast<size_t>(n));
  return s;
}

// The binary record goes to standard output as it is, whatever kind of
// descriptor that is: a socket (as process managers and language runtimes
// hand out) or a pipe, also where a reopen by path is impossible.
TEST(Program, BinaryRecordOnASocketAndAPipe) {
  const std::string want = quorl({std_map, "-obinary"}).out;
  // Makes sure the yardstick is a real record, so that two empty outputs cannot count as a match.
  ASSERT_EQ(want.compare(0, 8, "binquorl"), 0);
  for (const char* kind : {"socket pair", "pipe"}) {
    SCOPED_TRACE(kind);
    int fds[2];  // [0] read by the test, [1] the child's standard output
    if (std::string(kind) == "pipe") {
      ASSERT_EQ(pipe(fds), 0);
    } else {
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    }
    fd_result r = run_with_fds({std_map, "-obinary"}, -1, fds[1]);
    close(fds[1]);
    const std::string got = read_all(fds[0]);
    close(fds[0]);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // A plain truth check keeps the binary bytes out of the failure message, which gives the two
    // sizes instead.
    EXPECT_TRUE(got == want)
        << got.size() << " bytes, " << want.size() << " expected";
  }
}

// The null module writes nothing, so nothing can be lost: it succeeds
// whatever standard output is. A module that prints still fails there.
TEST(Program, NullModuleSucceedsWhateverStandardOutputIs) {
  const std::string path = quorl_test::write_file("read-only.txt", "");
  for (const char* kind : {"closed", "read-only", "/dev/full"}) {
    SCOPED_TRACE(kind);
    const std::string k = kind;
    // -1 makes the helper close the child's standard output. The three kinds fail with different
    // system errors, so the check on the text module looks at the "stdout: " prefix and not at the
    // reason.
    int fd = k == "closed"      ? -1
             : k == "read-only" ? open(path.c_str(), O_RDONLY)
                                : open("/dev/full", O_WRONLY);
    ASSERT_TRUE(k == "closed" || fd >= 0);
    fd_result null_run = run_with_fds({std_map, "-onull"}, -1, fd);
    EXPECT_EQ(null_run.status, 0);
    EXPECT_EQ(null_run.err, "");
    fd_result text_run = run_with_fds({std_map, "-otext"}, -1, fd);
    EXPECT_EQ(text_run.status, 1);
    EXPECT_EQ(text_run.err.compare(0, 8, "stdout: "), 0) << text_run.err;
    if (fd >= 0) close(fd);
  }
  // A failed run still fails.
  EXPECT_EQ(run_with_fds({fixtures + "missing.osu", "-onull"}, -1, -1).status,
            1);
}

// A map typed on a terminal ends with one end-of-input keystroke (Ctrl-D
// at the start of a line): once the terminal has reported the end, the
// reader must not wait for another.
TEST(Program, TerminalInputEndsAtTheFirstEndOfInput) {
  const std::string map = quorl_test::read_file(std_map);
  const std::string want = quorl({"-", "-ojson"}, map).out;
  // `O_NOCTTY` keeps the terminal from becoming the controlling terminal of the test. The slave
  // side can be opened once `grantpt` and `unlockpt` have been called on the master.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) GTEST_SKIP() << "no pseudo-terminal here";
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios t;
  ASSERT_EQ(tcgetattr(slave, &t), 0);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO);  // nothing comes back to read
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &t), 0);
  // The typed lines and one Ctrl-D, queued before the program starts.
  std::string typed = map;
  // Ctrl-D means end of input only at the start of a line; after a partial line it merely hands
  // over what was typed so far.
  if (typed.back() != '\n') typed += '\n';
  typed += '\x04';
  // Nothing is reading yet, so the terminal must take all of it into its input queue; this works
  // with a small map.
  ASSERT_EQ(write(master, typed.data(), typed.size()),
            static_cast<ssize_t>(typed.size()));
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  // Master and slave both stay open in the test during the run, so a second read in the child gets
  // no hang-up and blocks. A reader that asks again therefore runs into the deadline and shows up
  // as killed.
  fd_result r = run_with_fds({"-", "-ojson"}, slave, out[1]);
  close(out[1]);
  const std::string got = read_all(out[0]);
  close(out[0]);
  close(slave);
  close(master);
  EXPECT_FALSE(r.killed) << "still reading after the end of input";
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(got, want);
}

TEST(Program, GarbageInput) {
  // Broken maps of several kinds: zero bytes, no line feed, too many or empty fields, huge numbers
  // and nan. The first needs its explicit length, as a plain literal would end at its first zero.
  const std::string inputs[] = {
      std::string("\0\0\0\0", 4),
      "no line feed at all",
      "osu file format v14\n[HitObjects]\n1,2,3,4,5,6,7,8\n,,,,\n\n",
      "osu file format v14\n[TimingPoints]\n0,-0,,\n[HitObjects]\n"
      "1,1,1,2,0,B|1:1,99999999,1e308\n",
      "[Difficulty]\nApproachRate:nan\nCircleSize:-1e30\n[TimingPoints]\n"
      "0,1\n[HitObjects]\n0,0,0,1\n0,0,0,1\n",
  };
  for (const std::string& in : inputs) {
    for (const char* module : {"-ojson", "-otext", "-ocsv", "-obinary"}) {
      run_result r = quorl({"-", module, "+HDDT", "90%", "2m"}, in);
      // Accepting or rejecting the input are both fine; a crash is not, since a signal leaves
      // neither status.
      EXPECT_TRUE(r.status == 0 || r.status == 1) << in;
      // A sanitizer build reports with status 1 too: look at its report.
      EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
      if (std::string(module) == "-ojson") {
        // Even when the map is rejected, the JSON object has to be closed, so that its readers can
        // parse the error.
        EXPECT_EQ(r.out.back(), '}') << in;
      }
    }
  }
}

}  // namespace
