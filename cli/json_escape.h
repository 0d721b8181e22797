// JSON string writing for every program that prints JSON: the output module
// and the other front ends use this one escaper, so that their texts agree
// byte for byte.
#ifndef QUORL_CLI_JSON_ESCAPE_H_
#define QUORL_CLI_JSON_ESCAPE_H_

#include <cstddef>
#include <cstdio>

namespace quorl {

// The length (1 to 4) of the well-formed UTF-8 sequence that starts at `s`,
// which has `n` bytes left, or 0 when none starts there. Well-formed as in
// Unicode's table of well-formed byte sequences: no overlong form, no
// surrogate, nothing above U+10FFFF, no sequence cut short by the end.
int utf8_sequence_length(const unsigned char* s, size_t n);

// The most bytes json_escape writes for a text of `n` bytes.
constexpr size_t json_escaped_max(size_t n) {
  return 6 * n + 2;
}

// Writes the `n` bytes of `text` to `dst` as a JSON string, quotes included,
// and returns the count written (at most json_escaped_max(n)). `"` and `\`
// get a backslash; a control byte, and every byte that is not part of a
// well-formed UTF-8 sequence, becomes \u00xx in lower-case hex (for a byte
// above 127 that is its Latin-1 reading), so the result is valid UTF-8 and
// valid JSON whatever the input. Well-formed sequences are copied unchanged.
size_t json_escape(const char* text, size_t n, char* dst);

// Writes the zero-terminated `text` to `out` as json_escape does. Returns
// false when the stream reports an error.
bool json_write_string(std::FILE* out, const char* text);

}  // namespace quorl

#endif  // QUORL_CLI_JSON_ESCAPE_H_
