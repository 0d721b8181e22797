// A sink that collects messages: each distinct message once, in the order
// first seen, with how many times it came. The total is capped, so that a
// handle rated a million times on a map that warns at every call stays
// small. Safe to receive messages from several threads at once; reading
// it while messages arrive is not.
#ifndef QUORL_RATING_MESSAGE_LOG_H_
#define QUORL_RATING_MESSAGE_LOG_H_

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "quorl.h"

namespace quorl {

class message_log final : public message_sink {
 public:
  // At most this many distinct messages and bytes of their text are kept;
  // further new messages are counted in dropped() only.
  static constexpr int32_t max_messages = 4096;
  static constexpr int32_t max_bytes = 1 << 20;

  message_log() = default;
  ~message_log();
  message_log(const message_log&) = delete;
  message_log& operator=(const message_log&) = delete;

  void message(const char* text, size_t n) override;

  // The kept messages one after the other, zero-terminated ("" when none).
  const char* text(size_t* length) const;
  // The number of distinct messages kept.
  size_t count() const;
  // Message `i` (0 to count() - 1): its text (not zero-terminated within
  // text(), each ends with its own line feed), its length and how many
  // times it came. Null for an index out of range.
  const char* at(size_t i, size_t* length, uint64_t* repeats) const;
  // New messages that did not fit.
  uint64_t dropped() const { return dropped_; }
  // Forgets every message, keeping the memory.
  void clear();

 private:
  struct entry {
    int32_t offset;
    int32_t length;
    uint64_t repeats;
    uint64_t hash;
  };
  static constexpr int32_t index_slots = 8192;  // twice max_messages

  std::mutex mutex_;
  growbuf text_ = {};
  growbuf entries_ = {};
  int32_t* index_ = nullptr;  // index_slots entry numbers + 1; 0 is free
  uint64_t dropped_ = 0;
};

}  // namespace quorl

#endif  // QUORL_RATING_MESSAGE_LOG_H_
