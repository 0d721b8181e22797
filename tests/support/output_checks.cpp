// Structural checks of the output modules' records (see output_checks.h).
// Written without the library so that the fuzz harness and the tests judge
// the output independently of the code that produced it.
#include "tests/support/output_checks.h"

#include <cstdint>
#include <cstring>

namespace quorl_robust {
namespace {

// Judges a finished output record and returns an empty string when it is well formed, or a text
// naming the first fault found. module_fault picks the check by module name. JSON goes through a
// recursive-descent parser whose methods share one cursor and one fault text; CSV and binary
// records are walked by offset inside a single function. A parser method that finds a fault
// records it through fail and returns false, and its callers pass that false up unchanged. Input
// is a pointer with a length, so bounds are tested before bytes are read.
class json_checker {
 public:
  json_checker(const char* text, size_t length, bool utf8)
      : p_(text), begin_(text), end_(text + length), utf8_(utf8) {}

  // The result is fault_ itself, which stays empty unless fail ran. For "{} x" the value ends at
  // offset 2, the space is skipped, and the fault is reported at offset 3.
  std::string run() {
    skip_ws();
    if (!value(0)) return fault_;
    skip_ws();
    if (p_ != end_) fail("bytes after the value");
    return fault_;
  }

 private:
  bool value(int depth) {
    // Bounds the recursion, so a long run of '[' ends in a fault instead of exhausting the stack.
    // The outermost value has depth 0, so 65 nested levels pass.
    if (depth > 64) return fail("nesting too deep");
    if (p_ == end_) return fail("value expected");
    switch (*p_) {
      case '{':
        return object(depth);
      case '[':
        return array(depth);
      case '"':
        return string();
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        // Any other first byte lands here; number reports "value expected" when it is neither a
        // digit nor a minus sign.
        return number();
    }
  }

  bool object(int depth) {
    ++p_;
    skip_ws();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    // After a comma the loop insists on another key, so {"a":1,} fails with "key expected" at
    // offset 7. Repeated keys are not looked for.
    for (;;) {
      skip_ws();
      if (p_ == end_ || *p_ != '"') return fail("key expected");
      if (!string()) return false;
      skip_ws();
      if (p_ == end_ || *p_ != ':') return fail("':' expected");
      ++p_;
      skip_ws();
      if (!value(depth + 1)) return false;
      skip_ws();
      if (p_ == end_) return fail("unterminated object");
      if (*p_ == '}') {
        ++p_;
        return true;
      }
      if (*p_ != ',') return fail("',' or '}' expected");
      ++p_;
    }
  }

  bool array(int depth) {
    ++p_;
    skip_ws();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    // An empty array was handled above, so a value must follow here: "[1,]" fails at offset 3
    // because ']' starts no value.
    for (;;) {
      skip_ws();
      if (!value(depth + 1)) return false;
      skip_ws();
      if (p_ == end_) return fail("unterminated array");
      if (*p_ == ']') {
        ++p_;
        return true;
      }
      if (*p_ != ',') return fail("',' or ']' expected");
      ++p_;
    }
  }

  // The caller has already seen the opening quote, so the first step skips it without a test. Keys
  // and string values both come through here.
  bool string() {
    ++p_;
    while (p_ < end_) {
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return fail("raw control byte in a string");
      if (c == '\\') {
        ++p_;
        if (p_ == end_) return fail("unterminated escape");
        char e = *p_;
        if (e == 'u') {
          // p_ stands on the 'u' and the digits are p_[1] to p_[4]; the bound is tested before
          // each read. Adding 5 then passes the 'u' and its digits.
          for (int i = 1; i <= 4; ++i) {
            if (p_ + i >= end_ || !is_hex(p_[i])) return fail("bad \\u escape");
          }
          p_ += 5;
          continue;
        }
        // strchr also matches the terminating zero of its list, so a zero byte after the backslash
        // has to be refused separately.
        if (std::strchr("\"\\/bfnrt", e) == nullptr || e == '\0')
          return fail("bad escape");
        ++p_;
        continue;
      }
      // Without utf8_, bytes from 0x80 up are accepted one at a time by the step at the end of the
      // loop.
      if (c >= 0x80 && utf8_) {
        int n = utf8_sequence(reinterpret_cast<const unsigned char*>(p_),
                              reinterpret_cast<const unsigned char*>(end_));
        if (n == 0) return fail("invalid UTF-8 in a string");
        p_ += n;
        continue;
      }
      ++p_;
    }
    return fail("unterminated string");
  }

  bool number() {
    const char* start = p_;
    if (p_ < end_ && *p_ == '-') ++p_;
    if (p_ == end_) return fail("number expected");
    // A leading zero ends the integer part. In "01" the number is just "0", and the caller then
    // rejects the '1' as a byte that cannot follow a value.
    if (*p_ == '0') {
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ < end_ && is_digit(*p_)) ++p_;
    } else {
      // Going back to the start makes the reported offset that of the whole value: "-x" is faulted
      // at 0, not 1.
      p_ = start;
      return fail("value expected");
    }
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || !is_digit(*p_)) return fail("digit expected after '.'");
      while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !is_digit(*p_))
        return fail("digit expected in exponent");
      while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    return true;
  }

  bool literal(const char* word) {
    size_t n = std::strlen(word);
    // The remaining length is compared first, which keeps memcmp inside the text.
    if (static_cast<size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0)
      return fail("bad literal");
    p_ += n;
    return true;
  }

  // Length of the well-formed UTF-8 sequence at `s`, or 0.
  static int utf8_sequence(const unsigned char* s, const unsigned char* end) {
    unsigned char c = s[0];
    int n;
    uint32_t cp;
    // 0xc0 and 0xc1 could only begin overlong forms, and bytes above 0xf4 only code points past
    // 0x10ffff, so they are refused as lead bytes.
    if (c >= 0xc2 && c <= 0xdf) {
      n = 2;
      cp = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
      n = 3;
      cp = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      n = 4;
      cp = c & 0x07;
    } else {
      return 0;
    }
    if (end - s < n) return 0;
    for (int i = 1; i < n; ++i) {
      if ((s[i] & 0xc0) != 0x80) return 0;
      cp = (cp << 6) | (s[i] & 0x3f);
    }
    // Rejects overlong forms and values out of range: e0 80 80 decodes to 0, below 0x800, and f4
    // 90 80 80 to 0x110000. Two-byte forms need no test, since the lowest lead byte already gives
    // 0x80.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10ffff)))
      return 0;
    // Surrogates are not characters in UTF-8; ed a0 80 would decode to 0xd800.
    if (cp >= 0xd800 && cp <= 0xdfff) return 0;
    return n;
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  static bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }
  void skip_ws() {
    while (p_ < end_ &&
           (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r'))
      ++p_;
  }
  // Keeps only the first fault, with the cursor's position at that moment, so p_ must be where the
  // fault is when this is called. It returns false so that callers can return its result directly.
  bool fail(const char* what) {
    if (fault_.empty())
      fault_ = std::string(what) + " at offset " + std::to_string(p_ - begin_);
    return false;
  }

  // The next unread byte; it moves from begin_ up to end_, one past the last byte. The text is not
  // copied and must outlive the checker.
  const char* p_;
  const char* begin_;
  const char* end_;
  bool utf8_;
  std::string fault_;
};

// The keys of a successful CSV record, in order; the two unicode keys may
// be missing.
const char* const csv_keys[] = {"quorl_version",
                                "code",
                                "errstr",
                                "artist",
                                "artist_unicode",
                                "title",
                                "title_unicode",
                                "version",
                                "creator",
                                "mods_str",
                                "mods",
                                "od",
                                "ar",
                                "cs",
                                "hp",
                                "combo",
                                "max_combo",
                                "num_circles",
                                "num_sliders",
                                "num_spinners",
                                "misses",
                                "score_version",
                                "stars",
                                "speed_stars",
                                "aim_stars",
                                "nsingles",
                                "nsingles_threshold",
                                "aim_pp",
                                "speed_pp",
                                "acc_pp",
                                "pp"};

}  // namespace

std::string json_fault(const char* text, size_t length, bool require_utf8) {
  return json_checker(text, length, require_utf8).run();
}

// Walks the lines and the key table in step: k is the next key expected and pos the start of the
// current line.
std::string csv_fault(const char* text, size_t length, bool failure) {
  const size_t nkeys = sizeof csv_keys / sizeof csv_keys[0];
  size_t k = 0;
  size_t pos = 0;
  int line = 0;
  // Using <= lets an empty text enter once and be reported as a line without ';'. It also means k
  // is at least 1 after the loop, which the csv_keys[k - 1] below relies on.
  while (pos <= length) {
    const char* start = text + pos;
    const char* nl =
        static_cast<const char*>(std::memchr(start, '\n', length - pos));
    size_t len = nl ? static_cast<size_t>(nl - start) : length - pos;
    ++line;
    const char* semi = static_cast<const char*>(std::memchr(start, ';', len));
    if (semi == nullptr) return "line " + std::to_string(line) + " has no ';'";
    std::string key(start, semi);
    // Steps over an absent unicode key: when "title" follows "artist", k moves from artist_unicode
    // to title.
    while (k < nkeys && key != csv_keys[k] &&
           (std::strcmp(csv_keys[k], "artist_unicode") == 0 ||
            std::strcmp(csv_keys[k], "title_unicode") == 0))
      ++k;
    // Since k only moves forward, a repeated or misplaced key fails here, as does a line after the
    // last key, where k equals nkeys.
    if (k == nkeys || key != csv_keys[k])
      return "line " + std::to_string(line) + ": unexpected key '" + key + "'";
    ++k;
    // Every ';' inside a text must be escaped: preceded by an odd run of
    // backslashes. The mods text is written as given.
    for (const char* q = semi + 1; key != "mods_str" && q < start + len; ++q) {
      if (*q != ';') continue;
      // Counts the backslashes directly before the ';', stopping at the field separator. One
      // backslash escapes it; two are an escaped backslash, leaving the ';' bare.
      int run = 0;
      for (const char* b = q - 1; b > semi && *b == '\\'; --b) ++run;
      if (run % 2 == 0)
        return "line " + std::to_string(line) + ": unescaped ';'";
    }
    if (nl == nullptr) break;
    pos += len + 1;
    if (pos == length) return "newline after the last field";
  }
  // Keys were checked in order, so a count of three can only mean quorl_version, code and errstr.
  if (failure) return k == 3 ? "" : "a failure record has three fields";
  if (k != nkeys)
    return "record ends after key '" + std::string(csv_keys[k - 1]) + "'";
  return "";
}

std::string binary_fault(const unsigned char* record, size_t length) {
  if (length < 15) return "shorter than the 15-byte header";
  if (std::memcmp(record, "binquorl", 8) != 0) return "bad magic";
  if (record[8] != 1 || record[9] != 1 || record[10] != 40)
    return "bad version bytes";
  // Built byte by byte, lowest first, so host byte order and alignment do not matter: fe ff ff ff
  // gives -2. Widening before the shift keeps the top byte out of the sign bit of an int.
  int32_t code = static_cast<int32_t>(static_cast<uint32_t>(record[11]) |
                                      static_cast<uint32_t>(record[12]) << 8 |
                                      static_cast<uint32_t>(record[13]) << 16 |
                                      static_cast<uint32_t>(record[14]) << 24);
  if (code < 0)
    return length == 15 ? "" : "a failure record is longer than 15 bytes";
  size_t pos = 15;
  for (int i = 0; i < 6; ++i) {
    // pos never exceeds length here, so the unsigned subtraction cannot wrap.
    if (length - pos < 2) return "text " + std::to_string(i) + " cut off";
    size_t n = record[pos] | static_cast<size_t>(record[pos + 1]) << 8;
    pos += 2;
    // The extra byte is the terminator: "ab" is stored as 02 00 61 62 00. This must come before
    // the reads below, which trust n.
    if (length - pos < n + 1) return "text " + std::to_string(i) + " cut off";
    if (std::memchr(record + pos, 0, n) != nullptr)
      return "text " + std::to_string(i) + " holds a zero byte";
    if (record[pos + n] != 0)
      return "text " + std::to_string(i) + " not zero-terminated";
    pos += n + 1;
  }
  // Requiring equality catches both a short block and bytes after the record, and keeps the fixed
  // offsets below in range.
  if (length - pos != 100)
    return "block after the texts is " + std::to_string(length - pos) +
           " bytes, not 100";
  if (record[pos + 64] != 0 || record[pos + 65] != 0)
    return "deprecated field not zero";
  return "";
}

std::string module_fault(const char* module, int rc, const char* message,
                         const char* version, const char* text, size_t length) {
  const std::string name = module;
  if (name == "null") {
    return length != 0 ? "the null module printed something" : "";
  }
  if (name == "text") {
    // The comparison uses the full length, so stray bytes after the message count, even zeros.
    if (rc < 0 && std::string(text, length) != std::string(message) + "\n") {
      return "a failure must print its message alone";
    }
    return "";
  }
  if (name == "json") {
    std::string fault = json_fault(text, length, false);
    // A syntax fault takes precedence; the exact comparison runs only on a failure record that
    // parsed.
    if (fault.empty() && rc < 0) {
      const std::string want = std::string("{\"quorl_version\":\"") + version +
                               "\",\"code\":" + std::to_string(rc) +
                               ",\"errstr\":\"" + message + "\"}";
      if (std::string(text, length) != want) fault = "failure record differs";
    }
    return fault;
  }
  if (name == "csv") return csv_fault(text, length, rc < 0);
  if (name == "binary") {
    return binary_fault(reinterpret_cast<const unsigned char*>(text), length);
  }
  return "";
}

}  // namespace quorl_robust
