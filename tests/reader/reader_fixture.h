// A fixture for reader tests: parse a map text through both the buffer and
// the stream reader, check that they agree, and look at the result.
#ifndef QUORL_TESTS_READER_READER_FIXTURE_H_
#define QUORL_TESTS_READER_READER_FIXTURE_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quorl.h"
#include "tests/support/temp_stream.h"

namespace quorl_test {

using namespace quorl;

// Copies the bytes, so the result no longer depends on the memory behind the span. A null or an
// empty span gives "".
inline std::string span_text(span s) {
  if (!s.begin || s.end <= s.begin) return "";
  return std::string(s.begin, static_cast<size_t>(s.end - s.begin));
}

// "%a" prints the value exactly, so two numbers that differ in the last bit give different texts.
// A float argument is widened to double without loss.
inline std::string hex(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a", v);
  return buf;
}

// One object as a short text: "t<time> type<n> <kind>[ sounds[..]]".
inline std::string describe_object(const hitobject& o) {
  char buf[256];
  std::string s;
  // 17 digits keep different doubles apart, yet whole numbers stay short: 500 prints as "t500".
  std::snprintf(buf, sizeof buf, "t%.17g type%d", o.time, o.type);
  s = buf;
  if (!o.data) {
    s += hitobject_kind(o.type) == HITOBJECT_SPINNER ? " spinner" : " nodata";
  } else if (hitobject_kind(o.type) == HITOBJECT_SLIDER) {
    // The type decides which record data points to, so the cast is right only after the kind has
    // been checked.
    const slider_data* d = reinterpret_cast<const slider_data*>(o.data);
    std::snprintf(buf, sizeof buf, " slider(%.17g,%.17g d%.17g r%d)", d->pos[0],
                  d->pos[1], d->distance, d->repetitions);
    s += buf;
  } else {
    std::snprintf(buf, sizeof buf, " circle(%.17g,%.17g)", o.data->pos[0],
                  o.data->pos[1]);
    s += buf;
  }
  if (o.nsound_types > 0) {
    // The sound of every edge, as the drum roll reads it (the last stored
    // byte stands for the edges the line's list does not reach); past 64
    // edges the stored bytes and the count.
    const int edges = o.nsound_edges > 0 ? o.nsound_edges : o.nsound_types;
    // At three edges each edge is printed; at 131072 edges with stored bytes 2, 8 and 4 the text
    // is "2,8,4 of 131072 edges".
    const int shown = edges <= 64 ? edges : o.nsound_types;
    s += " sounds[";
    for (int i = 0; i < shown; ++i) {
      if (i) s += ",";
      // The index stops at the last stored byte. With 4 edges and stored bytes 2, 0 and 4 this
      // prints "2,0,4,4".
      s += std::to_string(o.sound_types[std::min(i, o.nsound_types - 1)]);
    }
    if (shown < edges) s += " of " + std::to_string(edges) + " edges";
    s += "]";
  }
  return s;
}

// Every field of a finished beatmap, exactly (floats in hexadecimal).
inline std::string describe_map(const beatmap& m) {
  std::string s;
  char buf[512];
  // The strings made by hex() live until the end of this whole statement, so their c_str()
  // pointers are still good inside the call.
  std::snprintf(buf, sizeof buf,
                "v%d mode%u file_mode%d c%u s%u sp%u hp%s cs%s od%s ar%s "
                "sm%s tr%s\n",
                m.format_version, m.mode, m.file_mode, m.ncircles, m.nsliders,
                m.nspinners, hex(m.hp).c_str(), hex(m.cs).c_str(),
                hex(m.od).c_str(), hex(m.ar).c_str(),
                hex(m.slider_multiplier).c_str(),
                hex(m.slider_tick_rate).c_str());
  s += buf;
  for (const char* t : {m.title, m.title_unicode, m.artist, m.artist_unicode,
                        m.creator, m.version}) {
    // Texts are appended to the string and not formatted into buf, which would cut a long title.
    // The brackets make blanks at the ends visible.
    s += "text[";
    s += t ? t : "<none>";
    s += "]\n";
  }
  for (int i = 0; i < m.ntiming_points; ++i) {
    const timing_point& p = m.timing_points[i];
    s += "tp " + hex(p.time) + " " + hex(p.ms_per_beat) + " " +
         std::to_string(p.uninherited) + "\n";
  }
  for (int i = 0; i < m.nhitobjects; ++i) {
    s += describe_object(m.hitobjects[i]) + "\n";
  }
  return s;
}

// Everything that the two readers are compared on, as copies that own their bytes.
struct parse_outcome {
  int rc;
  std::string warnings;
  std::string map;  // describe_map when rc >= 0
  std::string last_line;
  std::string last_position;
};

// The memory from malloc is not initialised, so beatmap_reader_init has to run before any other
// use. The caller owns the reader and gives it back through delete_reader.
inline beatmap_reader* new_reader() {
  auto* r = static_cast<beatmap_reader*>(std::malloc(sizeof(beatmap_reader)));
  EXPECT_EQ(beatmap_reader_init(r), 0);
  return r;
}

inline void delete_reader(beatmap_reader* r) {
  // What the reader holds is released first, while the struct that points to it still exists.
  beatmap_reader_free(r);
  std::free(r);
}

// A negative mode clears the override.
inline void set_override(beatmap_reader* r, int mode_override) {
  r->flags &= ~READER_MODE_OVERRIDE;
  if (mode_override >= 0) {
    r->flags |= READER_MODE_OVERRIDE;
    r->mode_override = static_cast<uint32_t>(mode_override);
  }
}

inline parse_outcome outcome(beatmap_reader* r, const beatmap& m, int rc,
                             std::string warnings) {
  // After a failure the map text is left empty, so the comparison then rests on the code, the
  // warnings and the two last_ texts.
  return {rc, std::move(warnings), rc >= 0 ? describe_map(m) : "",
          span_text(r->last_line), span_text(r->last_position)};
}

inline parse_outcome parse_with_buffer(beatmap_reader* r, beatmap* m,
                                       const std::string& text) {
  // googletest allows one stderr capture at a time, so each parse must fetch its text before the
  // next one starts its own.
  testing::internal::CaptureStderr();
  int rc = parse_beatmap_buffer(r, m, text.data(),
                                static_cast<int64_t>(text.size()));
  return outcome(r, *m, rc, testing::internal::GetCapturedStderr());
}

inline parse_outcome parse_with_file(beatmap_reader* r, beatmap* m,
                                     const std::string& text) {
  std::FILE* f = quorl_test::temp_stream();
  EXPECT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::rewind(f);
  testing::internal::CaptureStderr();
  int rc = parse_beatmap_file(r, m, f);
  parse_outcome o = outcome(r, *m, rc, testing::internal::GetCapturedStderr());
  std::fclose(f);
  return o;
}

class ReaderTest : public testing::Test {
 protected:
  // Each input path has its own reader, so marks that outlive a parse build up equally on both
  // sides.
  void SetUp() override {
    reader_ = new_reader();
    file_reader_ = new_reader();
  }
  void TearDown() override {
    delete_reader(reader_);
    delete_reader(file_reader_);
  }

  // Parses `text` from a buffer and from a stream; both must agree. Returns
  // the result code; the buffer reader's map stays readable.
  int parse(const std::string& text, int mode_override = -1) {
    // Set before every parse, so that an override from an earlier call in the same test does not
    // linger.
    set_override(reader_, mode_override);
    set_override(file_reader_, mode_override);
    last_ = parse_with_buffer(reader_, &map_, text);
    // The second parse fills its own map and leaves map_, which the accessors below read,
    // untouched.
    parse_outcome f = parse_with_file(file_reader_, &file_map_, text);
    EXPECT_EQ(f.rc, last_.rc) << text;
    EXPECT_EQ(f.warnings, last_.warnings) << text;
    EXPECT_EQ(f.map, last_.map) << text;
    EXPECT_EQ(f.last_line, last_.last_line) << text;
    EXPECT_EQ(f.last_position, last_.last_position) << text;
    return last_.rc;
  }

  const std::string& warnings() const { return last_.warnings; }
  const std::string& last_line() const { return last_.last_line; }
  const std::string& last_position() const { return last_.last_position; }
  const hitobject& object(int i) const { return map_.hitobjects[i]; }
  // Joins the descriptions with "; ", and gives "" when there are no objects.
  std::string objects() const {
    std::string s;
    for (int i = 0; i < map_.nhitobjects; ++i) {
      if (i) s += "; ";
      s += describe_object(map_.hitobjects[i]);
    }
    return s;
  }

  beatmap_reader* reader_ = nullptr;
  beatmap_reader* file_reader_ = nullptr;
  beatmap map_{};
  beatmap file_map_{};
  parse_outcome last_;
};

}  // namespace quorl_test

#endif  // QUORL_TESTS_READER_READER_FIXTURE_H_
