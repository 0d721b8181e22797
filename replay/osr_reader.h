// The header of an osu! replay (.osr): a byte, little-endian integers and
// texts with a ULEB128 length, read field by field from a byte source. The
// frames after the header stay compressed and are only stepped over.
#ifndef QUORL_REPLAY_OSR_READER_H_
#define QUORL_REPLAY_OSR_READER_H_

#include <cstddef>
#include <cstdint>

namespace quorl {

// Where the reader takes its bytes from: a buffer or an open file.
class replay_source {
 public:
  virtual ~replay_source() = default;
  // Reads exactly `n` bytes; false when fewer remain or reading failed.
  virtual bool read(void* out, size_t n) = 0;
  // Steps over `n` bytes, which the caller knows remain.
  virtual bool skip(uint64_t n) = 0;
  // The bytes left, so that a text's length is checked before any memory
  // is taken for it.
  virtual uint64_t remaining() const = 0;
};

// A text of the header: absent (the 0 marker), or `length` bytes with a
// zero after them, allocated with malloc.
struct replay_text {
  bool present;
  char* data;
  size_t length;
};

enum replay_text_index { replay_beatmap_md5, replay_player, replay_md5 };

struct replay_header {
  int32_t mode;
  int32_t game_version;
  replay_text texts[3];
  uint16_t n300, n100, n50, ngeki, nkatu, nmiss;
  int32_t score;
  uint16_t max_combo;
  uint8_t perfect;
  uint32_t mods;
  int64_t timestamp_ticks;
};

// Why reading stopped: a result code, the field, and the byte it starts at.
struct replay_failure {
  int code;
  const char* field;
  uint64_t offset;
  const char* what;  // "truncated", "not 32 hexadecimal digits"...
};

// Reads the header, then steps over the compressed frames (their length is
// the field after the timestamp), so that a file cut anywhere before their
// end is found truncated. On failure the header holds no memory and
// `failure` says why. Returns 0 or a negative result code.
int read_replay_header(replay_source* source, replay_header* header,
                       replay_failure* failure);

void free_replay_header(replay_header* header);

}  // namespace quorl

#endif  // QUORL_REPLAY_OSR_READER_H_
