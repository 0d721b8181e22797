// Structural checks of what the output modules print, shared by the
// robustness tests and the fuzz harness: the JSON object must parse, the
// CSV output must hold one "key;value" field per line in the fixed key
// order, and the binary record must have the documented length.
#ifndef QUORL_TESTS_SUPPORT_OUTPUT_CHECKS_H_
#define QUORL_TESTS_SUPPORT_OUTPUT_CHECKS_H_

#include <cstddef>
#include <string>

namespace quorl_robust {

// Empty when `text` is exactly one JSON value (RFC 8259 grammar: no raw
// control bytes in strings, valid escapes, JSON number syntax) with nothing
// after it; otherwise a description of the first fault and its offset.
// With `require_utf8`, strings must also be valid UTF-8.
std::string json_fault(const char* text, size_t length, bool require_utf8);

// Empty when `text` is a CSV record of a run: "key;value" lines in the
// module's order (the unicode keys optional), the last without a newline,
// and no text holding an unescaped field separator (the mods text is
// written as given). `failure` selects the three-line failure record.
std::string csv_fault(const char* text, size_t length, bool failure);

// Empty when `record` is a binary record of the documented layout: the
// magic, the version bytes and, for a code of zero or more, six
// length-prefixed zero-terminated texts followed by exactly 100 bytes.
std::string binary_fault(const unsigned char* record, size_t length);

// Empty when `text` is what the module named `module` may print for a run
// with result `rc`: nothing for "null"; for "text", on failure, the
// failure's message and a line feed alone; for "json", "csv" and "binary",
// the checks above (a JSON failure record must be the exact object of
// `version` and `message`). `message` is the result code's text.
std::string module_fault(const char* module, int rc, const char* message,
                         const char* version, const char* text, size_t length);

}  // namespace quorl_robust

#endif  // QUORL_TESTS_SUPPORT_OUTPUT_CHECKS_H_
