// The JSON string escaper: passes well-formed UTF-8 through and writes each
// other byte, and each control byte, as a \u00xx escape.
#include "cli/json_escape.h"

#include <cstring>

namespace quorl {

namespace {

bool in_range(unsigned char c, unsigned char lo, unsigned char hi) {
  return c >= lo && c <= hi;
}

// Calls sink(bytes, count) for each piece of the escaped text, quotes
// included. Unchanged bytes go out as runs, not byte by byte.
template <typename Sink>
void escape(const char* text, size_t n, Sink&& sink) {
  static const char hex[] = "0123456789abcdef";
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  sink("\"", 1);
  size_t run = 0;  // start of the bytes that go out unchanged
  size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const int len = utf8_sequence_length(s + i, n - i);
      if (len > 0) {
        i += static_cast<size_t>(len);
        continue;
      }
    }
    if (i > run) sink(text + run, i - run);
    if (c == '"' || c == '\\') {
      const char esc[2] = {'\\', static_cast<char>(c)};
      sink(esc, 2);
    } else {
      const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
      sink(esc, 6);
    }
    run = ++i;
  }
  if (n > run) sink(text + run, n - run);
  sink("\"", 1);
}

}  // namespace

int utf8_sequence_length(const unsigned char* s, size_t n) {
  if (n == 0) return 0;
  const unsigned char c = s[0];
  if (c < 0x80) return 1;
  if (c < 0xc2) return 0;  // a continuation byte, or the overlong C0 or C1
  if (c < 0xe0) return n >= 2 && in_range(s[1], 0x80, 0xbf) ? 2 : 0;
  if (c < 0xf0) {
    // After E0 only A0..BF (below is overlong); after ED only 80..9F
    // (above are the surrogates D800..DFFF).
    const unsigned char lo = c == 0xe0 ? 0xa0 : 0x80;
    const unsigned char hi = c == 0xed ? 0x9f : 0xbf;
    return n >= 3 && in_range(s[1], lo, hi) && in_range(s[2], 0x80, 0xbf) ? 3
                                                                          : 0;
  }
  if (c < 0xf5) {
    // After F0 only 90..BF (below is overlong); after F4 only 80..8F
    // (above is beyond U+10FFFF). F5..FF never start a sequence.
    const unsigned char lo = c == 0xf0 ? 0x90 : 0x80;
    const unsigned char hi = c == 0xf4 ? 0x8f : 0xbf;
    return n >= 4 && in_range(s[1], lo, hi) && in_range(s[2], 0x80, 0xbf) &&
                   in_range(s[3], 0x80, 0xbf)
               ? 4
               : 0;
  }
  return 0;
}

size_t json_escape(const char* text, size_t n, char* dst) {
  size_t at = 0;
  escape(text, n, [dst, &at](const char* p, size_t k) {
    std::memcpy(dst + at, p, k);
    at += k;
  });
  return at;
}

bool json_write_string(std::FILE* out, const char* text) {
  bool ok = true;
  escape(text, std::strlen(text), [out, &ok](const char* p, size_t k) {
    if (std::fwrite(p, 1, k, out) != k) ok = false;
  });
  return ok;
}

}  // namespace quorl
