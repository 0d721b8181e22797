// Replay fuzzer: the input is a .osr file, read through the C interface
// from a buffer. Besides the sanitizers' findings, a run fails (abort) when
// a result is not one of the reader's codes, when a failure leaves a
// record behind or no message, or when a record's texts are not the
// lengths they claim or the play disagrees with the record's numbers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quorl_c.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "\n*** replay: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quorl_replay* r = nullptr;
  quorl_replay_error e;
  const int rc = quorl_replay_read_buffer(data, size, &r, &e);
  if (rc != QUORL_OK) {
    if (rc != QUORL_E_TRUNCATED && rc != QUORL_E_FORMAT) fail("unknown code");
    if (r) fail("a record after a failure");
    if (e.code != rc || std::strlen(e.message) == 0) fail("no message");
    if (e.offset > size) fail("offset past the input");
    return 0;
  }
  quorl_replay_info info;
  if (quorl_replay_get_info(r, &info) != QUORL_OK) fail("no info");
  if (info.mode < 0 || info.mode > 3) fail("mode out of range");
  unsigned sum = 0;
  for (int t = 0; t < 3; ++t) {
    size_t n = 0;
    const char* s =
        quorl_replay_get_text(r, static_cast<quorl_replay_text>(t), &n);
    if (!s) continue;
    if (n > size || s[n] != '\0') fail("text length");
    for (size_t i = 0; i < n; ++i) sum += static_cast<unsigned char>(s[i]);
  }
  size_t md5_length = 0;
  if (!quorl_replay_get_text(r, QUORL_REPLAY_TEXT_BEATMAP_MD5, &md5_length) ||
      md5_length != 32) {
    fail("beatmap MD5");
  }
  char names[96];
  if (quorl_replay_mods_names(info.mods, names, sizeof names) != QUORL_OK) {
    fail("mods names");
  }
  quorl_settings s;
  quorl_play p;
  const int play_rc = quorl_replay_play(r, &s, &p);
  if (play_rc != QUORL_OK && play_rc != QUORL_E_NOT_IMPLEMENTED &&
      play_rc != QUORL_E_UNKNOWN_MODS) {
    fail("play code");
  }
  if (p.n300 != info.n300 || p.nmiss != info.nmiss ||
      p.combo != info.max_combo || (s.mods & ~QUORL_MOD_KNOWN) != 0) {
    fail("play disagrees with the record");
  }
  quorl_replay_free(r);
  return static_cast<int>(sum & 0);
}
