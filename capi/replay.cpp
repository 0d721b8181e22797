// The replay calls of the C interface: the header reader over a buffer or a
// file, the record's numbers and texts, the names of the game's mod bits,
// and the play a replay stands for.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quorl_c.h"
#include "replay/osr_reader.h"

struct quorl_replay {
  quorl::replay_header header;
};

namespace {

constexpr uint32_t mod_sd = 1u << 5;
constexpr uint32_t mod_pf = 1u << 14;
constexpr uint32_t mod_score_v2 = 1u << 29;
// Bits that change nothing quorl rates: Sudden Death and Perfect only end
// a play early, and the score version is the play's, not the map's.
constexpr uint32_t mods_without_effect = mod_sd | mod_pf | mod_score_v2;

// The game's acronym of each bit, in bit order.
constexpr const char* mod_acronyms[32] = {
    "NF", "EZ", "TD", "HD", "HR", "SD", "DT", "RX", "HT", "NC", "FL",
    "AT", "SO", "AP", "PF", "4K", "5K", "6K", "7K", "8K", "FI", "RD",
    "CN", "TP", "9K", "CO", "1K", "3K", "2K", "V2", "MR", "B31"};

class buffer_source : public quorl::replay_source {
 public:
  buffer_source(const unsigned char* data, size_t length)
      : data_(data), left_(length) {}
  bool read(void* out, size_t n) override {
    if (n > left_) return false;
    if (n > 0) std::memcpy(out, data_, n);
    data_ += n;
    left_ -= n;
    return true;
  }
  bool skip(uint64_t n) override {
    if (n > left_) return false;
    data_ += n;
    left_ -= static_cast<size_t>(n);
    return true;
  }
  uint64_t remaining() const override { return left_; }

 private:
  const unsigned char* data_;
  size_t left_;
};

class file_source : public quorl::replay_source {
 public:
  file_source(std::FILE* stream, uint64_t size)
      : stream_(stream), left_(size) {}
  bool read(void* out, size_t n) override {
    if (n > left_ || std::fread(out, 1, n, stream_) != n) return false;
    left_ -= n;
    return true;
  }
  bool skip(uint64_t n) override {
    if (n > left_) return false;
    if (fseeko(stream_, static_cast<off_t>(n), SEEK_CUR) != 0) return false;
    left_ -= n;
    return true;
  }
  uint64_t remaining() const override { return left_; }

 private:
  std::FILE* stream_;
  uint64_t left_;
};

void set_error(quorl_replay_error* error, int code, uint64_t offset,
               const char* prefix, const char* reason) {
  if (!error) return;
  error->code = code;
  error->offset = offset;
  std::snprintf(error->message, sizeof error->message, "%s%s", prefix, reason);
}

int read_from(quorl::replay_source* source, quorl_replay** replay,
              quorl_replay_error* error) {
  auto* r = static_cast<quorl_replay*>(std::malloc(sizeof(quorl_replay)));
  if (!r) {
    set_error(error, QUORL_E_OUT_OF_MEMORY, 0, "", "out of memory");
    return QUORL_E_OUT_OF_MEMORY;
  }
  quorl::replay_failure f;
  int rc = quorl::read_replay_header(source, &r->header, &f);
  if (rc != QUORL_OK) {
    std::free(r);
    if (error) {
      error->code = rc;
      error->offset = f.offset;
      std::snprintf(error->message, sizeof error->message,
                    "%s in the %s at byte %llu", f.what, f.field,
                    static_cast<unsigned long long>(f.offset));
    }
    return rc;
  }
  if (error) *error = quorl_replay_error{QUORL_OK, 0, ""};
  *replay = r;
  return QUORL_OK;
}

}  // namespace

extern "C" {

int quorl_replay_read_buffer(const void* data, size_t length,
                             quorl_replay** replay, quorl_replay_error* error) {
  if (replay) *replay = nullptr;
  if (!replay || (!data && length > 0)) {
    set_error(error, QUORL_E_NULL_ARGUMENT, 0, "",
              quorl_result_message(QUORL_E_NULL_ARGUMENT));
    return QUORL_E_NULL_ARGUMENT;
  }
  buffer_source source(static_cast<const unsigned char*>(data), length);
  return read_from(&source, replay, error);
}

int quorl_replay_read_file(const char* path, quorl_replay** replay,
                           quorl_replay_error* error) {
  if (replay) *replay = nullptr;
  if (!replay || !path) {
    set_error(error, QUORL_E_NULL_ARGUMENT, 0, "",
              quorl_result_message(QUORL_E_NULL_ARGUMENT));
    return QUORL_E_NULL_ARGUMENT;
  }
  std::FILE* stream = std::fopen(path, "rb");
  if (!stream) {
    set_error(error, QUORL_E_IO, 0, "fopen: ", std::strerror(errno));
    return QUORL_E_IO;
  }
  struct stat st;
  if (fstat(fileno(stream), &st) != 0 || !S_ISREG(st.st_mode)) {
    const char* why =
        S_ISDIR(st.st_mode) ? "Is a directory" : std::strerror(errno);
    std::fclose(stream);
    set_error(error, QUORL_E_IO, 0, "read: ", why);
    return QUORL_E_IO;
  }
  file_source source(stream, static_cast<uint64_t>(st.st_size));
  int rc = read_from(&source, replay, error);
  if (rc != QUORL_OK && std::ferror(stream)) {
    set_error(error, QUORL_E_IO, error ? error->offset : 0,
              "read: ", std::strerror(errno));
    rc = QUORL_E_IO;
  }
  std::fclose(stream);
  return rc;
}

void quorl_replay_free(quorl_replay* replay) {
  if (!replay) return;
  quorl::free_replay_header(&replay->header);
  std::free(replay);
}

int quorl_replay_get_info(const quorl_replay* replay, quorl_replay_info* info) {
  if (!replay || !info) return QUORL_E_NULL_ARGUMENT;
  const quorl::replay_header& h = replay->header;
  info->mode = h.mode;
  info->game_version = h.game_version;
  info->n300 = h.n300;
  info->n100 = h.n100;
  info->n50 = h.n50;
  info->ngeki = h.ngeki;
  info->nkatu = h.nkatu;
  info->nmiss = h.nmiss;
  info->score = h.score;
  info->max_combo = h.max_combo;
  info->perfect = h.perfect;
  info->mods = h.mods;
  info->unrated_mods = h.mods & ~(QUORL_MOD_KNOWN | mods_without_effect);
  info->timestamp_ticks = h.timestamp_ticks;
  // Ticks of 100 ns from 0001-01-01 to 1970-01-01: 621355968000000000.
  // Floor division first, so that no tick count overflows.
  int64_t ms = h.timestamp_ticks / 10000;
  if (h.timestamp_ticks % 10000 < 0) --ms;
  info->timestamp_unix_ms = ms - 62135596800000;
  return QUORL_OK;
}

const char* quorl_replay_get_text(const quorl_replay* replay,
                                  quorl_replay_text which, size_t* length) {
  if (length) *length = 0;
  int32_t w;
  std::memcpy(&w, &which, sizeof w);
  if (!replay || w < 0 || w > 2) return nullptr;
  const quorl::replay_text& t = replay->header.texts[w];
  if (!t.present) return nullptr;
  if (length) *length = t.length;
  return t.data ? t.data : "";
}

int quorl_replay_mods_names(uint32_t mods, char* buffer, size_t size) {
  if (!buffer) return QUORL_E_NULL_ARGUMENT;
  char text[128];
  size_t n = 0;
  for (int bit = 0; bit < 32; ++bit) {
    if (!(mods & (1u << bit))) continue;
    const size_t len = std::strlen(mod_acronyms[bit]);
    std::memcpy(text + n, mod_acronyms[bit], len);
    n += len;
  }
  if (n + 1 > size) {
    if (size > 0) buffer[0] = '\0';
    return QUORL_E_INVALID_ARGUMENT;
  }
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
  return QUORL_OK;
}

int quorl_replay_play(const quorl_replay* replay, quorl_settings* settings,
                      quorl_play* play) {
  if (!replay || !settings || !play) return QUORL_E_NULL_ARGUMENT;
  const quorl::replay_header& h = replay->header;
  quorl_settings_init(settings);
  uint32_t mods = h.mods & QUORL_MOD_KNOWN;
  if (mods & QUORL_MOD_NC) mods |= QUORL_MOD_DT;
  settings->mods = mods;
  quorl_play_init(play);
  play->n300 = h.n300;
  play->n100 = h.n100;
  play->n50 = h.n50;
  play->nmiss = h.nmiss;
  play->combo = h.max_combo;
  play->score_version = (h.mods & mod_score_v2) ? 2 : 1;
  if (h.mode == QUORL_REPLAY_MODE_CATCH || h.mode == QUORL_REPLAY_MODE_MANIA) {
    return QUORL_E_NOT_IMPLEMENTED;
  }
  if (h.mods & ~(QUORL_MOD_KNOWN | mods_without_effect)) {
    return QUORL_E_UNKNOWN_MODS;
  }
  return QUORL_OK;
}

}  // extern "C"
