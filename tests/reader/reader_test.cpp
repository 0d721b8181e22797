// The reader on small maps: sections, properties, timing points, hit
// objects, their warnings (exact stderr bytes) and the failures that stop a
// parse. Every parse runs through both the buffer and the stream reader.
#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include "reader_fixture.h"

namespace quorl_test {
namespace {

// Builds the exact warning text for a line. A message that already ends in a line feed gets no
// second one, so "W: malformed slider" and "W: object with trailing values\n" both end up with "in
// line:" on the next line.
std::string in_line(const std::string& message, const std::string& line) {
  bool ends_line = !message.empty() && message.back() == '\n';
  return message + (ends_line ? "" : "\n") + "in line: " + line + "\n";
}

// Removes blanks, tabs and line ends from both sides. It predicts how the reader shows a line in
// warnings and in last_line.
std::string trim_copy(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  // A text of blanks alone must leave here, because substr would throw on npos.
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

TEST_F(ReaderTest, EmptyInputs) {
  // An empty stream is an empty map; an empty buffer is an i/o error.
  std::FILE* f = quorl_test::temp_stream();
  EXPECT_EQ(parse_beatmap_file(reader_, &map_, f), 0);
  std::fclose(f);
  EXPECT_EQ(map_.nhitobjects, 0);
  EXPECT_NE(map_.hitobjects, nullptr);
  EXPECT_EQ(map_.ntiming_points, 0);
  EXPECT_STREQ(map_.title, "(null)");
  EXPECT_STREQ(map_.title_unicode, "(null)");
  EXPECT_STREQ(map_.version, "(null)");
  EXPECT_EQ(map_.hp, 5.0f);
  EXPECT_EQ(map_.cs, 5.0f);
  EXPECT_EQ(map_.od, 5.0f);
  EXPECT_EQ(map_.ar, 5.0f);
  EXPECT_EQ(map_.slider_multiplier, 1.0f);
  EXPECT_EQ(map_.slider_tick_rate, 1.0f);

  EXPECT_EQ(parse_beatmap_buffer(reader_, &map_, "x\n", 0), RC_IO);
  EXPECT_EQ(parse_beatmap_buffer(reader_, &map_, "x\n", -1), RC_IO);
  EXPECT_EQ(parse_beatmap_buffer(reader_, &map_, nullptr, 2), RC_IO);
  EXPECT_EQ(parse_beatmap_file(reader_, &map_, nullptr), RC_IO);
  EXPECT_EQ(map_.hp, 5.0f);  // the map is still reset
}

TEST_F(ReaderTest, MapWithoutHitObjects) {
  ASSERT_GE(parse("[Metadata]\nTitle:A\n"), 0);
  EXPECT_EQ(map_.nhitobjects, 0);
  EXPECT_NE(map_.hitobjects, nullptr);
  EXPECT_EQ(map_.ncircles + map_.nsliders + map_.nspinners, 0);
}

// Which bytes end a line, and which first bytes make the reader skip it.
TEST_F(ReaderTest, LineCutting) {
  struct row {
    const char* text;
    // Zero stands for any successful result, since success returns a byte count; other values must
    // match exactly.
    int rc;
    const char* title;
  };
  const row rows[] = {
      {"[Metadata]\nTitle:A\n", 0, "A"},
      {"[Metadata]\nTitle:A", 0, "A"},  // final line without a line feed
      {"[Metadata]\r\nTitle:A\r\n", 0, "A"},
      {"\n\n[Metadata]\n\nTitle:A\n", 0, "A"},
      {"[Metadata]\n Title:A\n", 0, "(null)"},  // first byte a space: skipped
      {"[Metadata]\n_Title:A\n", 0, "(null)"},  // first byte "_": skipped
      {"[Metadata]\n\tTitle:A\n", 0, "A"},      // a tab is not: parsed
      {"[Metadata]\n \t\r\n\t\r\nTitle:A\n", 0, "A"},  // blank lines
      {"[Metadata]", RC_TRUNCATED, nullptr},           // no line feed at all
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    int rc = parse(r.text);
    if (r.rc == 0) {
      ASSERT_GE(rc, 0);
      EXPECT_STREQ(map_.title, r.title);
      EXPECT_EQ(warnings(), "");
    } else {
      EXPECT_EQ(rc, r.rc);
      // Without any line feed no line was cut: last_line stays empty and last_position holds the
      // whole text.
      EXPECT_EQ(last_position(), r.text);
      EXPECT_EQ(last_line(), "");
    }
  }
}

TEST_F(ReaderTest, RunningCount) {
  // "[Metadata]": 11 bytes taken + 9 from the header; "Title:A": 8 + 7;
  // " skip": 6 + 5 (a skipped line counts twice); "": 1; "//c": 4 + 0.
  EXPECT_EQ(parse("[Metadata]\nTitle:A\n skip\n\n//c"),
            11 + 9 + 8 + 7 + 6 + 5 + 1 + 3);
}

TEST_F(ReaderTest, CrlfAndLfGiveTheSameMap) {
  // Uses several sections and taiko edge sounds, so a carriage return left at the end of a value
  // would show up in a text, a number or a warning.
  const std::string lf =
      "osu file format v14\n[General]\nMode: 1\n[Metadata]\nTitle:T\n"
      "Artist:A \nVersion: V\n[Difficulty]\nCircleSize:4.2\nApproachRate:9\n"
      "[TimingPoints]\n0,500,4,2,1,60,1,0\n100,-50,4,2,1,60,0,0\n"
      "[HitObjects]\n256,192,500,1,8\n0,0,600,2,0,B|1:1,2,140,2|0|8\n"
      "0,0,700,12,0,900";
  std::string crlf;
  for (char c : lf) {
    if (c == '\n') crlf += '\r';
    // The last line ends without a line feed, so it gets no carriage return either.
    crlf += c;
  }
  ASSERT_GE(parse(lf), 0);
  // The description has to be taken now, because the next parse overwrites map_.
  std::string from_lf = describe_map(map_);
  ASSERT_GE(parse(crlf), 0);
  EXPECT_EQ(describe_map(map_), from_lf);
  EXPECT_EQ(warnings(), "");
}

// How the name is cut out of the brackets, and where the reader says it stopped when it cannot be.
TEST_F(ReaderTest, SectionHeaders) {
  struct row {
    const char* line;
    int rc;  // of the whole parse
    const char* section;
    const char* last_position;
  };
  // The first closing bracket ends the name, and only blanks may follow it. "[Meta]data]"
  // therefore stops at "]data]". With no closing bracket the code is RC_MORE_DATA and the position
  // is just after the opening one.
  const row rows[] = {
      {"[Metadata]", 0, "Metadata", ""},
      {"[]", 0, "", ""},
      {"\t[Events] \t", 0, "Events", ""},
      {"[Metadata]x", RC_SYNTAX, "", "]x"},
      {"[Meta]data]", RC_SYNTAX, "", "]data]"},
      {"[Metadata", RC_MORE_DATA, "", "Metadata"},
      {"[", RC_MORE_DATA, "", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.line);
    int rc = parse(std::string(r.line) + "\n");
    if (r.rc == 0) {
      ASSERT_GE(rc, 0);
      // The reader keeps the name of the last section after the parse, which makes it readable
      // here.
      EXPECT_STREQ(reader_->section, r.section);
    } else {
      EXPECT_EQ(rc, r.rc);
      EXPECT_EQ(last_position(), r.last_position);
      EXPECT_EQ(last_line(), std::string(r.line));
    }
  }
  // A header line is 9 bytes of result: the name's length plus 1.
  EXPECT_EQ(parse("[Metadata]\n"), 11 + 9);
}

TEST_F(ReaderTest, SectionNamesMatchWholeAndExactly) {
  const std::string name70(70, 'N');
  ASSERT_GE(parse("[" + name70 + "]\nTitle:A\n"), 0);
  // A long name is a warning and not a failure. The warning shows the line with its full 70
  // letters, while 63 are stored.
  EXPECT_EQ(warnings(),
            in_line("W: truncated long section name", "[" + name70 + "]"));
  EXPECT_EQ(std::string(reader_->section), name70.substr(0, 63));

  // Lower case, blanks inside the brackets and a zero byte in the name are
  // other sections: their lines are ignored.
  const std::string headers[] = {"[metadata]", "[ Metadata]", "[Metadata ]",
                                 std::string("[Metadata\0]", 11),
                                 std::string("[Metadata\0x]", 12)};
  // The two names with a zero byte need explicit lengths in the table. A comparison that stops at
  // the zero would take them for "Metadata" and let the title through.
  for (const std::string& header : headers) {
    ASSERT_GE(parse(header + "\nTitle:A\n"), 0);
    EXPECT_STREQ(map_.title, "(null)") << header;
    EXPECT_EQ(warnings(), "");
  }
}

TEST_F(ReaderTest, Metadata) {
  // The lines may hold several properties, separated by line feeds; the test adds the header and
  // the last line feed.
  struct row {
    const char* lines;
    const char* title;
    const char* title_unicode;
    const char* warnings;
  };
  // The first colon splits name from value, so "Title:A: B" gives "A: B". Without a TitleUnicode
  // line the unicode title takes the plain one. An unknown name such as "title" is ignored
  // silently, but a line without a colon brings a warning.
  const row rows[] = {
      {"Title:A: B", "A: B", "A: B", ""},
      {"Title:A\nTitle:B", "A", "A", ""},  // the first value wins
      {"Title:", "", "", ""},              // empty, not (null)
      {"Title  :  spaced out \t", "spaced out", "spaced out", ""},
      {"TitleUnicode:U\nTitle:A", "A", "U", ""},
      {"title:A", "(null)", "(null)", ""},
      {"Title A", "(null)", "(null)",
       "W: malformed metadata line\nin line: Title A\n"},
      {"// Title:A", "(null)", "(null)", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.lines);
    ASSERT_GE(parse(std::string("[Metadata]\n") + r.lines + "\n"), 0);
    EXPECT_STREQ(map_.title, r.title);
    EXPECT_STREQ(map_.title_unicode, r.title_unicode);
    EXPECT_EQ(warnings(), r.warnings);
  }
  ASSERT_GE(parse("[Metadata]\nArtist:Ar\nCreator:C\nVersion:Hard\n"
                  "ArtistUnicode:\xE3\x81\x82\n"),
            0);
  EXPECT_STREQ(map_.artist, "Ar");
  EXPECT_STREQ(map_.artist_unicode, "\xE3\x81\x82");
  EXPECT_STREQ(map_.creator, "C");
  EXPECT_STREQ(map_.version, "Hard");
  // A new parse starts from empty texts, so the unicode artist of the map before does not carry
  // over.
  ASSERT_GE(parse("[Metadata]\nArtist:Ar\n"), 0);
  EXPECT_EQ(map_.artist_unicode, map_.artist);  // one shared string
}

// mode is the mode in force after the override, file_mode the one the file names.
TEST_F(ReaderTest, GameMode) {
  struct row {
    const char* value;
    // -1 means no override.
    int override_mode;
    int rc;
    uint32_t mode;
    int32_t file_mode;
  };
  // The support check applies to the mode in force: "3" fails alone but passes with override 1,
  // while "0" fails with override 3. 4294967297 is 2^32 + 1, so the cut to int leaves 1.
  const row rows[] = {
      {"1", -1, 0, 1, 1},
      {"0", -1, 0, 0, 0},
      {"1", 0, 0, 0, 1},
      {"0", 1, 0, 1, 0},
      {" +1junk", -1, 0, 1, 1},
      {"3", -1, RC_NOT_IMPLEMENTED, 0, 0},
      {"2", -1, RC_NOT_IMPLEMENTED, 0, 0},
      {"-1", -1, RC_NOT_IMPLEMENTED, 0, 0},
      {"0", 3, RC_NOT_IMPLEMENTED, 0, 0},
      {"3", 1, 0, 1, 3},
      {"4294967297", -1, 0, 1, 1},  // read as a long, then cut to int
      {"x", -1, RC_SYNTAX, 0, 0},
      {"", -1, RC_SYNTAX, 0, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.value);
    const std::string line = std::string("Mode: ") + r.value;
    int rc = parse("[General]\n" + line + "\n", r.override_mode);
    if (r.rc == 0) {
      ASSERT_GE(rc, 0);
      EXPECT_EQ(map_.mode, r.mode);
      EXPECT_EQ(map_.file_mode, r.file_mode);
    } else {
      EXPECT_EQ(rc, r.rc);
      // The reader reports the trimmed line, so "Mode: " with an empty value comes back as
      // "Mode:".
      EXPECT_EQ(last_line(), trim_copy(line));
      // The position is checked for syntax errors alone, where it is the value that could not be
      // read.
      if (r.rc == RC_SYNTAX) {
        EXPECT_EQ(last_position(), trim_copy(r.value));
      }
    }
  }
  // Without a Mode line the override has no effect.
  ASSERT_GE(parse("[General]\nStackLeniency: 0.7\n", 1), 0);
  EXPECT_EQ(map_.mode, 0u);
  // This call passes no override, which clears the one set just before.
  ASSERT_GE(parse("[General]\nMode 1\n"), 0);
  EXPECT_EQ(warnings(), "W: malformed general line\nin line: Mode 1\n");
}

// Difficulty values go through the lenient number reading: unreadable text gives 1 or -1 without a
// warning.
TEST_F(ReaderTest, DifficultySettings) {
  struct row {
    const char* line;
    // Picks the field under test. Lambdas without captures convert to this pointer type, so each
    // row can carry its own.
    float* (*field)(beatmap&);
    float value;
  };
  auto cs = [](beatmap& m) { return &m.cs; };
  auto ar = [](beatmap& m) { return &m.ar; };
  // A later line replaces an earlier one here, while in the metadata the first one wins.
  const row rows[] = {
      {"CircleSize: 4.2", cs, 4.2f},
      {"CircleSize: x", cs, 1.0f},
      {"CircleSize: -x", cs, -1.0f},
      {"CircleSize: \xE2\x88\x9E", cs, INFINITY},
      {"CircleSize: -\xE2\x88\x9E", cs, -INFINITY},
      {"CircleSize:1e1", cs, 10.0f},
      {"CircleSize:4\nCircleSize:6", cs, 6.0f},  // a later line overwrites
      // The value is read as a double and then rounded to single precision:
      // this text lies just above a halfway point between two floats, but
      // its double is the halfway point itself, which rounds to even.
      {"CircleSize:1.00000005960464477539062586736", cs, 1.0f},
      {"HPDrainRate:6.5", [](beatmap& m) { return &m.hp; }, 6.5f},
      {"OverallDifficulty:8", [](beatmap& m) { return &m.od; }, 8.0f},
      {"SliderMultiplier:1.4", [](beatmap& m) { return &m.slider_multiplier; },
       1.4f},
      {"SliderTickRate:2", [](beatmap& m) { return &m.slider_tick_rate; },
       2.0f},
      {"ApproachRate:9.5", ar, 9.5f},
      {"ApproachRate:x", ar, 1.0f},       // still counts as an approach rate
      {"OverallDifficulty:8", ar, 8.0f},  // no approach rate: takes od
      {"StackLeniency:0.1", ar, 5.0f},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.line);
    // A fresh reader each time: the approach-rate mark outlives a parse.
    delete_reader(reader_);
    // Both readers are replaced. If one kept its mark, the two would disagree on ar for the
    // OverallDifficulty row. TearDown frees the last pair.
    delete_reader(file_reader_);
    reader_ = new_reader();
    file_reader_ = new_reader();
    ASSERT_GE(parse(std::string("[Difficulty]\n") + r.line + "\n"), 0);
    EXPECT_EQ(*r.field(map_), r.value);
    EXPECT_EQ(warnings(), "");
  }
  // Shows that the halfway row can tell the difference. Read directly as a float, the text lies
  // above 1 + 2^-24 and rounds up to the next float; by way of a double the excess is lost and the
  // result is 1.
  EXPECT_NE(1.0f, std::strtof("1.00000005960464477539062586736", nullptr));
  ASSERT_GE(parse("[Difficulty]\nCircleSize 4\n"), 0);
  EXPECT_EQ(warnings(),
            "W: malformed difficulty line\nin line: CircleSize 4\n");
}

// The mark is stored in the reader and not in the map.
TEST_F(ReaderTest, ApproachRateMarkSurvivesTheNextParse) {
  ASSERT_GE(parse("[Difficulty]\nApproachRate:9\n"), 0);
  EXPECT_EQ(map_.ar, 9.0f);
  EXPECT_TRUE(reader_->flags & READER_AR_SEEN);
  ASSERT_GE(parse("[Difficulty]\nOverallDifficulty:8\n"), 0);
  EXPECT_EQ(map_.od, 8.0f);
  // Without the mark ar would take the 8 from od. Since the mark is still set, it keeps its
  // default of 5.
  EXPECT_EQ(map_.ar, 5.0f);
}

TEST_F(ReaderTest, TimingPoints) {
  struct row {
    const char* line;
    const char* points;  // describe_map's "tp" lines
    const char* warning;
  };
  const row rows[] = {
      {"100,500", "tp 0x1.9p+6 0x1.f4p+8 1\n", ""},
      {"100,-50,4,2,1,60,0,0", "tp 0x1.9p+6 -0x1.9p+5 0\n", ""},
      {"100,500,4,2,1,60,1,0", "tp 0x1.9p+6 0x1.f4p+8 1\n", ""},
      {"100,500,4,2,1,60,,0", "tp 0x1.9p+6 0x1.f4p+8 1\n", ""},
      {"100,500,4,2,1,60, 07 ,0", "tp 0x1.9p+6 0x1.f4p+8 0\n", ""},
      {"100,500,4,2,1,60,x", "tp 0x1.9p+6 0x1.f4p+8 1\n", ""},
      {"\t1e2 , 5e2 ", "tp 0x1.9p+6 0x1.f4p+8 1\n", ""},
      {"-\xE2\x88\x9E,500", "tp -inf 0x1.f4p+8 1\n", ""},
      {"100,500,4,2,1,60,0,0,9", "tp 0x1.9p+6 0x1.f4p+8 0\n",
       "W: timing point with trailing values"},
      {"100,500,4,2,1,60,1,0,", "tp 0x1.9p+6 0x1.f4p+8 1\n",
       "W: timing point with trailing values"},
      {"100", "", "W: malformed timing point"},
      {"x,500", "", "W: malformed timing point time"},
      {",500", "", "W: malformed timing point time"},
      {"100,x", "", "W: malformed timing point ms_per_beat"},
      // Lines as long as real ones, in forms at the fast path's edges.
      {"1000,333.333333333333,4,2,1,60,1,0",
       "tp 0x1.f4p+9 0x1.4d5555555554fp+8 1\n", ""},
      {"9500,-133.333333333333,4,2,1,35,0,0",
       "tp 0x1.28ep+13 -0x1.0aaaaaaaaaa9fp+7 0\n", ""},
      {"100,500.5,4,2,1,60, 0,0", "tp 0x1.9p+6 0x1.f48p+8 0\n", ""},
      {"-0,12345678901234567890,4,2", "tp -0x0p+0 0x1.56a95319d63e1p+63 1\n",
       ""},
      {"100,500,4,2,1,60,0,", "tp 0x1.9p+6 0x1.f4p+8 0\n", ""},
      {"100,500,4,2,1,60,0,0,9,10,11", "tp 0x1.9p+6 0x1.f4p+8 0\n",
       "W: timing point with trailing values"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.line);
    ASSERT_GE(parse(std::string("[TimingPoints]\n") + r.line + "\n"), 0);
    std::string points;
    for (int i = 0; i < map_.ntiming_points; ++i) {
      const timing_point& p = map_.timing_points[i];
      points += "tp " + hex(p.time) + " " + hex(p.ms_per_beat) + " " +
                std::to_string(p.uninherited) + "\n";
    }
    EXPECT_EQ(points, r.points);
    EXPECT_EQ(warnings(), *r.warning ? in_line(r.warning, r.line) : "");
  }
  // The result counts the bytes up to the end of the eighth field.
  EXPECT_EQ(parse("[TimingPoints]\n1,2,3,4,5,6,7,8,9,10\n"), 15 + 13 + 21 + 15);
}

// The version line counts in any section, and a later one replaces the value. It has to start its
// line: as part of a title it is ignored.
TEST_F(ReaderTest, FormatVersion) {
  struct row {
    const char* text;
    int32_t version;
  };
  const row rows[] = {
      {"osu file format v14\n", 14},
      {"\xEF\xBB\xBFosu file format v14\n", 14},  // after a byte-order mark
      {"[Events]\nosu file format v9\n", 9},
      {"osu file format v14\nosu file format v3\n", 3},
      {"osu file format v\n", 0},  // nothing follows
      {"osu file format vx\n", 0},
      {"osu file format v 7\n", 7},  // "%d" skips blanks
      {"[Metadata]\nTitle:osu file format v5\n", 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    // Even a version that cannot be read leaves the parse successful, with version 0.
    ASSERT_GE(parse(r.text), 0);
    EXPECT_EQ(map_.format_version, r.version);
  }
}

// Wraps object lines into a map. The mode line stands first because it decides how the object
// lines after it are read.
std::string hitobjects_map(const std::string& lines, bool taiko) {
  return std::string(taiko ? "[General]\nMode: 1\n" : "") + "[HitObjects]\n" +
         lines + "\n";
}

// One object line and everything it should produce. Outside taiko the sound fields are ignored, so
// the same line can have different results in the two modes.
struct hitobject_row {
  const char* line;
  bool taiko;
  // Empty when the line is dropped.
  const char* objects;   // ReaderTest::objects()
  // An object with a malformed position is counted although it is dropped, so a row can have
  // "1/0/0" and no object.
  const char* counters;  // circles/sliders/spinners
  // For two warnings the first carries its own "in line:" part in the table, and in_line adds it
  // for the last one.
  const char* warnings;  // messages, each followed by "in line: <line>"
};

// Types combine bits: 1 circle, 2 slider, 8 spinner. With several set, circle wins over slider (3)
// and spinner over slider (10); 5 is still a circle and 12 a spinner. Type 4 has none of the
// three: it is kept without data and not counted. An unreadable or out of range type or sound
// becomes 1. A slider with 2 repetitions has 3 edges, so it takes up to 3 edge sounds. 4294967298
// is 2^32 + 2 and is cut to 2 repetitions.
const hitobject_row kHitobjectRows[] = {
    {"256,192,500,1,0", false, "t500 type1 circle(256,192)", "1/0/0", ""},
    {"256,192,500,5,0", false, "t500 type5 circle(256,192)", "1/0/0", ""},
    {"256,192,500,12,0,900", false, "t500 type12 spinner", "0/0/1", ""},
    {"256,192,500,3,0", false, "t500 type3 circle(256,192)", "1/0/0", ""},
    {"256,192,500,10,0", false, "t500 type10 spinner", "0/0/1", ""},
    {"256,192,500,4,0", false, "t500 type4 nodata", "0/0/0", ""},
    {"256, 192, 500,\t1, 0", false, "t500 type1 circle(256,192)", "1/0/0", ""},
    {"256.5,-\xE2\x88\x9E,-0.25,1,0", false, "t-0.25 type1 circle(256.5,-inf)",
     "1/0/0", ""},
    {"256,192,500", false, "", "0/0/0", "W: malformed hitobject"},
    {"256,192,500,1", false, "", "0/0/0", "W: malformed hitobject"},
    {"256,192,x,1,0", false, "", "0/0/0", "W: malformed hitobject time"},
    {"x,192,1000,1,0", false, "", "1/0/0", "W: malformed circle position"},
    {"256,,1000,1,0", false, "", "1/0/0", "W: malformed circle position"},
    {"256,192,500,300,0", false, "t500 type1 circle(256,192)", "1/0/0",
     "W: out of range hitobject type"},
    {"256,192,500,x,0", false, "t500 type1 circle(256,192)", "1/0/0",
     "W: malformed hitobject type"},
    {"256,192,500,-1,0", false, "t500 type1 circle(256,192)", "1/0/0",
     "W: out of range hitobject type"},
    {"0,0,500,2,0,B|100:100,2,140", false, "t500 type2 slider(0,0 d140 r2)",
     "0/1/0", ""},
    {"0,0,500,2,0,B|100:100,2", false, "t500 type2 slider(0,0 d0 r2)", "0/1/0",
     ""},
    {"0,0,500,2,0,B|100:100,x,140", false, "t500 type2 slider(0,0 d140 r1)",
     "0/1/0", "W: malformed slider repetitions"},
    {"0,0,500,2,0,B|100:100,2,x", false, "t500 type2 slider(0,0 d0 r2)",
     "0/1/0", "W: malformed slider distance"},
    {"0,0,500,2,0,B|100:100,-1,140", false, "t500 type2 slider(0,0 d140 r-1)",
     "0/1/0", ""},
    {"0,0,500,2,0,B|100:100,4294967298,140", false,
     "t500 type2 slider(0,0 d140 r2)", "0/1/0", ""},
    {"0,0,500,2,0,B", false, "", "0/1/0", "W: malformed slider"},
    {"x,0,500,2,0,B,1", false, "", "0/1/0", "W: malformed slider position"},
    {"1,2,3,1,0,6,7,8,9,10,11", false, "t3 type1 circle(1,2)", "1/0/0", ""},
    {"1,2,3,1,0,6,7,8,9,10,11,12,13", false, "t3 type1 circle(1,2)", "1/0/0",
     "W: object with trailing values\n"},
    {"1,2,3,2,0,6,7,8,9,10,11,", false, "t3 type2 slider(1,2 d8 r7)", "0/1/0",
     "W: object with trailing values\n"},
    // Field 5 is read only in osu!taiko mode.
    {"256,192,500,1,x", false, "t500 type1 circle(256,192)", "1/0/0", ""},
    {"256,192,500,1,8", true, "t500 type1 circle(256,192) sounds[8]", "1/0/0",
     ""},
    {"256,192,500,1,x", true, "t500 type1 circle(256,192) sounds[1]", "1/0/0",
     "W: malformed hitobject sound type"},
    {"256,192,500,1,256", true, "t500 type1 circle(256,192) sounds[1]", "1/0/0",
     "W: out of range hitobject sound type"},
    {"256,192,500,8,4", true, "t500 type8 spinner sounds[4]", "0/0/1", ""},
    {"256,192,500,4,2", true, "t500 type4 nodata sounds[2]", "0/0/0", ""},
    // Edge sounds of taiko sliders.
    {"0,0,500,2,4,B|1:1,2,140,2|0|8", true,
     "t500 type2 slider(0,0 d140 r2) sounds[2,0,8]", "0/1/0", ""},
    {"0,0,500,2,4,B|1:1,2,140,2|0|8|4", true,
     "t500 type2 slider(0,0 d140 r2) sounds[2,0,8]", "0/1/0", ""},
    {"0,0,500,2,4,B|1:1,2,140,2|x|8", true,
     "t500 type2 slider(0,0 d140 r2) sounds[2,1,8]", "0/1/0",
     "W: malformed sound type"},
    {"0,0,500,2,4,B|1:1,2,140,2|300|8", true,
     "t500 type2 slider(0,0 d140 r2) sounds[2,1,8]", "0/1/0",
     "W: out of range sound type"},
    {"0,0,500,2,4,B|1:1,2,140,2||8", true,
     "t500 type2 slider(0,0 d140 r2) sounds[2,1,8]", "0/1/0",
     "W: malformed sound type"},
    // Entries the list does not reach take the object's own sound type.
    {"0,0,500,2,4,B|1:1,3,140,2|0", true,
     "t500 type2 slider(0,0 d140 r3) sounds[2,0,4,4]", "0/1/0", ""},
    {"0,0,500,2,4,B|1:1,2,140,8|", true,
     "t500 type2 slider(0,0 d140 r2) sounds[8,4,4]", "0/1/0", ""},
    {"0,0,500,2,x,B|1:1,1,140,2", true,
     "t500 type2 slider(0,0 d140 r1) sounds[2,1]", "0/1/0",
     "W: malformed hitobject sound type"},
    {"0,0,500,2,999,B|1:1,x,140,2", true,
     "t500 type2 slider(0,0 d140 r1) sounds[2,1]", "0/1/0",
     "W: out of range hitobject sound type\nin line: "
     "0,0,500,2,999,B|1:1,x,140,2\nW: malformed slider repetitions"},
    // No edge sounds: an empty field 9, no field 9, or -1 repetitions.
    {"0,0,500,2,4,B|1:1,2,140,", true,
     "t500 type2 slider(0,0 d140 r2) sounds[4]", "0/1/0", ""},
    {"0,0,500,2,4,B|1:1,2,140", true,
     "t500 type2 slider(0,0 d140 r2) sounds[4]", "0/1/0", ""},
    {"0,0,500,2,4,B|1:1,-1,140,2|0", true,
     "t500 type2 slider(0,0 d140 r-1) sounds[4]", "0/1/0", ""},
    {"0,0,500,2,4,B|1:1,-2,140,2|0", true,
     "t500 type2 slider(0,0 d140 r-2) sounds[4]", "0/1/0", ""},
    {"0,0,500,2,4,B|1:1,0,140,2|0", true,
     "t500 type2 slider(0,0 d140 r0) sounds[2]", "0/1/0", ""},
    {"0,0,500,2,4,B|1:1,2,140,2|0|8", false, "t500 type2 slider(0,0 d140 r2)",
     "0/1/0", ""},
    // The leading fields at the edges of the plain integer form.
    {"-5,-0,-500,1,0", false, "t-500 type1 circle(-5,-0)", "1/0/0", ""},
    {"123456789,1,1234567890,1,0", false,
     "t1234567890 type1 circle(123456789,1)", "1/0/0", ""},
    {"1,2,3,999999999,0", false, "t3 type1 circle(1,2)", "1/0/0",
     "W: out of range hitobject type"},
    {"1,2,3,+5,0", false, "t3 type5 circle(1,2)", "1/0/0", ""},
    {"-,2,3,1,0", false, "", "1/0/0", "W: malformed circle position"},
    {"1,2,3,1,0,", false, "t3 type1 circle(1,2)", "1/0/0", ""},
    {"1,2,3,1,-0", true, "t3 type1 circle(1,2) sounds[0]", "1/0/0", ""},
    {"1,2,3,1,+8", true, "t3 type1 circle(1,2) sounds[8]", "1/0/0", ""},
    {"1,2,3,1,-8", true, "t3 type1 circle(1,2) sounds[1]", "1/0/0",
     "W: out of range hitobject sound type"},
};

TEST_F(ReaderTest, HitObjectLines) {
  for (const hitobject_row& r : kHitobjectRows) {
    SCOPED_TRACE(r.line);
    // Even a dropped object leaves the parse successful; only the warning tells of it.
    ASSERT_GE(parse(hitobjects_map(r.line, r.taiko)), 0);
    EXPECT_EQ(objects(), r.objects);
    char counters[32];
    std::snprintf(counters, sizeof counters, "%u/%u/%u", map_.ncircles,
                  map_.nsliders, map_.nspinners);
    EXPECT_EQ(counters, std::string(r.counters));
    EXPECT_EQ(warnings(), *r.warnings ? in_line(r.warnings, r.line) : "");
    for (int i = 0; i < map_.nhitobjects; ++i) {
      if (r.taiko) {
        // In taiko each object has at least its own sound.
        EXPECT_GE(object(i).nsound_types, 1);
      } else {
        EXPECT_EQ(object(i).nsound_types, 0);
        // In the standard mode there is no sound list at all, not even an empty one.
        EXPECT_EQ(object(i).sound_types, nullptr);
      }
      // Nothing in the line sets these fields, so they must be zero and not whatever the memory
      // held before.
      EXPECT_EQ(object(i).is_single, 0);
      EXPECT_EQ(object(i).scaled_pos[0], 0.0);
      EXPECT_EQ(object(i).strains[STRAIN_AIM], 0.0);
    }
  }
}

// Lines whose first five fields are plain integers are read in the same
// pass that splits them, and lines of the common form in a pass of their
// own. A blank before the second field leaves its value alone but sends the
// line to the general readers, so both readings of generated lines must
// give the same objects, counters and warnings.
TEST_F(ReaderTest, PlainIntegerLinesReadAsTheGeneralReadersDo) {
  const char* const leading[] = {
      "0",  "7",   "-3",         "123456789",  "1234567890", "-0", "+4", "",
      "x",  "2.5", "1e3",        "256",        "255",        "-1", "2",  "8",
      "12", "5 ",  "4294967295", "-123456789", "09",         "-"};
  const char* const tails[] = {
      "", ",", ",B|1:1,2,140,2|0|8", ",B|1:1,x,140", ",B|1:1,1,90,8|300",
      ",0:0:0:0:", ",1,2,3,4,5,6", ",1,2,3,4,5,6,7",
      // Lines as long as real ones, in forms at the fast path's edges.
      ",P|1:1|2:2,1,359.9999859636,8|8,2:2|0:1,0:0:0:0:",
      ",B|1:1,12345678,90.,0|2,0:0|0:0,0:0:0:0:", ",L|9:9,1,.5,0:0:0:0:",
      ",L|9:9,1,-90,0:0:0:0:", ",L|9:9,1,12345678901234567890,0:0:0:0:",
      ",L|9:9,1,9007199254740993,0:0:0:0:", ",L|9:9,123456789,1,0:0:0:0:",
      ",0:0:0:0:,1,2,3,4,5:", ",0:0:0:0:,1,2,3,4,5,6:", ",0:0:0:0:,-",
      ",0:0:0:0:,"};
  const int nleading = sizeof leading / sizeof *leading;
  uint64_t state = 7;
  auto pick = [&state](int n) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>((state >> 33) % static_cast<uint64_t>(n));
  };
  for (int i = 0; i < 3000; ++i) {
    // Mostly the plain form, with one odd field now and then.
    std::string line;
    const int nfields = 3 + pick(3);
    for (int f = 0; f < nfields; ++f) {
      if (f) line += ",";
      line += leading[pick(8) == 0 ? pick(nleading) : pick(4) + (f >= 3) * 12];
    }
    if (nfields == 5) line += tails[pick(static_cast<int>(std::size(tails)))];
    std::string spaced = line;
    spaced.insert(line.find(',') + 1, " ");
    for (bool taiko : {false, true}) {
      SCOPED_TRACE(line + (taiko ? " (taiko)" : ""));
      ASSERT_GE(parse(hitobjects_map(line, taiko)), 0);
      const std::string plain_objects = objects();
      const std::string plain_warnings = warnings();
      const unsigned counts[3] = {map_.ncircles, map_.nsliders, map_.nspinners};
      ASSERT_GE(parse(hitobjects_map(spaced, taiko)), 0);
      EXPECT_EQ(objects(), plain_objects);
      EXPECT_EQ(map_.ncircles, counts[0]);
      EXPECT_EQ(map_.nsliders, counts[1]);
      EXPECT_EQ(map_.nspinners, counts[2]);
      // Warnings show the trimmed line.
      const std::string shown = trim_copy(spaced);
      std::string general_warnings = warnings();
      for (size_t at;
           (at = general_warnings.find(shown)) != std::string::npos;) {
        general_warnings.replace(at, shown.size(), trim_copy(line));
      }
      EXPECT_EQ(general_warnings, plain_warnings);
    }
  }
}

TEST_F(ReaderTest, EdgeSoundsKeepOnlyTheListedEntries) {
  // A short line must not cost one byte per edge of two billion edges, nor
  // of the 131,072 edges that a drum roll can cycle over: only the listed
  // entries are kept, then the object's own sound for every later edge.
  struct row {
    const char* line;
    int32_t edges;
    std::vector<uint8_t> stored;
  };
  const row rows[] = {
      {"0,0,500,2,4,B|1:1,2000000000,140,2|8", 131072, {2, 8, 4}},
      {"0,0,500,2,4,B|1:1,131071,140,2|8", 131072, {2, 8, 4}},
      {"0,0,500,2,4,B|1:1,131070,140,2|8", 131071, {2, 8, 4}},
      // The list covers every edge: nothing is added; entries past the
      // edges are ignored.
      {"0,0,500,2,4,B|1:1,2,140,2|0|8", 3, {2, 0, 8}},
      {"0,0,500,2,4,B|1:1,2,140,2|0|8|4|4", 3, {2, 0, 8}},
      {"0,0,500,2,4,B|1:1,0,140,8", 1, {8}},
      // Empty entries are malformed (1); a trailing bar ends the list.
      {"0,0,500,2,4,B|1:1,5,140,||8|", 6, {1, 1, 8, 4}},
      // The same in lines of the common form, with fields after the list.
      {"0,0,500,2,4,B|1:1,2,140,2|0|8,0:0,0:", 3, {2, 0, 8}},
      {"0,0,500,2,4,B|1:1,1,140,2|0|8|4,0:0,0:", 2, {2, 0}},
      {"0,0,500,2,4,B|1:1,2,140,12|10,0:0,0:", 3, {12, 10, 4}},
      {"0,0,500,2,4,B|1:1,3,140,2|,0:0,0:", 4, {2, 4}},
      {"0,0,500,2,4,B|1:1,3,140,2|300,0:0,0:", 4, {2, 1, 4}},
      {"0,0,500,2,4,B|1:1,20,140,2|8,0:0,0:", 21, {2, 8, 4}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.line);
    ASSERT_GE(parse(hitobjects_map(r.line, true)), 0);
    ASSERT_EQ(map_.nhitobjects, 1);
    const hitobject& o = object(0);
    EXPECT_EQ(o.nsound_edges, r.edges);
    ASSERT_EQ(o.nsound_types, static_cast<int32_t>(r.stored.size()));
    EXPECT_EQ(
        std::vector<uint8_t>(o.sound_types, o.sound_types + o.nsound_types),
        r.stored);
  }
  // Many such lines: the pool stays near the size of the input.
  std::string lines;
  for (int i = 0; i < 20000; ++i) lines += "0,0,0,2,0,L,131071,1,0\n";
  const std::string map = hitobjects_map(lines, true);
  ASSERT_GE(parse(map), 0);
  ASSERT_EQ(map_.nhitobjects, 20000);
  EXPECT_LT(reader_->object_data_pool.capacity,
            8 * static_cast<int64_t>(map.size()));
}

TEST_F(ReaderTest, HitObjectResultAndExactValues) {
  // The result counts up to the end of the eleventh field.
  const std::string line = "1,2,3,1,0,6,7,8,9,10,11,12";
  EXPECT_EQ(parse("[HitObjects]\n" + line + "\n"), 13 + 11 + 27 + 23);
  ASSERT_GE(parse("[HitObjects]\n0.1,1e-3,123.456,1,0\n"), 0);
  // Plain equality is meant: the reader has to give the very double that the compiler gives for
  // the same literal.
  EXPECT_EQ(object(0).data->pos[0], 0.1);
  EXPECT_EQ(object(0).data->pos[1], 0.001);
  EXPECT_EQ(object(0).time, 123.456);
}

TEST_F(ReaderTest, ObjectDataIsAlignedAndCountersWrap) {
  // Taiko sound bytes between the records must not misalign the doubles.
  std::string lines;
  // The three kinds take turns: a circle with one sound byte, a slider with three and a spinner
  // with one but no position data. The odd byte counts shift the place where the next record would
  // start.
  for (int i = 0; i < 70000; ++i) {
    lines += i % 3 == 0   ? "1,2,3,1,0\n"
             : i % 3 == 1 ? "1,2,3,2,0,B,2,5,1|2|3\n"
                          : "1,2,3,8,0\n";
  }
  ASSERT_GE(parse(hitobjects_map(lines, true)), 0);
  ASSERT_EQ(map_.nhitobjects, 70000);
  for (int i = 0; i < map_.nhitobjects; ++i) {
    // Spinners have no data to check.
    if (object(i).data) {
      ASSERT_EQ(reinterpret_cast<uintptr_t>(object(i).data) % 8, 0u) << i;
    }
  }
  EXPECT_EQ(describe_object(object(1)),
            "t3 type2 slider(1,2 d5 r2) sounds[1,2,3]");
  // Every third index from 0 to 69999 is 23334 circles, still below the limit of 65536.
  EXPECT_EQ(map_.ncircles, 23334);
  // The counters are 16-bit and wrap.
  std::string circles;
  for (int i = 0; i < 70000; ++i) circles += "1,2,3,1,0\n";
  ASSERT_GE(parse(hitobjects_map(circles, false)), 0);
  // 70000 circles leave 4464 in the counter. The length of the list is wider and stays exact, so
  // loops must go by nhitobjects.
  EXPECT_EQ(map_.ncircles, 70000 - 65536);
  EXPECT_EQ(map_.nhitobjects, 70000);
}

TEST_F(ReaderTest, WarningsCarryEveryByteOfTheLine) {
  // The explicit length keeps the zero byte. Printing the line as a C string would cut the warning
  // after "x".
  const std::string line("x\0y,1,2,1,0", 11);
  ASSERT_GE(parse("[HitObjects]\n" + line + "\r\n"), 0);
  EXPECT_EQ(warnings(), in_line("W: malformed circle position", line));
  // The warning shows the trimmed line, without the tab and blank in front or the blanks and
  // carriage return behind.
  ASSERT_GE(parse("[HitObjects]\n\t 1,2 \t\r\n"), 0);
  EXPECT_EQ(warnings(), in_line("W: malformed hitobject", "1,2"));
  // Lines around the size of the warning's own buffer.
  for (size_t n : {980, 990, 1000, 1013, 1014, 1015, 1100, 60000}) {
    // As a C string the literal ends at its zero byte and adds just "1,2". The zero is put back
    // below over the first "z", so the line is n + 3 bytes long.
    std::string long_line = "1,2\0" + std::string(n, 'z');
    long_line[3] = '\0';
    ASSERT_GE(parse("[HitObjects]\n" + long_line + "\n"), 0);
    EXPECT_EQ(warnings(), in_line("W: malformed hitobject", long_line)) << n;
    // The same lengths again for a message that ends in its own line feed. Type 4 is neither
    // circle, slider nor spinner, so no other warning mixes in.
    ASSERT_GE(
        parse("[HitObjects]\n1,2,3,4,5,6,7,8,9,10,11,12" + long_line + "\n"),
        0);
    EXPECT_EQ(warnings(), in_line("W: object with trailing values\n",
                                  "1,2,3,4,5,6,7,8,9,10,11,12" + long_line))
        << n;
  }
}

TEST_F(ReaderTest, LastLineAfterAFailure) {
  // The parse stops at the bad header, so the title line after it is not reached. last_line is
  // trimmed, and last_position starts at the bracket after the name.
  EXPECT_EQ(parse("[General]\nMode: 0\n\t[Bad]x  \r\nTitle:A\n"), RC_SYNTAX);
  EXPECT_EQ(last_line(), "[Bad]x");
  EXPECT_EQ(last_position(), "]x");
  // Earlier lines did end in a line feed, so the unfinished end is read as a normal last line. It
  // fails as a header without its bracket and not as truncated input.
  EXPECT_EQ(parse("[HitObjects]\n1,2,3,1,0\n[HitObjects"), RC_MORE_DATA);
  EXPECT_EQ(last_line(), "[HitObjects");
  EXPECT_EQ(last_position(), "HitObjects");
}

// In the strict sections "//x,1" would otherwise bring a warning, and "// [" must not be taken for
// a section header.
TEST_F(ReaderTest, CommentsInEverySection) {
  for (const char* section : {"Metadata", "General", "Difficulty",
                              "TimingPoints", "HitObjects", "Events"}) {
    ASSERT_GE(parse(std::string("[") + section + "]\n//x,1\n// [\n"), 0)
        << section;
    EXPECT_EQ(warnings(), "") << section;
    EXPECT_EQ(map_.nhitobjects + map_.ntiming_points, 0) << section;
  }
}

// The running count is carried in 64 bits: a skipped line of 2.5 GB counts
// twice, 5 GB, and the parse still succeeds (its result is clamped).
TEST(ReaderHugeInput, RunningCountKeepsItsSign) {
#ifndef MAP_ANONYMOUS
  GTEST_SKIP() << "no mmap here";
#else
  const size_t size = size_t{5} << 29;  // 2.5 GiB, mostly untouched zeros
  void* mem = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mem == MAP_FAILED) GTEST_SKIP() << "cannot map 2.5 GiB";
  char* text = static_cast<char*>(mem);
  std::memcpy(text, "[Events]\n _", 11);
  beatmap_reader* reader = new_reader();
  beatmap map;
  int rc = parse_beatmap_buffer(reader, &map, text, static_cast<int64_t>(size));
  EXPECT_EQ(rc, INT32_MAX);
  delete_reader(reader);
  munmap(mem, size);
#endif
}

}  // namespace
}  // namespace quorl_test
