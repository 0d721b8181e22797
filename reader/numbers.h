// Number readers over spans that give exactly what glibc's formatted input
// gives with "%lf", "%d" and "%u", without needing a terminating zero. The
// common plain decimal forms are read inline; anything else is handed to the
// reader's own scanners (reader/scan.h) on a zero-terminated copy of the
// relevant bytes.
#ifndef QUORL_READER_NUMBERS_H_
#define QUORL_READER_NUMBERS_H_

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#include "quorl.h"

namespace quorl {

// isspace() of the "C" locale: space, \t, \n, \v, \f, \r.
inline bool is_c_space(char c) {
  return c == ' ' || static_cast<unsigned char>(c - '\t') <= '\r' - '\t';
}

inline bool is_digit(char c) {
  return static_cast<unsigned char>(c - '0') < 10;
}

inline bool is_ascii_letter(char c) {
  return static_cast<unsigned char>((c | 0x20) - 'a') < 26;
}

// Digits eight bytes at a time. A word holds eight bytes of text with the
// first byte in its lowest bits (little-endian hosts only; elsewhere the
// readers take their byte loops).
constexpr bool kDigitWords = std::endian::native == std::endian::little;
constexpr uint64_t kEachByte = 0x0101010101010101ull;

inline uint64_t load_word(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Bit 8i+7 of the result is set exactly when byte i of `word` is not an
// ASCII digit. Each byte is tested on its own (no carry crosses a byte), so
// the lowest set bit finds the first byte that ends a digit run.
inline uint64_t non_digit_bytes(uint64_t word) {
  const uint64_t x = word ^ (kEachByte * '0');  // digits become 0 to 9
  const uint64_t low7 = kEachByte * 0x7F;
  // Bytes of 10 and up, low seven bits alone, reach the top bit.
  return (((x & low7) + kEachByte * (0x80 - 10)) | x) & (kEachByte * 0x80);
}

// The number of leading digit bytes of `word` (8 when all are digits).
inline int leading_digit_count(uint64_t word) {
  const uint64_t stops = non_digit_bytes(word);
  return stops ? std::countr_zero(stops) >> 3 : 8;
}

// The value of the first `n` bytes of `word` (1 to 8, all ASCII digits),
// read as a decimal number: the digits move to the top of the word, so that
// the bytes below them act as leading zeros, and are then paired up in
// three multiply-and-add steps (tens, hundreds, ten thousands).
inline uint32_t leading_digits_value(uint64_t word, int n) {
  uint64_t v = (word & (kEachByte * 0x0F)) << (64 - 8 * n);
  v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFull;
  v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFFull;
  v = (v * 10000 + (v >> 32)) & 0xFFFFFFFFull;
  return static_cast<uint32_t>(v);
}

// Appends the digit run at `p` to *mantissa (mantissa * 10^k + the run's
// value, modulo 2^64 like a digit-by-digit loop) and returns the end of the
// run. Eight bytes at a time while eight bytes of the span remain.
inline const char* accumulate_digits(const char* p, const char* end,
                                     uint64_t* mantissa) {
  static constexpr uint64_t kPowers[9] = {
      1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
  uint64_t m = *mantissa;
  if constexpr (kDigitWords) {
    while (end - p >= 8) {
      const uint64_t word = load_word(p);
      const int n = leading_digit_count(word);
      if (n == 0) break;
      m = m * kPowers[n] + leading_digits_value(word, n);
      p += n;
      if (n < 8) {
        *mantissa = m;
        return p;
      }
    }
  }
  for (; p < end && is_digit(*p); ++p) {
    m = m * 10 + static_cast<unsigned>(*p - '0');
  }
  *mantissa = m;
  return p;
}

// The out-of-line readers: `begin` is past any leading whitespace.
bool scan_double_slow(const char* begin, const char* end, double* out);
bool scan_int_slow(const char* begin, const char* end, int32_t* out);
bool scan_uint_slow(const char* begin, const char* end, uint32_t* out);

// Powers of ten that are exact in double precision.
extern const double kExactPowersOfTen[23];

// sscanf(text, "%lf", out) == 1 over the bytes of `s`. On failure *out is
// left alone.
inline bool scan_double(span s, double* out) {
  const char* p = s.begin;
  const char* end = s.end;
  while (p < end && is_c_space(*p)) ++p;
  const char* start = p;
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) {
    negative = *p == '-';
    ++p;
  }
  // Up to 19 digits fit a uint64_t without overflow; longer digit strings
  // (leading zeros included) go to the slow path, so the loop needs no test
  // per digit. The value is mantissa * 10^-fraction_digits.
  uint64_t mantissa = 0;
  const char* int_begin = p;
  p = accumulate_digits(p, end, &mantissa);
  int64_t digits = p - int_begin;
  int64_t fraction_digits = 0;
  if (p < end && *p == '.') {
    const char* fraction_begin = ++p;
    p = accumulate_digits(p, end, &mantissa);
    fraction_digits = p - fraction_begin;
    digits += fraction_digits;
  }
  // No digits (inf, nan, a lone sign or point, garbage), too many, or a
  // letter that may continue the number (an exponent, a hexadecimal prefix):
  // the rare forms go to the C library.
  if (digits == 0 || digits > 19 ||
      (p < end && (is_ascii_letter(*p) || *p == '.'))) {
    return scan_double_slow(start, end, out);
  }
  double value;
  if (mantissa == 0) {
    value = 0.0;
  } else {
    // An integer of at most 53 bits and a power of ten up to 10^22 are both
    // exact, so one correctly rounded division gives the correctly rounded
    // result, the same double the C library's conversion gives.
    // (At most 19 digits, so fraction_digits is within the table.)
    if (mantissa > (uint64_t{1} << 53)) {
      return scan_double_slow(start, end, out);
    }
    value = static_cast<double>(mantissa);
    if (fraction_digits != 0) value /= kExactPowersOfTen[fraction_digits];
  }
  *out = negative ? -value : value;
  return true;
}

// The value of the digits (1 to 8) at the top of `word`, below which are
// zero bytes, which read as leading zeros: pairs, then fours, then the
// eight, each step one multiply and shift.
inline uint32_t top_digits_value(uint64_t word) {
  word = (word * 2561) >> 8;
  word = ((word & 0x00FF00FF00FF00FFull) * 6553601) >> 16;
  return static_cast<uint32_t>(
      ((word & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32);
}

// Appends the bytes [p, t), which must all be digits, to *mantissa as
// accumulate_digits does. Eight at a time; the last few are the top bytes
// of the eight that end at t, when the bytes from `readable` to t may be
// read.
inline bool append_plain_digits(const char* p, const char* t,
                                const char* readable, uint64_t* mantissa) {
  static constexpr uint64_t kPowers[9] = {
      1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
  uint64_t m = *mantissa;
  if constexpr (kDigitWords) {
    for (; t - p >= 8; p += 8) {
      const uint64_t word = load_word(p);
      if (non_digit_bytes(word) != 0) return false;
      m = m * kPowers[8] + top_digits_value(word & (kEachByte * 0x0F));
    }
    const int64_t rest = t - p;
    if (rest > 0 && t - readable >= 8) {
      const uint64_t word = load_word(t - 8);
      const int below = static_cast<int>(8 * (8 - rest));  // bytes before p
      if ((non_digit_bytes(word) >> below) != 0) return false;
      const uint64_t digits = (word & (kEachByte * 0x0F)) >> below << below;
      *mantissa = m * kPowers[rest] + top_digits_value(digits);
      return true;
    }
  }
  for (unsigned d; p < t; ++p) {
    if ((d = static_cast<unsigned char>(*p) - 48u) >= 10) return false;
    m = m * 10 + d;
  }
  *mantissa = m;
  return true;
}

// The common form of a decimal field, read faster: `s` is exactly
// digits[.digits], 1 to 19 digits in all, whose value fits 53 bits. Then
// *out is what scan_double (and read_number) give for it: the value
// divided once by an exact power of ten, correctly rounded. Any other text
// gives false and leaves *out alone. The bytes from `readable` to s.end
// may be read.
inline bool read_plain_decimal(span s, const char* readable, double* out) {
  uint64_t mantissa = 0;
  const char* p = s.begin;
  for (unsigned d; p < s.end && (d = static_cast<unsigned char>(*p) - 48u) < 10;
       ++p) {
    mantissa = mantissa * 10 + d;
  }
  const int64_t int_digits = p - s.begin;
  int64_t fraction_digits = 0;
  if (p < s.end) {
    if (*p != '.') return false;
    ++p;
    if (!append_plain_digits(p, s.end, readable, &mantissa)) return false;
    fraction_digits = s.end - p;
  }
  // Past 19 digits the sums may have wrapped; such texts are refused.
  if (int_digits == 0 || int_digits + fraction_digits > 19 ||
      mantissa > (uint64_t{1} << 53)) {
    return false;
  }
  double v = static_cast<double>(mantissa);
  if (fraction_digits != 0) v /= kExactPowersOfTen[fraction_digits];
  *out = v;
  return true;
}

// Reads [+-]digits with at most 9 digits after optional whitespace. Returns
// false when the text is anything else (then the slow reader decides).
inline bool scan_small_decimal(const char*& p, const char* end, bool* negative,
                               uint32_t* magnitude) {
  while (p < end && is_c_space(*p)) ++p;
  const char* q = p;
  *negative = false;
  if (q < end && (*q == '-' || *q == '+')) {
    *negative = *q == '-';
    ++q;
  }
  const char* digits_begin = q;
  uint32_t v = 0;
  for (; q < end && is_digit(*q); ++q) {
    v = v * 10 + static_cast<unsigned>(*q - '0');
  }
  int64_t n = q - digits_begin;
  if (n == 0 || n > 9) return false;
  *magnitude = v;
  return true;
}

// sscanf(text, "%d", out) == 1 over the bytes of `s`.
inline bool scan_int(span s, int32_t* out) {
  const char* p = s.begin;
  bool negative;
  uint32_t magnitude;
  if (!scan_small_decimal(p, s.end, &negative, &magnitude)) {
    return scan_int_slow(p, s.end, out);
  }
  int32_t v = static_cast<int32_t>(magnitude);
  *out = negative ? -v : v;
  return true;
}

// sscanf(text, "%u", out) == 1 over the bytes of `s`; a leading "-" negates
// modulo 2^32, so "-1" reads as 4294967295.
inline bool scan_uint(span s, uint32_t* out) {
  const char* p = s.begin;
  bool negative;
  uint32_t magnitude;
  if (!scan_small_decimal(p, s.end, &negative, &magnitude)) {
    return scan_uint_slow(p, s.end, out);
  }
  *out = negative ? 0u - magnitude : magnitude;
  return true;
}

// The map's decimal reader: a leading "-" gives the sign; "∞" (E2 88 9E)
// after it is an infinity whatever follows; otherwise the whole text is read
// as "%lf". When no number can be read the result is false and *out is the
// sign, +1.0 or -1.0.
inline bool read_number(span s, double* out) {
  const char* p = s.begin;
  double sign = 1.0;
  if (p < s.end && *p == '-') {
    sign = -1.0;
    ++p;
  }
  if (s.end - p >= 3 && static_cast<unsigned char>(p[0]) == 0xE2 &&
      static_cast<unsigned char>(p[1]) == 0x88 &&
      static_cast<unsigned char>(p[2]) == 0x9E) {
    *out = sign * std::numeric_limits<double>::infinity();
    return true;
  }
  if (scan_double(s, out)) return true;
  *out = sign;
  return false;
}

// read_plain_decimal after an optional "-", which negates: what
// scan_double gives such a text. The bytes from `readable` to s.end may be
// read.
inline bool read_plain_signed_decimal(span s, const char* readable,
                                      double* out) {
  const bool negative = s.begin < s.end && *s.begin == '-';
  double v;
  if (!read_plain_decimal(span{s.begin + negative, s.end}, readable, &v)) {
    return false;
  }
  *out = negative ? -v : v;
  return true;
}

// read_number, with its plain forms read by read_plain_signed_decimal.
inline bool read_number_plain_first(span s, const char* readable, double* out) {
  return read_plain_signed_decimal(s, readable, out) || read_number(s, out);
}

}  // namespace quorl

#endif  // QUORL_READER_NUMBERS_H_
