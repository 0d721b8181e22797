// The parameter header of the whole-path fuzzer: the first kHeaderBytes of
// a fuzz input choose how the map (the rest of the input) is read and
// which play is computed. An all-zero header is the default run: the map
// read from a buffer, no mods, no overrides, a full combo with all 300s,
// score version 1. scripts/fuzz-ci seeds the corpus with real maps behind
// such headers.
#ifndef QUORL_FUZZ_FUZZ_INPUT_H_
#define QUORL_FUZZ_FUZZ_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quorl_fuzz {

constexpr size_t kHeaderBytes = 72;

// Byte offsets in the header.
enum : size_t {
  kFlags = 0,          // kRead..., kOverride... bits below
  kFlags2 = 1,         // kSingletap... bits below
  kModeOverride = 2,   // game mode forced on the reader (kOverrideMode)
  kScoreVersion = 3,   // score version XOR 1 (so 0 is score version 1)
  kMods = 4,           // u16 mods bitmask
  kN100 = 6,           // u16
  kN50 = 8,            // u16
  kNmiss = 10,         // u16
  kCombo = 12,         // u32; the combo is this minus 1 (0: full combo)
  kAccuracy = 16,      // f64 percentage, or a small one (kSmallAccuracy)
  kAr = 24,            // f32 override
  kOd = 28,            // f32 override
  kCs = 32,            // f32 override
  kSpeedStars = 36,    // f64 override
  kAimStars = 44,      // f64 override
  kSingletapBpm = 52,  // f32, turned into ms per half beat as the grammar does
  kModsText = 56,      // up to 8 bytes of mods text (kWithModsText)
  kPadding = 64,       // u16: length of a padding line put before the map
};

// kFlags bits.
constexpr uint8_t kReadFromStream = 1;  // parse_beatmap_file over fmemopen
constexpr uint8_t kOverrideMode = 2;
constexpr uint8_t kAccuracyGiven = 4;
constexpr uint8_t kOverrideAr = 8;
constexpr uint8_t kOverrideOd = 16;
constexpr uint8_t kOverrideCs = 32;
constexpr uint8_t kOverrideSpeed = 64;
constexpr uint8_t kOverrideAim = 128;

// kFlags2 bits.
constexpr uint8_t kOverrideSingletap = 1;
constexpr uint8_t kSmallAccuracy = 2;  // accuracy = byte % 101 + byte / 256
constexpr uint8_t kParseTwice = 4;     // parse once more with the same reader
constexpr uint8_t kWithModsText = 8;
constexpr uint8_t kPadToWindow = 16;   // a comment line of 60,000 + u16 % 6,000 bytes

// Reads the header from the start of the input; missing bytes are zero.
class header {
 public:
  header(const uint8_t* data, size_t size) {
    std::memset(bytes_, 0, sizeof bytes_);
    std::memcpy(bytes_, data, size < kHeaderBytes ? size : kHeaderBytes);
  }
  uint8_t u8(size_t at) const { return bytes_[at]; }
  uint16_t u16(size_t at) const {
    return static_cast<uint16_t>(bytes_[at] | bytes_[at + 1] << 8);
  }
  uint32_t u32(size_t at) const {
    uint32_t v;
    std::memcpy(&v, bytes_ + at, sizeof v);
    return v;
  }
  float f32(size_t at) const {
    float v;
    std::memcpy(&v, bytes_ + at, sizeof v);
    return v;
  }
  double f64(size_t at) const {
    double v;
    std::memcpy(&v, bytes_ + at, sizeof v);
    return v;
  }
  const uint8_t* raw(size_t at) const { return bytes_ + at; }

 private:
  uint8_t bytes_[kHeaderBytes];
};

}  // namespace quorl_fuzz

#endif  // QUORL_FUZZ_FUZZ_INPUT_H_
