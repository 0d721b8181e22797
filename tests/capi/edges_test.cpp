// Where the C interface meets the command's definitions: a buffer opens as
// quorl reads a file with those bytes, and a partial play of N hit object
// lines rates as the map without its later hit object lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorl_c.h"
#include "tests/support/bits.h"
#include "tests/support/process.h"

namespace {

using quorl_test::bits;

std::string demo_text() {
  return quorl_test::read_file(std::string(QUORL_SOURCE_DIR) +
                               "/examples/maps/demo.osu");
}

// The result of opening some bytes and rating them at 95%.
struct outcome {
  int open_rc = 0;
  int rate_rc = 0;
  quorl_performance perf{};
};

outcome rate(quorl_map* map, int open_rc, int32_t mode_passed) {
  outcome o;
  o.open_rc = open_rc;
  if (open_rc != QUORL_OK) return o;
  quorl_settings s;
  quorl_settings_init(&s);
  s.passed_objects = mode_passed;
  quorl_play p;
  quorl_play_init(&p);
  p.use_accuracy = 1;
  p.accuracy_percent = 95.0;
  o.rate_rc = quorl_map_performance(map, &s, &p, &o.perf);
  quorl_map_free(map);
  return o;
}

outcome rate_buffer(const std::string& bytes, int32_t mode, int32_t passed) {
  quorl_map* map = nullptr;
  const int rc =
      quorl_map_open_buffer(bytes.data(), bytes.size(), mode, &map, nullptr);
  return rate(map, rc, passed);
}

outcome rate_file(const std::string& bytes, int32_t mode) {
  const std::string path = quorl_test::write_file("edge.osu", bytes);
  quorl_map* map = nullptr;
  const int rc = quorl_map_open_file(path.c_str(), mode, &map, nullptr);
  return rate(map, rc, 0);
}

void expect_same(const outcome& a, const outcome& b) {
  EXPECT_EQ(a.open_rc, b.open_rc);
  EXPECT_EQ(a.rate_rc, b.rate_rc);
  if (a.open_rc != QUORL_OK || a.rate_rc < 0 || b.rate_rc < 0) return;
  EXPECT_EQ(bits(a.perf.pp), bits(b.perf.pp));
  EXPECT_EQ(bits(a.perf.acc_pp), bits(b.perf.acc_pp));
  EXPECT_EQ(bits(a.perf.difficulty.stars), bits(b.perf.difficulty.stars));
  EXPECT_EQ(a.perf.max_combo, b.perf.max_combo);
  EXPECT_EQ(a.perf.n300, b.perf.n300);
  EXPECT_EQ(a.perf.n100, b.perf.n100);
  EXPECT_EQ(a.perf.difficulty.nobjects, b.perf.difficulty.nobjects);
  EXPECT_EQ(a.perf.difficulty.ncircles, b.perf.difficulty.ncircles);
  EXPECT_EQ(a.perf.difficulty.nsliders, b.perf.difficulty.nsliders);
  EXPECT_EQ(a.perf.difficulty.nspinners, b.perf.difficulty.nspinners);
}

// A buffer gives what a file with its bytes gives, at the limits of the
// 64 KiB window too: a line with its line feed must fit it.
TEST(CapiEdges, BufferOpensAsAFileWithItsBytes) {
  const std::string demo = demo_text();
  const size_t objects_at = demo.find("[HitObjects]");
  ASSERT_NE(objects_at, std::string::npos);
  auto with_comment = [&](size_t length) {
    std::string comment = "//" + std::string(length - 2, 'c');
    return demo.substr(0, objects_at) + comment + "\n" +
           demo.substr(objects_at);
  };
  auto with_final_line = [&](size_t length) {
    return demo + "//" + std::string(length - 2, 'c');
  };
  struct row {
    const char* name;
    std::string bytes;
    int open_rc;  // what both give
  } rows[] = {
      {"the demo map", demo, QUORL_OK},
      {"a comment line of 70,000 bytes", with_comment(70000),
       QUORL_E_TRUNCATED},
      {"a line that just fits the window", with_comment(65535), QUORL_OK},
      {"a line one byte too long", with_comment(65536), QUORL_E_TRUNCATED},
      {"a final line that just fits", with_final_line(65535), QUORL_OK},
      {"a final line one byte too long", with_final_line(65536),
       QUORL_E_TRUNCATED},
      {"no bytes", "", QUORL_OK},
      {"no line feed", "osu file format v14", QUORL_E_TRUNCATED},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    for (int32_t mode : {QUORL_MODE_FROM_MAP, QUORL_MODE_TAIKO}) {
      const outcome file = rate_file(r.bytes, mode);
      const outcome buffer = rate_buffer(r.bytes, mode, 0);
      EXPECT_EQ(buffer.open_rc, r.open_rc);
      expect_same(buffer, file);
    }
  }
  // An empty map opens, and rating it fails as quorl does.
  EXPECT_EQ(rate_buffer("", QUORL_MODE_FROM_MAP, 0).rate_rc, QUORL_E_FORMAT);
}

// The demo map with malformed hit object lines among its first objects: a
// circle without a position and a slider without one (each counted, no
// object stored) and a line of three fields (nothing counted).
struct map_parts {
  std::string head;                // up to and with "[HitObjects]\n"
  std::vector<std::string> lines;  // the hit object lines
  std::string tail;                // sections after the hit objects
  std::string render(size_t nlines) const {
    std::string s = head;
    for (size_t i = 0; i < nlines && i < lines.size(); ++i) {
      s += lines[i] + "\n";
    }
    return s + tail;
  }
};

map_parts malformed_demo(const std::string& tail) {
  const std::string demo = demo_text();
  // The line after the header (the demo map's lines end in CR LF).
  const size_t at = demo.find('\n', demo.find("[HitObjects]")) + 1;
  map_parts m;
  m.head = demo.substr(0, at);
  size_t pos = at;
  while (pos < demo.size()) {
    size_t end = demo.find('\n', pos);
    if (end == std::string::npos) end = demo.size();
    if (end > pos + 1) m.lines.push_back(demo.substr(pos, end - pos));
    pos = end + 1;
  }
  m.lines.insert(m.lines.begin() + 3, "-x,245,1600,1,0,0:0:0:0:\r");
  m.lines.insert(m.lines.begin() + 5, "-y,130,4700,2,0,B|230:130,1,80\r");
  m.lines.insert(m.lines.begin() + 7, "1,2,3\r");
  m.tail = tail;
  return m;
}

// A partial play of N lines rates as the map with only its first N hit
// object lines, and everything else: the file cut after line N when the
// hit objects come last, and with the later lines left out when timing
// points follow them. N is accepted up to the number of lines.
TEST(CapiEdges, PartialPlaysAreTheFirstHitObjectLines) {
  const char* tails[] = {
      "",
      "\n[TimingPoints]\n14000,-80,4,2,1,60,0,0\n\n[Colours]\nCombo1 : "
      "255,0,0\n",
  };
  for (const char* tail : tails) {
    SCOPED_TRACE(*tail ? "timing points after the hit objects"
                       : "hit objects last");
    const map_parts m = malformed_demo(tail);
    const std::string whole = m.render(m.lines.size());
    const int32_t nlines = static_cast<int32_t>(m.lines.size());
    for (int32_t mode : {QUORL_MODE_FROM_MAP, QUORL_MODE_TAIKO}) {
      SCOPED_TRACE(mode);
      for (int32_t n = 1; n <= nlines; ++n) {
        SCOPED_TRACE(n);
        const outcome partial = rate_buffer(whole, mode, n);
        const outcome cut =
            rate_buffer(m.render(static_cast<size_t>(n)), mode, 0);
        ASSERT_EQ(partial.open_rc, QUORL_OK);
        ASSERT_EQ(partial.rate_rc, QUORL_OK);
        expect_same(partial, cut);
      }
      EXPECT_EQ(rate_buffer(whole, mode, nlines + 1).rate_rc,
                QUORL_E_OUT_OF_RANGE);
    }
  }
  // The first two lines are two circles, whatever follows them.
  const outcome two =
      rate_buffer(malformed_demo("").render(99), QUORL_MODE_FROM_MAP, 2);
  EXPECT_EQ(two.perf.difficulty.ncircles, 2);
  EXPECT_EQ(two.perf.difficulty.nobjects, 2);
  EXPECT_GT(two.perf.acc_pp, 1.0);
}

}  // namespace

namespace {

// A 584-byte map whose sliders become millions of drum-roll ticks far
// apart closes tens of millions of strain sections: its timeline is
// refused (it once took 700 MB) while the map still rates.
TEST(CapiEdges, TimelineOfATinyMapWithMillionsOfTicksIsRefused) {
  const std::string bytes =
      quorl_test::read_file(std::string(QUORL_SOURCE_DIR) +
                            "/tests/robust/fixtures/taiko-amplify.osu");
  ASSERT_FALSE(bytes.empty());
  quorl_map* map = nullptr;
  ASSERT_EQ(quorl_map_open_buffer(bytes.data(), bytes.size(), QUORL_MODE_TAIKO,
                                  &map, nullptr),
            QUORL_OK);
  quorl_settings s;
  quorl_settings_init(&s);
  const quorl_strain_point* points = nullptr;
  size_t count = 0;
  EXPECT_EQ(quorl_map_strains(map, &s, QUORL_STRAIN_SPEED, &points, &count),
            QUORL_E_OUT_OF_MEMORY);
  quorl_difficulty d;
  EXPECT_EQ(quorl_map_difficulty(map, &s, &d), QUORL_OK);
  quorl_map_free(map);
}

}  // namespace
