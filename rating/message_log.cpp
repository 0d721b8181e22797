// The collecting sink: a text of distinct messages, their counts and an
// open-addressing index by hash.
#include "rating/message_log.h"

#include <cstdlib>
#include <cstring>

#include "base/util.h"

namespace quorl {

namespace {

uint64_t hash_bytes(const char* p, size_t n) {
  uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a
  for (size_t i = 0; i < n; ++i) {
    h ^= static_cast<unsigned char>(p[i]);
    h *= 0x100000001b3ULL;
  }
  return h;
}

}  // namespace

message_log::~message_log() {
  growbuf_free(&text_);
  growbuf_free(&entries_);
  std::free(index_);
}

void message_log::message(const char* text, size_t n) {
  if (n == 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!index_) {
    index_ = static_cast<int32_t*>(std::calloc(index_slots, sizeof(int32_t)));
    if (!index_) {
      ++dropped_;
      return;
    }
  }
  const uint64_t h = hash_bytes(text, n);
  auto* entries = reinterpret_cast<entry*>(entries_.data);
  uint32_t slot = static_cast<uint32_t>(h) & (index_slots - 1);
  for (; index_[slot] != 0; slot = (slot + 1) & (index_slots - 1)) {
    entry& e = entries[index_[slot] - 1];
    if (e.hash == h && static_cast<size_t>(e.length) == n &&
        std::memcmp(text_.data + e.offset, text, n) == 0) {
      ++e.repeats;
      return;
    }
  }
  const int32_t kept = entries_.length / static_cast<int32_t>(sizeof(entry));
  if (kept >= max_messages ||
      n > static_cast<size_t>(max_bytes - text_.length)) {
    ++dropped_;
    return;
  }
  // One byte more for the terminator, which is then not counted.
  const int32_t offset = text_.length;
  if (!growbuf_reserve_first(&text_, static_cast<int32_t>(n) + 1) ||
      !growbuf_append(&text_, text, static_cast<int32_t>(n)) ||
      !growbuf_append(&text_, "", 1)) {
    text_.length = offset;
    if (text_.data) text_.data[offset] = '\0';
    ++dropped_;
    return;
  }
  text_.length -= 1;
  entry e{offset, static_cast<int32_t>(n), 1, h};
  if (!growbuf_reserve_first(&entries_, 16 * sizeof e) ||
      !growbuf_append(&entries_, &e, sizeof e)) {
    text_.length = offset;
    text_.data[offset] = '\0';
    ++dropped_;
    return;
  }
  index_[slot] = kept + 1;
}

const char* message_log::text(size_t* length) const {
  if (length) *length = static_cast<size_t>(text_.length);
  return text_.data ? text_.data : "";
}

size_t message_log::count() const {
  return static_cast<size_t>(entries_.length) / sizeof(entry);
}

const char* message_log::at(size_t i, size_t* length, uint64_t* repeats) const {
  if (i >= count()) {
    if (length) *length = 0;
    if (repeats) *repeats = 0;
    return nullptr;
  }
  const entry& e = reinterpret_cast<const entry*>(entries_.data)[i];
  if (length) *length = static_cast<size_t>(e.length);
  if (repeats) *repeats = e.repeats;
  return text_.data + e.offset;
}

void message_log::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  text_.length = 0;
  if (text_.data) text_.data[0] = '\0';
  entries_.length = 0;
  if (index_) std::memset(index_, 0, index_slots * sizeof(int32_t));
  dropped_ = 0;
}

}  // namespace quorl
