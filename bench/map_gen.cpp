// Deterministic generator of long osu!standard maps (see map_gen.h).
#include "map_gen.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "splitmix.h"

namespace quorl {
namespace bench {
namespace {

// Builds osu! map text by walking a time line object by object with one seeded random stream. In
// both generators a single pass writes timing lines and object lines to two separate strings,
// which are joined at the end because the timing section stands before the objects in the file.
// Running time, beat length and cursor carry over from one object to the next, so adding or
// removing a draw shifts everything after it. The odd generator keeps plain values for its own
// arithmetic and disturbs only the text it prints.
constexpr double slider_multiplier = 1.8;
constexpr double start_ms = 1000.0;
constexpr int playfield_width = 512;
constexpr int playfield_height = 384;

// The attribute makes the compiler check the values from argument 3 on against the format in
// argument 2. It needs this separate declaration because GCC does not accept it in this position
// on a definition.
void appendf(std::string* out, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

void appendf(std::string* out, const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // vsnprintf returns the length the full text would have had, which may exceed the buffer: a text
  // of 600 characters is appended as its first 511. An empty or failed result appends nothing.
  if (n > 0) out->append(line, n < static_cast<int>(sizeof line) ? n : sizeof line - 1);
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The cursor of the map: where the last object was put.
struct cursor {
  int x = 256;
  int y = 192;

  // Moves by a jump of `lo` to `hi` pixels in each axis, bouncing off the
  // playfield's edges.
  void move(rng* r, int lo, int hi) {
    int dx = r->between(lo, hi) * (r->below(2) ? 1 : -1);
    int dy = r->between(lo, hi) * (r->below(2) ? 1 : -1);
    // A step that would leave the field is turned round. With the jumps used here, at most 180,
    // that already lands inside: y = 100 with dy = -180 becomes 280. The clamps matter only for
    // jumps longer than half the field.
    if (x + dx < 0 || x + dx > playfield_width) dx = -dx;
    if (y + dy < 0 || y + dy > playfield_height) dy = -dy;
    x = clamp(x + dx, 0, playfield_width);
    y = clamp(y + dy, 0, playfield_height);
  }
};

// Repeated entries raise the odds, so four draws in ten give sound 0. The draws name the table
// sizes as literals (10, 10 and 9 for these three tables), so a new entry needs the bound changed
// in both generators.
const int hitsounds[] = {0, 0, 0, 0, 2, 4, 8, 8, 10, 12};
const int bpms[] = {150, 160, 170, 175, 180, 190, 200, 210, 222, 240};
const double velocities[] = {0.5, 0.75, 0.8, 1.0, 1.0, 1.1, 1.2, 1.5, 2.0};

int pick_hitsound(rng* r) { return hitsounds[r->below(10)]; }

// The curve field of a slider and the end position it leaves the cursor at.
void append_curve(std::string* out, rng* r, cursor* c) {
  // Three in ten curves are linear with one point, five are bezier with 2 to 5 points, and two are
  // perfect circles, which get exactly two points because the head supplies the third.
  int shape = r->below(10);
  int points = 1;
  char kind = 'L';
  if (shape >= 8) {
    kind = 'P';
    points = 2;
  } else if (shape >= 3) {
    kind = 'B';
    points = r->between(2, 5);
  }
  out->push_back(kind);
  for (int k = 0; k < points; k++) {
    // Points are absolute positions, each one a jump from the previous, so the cursor ends on the
    // last point written.
    c->move(r, 10, 90);
    appendf(out, "|%d:%d", c->x, c->y);
  }
}

}  // namespace

std::string generate_map(int32_t nobjects, uint64_t seed) {
  rng r{seed};
  std::string timing;
  std::string objects;
  // Both sizes are estimates that only save reallocations; 1000 objects reserve 10064 bytes for
  // timing and 48064 for objects.
  timing.reserve(static_cast<size_t>(nobjects) / 4 * 40 + 64);
  objects.reserve(static_cast<size_t>(nobjects) * 48 + 64);

  double t = start_ms;
  double beat_ms = 0;
  double velocity = 1.0;
  int tempo_left = 0;     // objects until the next tempo change
  int velocity_left = 0;  // objects until the next slider velocity change
  int spinner_left = r.between(300, 900);
  int combo_left = 0;
  cursor c;

  for (int32_t i = 0; i < nobjects; i++) {
    // Only the printed time is rounded. t keeps its fraction, so errors do not add up: quarter
    // beats at 180 bpm print as 1000, 1083, 1167, 1250.
    long long now = std::llround(t);
    // tempo_left starts at 0, so the first object writes an uninherited point before any inherited
    // one. When both counters run out together the tempo change wins and restarts the velocity
    // counter, which gives at most one timing line per object.
    if (tempo_left == 0) {
      // Beat length in milliseconds: 150 bpm gives 400, 240 bpm gives 250.
      beat_ms = 60000.0 / bpms[r.below(10)];
      velocity = 1.0;
      tempo_left = r.between(128, 384);
      velocity_left = r.between(8, 32);
      appendf(&timing, "%lld,%.15g,4,2,1,60,1,0\n", now, beat_ms);
    } else if (velocity_left == 0) {
      // The line stores velocity as a negative percentage of the beat length: 2.0 is written as
      // -50 and 0.5 as -200. The plain factor is kept for the slider lengths below.
      velocity = velocities[r.below(9)];
      velocity_left = r.between(8, 32);
      appendf(&timing, "%lld,%.15g,4,2,%d,%d,0,%d\n", now, -100.0 / velocity,
              r.between(1, 3), r.between(5, 12) * 5, r.below(8) == 0 ? 1 : 0);
    }
    tempo_left--;
    velocity_left--;

    // Combos run for 4 to 12 objects, and a spinner counts as one of them although its type always
    // carries the new-combo bit.
    bool new_combo = combo_left == 0;
    if (new_combo) combo_left = r.between(4, 12);
    combo_left--;

    // The spinner lasts four beats and the next object follows one beat after its end: with 400 ms
    // beats, 1600 ms of spinning and a step of 2000.
    if (--spinner_left == 0) {
      spinner_left = r.between(300, 900);
      long long end = std::llround(t + beat_ms * 4);
      appendf(&objects, "256,192,%lld,12,%d,%lld,0:0:0:0:\n", now,
              pick_hitsound(&r), end);
      c.x = 256;
      c.y = 192;
      t += beat_ms * 5;
      continue;
    }

    if (r.below(100) < 55) {
      // Circles: mostly half beats, with bursts of quarter beats.
      int rhythm = r.below(20);
      // Of twenty draws twelve give half beats, five quarter beats and three whole beats. Quarter
      // beats get short jumps, so that fast notes lie close together.
      double step = rhythm < 12 ? 0.5 : (rhythm < 17 ? 0.25 : 1.0);
      if (step == 0.25)
        c.move(&r, 5, 30);
      else
        c.move(&r, 40, 180);
      appendf(&objects, "%d,%d,%lld,%d,%d,0:0:0:0:\n", c.x, c.y, now,
              new_combo ? 5 : 1, pick_hitsound(&r));
      t += beat_ms * step;
      continue;
    }

    // Sliders: head position, curve, repeats, the length that the slider
    // velocity gives, one edge sound and sample set per edge.
    c.move(&r, 30, 150);
    // The head is saved because append_curve moves the cursor on to the tail.
    int hx = c.x;
    int hy = c.y;
    int repeats_roll = r.below(100);
    // 75 in 100 sliders run once, 18 run twice, and the other 7 run three or four times.
    int repetitions = repeats_roll < 75 ? 1 : (repeats_roll < 93 ? 2 : r.between(3, 4));
    static const double slide_beats[] = {0.5, 1.0, 1.0, 1.5, 2.0};
    double beats = slide_beats[r.below(5)];
    // One beat at velocity 1 is 180 pixels, and half a beat at 0.75 is 67.5. The rounding noise
    // added next changes the length by at most one part in ten million and leaves the time step
    // alone, which is taken from beats.
    double length = beats * 100.0 * slider_multiplier * velocity;
    // Half of the lengths carry the editor's rounding noise (67.4999979400635
    // for 67.5), so the reader also meets long fractions.
    if (r.below(2)) length *= 1.0 - r.between(1, 9999) * 1e-11;
    appendf(&objects, "%d,%d,%lld,%d,%d,", hx, hy, now, new_combo ? 6 : 2,
            pick_hitsound(&r));
    append_curve(&objects, &r, &c);
    appendf(&objects, ",%d,%.15g,", repetitions, length);
    // A slider with n runs has n + 1 edges: the head, each turn and the end. The sample set loop
    // must use the same count.
    for (int e = 0; e <= repetitions; e++)
      appendf(&objects, e == 0 ? "%d" : "|%d", pick_hitsound(&r));
    objects.push_back(',');
    for (int e = 0; e <= repetitions; e++)
      appendf(&objects, e == 0 ? "%d:%d" : "|%d:%d", r.below(3), r.below(3));
    objects.append(",0:0:0:0:\n");
    // After an even number of runs the slider finishes at its head, so the next jump starts from
    // there.
    if (repetitions % 2 == 0) {
      c.x = hx;
      c.y = hy;
    }
    // Half a beat of rest follows the slider: one beat run twice at 400 ms takes 800 ms, so the
    // next object comes 1000 ms later.
    t += beats * repetitions * beat_ms + beat_ms * 0.5;
  }

  std::string map;
  map.reserve(timing.size() + objects.size() + 1024);
  map.append(
      "osu file format v14\n"
      "\n"
      "[General]\n"
      "AudioFilename: audio.mp3\n"
      "AudioLeadIn: 0\n"
      "PreviewTime: 41618\n"
      "Countdown: 0\n"
      "SampleSet: Soft\n"
      "StackLeniency: 0.7\n"
      "Mode: 0\n"
      "LetterboxInBreaks: 0\n"
      "WidescreenStoryboard: 1\n"
      "\n"
      "[Editor]\n"
      "DistanceSpacing: 1.2\n"
      "BeatDivisor: 4\n"
      "GridSize: 32\n"
      "TimelineZoom: 1.6\n"
      "\n"
      "[Metadata]\n");
  appendf(&map,
          "Title:Generated %d\n"
          "TitleUnicode:Generated %d\n"
          "Artist:quorl\n"
          "ArtistUnicode:quorl\n"
          "Creator:quorl_mapgen\n"
          "Version:Seed %llu\n"
          "Source:\n"
          "Tags:benchmark generated\n"
          "BeatmapID:0\n"
          "BeatmapSetID:-1\n"
          "\n",
          nobjects, nobjects, static_cast<unsigned long long>(seed));
  // The multiplier is printed from the constant that the slider lengths were computed with; if the
  // two differed, a reader would derive other slider durations than the time line allows for.
  appendf(&map,
          "[Difficulty]\n"
          "HPDrainRate:5.5\n"
          "CircleSize:4.2\n"
          "OverallDifficulty:8.5\n"
          "ApproachRate:9.3\n"
          "SliderMultiplier:%.15g\n"
          "SliderTickRate:1\n"
          "\n",
          slider_multiplier);
  map.append(
      "[Events]\n"
      "//Background and Video events\n"
      "0,0,\"bg.jpg\",0,0\n"
      "//Break Periods\n"
      "//Storyboard Layer 0 (Background)\n"
      "//Storyboard Sound Samples\n"
      "\n"
      "[TimingPoints]\n");
  map.append(timing);
  map.append(
      "\n"
      "\n"
      "[Colours]\n"
      "Combo1 : 255,128,64\n"
      "Combo2 : 64,128,255\n"
      "\n"
      "[HitObjects]\n");
  map.append(objects);
  return map;
}

}  // namespace bench
}  // namespace quorl

namespace quorl {
namespace bench {
namespace {

// Odd spellings of a number the map means to write. `v` is the plain value.
std::string odd_decimal(rng* r, long long v, bool near_only, bool finite_only) {
  char b[160];
  // Picks 0 to 15 stay near v, the other 24 do not. Each possible pick needs a case, since b is
  // filled nowhere else.
  int pick = r->below(near_only ? 16 : 40);
  // Without infinities and NaNs, one odd number does not turn every result
  // of the map into nan, so the other numbers still show.
  if (finite_only && ((pick >= 16 && pick <= 17) || (pick >= 21 && pick <= 27))) pick = 9;
  // Spellings that read as (nearly) the same number.
  switch (pick) {
    case 0: std::snprintf(b, sizeof b, "%lld.0", v); break;
    case 1: std::snprintf(b, sizeof b, "+%lld", v); break;
    case 2: std::snprintf(b, sizeof b, " %lld", v); break;
    case 3: std::snprintf(b, sizeof b, "\t%lld", v); break;
    case 4: std::snprintf(b, sizeof b, "%llde0", v); break;
    // Seven significant digits remain, so 12345678 becomes 1.234568e+07.
    case 5: std::snprintf(b, sizeof b, "%.6e", static_cast<double>(v)); break;
    case 6: std::snprintf(b, sizeof b, "000%lld", v); break;
    case 7: std::snprintf(b, sizeof b, "%lld.", v); break;
    case 8: std::snprintf(b, sizeof b, "%lld.0000000000000000000000001", v); break;
    case 9: std::snprintf(b, sizeof b, "%lld.%03d", v, r->below(1000)); break;
    case 10: std::snprintf(b, sizeof b, "%lldabc", v); break;
    case 11: std::snprintf(b, sizeof b, "%lld.5.5", v); break;
    // The digits run past the precision of a double, so 12 in this spelling reads as 12.5.
    case 12: std::snprintf(b, sizeof b, "%lld.49999999999999999999999", v); break;
    case 13: std::snprintf(b, sizeof b, "%lldE+0", v); break;
    case 14: std::snprintf(b, sizeof b, "0x%llxp0", v); break;
    // Zero padding to 16 digits keeps small random values as small fractions.
    case 15: std::snprintf(b, sizeof b, "%lld.%016llu", v, static_cast<unsigned long long>(r->next() % 10000000000000000ULL)); break;
    // Spellings of other numbers, or of none.
    case 16: return "1e400";
    case 17: return "-1e400";
    case 18: return "1e-400";
    case 19: return "4.9406564584124654e-324";
    case 20: return "2.2250738585072011e-308";
    case 21: return "inf";
    case 22: return "-inf";
    case 23: return "nan";
    case 24: return "-nan";
    case 25: return "infinity";
    case 26: return "\xe2\x88\x9e";
    case 27: return "-\xe2\x88\x9e";
    case 28: return "+\xe2\x88\x9e";
    case 29: return "x";
    case 30: return "-x";
    case 31: return "";
    // This is 2^53 + 1, which a double cannot hold.
    case 32: return "9007199254740993";
    case 33: return "9007199254740992.5";
    case 34: return "0.1000000000000000055511151231257827021181583404541015625";
    case 35: return "1234567890123456789";
    case 36: return "0.000000000000000000000001";
    case 37: return "-0";
    case 38: return "1e";
    case 39: return "-.5e-3";
  }
  return b;
}

// Six of the twenty draws fall to the default and keep the plain spelling.
std::string odd_unsigned(rng* r, unsigned v) {
  char b[64];
  switch (r->below(20)) {
    case 0: std::snprintf(b, sizeof b, "+%u", v); break;
    case 1: std::snprintf(b, sizeof b, " %u", v); break;
    case 2: std::snprintf(b, sizeof b, "%u.5", v); break;
    case 3: std::snprintf(b, sizeof b, "%ux", v); break;
    case 4: std::snprintf(b, sizeof b, "0000000000%u", v); break;
    // The low byte is still v, so a reader that cuts to 8 bits sees 5 where the text says 261.
    case 5: std::snprintf(b, sizeof b, "%u", v + 256); break;
    case 6: return "-1";
    // One more than 2^32, which becomes 1 when cut to 32 bits.
    case 7: return "4294967297";
    case 8: return "99999999999999999999";
    case 9: return "0x10";
    case 10: return "";
    case 11: return "x";
    case 12: return "-0";
    case 13: return "2147483648";
    default: std::snprintf(b, sizeof b, "%u", v); break;
  }
  return b;
}

}  // namespace

std::string generate_odd_map(int32_t nobjects, uint64_t seed) {
  // The constant gives this generator a different random stream from generate_map for the same
  // seed.
  rng r{seed ^ 0x6f64646d6170ULL};
  std::string timing;
  std::string objects;
  double t = start_ms;
  double beat_ms = 400;
  cursor c;
  // One map in three also holds infinities and NaNs.
  const bool finite_only = seed % 3 != 0;
  // One value in three may be spelled oddly. Either way v is first rounded to an integer, so
  // -133.33 is handed on as -133.
  auto odd = [&r, finite_only](double v, bool near_only) {
    return r.below(3) == 0 ? odd_decimal(&r, std::llround(v), near_only, finite_only)
                           : std::to_string(std::llround(v));
  };
  auto oddu = [&r](unsigned v) {
    return r.below(4) == 0 ? odd_unsigned(&r, v) : std::to_string(v);
  };

  for (int32_t i = 0; i < nobjects; i++) {
    if (i % 40 == 0) {
      // The plain beat length drives the time line, whatever spelling the timing line gets.
      beat_ms = 60000.0 / bpms[r.below(10)];
      appendf(&timing, "%s,%s,4,2,1,60,%s,0\n", odd(t, true).c_str(),
              r.below(4) ? std::to_string(beat_ms).c_str() : odd(beat_ms, false).c_str(),
              r.below(6) ? "1" : (r.below(2) ? "" : "07"));
    } else if (i % 10 == 0) {
      appendf(&timing, "%s,%s,4,2,1,60,%s,0%s\n", odd(t, true).c_str(),
              r.below(3) ? "-50" : odd(-100.0 / velocities[r.below(9)], false).c_str(),
              r.below(6) ? "0" : "",
              r.below(20) == 0 ? ",9,9" : "");
    }
    // A broken line comes in addition to the object of this round and does not advance the time.
    if (r.below(50) == 0) {
      static const char* const broken[] = {
          "256,192", "x,192,1000,1,0", "1,2,3,4", "256,192,500,300,0",
          "256,192,500,4,0", "0,0,500,2,0,B|100:100", "//comment line",
          "  leading blank", "_underscore", "1,2,3,4,5,6,7,8,9,10,11,12,13",
          "\t1,2,3,1,0"};
      appendf(&objects, "%s\n", broken[r.below(11)]);
    }
    long long now = std::llround(t);
    int kind = r.below(100);
    c.move(&r, 10, 150);
    std::string x = odd(c.x, false);
    std::string y = odd(c.y, false);
    // The draw comes before the finite_only test, so both kinds of map use it up. Where non-finite
    // values are allowed, one time in forty is nan or -inf.
    std::string time = r.below(40) || finite_only ? odd(static_cast<double>(now), true)
                                                  : (r.below(2) ? "nan" : "-inf");
    if (kind < 50) {
      appendf(&objects, "%s,%s,%s,%s,%s,0:0:0:0:\n", x.c_str(), y.c_str(),
              time.c_str(), oddu(r.below(2) ? 1 : 5).c_str(),
              oddu(hitsounds[r.below(10)]).c_str());
      t += beat_ms * 0.5;
    } else if (kind < 97) {
      unsigned reps = r.below(20) ? r.between(1, 3) : r.between(4, 60);
      std::string reps_text = r.below(15) ? std::to_string(reps) : odd_unsigned(&r, reps);
      double length = r.between(1, 8) * 45.0 * velocities[r.below(9)];
      // A length of 33.75 is rounded to 34 by odd, while the other path prints 33.750000.
      std::string len = r.below(3) ? odd(length, false) : std::to_string(length);
      std::string edges;
      // One slider in eight gets 0 to 5 edge sounds regardless of its repeats; the others get the
      // matching reps + 1, counted from the plain number even if reps_text is odd.
      int nedges = r.below(8) == 0 ? r.below(6) : static_cast<int>(reps) + 1;
      for (int e = 0; e < nedges; e++) {
        if (e) edges.push_back('|');
        edges += oddu(hitsounds[r.below(10)]);
      }
      int shape = r.below(12);
      // The line is left open here, and each of the three branches below must end it.
      appendf(&objects, "%s,%s,%s,%s,%s,B|%d:%d|%d:%d", x.c_str(), y.c_str(),
              time.c_str(), oddu(r.below(2) ? 2 : 6).c_str(),
              oddu(hitsounds[r.below(10)]).c_str(), c.x / 2, c.y / 2, c.y, c.x / 3);
      if (shape == 0) {
        objects.append("\n");  // too few fields for a slider
      } else if (shape == 1) {
        appendf(&objects, ",%s\n", reps_text.c_str());
      } else {
        appendf(&objects, ",%s,%s,%s,0:0|0:0,0:0:0:0:%s\n", reps_text.c_str(),
                len.c_str(), edges.c_str(), shape == 2 ? ",extra" : "");
      }
      // The step ignores the slider's length and repeats, so even 60 repeats do not stretch the
      // time line.
      t += beat_ms * (1 + r.below(3));
    } else {
      appendf(&objects, "256,192,%s,%s,0,%lld,0:0:0:0:\n", time.c_str(),
              oddu(12).c_str(), now + 2000);
      t += 2400;
    }
  }

  static const char* const titles[] = {
      "plain", "with \"quotes\"", "semi;colon;s", "back\\slash", "tab\there",
      "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "ctrl\x01\x1f", ""};
  // A byte order mark precedes the format line, and one map in three declares a version from 3 to
  // 9.
  std::string map = "\xef\xbb\xbfosu file format v" +
                    std::to_string(r.below(3) ? 14 : r.between(3, 9)) + "\n\n";
  appendf(&map, "[General]\nMode: %s\n\n", r.below(4) ? "0" : "+0");
  appendf(&map, "[Metadata]\nTitle:%s\nArtist: %s \nCreator:%s\nVersion:%s\n",
          titles[r.below(8)], titles[r.below(8)], titles[r.below(8)], titles[r.below(8)]);
  if (r.below(2)) appendf(&map, "TitleUnicode:%s\n", titles[r.below(8)]);
  if (r.below(2)) map.append("Title:second title ignored\nbroken metadata line\n");
  map.append("\n[Difficulty]\n");
  appendf(&map, "HPDrainRate:%s\n", odd(r.between(2, 9), true).c_str());
  appendf(&map, "CircleSize:%s\n", r.below(2) ? "4.2" : odd(r.between(2, 7), true).c_str());
  appendf(&map, "OverallDifficulty:%s\n", odd(r.between(3, 10), true).c_str());
  if (r.below(3)) appendf(&map, "ApproachRate:%s\n", odd(r.between(3, 10), true).c_str());
  appendf(&map, "SliderMultiplier:%s\n", r.below(3) ? "1.4" : odd(2, true).c_str());
  appendf(&map, "SliderTickRate:%s\n", r.below(3) ? "1" : odd(2, true).c_str());
  if (r.below(4) == 0) map.append("no colon here\n");
  map.append("\n[TimingPoints]\n");
  map.append(timing);
  // These malformed timing lines come after the regular ones.
  if (r.below(3) == 0) map.append("100\nx,500\n100,x\n1,2,3,4,5,6,7,8,9\n");
  // This one header ends in CR LF among lines that end in LF.
  map.append("\n[HitObjects]\r\n");
  map.append(objects);
  return map;
}

}  // namespace bench
}  // namespace quorl
