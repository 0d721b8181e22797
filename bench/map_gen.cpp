// Deterministic generator of long osu!standard maps (see map_gen.h).
#include "map_gen.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace quorl {
namespace bench {
namespace {

constexpr double slider_multiplier = 1.8;
constexpr double start_ms = 1000.0;
constexpr int playfield_width = 512;
constexpr int playfield_height = 384;

// splitmix64: tiny, fast and the same everywhere, unlike the distributions
// of <random>, whose results the standard leaves to the library.
struct rng {
  uint64_t state;

  uint64_t next() {
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // A value in [0, n).
  int below(int n) {
    return static_cast<int>(((next() >> 32) * static_cast<uint64_t>(n)) >> 32);
  }
  int between(int lo, int hi) { return lo + below(hi - lo + 1); }
};

void appendf(std::string* out, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

void appendf(std::string* out, const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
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
    if (x + dx < 0 || x + dx > playfield_width) dx = -dx;
    if (y + dy < 0 || y + dy > playfield_height) dy = -dy;
    x = clamp(x + dx, 0, playfield_width);
    y = clamp(y + dy, 0, playfield_height);
  }
};

const int hitsounds[] = {0, 0, 0, 0, 2, 4, 8, 8, 10, 12};
const int bpms[] = {150, 160, 170, 175, 180, 190, 200, 210, 222, 240};
const double velocities[] = {0.5, 0.75, 0.8, 1.0, 1.0, 1.1, 1.2, 1.5, 2.0};

int pick_hitsound(rng* r) { return hitsounds[r->below(10)]; }

// The curve field of a slider and the end position it leaves the cursor at.
void append_curve(std::string* out, rng* r, cursor* c) {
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
    c->move(r, 10, 90);
    appendf(out, "|%d:%d", c->x, c->y);
  }
}

}  // namespace

std::string generate_map(int32_t nobjects, uint64_t seed) {
  rng r{seed};
  std::string timing;
  std::string objects;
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
    long long now = std::llround(t);
    if (tempo_left == 0) {
      beat_ms = 60000.0 / bpms[r.below(10)];
      velocity = 1.0;
      tempo_left = r.between(128, 384);
      velocity_left = r.between(8, 32);
      appendf(&timing, "%lld,%.15g,4,2,1,60,1,0\n", now, beat_ms);
    } else if (velocity_left == 0) {
      velocity = velocities[r.below(9)];
      velocity_left = r.between(8, 32);
      appendf(&timing, "%lld,%.15g,4,2,%d,%d,0,%d\n", now, -100.0 / velocity,
              r.between(1, 3), r.between(5, 12) * 5, r.below(8) == 0 ? 1 : 0);
    }
    tempo_left--;
    velocity_left--;

    bool new_combo = combo_left == 0;
    if (new_combo) combo_left = r.between(4, 12);
    combo_left--;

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
    int hx = c.x;
    int hy = c.y;
    int repeats_roll = r.below(100);
    int repetitions = repeats_roll < 75 ? 1 : (repeats_roll < 93 ? 2 : r.between(3, 4));
    static const double slide_beats[] = {0.5, 1.0, 1.0, 1.5, 2.0};
    double beats = slide_beats[r.below(5)];
    double length = beats * 100.0 * slider_multiplier * velocity;
    // Half of the lengths carry the editor's rounding noise (67.4999979400635
    // for 67.5), so the reader also meets long fractions.
    if (r.below(2)) length *= 1.0 - r.between(1, 9999) * 1e-11;
    appendf(&objects, "%d,%d,%lld,%d,%d,", hx, hy, now, new_combo ? 6 : 2,
            pick_hitsound(&r));
    append_curve(&objects, &r, &c);
    appendf(&objects, ",%d,%.15g,", repetitions, length);
    for (int e = 0; e <= repetitions; e++)
      appendf(&objects, e == 0 ? "%d" : "|%d", pick_hitsound(&r));
    objects.push_back(',');
    for (int e = 0; e <= repetitions; e++)
      appendf(&objects, e == 0 ? "%d:%d" : "|%d:%d", r.below(3), r.below(3));
    objects.append(",0:0:0:0:\n");
    if (repetitions % 2 == 0) {
      c.x = hx;
      c.y = hy;
    }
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
