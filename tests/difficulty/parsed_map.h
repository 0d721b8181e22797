// A map parsed from text by the library's reader, for end-to-end cases.
#ifndef QUORL_TESTS_DIFFICULTY_PARSED_MAP_H_
#define QUORL_TESTS_DIFFICULTY_PARSED_MAP_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "quorl.h"

namespace quorl_test {

using namespace quorl;

class parsed_map {
 public:
  // `mode_override` < 0 keeps the map's own mode.
  explicit parsed_map(const std::string& text, int mode_override = -1)
      : reader_(new beatmap_reader) {
    ok_ = beatmap_reader_init(reader_.get()) == 0;
    if (mode_override >= 0) {
      reader_->flags |= READER_MODE_OVERRIDE;
      reader_->mode_override = static_cast<uint32_t>(mode_override);
    }
    rc_ = ok_ ? parse_beatmap_buffer(reader_.get(), &map_, text.data(),
                                     static_cast<int64_t>(text.size()))
              : RC_OUT_OF_MEMORY;
  }
  ~parsed_map() { beatmap_reader_free(reader_.get()); }

  int rc() const { return rc_; }
  beatmap* get() { return &map_; }

 private:
  std::unique_ptr<beatmap_reader> reader_;
  beatmap map_{};
  bool ok_ = false;
  int rc_ = 0;
};

// A map text with the given mode and hit object lines.
inline std::string map_text(
    int mode, const std::string& objects,
    const std::string& timing = "0,500,4,2,0,100,1,0\n") {
  return "osu file format v14\n\n[General]\nMode: " + std::to_string(mode) +
         "\n\n[Difficulty]\nCircleSize:4\nSliderMultiplier:1.4\n"
         "SliderTickRate:1\n\n[TimingPoints]\n" +
         timing + "\n[HitObjects]\n" + objects;
}

}  // namespace quorl_test

#endif  // QUORL_TESTS_DIFFICULTY_PARSED_MAP_H_
