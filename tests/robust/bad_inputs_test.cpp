// Bad inputs against the built binary: every case states the exact bytes
// expected on stdout and stderr and the exit status. The inputs are made
// here in a scratch folder; nothing large lives in the repository.
//
// Where the exact output of a successful run would only restate the
// calculation, the case uses the "null" module (nothing on stdout, so the
// warnings and the status are exact) or compares with the output of a map
// that must read the same (a map cut inside its last line against the
// same map with a line feed added, for example).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "quorl_version.h"
#include "tests/support/output_checks.h"
#include "tests/support/process.h"
#include "tests/support/shared_maps.h"

namespace quorl_robust {
using namespace quorl_test;
namespace {

const char kMsgIo[] = "i/o error\n";
const char kMsgFormat[] = "invalid input format\n";
const char kMsgSyntax[] = "syntax error\n";
const char kMsgNotImplemented[] =
    "requested a feature that isn't implemented\n";
const char kMsgMoreData[] = "call me again with more data\n";
const char kMsgTruncated[] =
    "data was truncated, possibly because it was too big for the internal "
    "buffers\n";
const char kNoTimingPoints[] = "beatmap has no timing points\n";

std::string last_parser(const std::string& line, const std::string& position) {
  return "last parser line: " + line + "\nlast parser position: " + position +
         "\n";
}

std::string line_warning(const std::string& message, const std::string& line) {
  std::string s = message;
  if (s.empty() || s.back() != '\n') s += '\n';
  return s + "in line: " + line + "\n";
}

// A small osu!standard map whose sections can be replaced one by one.
struct map_text {
  std::vector<std::string> head = {"osu file format v14"};
  std::vector<std::string> general = {"[General]", "Mode: 0"};
  std::vector<std::string> metadata = {"[Metadata]", "Title:Robust",
                                       "Artist:Fuzz", "Creator:quorl",
                                       "Version:Normal"};
  std::vector<std::string> difficulty = {
      "[Difficulty]",        "HPDrainRate:5",  "CircleSize:4",
      "OverallDifficulty:8", "ApproachRate:9", "SliderMultiplier:1.4",
      "SliderTickRate:1"};
  std::vector<std::string> timing = {"[TimingPoints]", "0,500,4,2,1,60,1,0"};
  std::vector<std::string> objects = {
      "[HitObjects]",           "64,64,500,1,0",
      "192,64,750,1,0",         "320,192,1000,2,0,B|400:192,1,140",
      "256,192,2000,12,0,3000", "448,320,3500,1,0"};
  std::vector<std::string> extra;  // lines after everything else

  std::string render(const char* eol = "\n") const {
    std::string s;
    for (const auto* part :
         {&head, &general, &metadata, &difficulty, &timing, &objects, &extra}) {
      for (const std::string& l : *part) s += l + eol;
      if (!part->empty()) s += eol;
    }
    return s;
  }
};

struct expectation {
  std::string out;
  std::string err;
  int status;
};

void expect_run(const run_result& r, const expectation& e) {
  EXPECT_FALSE(r.timed_out) << "the run did not end within its deadline";
  EXPECT_EQ(r.signal, 0) << "killed by signal " << r.signal << "; stderr "
                         << describe(r.err);
  EXPECT_EQ(r.status, e.status);
  EXPECT_TRUE(r.out == e.out) << "stdout\n  got      " << describe(r.out)
                              << "\n  expected " << describe(e.out);
  EXPECT_TRUE(r.err == e.err) << "stderr\n  got      " << describe(r.err)
                              << "\n  expected " << describe(e.err);
}

// Equal results, for two inputs that must read the same.
void expect_same_run(const run_result& r, const run_result& reference) {
  EXPECT_FALSE(r.timed_out);
  EXPECT_FALSE(reference.timed_out);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, reference.status);
  EXPECT_TRUE(r.out == reference.out)
      << "stdout\n  got       " << describe(r.out) << "\n  reference "
      << describe(reference.out);
  EXPECT_TRUE(r.err == reference.err)
      << "stderr\n  got       " << describe(r.err) << "\n  reference "
      << describe(reference.err);
}

run_job make_job(std::vector<std::string> args,
                 stdin_kind in = stdin_kind::dev_null,
                 std::string stdin_path = "",
                 stdout_kind out = stdout_kind::capture) {
  run_job job;
  job.args = std::move(args);
  job.in = in;
  job.stdin_path = std::move(stdin_path);
  job.out = out;
  return job;
}

run_result run_args(std::vector<std::string> args) {
  run_job job;
  job.args = std::move(args);
  return run_quorl(job);
}

// Deterministic bytes of every value (xorshift), for the binary-junk cases.
std::string junk_bytes(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

class BadInputs : public ::testing::Test {
 protected:
  temp_dir dir_;
  std::string file(const std::string& name, const std::string& bytes) {
    return dir_.write(name, bytes);
  }
};

// ---------------------------------------------------------------------------
// Paths and standard input that hold no map.
// ---------------------------------------------------------------------------

TEST_F(BadInputs, PathsAndStreamsWithoutAMap) {
  std::string empty = file("empty.osu", "");
  std::string sub = dir_.path() + "/a-directory.osu";
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);

  struct row {
    const char* name;
    run_job job;
    expectation want;
  };
  std::vector<row> rows = {
      {"path that does not exist",
       make_job({dir_.path() + "/no-such-map.osu"}),
       {kMsgIo, "fopen: No such file or directory\n", 1}},
      // A directory opens for reading; the first read fails, and a read
      // error is an i/o error, not an empty map.
      {"directory", make_job({sub}), {kMsgIo, last_parser("", ""), 1}},
      // An empty map parses; it has no timing points, which the maximum
      // combo count refuses.
      {"empty file", make_job({empty}), {kMsgFormat, kNoTimingPoints, 1}},
      {"/dev/null as the path",
       make_job({"/dev/null"}),
       {kMsgFormat, kNoTimingPoints, 1}},
      // Endless zero bytes: the first window fill holds no line feed.
      {"/dev/zero as the path",
       make_job({"/dev/zero"}),
       {kMsgTruncated, last_parser("", std::string(65536, '\0')), 1}},
      {"empty standard input",
       make_job({"-"}, stdin_kind::file, empty),
       {kMsgFormat, kNoTimingPoints, 1}},
      {"standard input closed",
       make_job({"-"}, stdin_kind::closed),
       {kMsgIo, last_parser("", ""), 1}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    expect_run(run_quorl(r.job), r.want);
  }
}

// ---------------------------------------------------------------------------
// Binary junk: NUL bytes, invalid UTF-8, no structure.
// ---------------------------------------------------------------------------

TEST_F(BadInputs, BinaryJunk) {
  // No line feed at all: the one window fill holds no line, which is a
  // truncation; the position is the whole input, NUL bytes included.
  std::string no_lf = junk_bytes(3000, 0x9e3779b9u);
  for (char& c : no_lf)
    if (c == '\n') c = '\xff';
  no_lf.replace(10, 6, std::string("\0\0\xc3(\xe2\x88", 6));
  std::string p1 = file("junk-no-lf.bin", no_lf);
  expect_run(run_args({p1}), {kMsgTruncated, last_parser("", no_lf), 1});

  // 200 KB of junk with line feeds (one in 256 bytes on average) and no
  // "[": no line opens a section, so nothing is read and the empty map
  // has no timing points. The lines straddle window refills.
  std::string lines = junk_bytes(200000, 0x12345678u);
  for (char& c : lines)
    if (c == '[') c = ']';
  std::string p2 = file("junk-lines.bin", lines);
  expect_run(run_args({p2}), {kMsgFormat, kNoTimingPoints, 1});
  expect_run(run_quorl(make_job({"-"}, stdin_kind::file, p2)),
             {kMsgFormat, kNoTimingPoints, 1});

  // The same junk as the lines of [HitObjects] and [TimingPoints]: lots of
  // warnings, and whatever is read must not crash the calculation.
  map_text m;
  m.objects.insert(m.objects.end(),
                   {lines.substr(0, 5000), "1,2,3,4,5,6,7,8,9,10,11,12,13"});
  m.timing.push_back(lines.substr(5000, 3000));
  std::string p3 = file("junk-sections.osu", m.render());
  for (const char* module :
       {"-otext", "-ojson", "-ocsv", "-obinary", "-onull"}) {
    SCOPED_TRACE(module);
    run_result r = run_args({p3, module});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, 0);
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos)
        << describe(r.err);
    EXPECT_EQ(r.err.find("AddressSanitizer"), std::string::npos)
        << describe(r.err);
  }
}

// Control bytes and invalid UTF-8 in the metadata: the JSON object still
// parses (control bytes escaped), CSV keeps one field per line, and the
// binary record keeps the bytes as read.
TEST_F(BadInputs, ControlBytesAndInvalidUtf8InTexts) {
  map_text m;
  const std::string title =
      std::string("a\x01\x1f\"b\\c;\x7f") + "\xff\xc3(\xe2\x88";
  m.metadata = {"[Metadata]", "Title:" + title, "Artist:x\ty", "Creator:\x02",
                "Version:v"};
  std::string p = file("control.osu", m.render());

  run_result json = run_args({p, "-ojson", "+hdDT"});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.err, "");
  EXPECT_EQ(json_fault(json.out.data(), json.out.size(), false), "")
      << describe(json.out);
  // The hex digits of an escape may be written in either case.
  std::string lower = json.out;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  EXPECT_NE(lower.find("\"title\":\"a\\u0001\\u001f\\\"b\\\\c;"),
            std::string::npos)
      << describe(json.out);
  EXPECT_TRUE(lower.find("\"artist\":\"x\\u0009y\"") != std::string::npos ||
              lower.find("\"artist\":\"x\\ty\"") != std::string::npos)
      << describe(json.out);
  EXPECT_NE(lower.find("\"creator\":\"\\u0002\""), std::string::npos)
      << describe(json.out);

  // The mods text comes from the command line and is escaped too.
  run_result mods = run_args({p, "-ojson", "+hd\"\\\x01"});
  EXPECT_EQ(mods.status, 0);
  EXPECT_EQ(json_fault(mods.out.data(), mods.out.size(), false), "")
      << describe(mods.out);

  run_result csv = run_args({p, "-ocsv"});
  EXPECT_EQ(csv.status, 0);
  EXPECT_EQ(csv_fault(csv.out.data(), csv.out.size(), false), "")
      << describe(csv.out);
  EXPECT_NE(csv.out.find("\ntitle;" + std::string("a\x01\x1f\"b\\\\c\\;\x7f") +
                         "\xff\xc3(\xe2\x88\n"),
            std::string::npos)
      << describe(csv.out);

  run_result bin = run_args({p, "-obinary"});
  EXPECT_EQ(bin.status, 0);
  EXPECT_EQ(binary_fault(reinterpret_cast<const unsigned char*>(bin.out.data()),
                         bin.out.size()),
            "");
}

// ---------------------------------------------------------------------------
// A map cut at any byte.
// ---------------------------------------------------------------------------

// Cutting the map after byte k must read exactly like the first k bytes
// followed by a line feed: a final line without one is parsed like any
// other. Input with no line feed at all is a truncation.
TEST_F(BadInputs, MapCutAtEveryByte) {
  map_text m;
  m.difficulty.push_back("SliderTickRate:\xe2\x88\x9e");
  const std::string crlf = m.render("\r\n");
  const size_t first_lf = crlf.find('\n');
  std::string cut_path = dir_.path() + "/cut.osu";
  std::string ref_path = dir_.path() + "/cut-reference.osu";
  for (size_t k = 0; k <= crlf.size(); ++k) {
    SCOPED_TRACE("cut after " + std::to_string(k) + " bytes");
    std::string prefix = crlf.substr(0, k);
    file("cut.osu", prefix);
    run_result cut = run_args({cut_path, "-ojson"});
    if (k == 0) {
      expect_run(cut, {"{\"quorl_version\":\"" QUORL_VERSION_STRING
                       "\",\"code\":-6,\"errstr\":"
                       "\"invalid input "
                       "format\"}",
                       kNoTimingPoints, 1});
    } else if (k <= first_lf) {
      expect_run(cut,
                 {"{\"quorl_version\":\"" QUORL_VERSION_STRING
                  "\",\"code\":-3,\"errstr\":\"data was "
                  "truncated, possibly because it was too big for the internal "
                  "buffers\"}",
                  last_parser("", prefix), 1});
    } else {
      file("cut-reference.osu", prefix + "\n");
      expect_same_run(cut, run_args({ref_path, "-ojson"}));
    }
    if (HasFailure()) break;
  }
}

// The same sweep with a comment line before the map that puts the 64 KiB
// window's refill in the middle of it: a final line without a line feed is
// parsed wherever the refill falls, and so is a line whose carriage return
// and line feed are split by the refill.
TEST_F(BadInputs, MapCutAtEveryByteAcrossAWindowRefill) {
  map_text m;
  const std::string crlf = m.render("\r\n");
  const std::string pad =
      "//" + std::string(65536 - crlf.size() / 2 - 3, 'p') + "\n";
  std::string cut_path = dir_.path() + "/cut.osu";
  std::string ref_path = dir_.path() + "/cut-reference.osu";
  for (size_t k = 1; k <= crlf.size(); ++k) {
    SCOPED_TRACE("cut after " + std::to_string(pad.size() + k) + " bytes");
    std::string text = pad + crlf.substr(0, k);
    file("cut.osu", text);
    file("cut-reference.osu", text + "\n");
    expect_same_run(run_args({cut_path, "-ojson"}),
                    run_args({ref_path, "-ojson"}));
    if (HasFailure()) break;
  }
  // Whole, from a file and from standard input, it reads like the map
  // without the comment.
  std::string whole = file("whole.osu", pad + crlf);
  std::string plain = file("plain.osu", crlf);
  run_result reference = run_args({plain, "-ojson"});
  expect_same_run(run_args({whole, "-ojson"}), reference);
  expect_same_run(run_quorl(make_job({"-", "-ojson"}, stdin_kind::file, whole)),
                  reference);
}

// The two cuts that byte-level readers get wrong, spelled out: between the
// carriage return and the line feed, and inside the UTF-8 infinity sign.
TEST_F(BadInputs, CutInsideCrlfAndInsideInfinity) {
  map_text m;
  const std::string full = m.render("\r\n");
  std::string whole = file("whole.osu", full);
  // The last object line, cut after its carriage return.
  size_t cr = full.rfind("448,320,3500,1,0\r") +
              std::string("448,320,3500,1,0\r").size();
  std::string cut = file("cut-crlf.osu", full.substr(0, cr));
  expect_same_run(run_args({cut, "-ojson"}), run_args({whole, "-ojson"}));

  // [Difficulty] last, its last line cut inside the three bytes of the
  // infinity sign: what is left is not a number, so it reads as 1 (-1
  // after a minus sign); the whole sign reads as infinity.
  struct row {
    const char* name;
    std::string value;
    std::string same_as;
  };
  std::vector<row> rows = {
      {"one byte of three", "\xe2", "1"},
      {"two bytes of three", "\xe2\x88", "1"},
      {"minus and two bytes", "-\xe2\x88", "-1"},
      {"whole sign", "\xe2\x88\x9e", "inf"},
      {"minus and whole sign", "-\xe2\x88\x9e", "-inf"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    map_text a;
    a.difficulty.clear();
    a.extra = {"[Difficulty]", "OverallDifficulty:8", "SliderMultiplier:1.4",
               "ApproachRate:" + r.value};
    std::string text = a.render("\r\n");
    text.resize(text.size() - 4);  // drop the final CRLF and the empty line
    std::string p = file("cut-inf.osu", text);
    map_text b = a;
    b.extra.back() = "ApproachRate:" + r.same_as;
    std::string q = file("cut-inf-reference.osu", b.render("\r\n"));
    expect_same_run(run_args({p, "-ojson"}), run_args({q, "-ojson"}));
    run_result j = run_args({p, "-ojson"});
    EXPECT_EQ(json_fault(j.out.data(), j.out.size(), true), "")
        << describe(j.out);
  }
}

// ---------------------------------------------------------------------------
// Long lines and the 64 KiB window.
// ---------------------------------------------------------------------------

TEST_F(BadInputs, LongLines) {
  auto title_line = [](size_t total) {
    return "Title:" + std::string(total - 6, 'T');
  };
  struct row {
    const char* name;
    size_t line_bytes;
    bool final_without_lf;
    bool truncated;
  };
  std::vector<row> rows = {
      {"65,535 bytes and its line feed", 65535, false, false},
      {"65,536 bytes and its line feed", 65536, false, true},
      {"10 MB", 10 * 1000 * 1000, false, true},
      {"final 65,535 bytes without a line feed", 65535, true, false},
      {"final 65,536 bytes without a line feed", 65536, true, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    map_text m;
    std::string text;
    const std::string line = title_line(r.line_bytes);
    if (r.final_without_lf) {
      m.metadata = {"[Metadata]", "Artist:Fuzz"};
      text = m.render() + "[Metadata]\n" + line;
    } else {
      m.metadata = {"[Metadata]", line, "Artist:Fuzz"};
      text = m.render();
    }
    std::string p = file("long.osu", text);
    run_result csv = run_args({p, "-ocsv"});
    if (r.truncated) {
      // The position is the window's content from the line's start: the
      // line's first 65,536 bytes.
      expect_run(csv,
                 {"quorl_version;" QUORL_VERSION_STRING "\ncode;-3\nerrstr;" +
                      std::string(kMsgTruncated, sizeof kMsgTruncated - 2),
                  last_parser("[Metadata]", line.substr(0, 65536)), 1});
    } else {
      EXPECT_EQ(csv.status, 0);
      EXPECT_EQ(csv.err, "");
      EXPECT_NE(csv.out.find("\ntitle;" + line.substr(6) + "\n"),
                std::string::npos)
          << describe(csv.out);
      expect_run(run_args({p, "-onull"}), {"", "", 0});
    }
  }
}

// ---------------------------------------------------------------------------
// Game modes the program refuses.
// ---------------------------------------------------------------------------

TEST_F(BadInputs, RefusedGameModes) {
  struct row {
    const char* name;
    const char* mode_line;
    std::vector<std::string> params;
    expectation want;
  };
  std::vector<row> rows = {
      {"Mode: 3",
       "Mode: 3",
       {},
       {kMsgNotImplemented, last_parser("Mode: 3", ""), 1}},
      {"Mode: 2",
       "Mode: 2",
       {},
       {kMsgNotImplemented, last_parser("Mode: 2", ""), 1}},
      {"Mode: 9",
       "Mode: 9",
       {},
       {kMsgNotImplemented, last_parser("Mode: 9", ""), 1}},
      {"Mode: -1",
       "Mode: -1",
       {},
       {kMsgNotImplemented, last_parser("Mode: -1", ""), 1}},
      {"Mode: x", "Mode: x", {}, {kMsgSyntax, last_parser("Mode: x", "x"), 1}},
      {"Mode: 0 forced to 2",
       "Mode: 0",
       {"-m2"},
       {kMsgNotImplemented, last_parser("Mode: 0", ""), 1}},
      {"Mode: 3 forced to 1", "Mode: 3", {"-m1"}, {"", "", 0}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    map_text m;
    m.general = {"[General]", r.mode_line};
    std::string p = file("mode.osu", m.render());
    std::vector<std::string> args = {p};
    args.insert(args.end(), r.params.begin(), r.params.end());
    if (r.want.status == 0) args.push_back("-onull");
    expect_run(run_args(args), r.want);
  }
}

TEST_F(BadInputs, SharedManiaAndCatchMaps) {
  std::string maps = shared_maps_dir();
  if (!have_shared_maps()) GTEST_SKIP() << shared_maps_skip_reason();
  struct row {
    const char* file;
    const char* mode_line;
  };
  for (const row& r : {row{"mania-diffcalc-test.osu", "Mode: 3"},
                       row{"catch-diffcalc-test.osu", "Mode: 2"}}) {
    SCOPED_TRACE(r.file);
    std::string p = maps + "/" + r.file;
    for (const char* module : {"-otext", "-onull"}) {
      std::string out =
          std::string(module) == "-otext" ? kMsgNotImplemented : "";
      expect_run(run_args({p, module}), {out, last_parser(r.mode_line, ""), 1});
    }
  }
}

// ---------------------------------------------------------------------------
// Odd sections and hit object lines.
// ---------------------------------------------------------------------------

TEST_F(BadInputs, LongSectionNames) {
  for (size_t n : {63, 64, 70}) {
    SCOPED_TRACE(std::to_string(n) + "-byte section name");
    const std::string name = "HitObjects" + std::string(n - 10, 'x');
    map_text m;
    m.extra = {"[" + name + "]", "1,2,3,4,5,6,7,8,9,10,11,12,13",
               "Title:ignored"};
    std::string p = file("section.osu", m.render());
    std::string warning =
        n > 63
            ? line_warning("W: truncated long section name", "[" + name + "]")
            : "";
    expect_run(run_args({p, "-onull"}), {"", warning, 0});
    // The lines of the unknown section change nothing.
    map_text plain;
    std::string q = file("section-reference.osu", plain.render());
    run_result a = run_args({p, "-ojson"});
    run_result b = run_args({q, "-ojson"});
    EXPECT_EQ(a.out, b.out);
  }
}

TEST_F(BadInputs, HitObjectLineWithTwelveFields) {
  const std::string twelve =
      "448,320,3500,2,0,B|500:320,2,100,0|0|0,0:0|0:0|0:0,0:0:0:0:,extra";
  const std::string eleven =
      "448,320,3500,2,0,B|500:320,2,100,0|0|0,0:0|0:0|0:0,0:0:0:0:";
  map_text a;
  a.objects.back() = twelve;
  map_text b;
  b.objects.back() = eleven;
  std::string p = file("twelve.osu", a.render());
  std::string q = file("eleven.osu", b.render());
  expect_run(run_args({p, "-onull"}),
             {"", line_warning("W: object with trailing values\n", twelve), 0});
  run_result ja = run_args({p, "-ojson"});
  run_result jb = run_args({q, "-ojson"});
  EXPECT_EQ(ja.out, jb.out);
  EXPECT_NE(ja.out.find("\"num_sliders\":2,"), std::string::npos)
      << describe(ja.out);
}

// repetitions "-1" reads as 4294967295: as a signed count it is -1, so a
// taiko slider keeps its own sound type and reads no edge sounds; the
// combo and drum-roll arithmetic must cope with the huge unsigned value.
TEST_F(BadInputs, SliderWithRepetitionsMinusOne) {
  const std::string slider =
      "320,192,1000,2,2,B|400:192,-1,140,2|0|8,0:0|0:0|0:0";
  struct row {
    const char* name;
    const char* mode_line;
    std::vector<std::string> params;
  };
  for (const row& r : {row{"native taiko", "Mode: 1", {}},
                       row{"converted to taiko", "Mode: 0", {"-taiko"}},
                       row{"standard", "Mode: 0", {}}}) {
    SCOPED_TRACE(r.name);
    map_text m;
    m.general = {"[General]", r.mode_line};
    m.objects[3] = slider;
    std::string p = file("minus-one.osu", m.render());
    for (const char* module :
         {"-onull", "-otext", "-ojson", "-ocsv", "-obinary"}) {
      SCOPED_TRACE(module);
      std::vector<std::string> args = {p, module, "95%"};
      args.insert(args.end(), r.params.begin(), r.params.end());
      run_result res = run_args(args);
      EXPECT_FALSE(res.timed_out);
      EXPECT_EQ(res.signal, 0);
      EXPECT_EQ(res.status, 0);
      EXPECT_EQ(res.err, "");
      if (std::string(module) == "-onull") {
        EXPECT_EQ(res.out, "");
      }
      if (std::string(module) == "-ojson") {
        EXPECT_EQ(json_fault(res.out.data(), res.out.size(), true), "")
            << describe(res.out);
      }
    }
  }
}

// A slider line that claims two billion edges: the reader must not reserve
// a sound type byte for each of them. Native and converted taiko, edge
// sounds given; the run stays small and quick.
TEST_F(BadInputs, EdgeSoundsOfTwoBillionEdges) {
  for (const char* mode : {"Mode: 1", "Mode: 0"}) {
    SCOPED_TRACE(mode);
    map_text m;
    m.general = {"[General]", mode};
    m.objects = {"[HitObjects]", "64,64,0,2,2,L|204:64,2000000000,140,0",
                 "64,64,10,2,2,L|204:64,2000000000,0.00000001,8|0",
                 "64,64,2147483647,2,2,L|204:64,2147483647,140,0",
                 "64,64,100,1,0"};
    std::string p = file("edges.osu", m.render());
    run_job job = make_job({p, "-taiko", "-onull"});
    job.timeout_ms = 20000;
    run_result r = run_quorl(job);
    expect_run(r, {"", "", 0});
    EXPECT_LT(r.max_rss_kb, 200 * 1024)
        << "peak memory " << r.max_rss_kb << " KiB";
  }
}

// Many short slider lines with huge repetition counts: memory must follow
// the size of the input, not the number of edges the lines claim (each
// line once reserved 131,072 edge sounds, 5,700 times its size). The ratio
// is that of the growth in peak memory to the growth in input between a
// small and a large copy of the map, so the program's fixed footprint does
// not count.
TEST_F(BadInputs, PeakMemoryOfRepeatCountMapsFollowsTheInput) {
  struct row {
    const char* name;
    const char* mode;
    const char* line;  // "TIME" becomes the line's index times 10^7
    std::vector<std::string> args;
    // When not empty, the timing points and difficulty of the map.
    std::vector<std::string> timing = {};
    std::vector<std::string> difficulty = {};
  };
  const row rows[] = {
      {"taiko map", "Mode: 1", "0,0,0,2,0,L,131071,1,0", {}},
      {"standard map played as taiko",
       "Mode: 0",
       "0,0,0,2,0,L,131071,1,0",
       {"-taiko"}},
      {"two billion edges, a few listed",
       "Mode: 1",
       "0,0,0,2,0,L,2000000000,1,2|8|0|8",
       {}},
      // Each slider a drum roll of 100 ticks 100 s apart: the strain of
      // every tick decays over some 90 sections that each once kept a
      // maximum, 7 KB of them per 30-byte line.
      {"drum-roll ticks far apart",
       "Mode: 0",
       "0,0,TIME,2,0,L,1,140",
       {"-taiko"},
       {"[TimingPoints]", "0,10000000,4,2,1,60,1,0"},
       {"[Difficulty]", "SliderMultiplier:1.4", "SliderTickRate:100"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    long rss_kb[2];
    size_t bytes[2];
    const int counts[2] = {1000, 8000};
    for (int k = 0; k < 2; ++k) {
      map_text m;
      m.general = {"[General]", r.mode};
      if (!r.timing.empty()) m.timing = r.timing;
      if (!r.difficulty.empty()) m.difficulty = r.difficulty;
      m.objects = {"[HitObjects]"};
      for (int i = 0; i < counts[k]; ++i) {
        std::string line = r.line;
        const size_t at = line.find("TIME");
        if (at != std::string::npos) {
          line.replace(at, 4, std::to_string(i * 10000000LL));
        }
        m.objects.push_back(line);
      }
      const std::string text = m.render();
      bytes[k] = text.size();
      std::vector<std::string> args = {file("repeats.osu", text), "-onull"};
      args.insert(args.end(), r.args.begin(), r.args.end());
      run_job job = make_job(args);
      job.timeout_ms = 30000;
      run_result res = run_quorl(job);
      ASSERT_FALSE(res.timed_out);
      ASSERT_EQ(res.status, 0) << describe(res.err);
      rss_kb[k] = res.max_rss_kb;
    }
    const double ratio = static_cast<double>(rss_kb[1] - rss_kb[0]) * 1024.0 /
                         static_cast<double>(bytes[1] - bytes[0]);
    EXPECT_LT(ratio, 64.0) << "peak memory " << rss_kb[0] << " KiB, then "
                           << rss_kb[1] << " KiB";
  }
}

// A 584-byte map found by fuzzing: a beat length of some 10^66 ms and a
// tick rate of 333,333 make its sliders millions of drum-roll ticks far
// apart, and the strain sections they close once took 350 MB. Its peak
// memory may exceed that of the same map with a tick rate of 1 (a few
// ticks) by at most 1 MiB: a bound of pages, far below what growing with
// the ticks takes, and above how far the peak of one run moves on a busy
// machine (the lowest of three runs each is kept).
TEST_F(BadInputs, DrumRollTicksOfATinyMapTakeLittleMemory) {
#if defined(__SANITIZE_ADDRESS__)
  // There the shadow memory moves the peak by some 100 KiB from run to
  // run, more than the bound; the release build checks it.
  GTEST_SKIP() << "peak memory is not measured in a sanitizer build";
#endif
  const std::string amplify = quorl_test::read_file(
      std::string(QUORL_ROBUST_FIXTURES) + "/taiko-amplify.osu");
  ASSERT_FALSE(amplify.empty());
  const std::string rate = "SliderTickRate:333333";
  std::string calm = amplify;
  const size_t at = calm.find(rate);
  ASSERT_NE(at, std::string::npos);
  calm.replace(at, rate.size(), "SliderTickRate:1");
  const std::string paths[2] = {file("calm.osu", calm),
                                file("amplify.osu", amplify)};
  // A child's peak counts the pages it shared with this process when it
  // was forked, and this process grows a little from run to run: the two
  // maps take turns, so that each pair is measured from about the same
  // start, and the smallest of each is kept.
  long rss_kb[2] = {-1, -1};
  for (int run = 0; run < 3; ++run) {
    for (int k = 0; k < 2; ++k) {
      run_job job = make_job({paths[k], "-m1", "-onull"});
      job.timeout_ms = 30000;
      run_result r = run_quorl(job);
      ASSERT_FALSE(r.timed_out);
      ASSERT_EQ(r.status, 0) << describe(r.err);
      if (rss_kb[k] < 0 || r.max_rss_kb < rss_kb[k]) rss_kb[k] = r.max_rss_kb;
    }
  }
  EXPECT_LT(rss_kb[1] - rss_kb[0], 1024)
      << "peak memory " << rss_kb[0] << " KiB, then " << rss_kb[1] << " KiB";
}

// Objects minutes apart: the strain carried through each gap decays over
// ~1,500 sections before it underflows. 20,000 circles 620 s apart (a
// 400 KB map) once took 2.4 s and 480 MB; sections too small to change the
// rating are now counted instead of stored.
TEST_F(BadInputs, LongGapsBetweenObjects) {
  map_text m;
  m.objects = {"[HitObjects]"};
  for (int i = 0; i < 20000; ++i) {
    m.objects.push_back(std::to_string((i * 37) % 512) + ",0," +
                        std::to_string(i * 620000LL) + ",1,0");
  }
  std::string p = file("gaps.osu", m.render());
  for (const char* mode : {"-m0", "-taiko"}) {
    SCOPED_TRACE(mode);
    run_job job = make_job({p, mode, "-onull"});
    job.timeout_ms = 20000;
    run_result r = run_quorl(job);
    expect_run(r, {"", "", 0});
    EXPECT_LT(r.max_rss_kb, 100 * 1024)
        << "peak memory " << r.max_rss_kb << " KiB";
  }
}

// A taiko slider whose edge sounds list fewer entries than it has edges:
// the missing entries take the object's own sound type, so the map reads
// like one that lists them. The map is a converted one whose slider turns
// into two drum-roll ticks (beat 500 ms, one slide of 500 ms), and the
// hits rim, rim, centre, rim earn a colour bonus on the fourth hit that
// rim, rim, centre, centre would not; a fifth hit closes the strain
// section of the fourth, so a wrong entry changes the stars.
TEST_F(BadInputs, EdgeSoundsWithFewerEntriesThanEdges) {
  auto map_with = [](const std::string& edge_sounds) {
    map_text m;
    m.objects = {"[HitObjects]", "64,64,0,1,8", "64,64,300,1,8",
                 "64,64,600,2,8,L|204:64,1,140," + edge_sounds,
                 "64,64,1700,1,8"};
    return m.render();
  };
  std::string missing = file("edges-missing.osu", map_with("0"));
  std::string listed = file("edges-listed.osu", map_with("0|8"));
  std::string centre = file("edges-centre.osu", map_with("0|0"));
  run_result a = run_args({missing, "-taiko", "-ojson"});
  run_result b = run_args({listed, "-taiko", "-ojson"});
  run_result c = run_args({centre, "-taiko", "-ojson"});
  expect_same_run(a, b);
  EXPECT_EQ(a.status, 0);
  EXPECT_NE(b.out, c.out) << "the map does not tell the sound types apart";
}

// ---------------------------------------------------------------------------
// Size and time extremes.
// ---------------------------------------------------------------------------

// 100,000 objects: the counters wrap at 65,536, and every object takes
// part in the difficulty passes. 99,990 spinners (strain 0 throughout)
// come first and ten hard circles last; the star ratings must equal those
// of the map that holds only the last spinner and the ten circles.
TEST_F(BadInputs, HundredThousandObjects) {
  std::vector<std::string> circles = {
      "0,0,10000000,1,0",     "512,384,10000060,1,0", "0,0,10000120,1,0",
      "512,384,10000180,1,0", "0,384,10000240,1,0",   "512,0,10000300,1,0",
      "0,0,10000360,1,0",     "512,384,10000420,1,0", "256,0,10000480,1,0",
      "256,384,10000540,1,0"};
  map_text big;
  big.objects = {"[HitObjects]"};
  for (int i = 0; i < 99990; ++i) {
    int t = i * 100;
    big.objects.push_back("256,192," + std::to_string(t) + ",12,0," +
                          std::to_string(t + 50));
  }
  big.objects.insert(big.objects.end(), circles.begin(), circles.end());
  map_text small;
  small.objects = {"[HitObjects]", big.objects[99990]};
  small.objects.insert(small.objects.end(), circles.begin(), circles.end());
  std::string p = file("big.osu", big.render());
  std::string q = file("small.osu", small.render());
  run_result a = run_args({p, "-ojson"});
  run_result b = run_args({q, "-ojson"});
  ASSERT_EQ(a.status, 0) << describe(a.err);
  ASSERT_EQ(b.status, 0) << describe(b.err);
  auto field = [](const std::string& json, const std::string& key) {
    size_t at = json.find("\"" + key + "\":");
    if (at == std::string::npos) return std::string("(missing)");
    at += key.size() + 3;
    return json.substr(at, json.find_first_of(",}", at) - at);
  };
  for (const char* key : {"stars", "aim_stars", "speed_stars"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(field(a.out, key), field(b.out, key));
    EXPECT_NE(field(b.out, key), "0");
  }
  EXPECT_EQ(field(a.out, "num_circles"), "10");
  EXPECT_EQ(field(a.out, "num_spinners"), std::to_string(99990 - 65536));
  EXPECT_EQ(field(a.out, "max_combo"), "100000");
}

// Huge, infinite and NaN times: the strain sections and the drum rolls
// must end. Each run gets a short deadline.
TEST_F(BadInputs, HugeAndNonFiniteTimes) {
  struct row {
    const char* name;
    std::vector<std::string> objects;
    std::vector<std::string> params;
    std::string tick_rate = "1";
  };
  std::vector<row> rows = {
      {"circle at 1e300", {"64,64,500,1,0", "192,64,1e300,1,0"}, {}},
      {"circle at infinity", {"64,64,500,1,0", "192,64,\xe2\x88\x9e,1,0"}, {}},
      {"circle at minus infinity then 0",
       {"64,64,-\xe2\x88\x9e,1,0", "192,64,0,1,0"},
       {}},
      {"circle at nan",
       {"64,64,500,1,0", "192,64,nan,1,0", "64,64,900,1,0"},
       {}},
      {"taiko hits at 1e300",
       {"64,64,500,1,0", "192,64,1e300,1,0"},
       {"-taiko"}},
      {"drum roll at 1e18", {"64,64,1e18,2,0,L|204:64,1,140"}, {"-taiko"}},
      {"drum roll at infinity",
       {"64,64,\xe2\x88\x9e,2,0,L|204:64,1,140"},
       {"-taiko"}},
      {"drum roll of 1e300 pixels",
       {"64,64,0,2,0,L|204:64,1,1e300"},
       {"-taiko"}},
      {"drum roll of 1e-300 pixels",
       {"64,64,0,2,0,L|204:64,1,1e-300"},
       {"-taiko"}},
      {"drum roll at 1e300 in DT",
       {"64,64,1e300,2,0,L|204:64,1,140"},
       {"-taiko", "+DT"}},
      // Ticks 50 ms apart at 1e18 ms, where one step of a double is 128
      // ms: adding the spacing does not move the tick time.
      {"drum roll of tiny ticks at 1e18",
       {"64,64,1e18,2,0,L|204:64,2,14"},
       {"-taiko"}},
      {"drum roll with tick rate 1e300",
       {"64,64,1000,2,0,L|204:64,1,140"},
       {"-taiko"},
       "1e300"},
      {"slider with tick rate 1e300",
       {"64,64,1000,2,0,L|204:64,1,140"},
       {},
       "1e300"},
      {"slider with tick rate infinity",
       {"64,64,1000,2,0,L|204:64,1,140"},
       {},
       "\xe2\x88\x9e"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    map_text m;
    m.objects = {"[HitObjects]"};
    m.objects.insert(m.objects.end(), r.objects.begin(), r.objects.end());
    m.difficulty.back() = "SliderTickRate:" + r.tick_rate;
    std::string p = file("times.osu", m.render());
    for (const char* module : {"-onull", "-ojson"}) {
      run_job job;
      job.args = {p, module};
      job.args.insert(job.args.end(), r.params.begin(), r.params.end());
      job.timeout_ms = 20000;
      run_result res = run_quorl(job);
      EXPECT_FALSE(res.timed_out) << module;
      EXPECT_EQ(res.signal, 0) << module;
      EXPECT_EQ(res.status, 0) << module << " " << describe(res.err);
      EXPECT_EQ(res.err, "") << module;
      if (std::string(module) == "-ojson") {
        EXPECT_EQ(json_fault(res.out.data(), res.out.size(), true), "")
            << describe(res.out);
      }
    }
  }
}

// Many drum rolls of the most ticks one roll may have: 20,000 rolls of
// 65,001 ticks (a 700 KB map) would be 1.3 billion hits to rate. The rolls
// of a map share a rating budget of 4,194,304 ticks, and the rolls past it
// are rated as long notes: the run is quick, and its star rating is that of
// the map whose rolls past the budget are long sliders. The maximum combo is
// a formula per slider, costs nothing, and keeps counting every roll's hits.
TEST_F(BadInputs, ManyDrumRolls) {
  auto map_with = [](int rolls, int long_from) {
    map_text m;
    m.difficulty = {"[Difficulty]", "SliderMultiplier:1",
                    "SliderTickRate:65000"};
    m.objects = {"[HitObjects]"};
    for (int i = 0; i < rolls; ++i) {
      // 100 pixels at 0.2 pixels per ms: 500 ms, ticks 1/65000 beat apart;
      // 1,000 pixels: 5,000 ms, longer than two beats, a single note.
      m.objects.push_back("64,64," + std::to_string(i * 1000) +
                          ",2,0,L|204:64,1," +
                          (i >= long_from ? "1000" : "100"));
    }
    return m.render();
  };
  auto json_value = [](const std::string& out, const std::string& key) {
    size_t at = out.find("\"" + key + "\":");
    if (at == std::string::npos) return std::string("(missing)");
    at += key.size() + 3;
    return out.substr(at, out.find_first_of(",}", at) - at);
  };
  std::string many = file("rolls.osu", map_with(20000, 20000));
  run_job job = make_job({many, "-taiko", "-ojson"});
  job.timeout_ms = 30000;
  run_result r = run_quorl(job);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(json_value(r.out, "max_combo"), "1300020000") << describe(r.out);

  // 64 rolls of 65,001 ticks fit the budget, the 65th does not.
  std::string rolls = file("rolls-66.osu", map_with(66, 66));
  std::string notes = file("rolls-64.osu", map_with(66, 64));
  run_result a = run_args({rolls, "-taiko", "-ojson"});
  run_result b = run_args({notes, "-taiko", "-ojson"});
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(json_value(a.out, "stars"), json_value(b.out, "stars"));
  EXPECT_NE(json_value(a.out, "max_combo"), json_value(b.out, "max_combo"));
}

// ---------------------------------------------------------------------------
// Standard output that cannot be written.
// ---------------------------------------------------------------------------

TEST_F(BadInputs, StdoutToDevFull) {
  map_text m;
  std::string p = file("map.osu", m.render());
  const std::string enospc = "stdout: No space left on device\n";
  struct row {
    const char* name;
    std::vector<std::string> args;
    expectation want;
  };
  std::vector<row> rows = {
      {"text", {p}, {"", enospc, 1}},
      {"json", {p, "-ojson"}, {"", enospc, 1}},
      {"csv", {p, "-ocsv"}, {"", enospc, 1}},
      {"binary", {p, "-obinary"}, {"", enospc, 1}},
      {"null", {p, "-onull"}, {"", "", 0}},
      {"text after a failure",
       {dir_.path() + "/missing.osu"},
       {"", "fopen: No such file or directory\n" + enospc, 1}},
      {"binary after a failure",
       {dir_.path() + "/missing.osu", "-obinary"},
       {"", "fopen: No such file or directory\n" + enospc, 1}},
      {"version", {"-v"}, {"", enospc, 1}},
      {"module listing", {p, "-o?"}, {"", enospc, 1}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    run_job job;
    job.args = r.args;
    job.out = stdout_kind::dev_full;
    expect_run(run_quorl(job), r.want);
  }
}

// With descriptor 1 closed, the binary record cannot be written. The map
// opened from a path would take the lowest free descriptor, 1: nothing may
// reach the map file, and the run fails as a failed write.
TEST_F(BadInputs, BinaryWithStdoutClosed) {
  map_text m;
  const std::string text = m.render();
  std::string p = file("map.osu", text);
  struct row {
    const char* name;
    run_job job;
  };
  std::vector<row> rows = {
      {"map from a path", make_job({p, "-obinary"}, stdin_kind::dev_null, "",
                                   stdout_kind::closed)},
      {"map from stdin",
       make_job({"-", "-obinary"}, stdin_kind::file, p, stdout_kind::closed)},
      {"failed run", make_job({dir_.path() + "/missing.osu", "-obinary"},
                              stdin_kind::dev_null, "", stdout_kind::closed)},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    run_result res = run_quorl(r.job);
    EXPECT_FALSE(res.timed_out);
    EXPECT_EQ(res.signal, 0);
    EXPECT_EQ(res.status, 1);
    std::string err = res.err;
    const std::string fopen_msg = "fopen: No such file or directory\n";
    if (err.compare(0, fopen_msg.size(), fopen_msg) == 0)
      err = err.substr(fopen_msg.size());
    EXPECT_EQ(err, "stdout: Bad file descriptor\n") << describe(res.err);
    EXPECT_TRUE(read_file(p) == text)
        << "the map file was changed: " << describe(read_file(p));
    file("map.osu", text);
  }
}

}  // namespace
}  // namespace quorl_robust
