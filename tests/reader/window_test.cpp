// The stream reader's 64 KiB window: lines that fit and lines that do not,
// lines straddling a refill, inputs that end exactly at a window boundary,
// and read errors.
#include <algorithm>
#include <cstdio>
#include <string>

#include "reader_fixture.h"
#include "tests/support/host_libc.h"

namespace quorl_test {
namespace {

constexpr size_t kWindow = READER_WINDOW_BYTES;

class WindowTest : public testing::Test {
 protected:
  void SetUp() override {
    reader_ = new_reader();
    buffer_reader_ = new_reader();
  }
  void TearDown() override {
    delete_reader(reader_);
    delete_reader(buffer_reader_);
  }
  parse_outcome file(const std::string& text) {
    return parse_with_file(reader_, &map_, text);
  }
  parse_outcome buffer(const std::string& text) {
    return parse_with_buffer(buffer_reader_, &buffer_map_, text);
  }

  beatmap_reader* reader_ = nullptr;
  beatmap_reader* buffer_reader_ = nullptr;
  beatmap map_{};
  beatmap buffer_map_{};
};

// A skipped line ("_" first) of `total` bytes including its line feed.
std::string padding_line(size_t total) {
  return std::string(1, '_') + std::string(total - 2, 'p') + "\n";
}

TEST_F(WindowTest, LongestLineThatFits) {
  // 65,535 bytes and a line feed fill the window exactly, first in the
  // input or after a refill.
  const std::string title(kWindow - 1 - 6, 'A');
  for (const std::string& head : {std::string(), std::string("[Metadata]\n")}) {
    std::string text = "[Metadata]\n" + head + "Title:" + title + "\n";
    parse_outcome o = file(text);
    ASSERT_GE(o.rc, 0) << head;
    EXPECT_EQ(std::string(map_.title), title);
  }
}

TEST_F(WindowTest, LineLongerThanTheWindowIsTruncated) {
  const std::string line(kWindow, 'B');
  struct row {
    std::string text;
    std::string last_line;
  };
  const row rows[] = {
      {line + "\n", ""},
      {line, ""},
      {line + "B\nTitle:x\n", ""},
      // The last parsed line stays readable although the window that held
      // it has been refilled since.
      {"[Metadata]\nTitle:Kept\n" + line + "\n", "Title:Kept"},
      // The same when the first fill ended exactly at a line feed, so the
      // window was refilled from its start.
      {"[Metadata]\n" + padding_line(kWindow - 22) + "Title:Edge\n" + line +
           "\n",
       "Title:Edge"},
  };
  for (const row& r : rows) {
    parse_outcome o = file(r.text);
    EXPECT_EQ(o.rc, RC_TRUNCATED);
    EXPECT_EQ(o.last_position, line);  // the window's content from the line
    EXPECT_EQ(o.last_line, r.last_line);
  }
}

TEST_F(WindowTest, FinalLineWithoutLineFeedAtAWindowBoundary) {
  const std::string head = "[Metadata]\n";
  const std::string last = "Title:Final";
  struct row {
    const char* name;
    size_t size;  // of the whole input
  };
  const row rows[] = {
      {"straddles the first boundary", kWindow + 5},
      {"ends exactly at the first boundary", kWindow},
      {"ends exactly at the second boundary", 2 * kWindow},
      {"straddles the second boundary", 2 * kWindow + 1},
      {"ends one byte before the boundary", kWindow - 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string text = head;
    size_t fill = r.size - head.size() - last.size();
    while (fill > 0) {
      size_t n = std::min(fill, kWindow - 100);
      if (fill - n == 1) --n;  // a padding line has at least 2 bytes
      text += padding_line(n);
      fill -= n;
    }
    text += last;
    ASSERT_EQ(text.size(), r.size);
    parse_outcome o = file(text);
    ASSERT_GE(o.rc, 0);
    EXPECT_STREQ(map_.title, "Final");
    EXPECT_EQ(o.map, buffer(text).map);
  }
}

// The same bytes give the same map whichever byte of the map falls on the
// window boundary: every split of every line, CR and LF included.
TEST_F(WindowTest, EveryWindowSplitGivesTheBufferResult) {
  const std::string map =
      "osu file format v14\r\n[General]\r\nMode: 1\r\n[Metadata]\r\n"
      "Title:Split\r\nVersion: V \r\n[Difficulty]\r\nCircleSize:4.2\r\n"
      "[TimingPoints]\r\n0,500,4,2,1,60,1,0\r\n[HitObjects]\r\n"
      "256,192,500,1,8\r\n0,0,600,2,0,B|1:1,2,140,2|0|8\r\n1,2,700,x,0\r\n"
      "1,2,800,1,0";
  for (const std::string& body : {map, map + "\r\n"}) {
    for (size_t k = 0; k <= body.size(); ++k) {
      std::string text = padding_line(kWindow - k) + body;
      parse_outcome f = file(text);
      parse_outcome b = buffer(text);
      ASSERT_GE(f.rc, 0) << k;
      EXPECT_EQ(f.rc, b.rc) << k;
      EXPECT_EQ(f.map, b.map) << k;
      EXPECT_EQ(f.warnings, b.warnings) << k;
      EXPECT_STREQ(map_.title, "Split") << k;
      EXPECT_EQ(map_.nhitobjects, 4) << k;
    }
  }
}

TEST_F(WindowTest, ReadErrorIsAnIoError) {
  QUORL_SKIP_UNLESS_GLIBC();
  // A directory opens, and its first read fails.
  std::FILE* dir = std::fopen(QUORL_SOURCE_DIR, "rb");
  if (dir) {
    EXPECT_EQ(parse_beatmap_file(reader_, &map_, dir), RC_IO);
    std::fclose(dir);
  }
  // A stream open for writing only: every read fails.
  std::FILE* write_only = std::fopen("/dev/null", "wb");
  ASSERT_NE(write_only, nullptr);
  EXPECT_EQ(parse_beatmap_file(reader_, &map_, write_only), RC_IO);
  std::fclose(write_only);
}

}  // namespace
}  // namespace quorl_test
