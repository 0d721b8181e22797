// The handle behind the C interface: one parsed map with the pools it owns,
// the difficulty results computed for it so far, its collected messages and
// the last strain timeline it handed out.
#ifndef QUORL_CAPI_CAPI_INTERNAL_H_
#define QUORL_CAPI_CAPI_INTERNAL_H_

#include <cstdint>
#include <cstring>
#include <mutex>

#include "base/util.h"
#include "quorl.h"
#include "quorl_c.h"
#include "rating/message_log.h"
#include "rating/rating.h"

// One difficulty computed for one setting. The key is the setting as given,
// compared by its bits.
struct quorl_cached_difficulty {
  uint32_t mods;
  uint32_t overrides;
  uint32_t ar_bits, od_bits, cs_bits;
  uint64_t singletap_bits;
  int32_t passed_objects;  // resolved: 1 to the object count
  int rc;                  // the calculation's result
  quorl::rating_difficulty difficulty;
};

struct quorl_map {
  quorl::beatmap map = {};  // points into the pools below; only read
  // The reader's pools, taken over from it once it had parsed the map.
  quorl::growbuf string_pool = {};
  quorl::growbuf timing_point_pool = {};
  quorl::growbuf hitobject_pool = {};
  quorl::growbuf object_data_pool = {};
  quorl::message_log messages;  // the handle's sink
  // Guards the records below (not the map, which no call writes).
  std::mutex mutex;
  quorl::growbuf difficulties = {};  // quorl_cached_difficulty records
  // The strain timelines of the last setting asked for, by pass (speed,
  // then aim in standard), as quorl_strain_point records: one rating run
  // gives both kinds.
  quorl::growbuf strains[2] = {};
  quorl_cached_difficulty strains_key = {};
  bool strains_known = false;
  int32_t max_combo = 0;  // of the whole map, for its facts
  // The aim terms of the ratings so far (under the mutex), by circle-size
  // scale, the newest two: a setting that changes only the clock rate
  // takes them from the one without it.
  struct kept_aim_terms {
    uint64_t scale_bits = 0;
    int32_t nobjects = 0;
    double* terms = nullptr;  // owned (malloc)
  };
  kept_aim_terms aim_terms[2];
  int next_aim_terms = 0;
};

struct quorl_parse_error {
  int code;
  char* message;
  char* last_line;
  size_t last_line_length;
  char* last_position;
  size_t last_position_length;
  char* warnings;
  size_t warnings_length;
  char* reason;  // in plain words, never null
};

namespace quorl {

// The value of an enum argument as the caller passed it. A C caller or a
// binding may pass any int, and in C++ an enum object holding a value
// outside its enumerators' range is undefined, so it is read as an int.
template <typename Enum>
int32_t enum_argument(const Enum& e) {
  static_assert(sizeof(Enum) == sizeof(int32_t), "C enums are int-sized");
  int32_t v;
  std::memcpy(&v, &e, sizeof v);
  return v;
}

// Checks a setting and writes the request it stands for (its play part as
// rating_request_init leaves it), with passed_objects resolved (0 becomes
// every object). Returns QUORL_OK or a negative code.
int request_for_settings(const quorl_map* handle,
                         const quorl_settings* settings,
                         rating_request* request);

}  // namespace quorl

#endif  // QUORL_CAPI_CAPI_INTERNAL_H_
