// Beatmap records built by hand for the difficulty tests, and a literal
// section-by-section reference of the strain sections.
#ifndef QUORL_TESTS_DIFFICULTY_TEST_MAP_H_
#define QUORL_TESTS_DIFFICULTY_TEST_MAP_H_

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <vector>

#include "quorl.h"
#include "tests/support/bits.h"

namespace quorl_test {

using namespace quorl;

// A beatmap whose objects, data and sound types live in the fixture.
// Containers with stable element addresses keep the references valid.
class test_map {
 public:
  // A negative file_mode takes the value of mode, so the map counts as native to its mode. Passing
  // 0 with the taiko mode builds a standard map converted to taiko.
  explicit test_map(uint32_t mode = GAMEMODE_STANDARD, int32_t file_mode = -1) {
    map_.format_version = 14;
    map_.mode = mode;
    map_.file_mode = file_mode < 0 ? static_cast<int32_t>(mode) : file_mode;
    map_.hp = map_.cs = map_.od = map_.ar = 5.0f;
    map_.slider_multiplier = 1.0f;
    map_.slider_tick_rate = 1.0f;
  }

  beatmap& map() { return map_; }

  // Objects are kept in call order, not sorted by time. The returned reference points into
  // objects_, a vector, so it holds only until the next object is added; fetch it again through
  // at() after that.
  hitobject& object(double time, uint8_t type, double x, double y,
                    std::vector<uint8_t> sounds = {}) {
    hitobject obj{};
    obj.time = time;
    obj.type = type;
    obj.sound_types_offset = -1;
    obj.data_offset = -1;
    uint8_t kind = hitobject_kind(type);
    // Circles get a full slider_data as well, with distance 0 and one repetition. Spinners keep a
    // null data pointer.
    if (kind == HITOBJECT_CIRCLE || kind == HITOBJECT_SLIDER) {
      data_.push_back(slider_data{{x, y}, 0.0, 1});
      obj.data = reinterpret_cast<circle_data*>(&data_.back());
    }
    if (!sounds.empty()) {
      // The list is moved into the deque before its data pointer is taken, so the pointer refers
      // to the stored vector and not to the parameter.
      sounds_.push_back(std::move(sounds));
      obj.sound_types = sounds_.back().data();
      obj.nsound_types = static_cast<int32_t>(sounds_.back().size());
    }
    objects_.push_back(obj);
    return objects_.back();
  }

  hitobject& circle(double time, double x = 0, double y = 0,
                    std::vector<uint8_t> sounds = {}) {
    return object(time, HITOBJECT_CIRCLE, x, y, std::move(sounds));
  }

  hitobject& spinner(double time, std::vector<uint8_t> sounds = {}) {
    return object(time, HITOBJECT_SPINNER, 0, 0, std::move(sounds));
  }

  hitobject& slider(double time, double distance, int32_t repetitions,
                    std::vector<uint8_t> sounds = {}) {
    hitobject& obj = object(time, HITOBJECT_SLIDER, 0, 0, std::move(sounds));
    slider_data* s = reinterpret_cast<slider_data*>(obj.data);
    s->distance = distance;
    s->repetitions = repetitions;
    return obj;
  }

  void timing(double time, double ms_per_beat, int32_t uninherited = 1) {
    timing_.push_back(timing_point{time, ms_per_beat, uninherited});
  }

  // Points the beatmap at the current objects and timing points.
  beatmap* get() {
    // Adding an object or timing point may reallocate the vectors, so get() has to be called again
    // before the map is used.
    map_.hitobjects = objects_.empty() ? nullptr : &objects_[0];
    map_.nhitobjects = static_cast<int32_t>(objects_.size());
    map_.timing_points = timing_.empty() ? nullptr : &timing_[0];
    map_.ntiming_points = static_cast<int32_t>(timing_.size());
    return &map_;
  }

  hitobject& at(size_t i) { return objects_[i]; }

 private:
  beatmap map_{};
  std::vector<hitobject> objects_;
  // push_back on a deque leaves existing elements in place, which keeps the data pointers of
  // earlier objects valid.
  std::deque<slider_data> data_;
  std::deque<std::vector<uint8_t>> sounds_;
  std::vector<timing_point> timing_;
};

// A strain_calc that releases itself.
struct calc_holder {
  strain_calc calc;
  calc_holder() { strain_calc_init(&calc); }
  ~calc_holder() { strain_calc_free(&calc); }
  strain_calc* operator->() { return &calc; }
  strain_calc* get() { return &calc; }
};

// The strain sections closed one at a time exactly as described, every
// maximum kept in a vector. Only for inputs without NaN.
struct reference_sections {
  double length;
  double interval_end;
  double max_strain = 0.0;
  std::vector<double> maxima;

  // Members are initialised in declaration order, so length must stay declared before
  // interval_end.
  explicit reference_sections(double speed_multiplier)
      : length(400.0 * speed_multiplier), interval_end(length) {}

  // With length 400, prev_time 300 and time 900, the sections ending at 400 and 800 are closed.
  // The new ones start from prev_strain decayed over 0.1 s and then 0.5 s. A time equal to
  // interval_end still belongs to the open section.
  void push(bool first, double decay_base, double time, double prev_time,
            double strain, double prev_strain) {
    while (time > interval_end) {
      maxima.push_back(max_strain);
      max_strain =
          first ? 0.0
                : std::pow(decay_base, (interval_end - prev_time) / 1000.0) *
                      prev_strain;
      interval_end = length + interval_end;
    }
    if (!(max_strain > strain)) max_strain = strain;
  }

  // The section still open is left out. Maxima 1, 3 and 2 give 3 + 2 * 0.9 + 1 * 0.81 = 5.61.
  double weighted_sum() const {
    std::vector<double> v = maxima;
    std::sort(v.begin(), v.end(), std::greater<double>());
    double sum = 0.0;
    double w = 1.0;
    for (double x : v) {
      sum = sum + x * w;
      w = w * 0.9;
    }
    return sum;
  }
};

}  // namespace quorl_test

#endif  // QUORL_TESTS_DIFFICULTY_TEST_MAP_H_
