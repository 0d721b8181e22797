// Fuzzer of the C interface: the first bytes of an input are a script of
// calls, the rest is the map. The script opens the map (from the map's own
// mode or a forced one), then runs up to kCalls calls chosen by its bytes,
// with arguments taken from tables of edge values: null pointers, NaN and
// infinite numbers, unknown mods bits, passed_objects around the object
// count, unknown strain kinds. Besides the sanitizers' findings, a run fails
// (abort) when a call breaks its contract: a code outside the documented
// set, a repeated call that gives other bits than the first one (the
// difficulty cache, and a failed call that must leave the handle as it
// was), a timeline point out of time order, or a warnings text whose
// length disagrees with its bytes.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "quorl_c.h"

// fuzz/capi_fuzz_enums.c: the calls with an enum argument, taking an int.
extern "C" const char* capi_fuzz_text(const quorl_map* map, int which);
extern "C" int capi_fuzz_strains(quorl_map* map, const quorl_settings* settings,
                                 int kind, const quorl_strain_point** points,
                                 size_t* count);

namespace {

constexpr size_t kCalls = 12;
constexpr size_t kCallBytes = 8;
constexpr size_t kScriptBytes = 2 + kCalls * kCallBytes;

int g_call = -1;  // the script's call now running, for the report

[[noreturn]] void fail(const char* what, int code) {
  std::fprintf(stderr, "\n*** C interface contract: %s (code %d, call %d)\n",
               what, code, g_call);
  std::fflush(stderr);
  std::abort();
}

bool known_code(int rc) {
  return (rc <= 0 && rc >= QUORL_E_OUT_OF_MEMORY) ||
         (rc <= QUORL_E_NULL_ARGUMENT && rc >= QUORL_E_OUT_OF_RANGE);
}

void check_code(int rc) {
  if (!known_code(rc)) fail("undocumented result code", rc);
}

// The calls that rate a play pass on the maximum combo's failure as it is,
// as quorl does: for a map whose counters wrap that is the negative count
// itself, any negative number.
void check_play_code(int rc) {
  if (rc > 0) fail("positive result code", rc);
}

// The bytes of one call, missing ones zero.
struct call_bytes {
  uint8_t b[kCallBytes];
};

const float kFloats[] = {0.0f,
                         5.0f,
                         10.0f,
                         -1.0f,
                         11.0f,
                         1e30f,
                         -0.0f,
                         std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::denorm_min(),
                         3.5f,
                         9.99f,
                         100.0f,
                         1e-30f,
                         7.25f};

const double kBpms[] = {240.0,
                        260.0,
                        1.0,
                        1e-300,
                        1e300,
                        0.0,
                        -5.0,
                        std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity(),
                        180.5,
                        std::numeric_limits<double>::denorm_min(),
                        60.0};

const double kAccuracies[] = {100.0,
                              98.0,
                              95.0,
                              0.0,
                              50.0,
                              99.99,
                              -0.0,
                              -1.0,
                              100.0000001,
                              std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(),
                              1e-320,
                              33.3,
                              66.7,
                              90.0,
                              80.0};

const int32_t kCounts[] = {0,  1,       2, 10,  300,   65535, 65536, -1,
                           -2, 1000000, 7, 100, 40000, 3,     50,    20000};

template <typename T, size_t N>
T pick(const T (&table)[N], uint8_t byte) {
  return table[byte % N];
}

uint32_t pick_mods(uint8_t a, uint8_t b) {
  // Mostly known bits, sometimes any bit.
  uint32_t mods = static_cast<uint32_t>(a | b << 8);
  if (b & 0x80) return mods | (static_cast<uint32_t>(b) << 16);
  return mods & QUORL_MOD_KNOWN;
}

int32_t pick_passed(uint8_t byte, int32_t nobjects) {
  switch (byte % 8) {
    case 0:
    case 1:
      return 0;
    case 2:
      return 1;
    case 3:
      return nobjects;
    case 4:
      return nobjects + 1;
    case 5:
      return -1;
    case 6:
      return nobjects > 0 ? 1 + byte / 8 % nobjects : 0;
    default:
      return nobjects / 2;
  }
}

void make_settings(const call_bytes& c, int32_t nobjects, quorl_settings* s) {
  quorl_settings_init(s);
  s->mods = pick_mods(c.b[1], c.b[2]);
  s->overrides = c.b[3] & 0x1f;  // bit 16 is not an override: an error
  if (!(c.b[3] & 0x10)) s->overrides &= 0xf;
  s->ar = pick(kFloats, c.b[4]);
  s->od = pick(kFloats, static_cast<uint8_t>(c.b[4] >> 4));
  s->cs = pick(kFloats, c.b[5]);
  s->singletap_bpm = pick(kBpms, static_cast<uint8_t>(c.b[5] >> 4));
  s->passed_objects = pick_passed(c.b[6], nobjects);
}

void make_play(const call_bytes& c, quorl_play* p) {
  quorl_play_init(p);
  const uint8_t x = c.b[7];
  p->use_accuracy = x & 1;
  p->accuracy_percent = pick(kAccuracies, static_cast<uint8_t>(x >> 1));
  p->nmiss = x & 2 ? pick(kCounts, static_cast<uint8_t>(x >> 3)) : 0;
  if (x & 4) {
    p->n100 = pick(kCounts, c.b[6]);
    p->n50 = pick(kCounts, static_cast<uint8_t>(c.b[6] >> 4));
  }
  if (x & 8) p->combo = pick(kCounts, c.b[5]) - 1;
  if (x & 16) p->n300 = pick(kCounts, c.b[4]);
  if (x & 32) p->score_version = x >> 6;
}

bool same_bits(const void* a, const void* b, size_t n) {
  return std::memcmp(a, b, n) == 0;
}

// Field by field: the records' padding is not part of a result.
template <typename T>
bool same(const T& a, const T& b) {
  return same_bits(&a, &b, sizeof a);
}

bool same_difficulty(const quorl_difficulty& a, const quorl_difficulty& b) {
  return same(a.stars, b.stars) && same(a.aim_stars, b.aim_stars) &&
         same(a.speed_stars, b.speed_stars) && a.nsingles == b.nsingles &&
         a.nsingles_threshold == b.nsingles_threshold &&
         a.max_combo == b.max_combo && a.nobjects == b.nobjects &&
         same(a.ar, b.ar) && same(a.od, b.od) && same(a.cs, b.cs) &&
         same(a.hp, b.hp) && same(a.speed_multiplier, b.speed_multiplier) &&
         same(a.hitwindow_300_ms, b.hitwindow_300_ms);
}

bool same_performance(const quorl_performance& a, const quorl_performance& b) {
  return same(a.pp, b.pp) && same(a.aim_pp, b.aim_pp) &&
         same(a.speed_pp, b.speed_pp) && same(a.acc_pp, b.acc_pp) &&
         same(a.accuracy, b.accuracy) && a.n300 == b.n300 && a.n100 == b.n100 &&
         a.n50 == b.n50 && a.nmiss == b.nmiss && a.combo == b.combo &&
         a.max_combo == b.max_combo && a.score_version == b.score_version &&
         same_difficulty(a.difficulty, b.difficulty);
}

// A call and the same call once more: the second must give the same code
// and the same bits (from the cache or computed again).
void difficulty_twice(quorl_map* map, const quorl_settings* s) {
  quorl_difficulty a, b;
  std::memset(&a, 0, sizeof a);
  std::memset(&b, 0, sizeof b);
  int rc = quorl_map_difficulty(map, s, &a);
  check_code(rc);
  int rc2 = quorl_map_difficulty(map, s, &b);
  if (rc != rc2) fail("difficulty code changed on a repeat", rc2);
  if (rc == QUORL_OK && !same_difficulty(a, b)) {
    fail("difficulty changed on a repeat", rc);
  }
}

void performance_twice(quorl_map* map, const quorl_settings* s,
                       const quorl_play* p, bool if_fc) {
  quorl_performance a, b;
  std::memset(&a, 0, sizeof a);
  std::memset(&b, 0, sizeof b);
  auto call = if_fc ? quorl_map_performance_if_fc : quorl_map_performance;
  int rc = call(map, s, p, &a);
  check_play_code(rc);
  int rc2 = call(map, s, p, &b);
  if (rc != rc2) fail("performance code changed on a repeat", rc2);
  if (rc == QUORL_OK && !same_performance(a, b)) {
    fail("performance changed on a repeat", rc);
  }
}

void table(quorl_map* map, const call_bytes& c, const quorl_settings* s,
           const quorl_play* p) {
  const uint32_t mods[4] = {0, pick_mods(c.b[1], 0),
                            QUORL_MOD_HR | QUORL_MOD_DT,
                            pick_mods(c.b[2], c.b[3])};
  const double acc[3] = {pick(kAccuracies, c.b[4]), 98.0,
                         pick(kAccuracies, c.b[5])};
  const size_t nmods = c.b[6] % 5;
  const size_t nacc = c.b[7] % 4;
  double out[12];
  double sentinel;
  std::memset(&sentinel, 0xa5, sizeof sentinel);
  for (double& v : out) v = sentinel;
  const bool null_mods = (c.b[3] & 0x20) != 0;
  int rc = quorl_map_pp_table(map, s, p, null_mods ? nullptr : mods, nmods, acc,
                              nacc, out);
  check_play_code(rc);
  if (rc != QUORL_OK) {
    // "On failure of any cell nothing is written."
    for (const double& v : out) {
      if (!same_bits(&v, &sentinel, sizeof v)) fail("failed table wrote", rc);
    }
  }
}

void strains(quorl_map* map, const call_bytes& c, const quorl_settings* s) {
  const quorl_strain_point* points = nullptr;
  size_t count = 99;
  const int kinds[] = {QUORL_STRAIN_SPEED, QUORL_STRAIN_AIM, 2, -1};
  const int kind = kinds[c.b[7] % 4];
  int rc = capi_fuzz_strains(map, s, kind, c.b[7] & 8 ? nullptr : &points,
                             c.b[7] & 16 ? nullptr : &count);
  check_code(rc);
  if (rc != QUORL_OK) return;
  if (count > 0 && !points) fail("points null with a count", rc);
  for (size_t i = 1; i < count; ++i) {
    // Sections follow one another; times may be NaN only if the map's are.
    if (points[i].time_ms < points[i - 1].time_ms) {
      fail("timeline out of time order", rc);
    }
  }
}

void facts(quorl_map* map, const call_bytes& c) {
  quorl_map_info info;
  int rc =
      quorl_map_get_info(c.b[7] & 1 ? nullptr : map, pick_mods(c.b[1], c.b[2]),
                         c.b[7] & 2 ? nullptr : &info);
  check_code(rc);
  for (int t = -1; t <= 6; ++t) {
    const char* text = capi_fuzz_text(map, t);
    if (text) (void)std::strlen(text);
  }
}

void warnings(quorl_map* map, const call_bytes& c) {
  size_t length = 0;
  const char* text = quorl_map_warnings(map, &length);
  if (!text) fail("warnings null for a handle", 0);
  if (text[length] != '\0') fail("warnings not zero-terminated", 0);
  if (length > 0 && text[length - 1] != '\n') {
    fail("warnings not ending with a line feed", 0);
  }
  if (c.b[1] & 1) quorl_map_clear_warnings(map);
}

void mods_texts(const call_bytes& c) {
  char text[8];
  for (size_t i = 0; i < 7; ++i) text[i] = static_cast<char>(c.b[i + 1]);
  text[7] = '\0';
  uint32_t mods = 0;
  size_t offset = 0;
  int rc = quorl_mods_parse(text, &mods, &offset);
  check_code(rc);
  if (rc == QUORL_E_UNKNOWN_MODS && offset > std::strlen(text)) {
    fail("mods error offset past the text", rc);
  }
  char out[21] = {};
  const size_t size = c.b[1] % 22;
  rc = quorl_mods_format(pick_mods(c.b[2], c.b[3]), out, size);
  check_code(rc);
  if (rc == QUORL_OK && std::strlen(out) >= sizeof out) {
    fail("mods text too long", rc);
  }
  if (rc == QUORL_OK && rc == quorl_mods_parse(out, &mods, nullptr) &&
      mods != pick_mods(c.b[2], c.b[3])) {
    fail("mods text does not read back", rc);
  }
}

// Null arguments on every entry point: a documented code, never a crash.
void nulls(quorl_map* map) {
  quorl_settings s;
  quorl_settings_init(&s);
  quorl_play p;
  quorl_play_init(&p);
  quorl_difficulty d;
  quorl_performance perf;
  const quorl_strain_point* points;
  size_t count;
  if (quorl_map_difficulty(nullptr, &s, &d) != QUORL_E_NULL_ARGUMENT ||
      quorl_map_difficulty(map, nullptr, &d) != QUORL_E_NULL_ARGUMENT ||
      quorl_map_difficulty(map, &s, nullptr) != QUORL_E_NULL_ARGUMENT ||
      quorl_map_performance(map, &s, nullptr, &perf) != QUORL_E_NULL_ARGUMENT ||
      quorl_map_performance_if_fc(map, nullptr, &p, &perf) !=
          QUORL_E_NULL_ARGUMENT ||
      quorl_map_strains(nullptr, &s, QUORL_STRAIN_SPEED, &points, &count) !=
          QUORL_E_NULL_ARGUMENT ||
      quorl_map_pp_table(map, &s, &p, &s.mods, 1, &p.accuracy_percent, 1,
                         nullptr) != QUORL_E_NULL_ARGUMENT) {
    fail("a null argument was not reported", 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t script[kScriptBytes] = {};
  std::memcpy(script, data, size < kScriptBytes ? size : kScriptBytes);
  const uint8_t* map_bytes = size > kScriptBytes ? data + kScriptBytes : data;
  const size_t map_size = size > kScriptBytes ? size - kScriptBytes : 0;

  int32_t mode = QUORL_MODE_FROM_MAP;
  switch (script[0] % 8) {
    case 1:
      mode = QUORL_MODE_STANDARD;
      break;
    case 2:
      mode = QUORL_MODE_TAIKO;
      break;
    case 3:
      mode = static_cast<int8_t>(script[1]);  // any, also below -1
      break;
    default:
      break;
  }
  quorl_map* map = nullptr;
  quorl_parse_error* error = nullptr;
  const bool want_error = (script[0] & 0x10) == 0;
  int rc = quorl_map_open_buffer(
      map_size ? static_cast<const void*>(map_bytes) : "", map_size, mode, &map,
      want_error ? &error : nullptr);
  check_code(rc);
  if (rc != QUORL_OK) {
    if (map) fail("a failed open gave a handle", rc);
    if (error) {
      if (quorl_parse_error_code(error) != rc) fail("error code differs", rc);
      size_t n = 0;
      const char* line = quorl_parse_error_last_line(error, &n);
      if (line[n] != '\0') fail("last line not zero-terminated", rc);
      (void)std::strlen(quorl_parse_error_message(error));
      const char* w = quorl_parse_error_warnings(error, &n);
      if (w[n] != '\0') fail("parse warnings not zero-terminated", rc);
      quorl_parse_error_free(error);
    }
    return 0;
  }
  if (!map || error) fail("a successful open without a handle", rc);

  quorl_map_info info;
  if (quorl_map_get_info(map, 0, &info) != QUORL_OK) fail("get_info", 0);
  const int32_t nobjects = info.nobjects;

  // A reference result, checked again after every other call: failed calls
  // and other settings must not change what a handle gives.
  quorl_settings base;
  quorl_settings_init(&base);
  quorl_play full;
  quorl_play_init(&full);
  quorl_performance reference;
  std::memset(&reference, 0, sizeof reference);
  const int reference_rc = quorl_map_performance(map, &base, &full, &reference);
  check_play_code(reference_rc);

  for (size_t i = 0; i < kCalls; ++i) {
    call_bytes c;
    std::memcpy(c.b, script + 2 + i * kCallBytes, kCallBytes);
    quorl_settings s;
    make_settings(c, nobjects, &s);
    quorl_play p;
    make_play(c, &p);
    g_call = static_cast<int>(i * 100 + c.b[0] % 10);
    switch (c.b[0] % 10) {
      case 0:
        difficulty_twice(map, &s);
        break;
      case 1:
        performance_twice(map, &s, &p, false);
        break;
      case 2:
        performance_twice(map, &s, &p, true);
        break;
      case 3:
        table(map, c, &s, &p);
        break;
      case 4:
        strains(map, c, &s);
        break;
      case 5:
        facts(map, c);
        break;
      case 6:
        warnings(map, c);
        break;
      case 7:
        mods_texts(c);
        break;
      case 8:
        nulls(map);
        break;
      default:
        break;  // a gap in the script
    }
  }

  quorl_performance again;
  std::memset(&again, 0, sizeof again);
  const int again_rc = quorl_map_performance(map, &base, &full, &again);
  if (again_rc != reference_rc ||
      (again_rc == QUORL_OK && !same_performance(again, reference))) {
    fail("the handle's result changed after other calls", again_rc);
  }
  quorl_map_free(map);
  return 0;
}
