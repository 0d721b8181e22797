// The replay header, field by field in the order of the file: mode, game
// version, beatmap MD5, player, replay MD5, the six counts, score, maximum
// combo, perfect flag, mods, life bar, timestamp, then the length of the
// compressed frames and the frames themselves.
#include "replay/osr_reader.h"

#include <cstdlib>
#include <cstring>

#include "quorl_c.h"

namespace quorl {

namespace {

constexpr uint64_t max_text_bytes = 65536;

// Reads one field after another and remembers where the current one began.
class field_reader {
 public:
  field_reader(replay_source* source, replay_failure* failure)
      : source_(source), failure_(failure) {}

  bool fail(int code, const char* what) {
    failure_->code = code;
    failure_->field = field_;
    failure_->offset = start_;
    failure_->what = what;
    return false;
  }

  void begin(const char* field) {
    field_ = field;
    start_ = offset_;
  }

  bool bytes(void* out, size_t n) {
    if (!source_->read(out, n)) return fail(QUORL_E_TRUNCATED, "truncated");
    offset_ += n;
    return true;
  }

  template <typename T>
  bool little_endian(const char* field, T* out) {
    begin(field);
    unsigned char b[sizeof(T)];
    if (!bytes(b, sizeof b)) return false;
    uint64_t v = 0;
    for (size_t i = sizeof b; i-- > 0;) v = v << 8 | b[i];
    *out = static_cast<T>(v);
    return true;
  }

  // A text: the marker 0 (absent) or 11, then a ULEB128 byte count, then
  // the bytes. With `keep` false the bytes are stepped over.
  bool text(const char* field, bool keep, replay_text* out) {
    begin(field);
    *out = replay_text{false, nullptr, 0};
    unsigned char marker;
    if (!bytes(&marker, 1)) return false;
    if (marker == 0) return true;
    if (marker != 11)
      return fail(QUORL_E_FORMAT, "a text marker other than 0 or 11");
    uint64_t length = 0;
    for (int shift = 0;; shift += 7) {
      unsigned char b;
      if (!bytes(&b, 1)) return false;
      // The tenth byte may hold only the 64th bit.
      if (shift == 63 && (b & 0x7e) != 0)
        return fail(QUORL_E_FORMAT, "a length of more than 64 bits");
      length |= static_cast<uint64_t>(b & 0x7f) << shift;
      if (!(b & 0x80)) break;
      if (shift == 63)
        return fail(QUORL_E_FORMAT, "a length of more than 64 bits");
    }
    if (length > source_->remaining())
      return fail(QUORL_E_TRUNCATED, "truncated");
    // The texts kept are an MD5 and a player's name; a longer one is no
    // replay's, and would cost memory out of proportion.
    if (keep && length > max_text_bytes) {
      return fail(QUORL_E_FORMAT, "a text longer than 65536 bytes");
    }
    out->present = true;
    if (!keep) {
      if (!source_->skip(length)) return fail(QUORL_E_IO, "unreadable");
      offset_ += length;
      return true;
    }
    const size_t n = static_cast<size_t>(length);
    out->data = static_cast<char*>(std::malloc(n + 1));
    if (!out->data) return fail(QUORL_E_OUT_OF_MEMORY, "out of memory");
    out->length = n;
    out->data[n] = '\0';
    return bytes(out->data, n);
  }

  bool skip(const char* field, uint64_t n) {
    begin(field);
    if (n > source_->remaining()) return fail(QUORL_E_TRUNCATED, "truncated");
    if (!source_->skip(n)) return fail(QUORL_E_IO, "unreadable");
    offset_ += n;
    return true;
  }

 private:
  replay_source* source_;
  replay_failure* failure_;
  const char* field_ = "";
  uint64_t offset_ = 0;
  uint64_t start_ = 0;
};

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
         (c >= 'A' && c <= 'F');
}

bool read_fields(field_reader& r, replay_header* h) {
  uint8_t mode;
  if (!r.little_endian("mode", &mode)) return false;
  if (mode > 3) return r.fail(QUORL_E_FORMAT, "not a game mode (0 to 3)");
  h->mode = mode;
  if (!r.little_endian("game version", &h->game_version)) return false;

  replay_text& md5 = h->texts[replay_beatmap_md5];
  if (!r.text("beatmap MD5", true, &md5)) return false;
  if (!md5.present || md5.length != 32) {
    return r.fail(QUORL_E_FORMAT, "not 32 hexadecimal digits");
  }
  for (size_t i = 0; i < 32; ++i) {
    char& c = md5.data[i];
    if (!is_hex_digit(c))
      return r.fail(QUORL_E_FORMAT, "not 32 hexadecimal digits");
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  if (!r.text("player name", true, &h->texts[replay_player])) return false;
  if (!r.text("replay MD5", true, &h->texts[replay_md5])) return false;

  if (!r.little_endian("300 count", &h->n300) ||
      !r.little_endian("100 count", &h->n100) ||
      !r.little_endian("50 count", &h->n50) ||
      !r.little_endian("geki count", &h->ngeki) ||
      !r.little_endian("katu count", &h->nkatu) ||
      !r.little_endian("miss count", &h->nmiss) ||
      !r.little_endian("score", &h->score) ||
      !r.little_endian("max combo", &h->max_combo) ||
      !r.little_endian("perfect flag", &h->perfect) ||
      !r.little_endian("mods", &h->mods)) {
    return false;
  }
  replay_text life_bar;
  if (!r.text("life bar", false, &life_bar)) return false;
  if (!r.little_endian("timestamp", &h->timestamp_ticks)) return false;
  int32_t frames_length;
  if (!r.little_endian("replay data length", &frames_length)) return false;
  // Some writers mark a replay without frames with -1.
  if (frames_length < -1) return r.fail(QUORL_E_FORMAT, "a negative length");
  if (frames_length > 0 &&
      !r.skip("replay data", static_cast<uint64_t>(frames_length))) {
    return false;
  }
  return true;
}

}  // namespace

int read_replay_header(replay_source* source, replay_header* header,
                       replay_failure* failure) {
  std::memset(header, 0, sizeof *header);
  *failure = replay_failure{0, "", 0, ""};
  field_reader r(source, failure);
  if (!read_fields(r, header)) {
    free_replay_header(header);
    return failure->code;
  }
  return 0;
}

void free_replay_header(replay_header* header) {
  for (replay_text& t : header->texts) {
    std::free(t.data);
    t = replay_text{false, nullptr, 0};
  }
}

}  // namespace quorl
