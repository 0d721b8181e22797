// Number scanning that reproduces glibc's sscanf: which prefix of the text
// is a number, and the correctly rounded double, int or unsigned it gives.
// The reader's rare number spellings come here, so that a build on another
// C library (musl in the WebAssembly build) reads them as the native one.
#include "reader/scan.h"

#include <cstdint>
#include <cstring>

#include "reader/numbers.h"

namespace quorl {

namespace {

constexpr uint64_t kSignBit = uint64_t{1} << 63;
constexpr uint64_t kInfinityBits = 0x7ff0000000000000;
// The quiet NaN that glibc's conversion gives for "nan": no payload.
constexpr uint64_t kNanBits = 0x7ff8000000000000;

char lower(char c) {
  return is_ascii_letter(c) ? static_cast<char>(c | 0x20) : c;
}

// Whether `p` starts with `word` (lower case), in any case. The text's zero
// byte ends a comparison as any other mismatch does.
bool starts_with_nocase(const char* p, const char* word) {
  for (; *word; ++p, ++word) {
    if (lower(*p) != *word) return false;
  }
  return true;
}

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  char l = lower(c);
  if (l >= 'a' && l <= 'f') return l - 'a' + 10;
  return -1;
}

int bit_length(uint64_t v) {
  return v == 0 ? 0 : 64 - __builtin_clzll(v);
}

// Reads an exponent's optional sign and digits after its mark. Without a
// digit there is no exponent: false, and the mark is not part of the number.
// Magnitudes beyond any double's range are clamped: the result is then an
// infinity or a zero whatever the digits were.
bool read_exponent(const char* p, int64_t* exponent) {
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  if (!is_digit(*p)) return false;
  int64_t e = 0;
  for (; is_digit(*p); ++p) {
    if (e < 1000000000) e = e * 10 + (*p - '0');
  }
  *exponent = negative ? -e : e;
  return true;
}

// The double nearest to (q + f) * 2^e, where 0 < f < 1 when `sticky` is set
// and f = 0 otherwise; ties go to the even significand. Values from half the
// smallest subnormal down give zero, values from the largest double plus half
// an ulp up give infinity, as round-to-nearest does. `sticky` is only set
// with q of at least 55 bits, so that widening q below never moves it.
uint64_t round_to_double_bits(uint64_t q, bool sticky, int64_t e) {
  if (q == 0) return 0;
  int length = bit_length(q);
  // Bring q to 55..60 bits: bits folded into `sticky` lie below the rounding
  // bit, which is at least two bits below the top 53.
  if (length > 60) {
    int drop = length - 60;
    sticky |= (q & ((uint64_t{1} << drop) - 1)) != 0;
    q >>= drop;
    e += drop;
    length = 60;
  } else if (length < 55) {
    int widen = 55 - length;
    q <<= widen;
    e -= widen;
    length = 55;
  }
  if (e + length - 1 > 1023) return kInfinityBits;
  // Keep 53 bits, or fewer where the kept bits would reach below 2^-1074.
  int64_t shift = length - 53;
  if (-1074 - e > shift) shift = -1074 - e;
  if (shift > length) return 0;  // below half the smallest subnormal
  uint64_t significand = q >> shift;
  uint64_t rest = q & ((uint64_t{1} << shift) - 1);
  uint64_t half = uint64_t{1} << (shift - 1);
  if (rest > half || (rest == half && (sticky || (significand & 1)))) {
    ++significand;
  }
  int64_t exponent = e + shift;  // the value is significand * 2^exponent
  if (significand == uint64_t{1} << 53) {
    significand >>= 1;
    ++exponent;
  }
  if (significand < uint64_t{1} << 52) return significand;  // subnormal
  int64_t biased = exponent + 52 + 1023;
  if (biased >= 2047) return kInfinityBits;
  return static_cast<uint64_t>(biased) << 52 |
         (significand & ((uint64_t{1} << 52) - 1));
}

// The digits after "0x": hexadecimal digits with an optional point and an
// optional "p" exponent. glibc takes "0x" as the start of a hexadecimal
// number and cannot give it back, so without a digit or a point after it
// there is no number at all; "0x." alone reads as zero.
bool scan_hex(const char* p, uint64_t* bits) {
  uint64_t q = 0;
  bool sticky = false;
  int64_t e = 0;
  bool any_digit = false;
  // Sixty bits are kept, more than the 53 plus a rounding bit; later digits
  // only scale the value or tell that it lies above the kept bits.
  auto add = [&](int digit, bool fraction) {
    any_digit = true;
    if (q < uint64_t{1} << 56) {
      q = q << 4 | static_cast<uint64_t>(digit);
      if (fraction) e -= 4;
    } else {
      sticky |= digit != 0;
      if (!fraction) e += 4;
    }
  };
  for (int d; (d = hex_value(*p)) >= 0; ++p) add(d, false);
  if (*p == '.') {
    ++p;
    for (int d; (d = hex_value(*p)) >= 0; ++p) add(d, true);
  } else if (!any_digit) {
    return false;
  }
  if (!any_digit) {
    *bits = 0;
    return true;
  }
  int64_t exponent;
  if (lower(*p) == 'p' && read_exponent(p + 1, &exponent)) e += exponent;
  *bits = round_to_double_bits(q, sticky, e);
  return true;
}

// A non-negative integer of up to kBigLimbs 32-bit limbs, little end first,
// for the exact decimal conversion.
constexpr int kBigLimbs = 160;

struct big {
  uint32_t limb[kBigLimbs];
  int size = 0;  // no zero limb at the top

  explicit big(uint64_t v) {
    while (v) {
      limb[size++] = static_cast<uint32_t>(v);
      v >>= 32;
    }
  }

  bool is_zero() const { return size == 0; }

  int bit_length() const {
    return size == 0 ? 0 : (size - 1) * 32 + quorl::bit_length(limb[size - 1]);
  }

  void multiply_add(uint32_t m, uint32_t a) {
    uint64_t carry = a;
    for (int i = 0; i < size; i++) {
      uint64_t t = uint64_t{limb[i]} * m + carry;
      limb[i] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    if (carry) limb[size++] = static_cast<uint32_t>(carry);
  }

  void multiply_power_of_ten(int64_t n) {
    for (; n >= 9; n -= 9) multiply_add(1000000000, 0);
    static const uint32_t kSmall[9] = {
        1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
    if (n > 0) multiply_add(kSmall[n], 0);
  }

  void shift_left(int64_t bits) {
    if (size == 0 || bits == 0) return;
    int words = static_cast<int>(bits / 32);
    int rem = static_cast<int>(bits % 32);
    limb[size] = 0;
    for (int i = size; i >= 0; i--) {
      uint32_t v = limb[i] << rem;
      if (rem && i > 0) v |= limb[i - 1] >> (32 - rem);
      limb[i + words] = v;
    }
    for (int i = 0; i < words; i++) limb[i] = 0;
    size += words + 1;
    trim();
  }

  void shift_right_one() {
    for (int i = 0; i < size; i++) {
      limb[i] = limb[i] >> 1 | (i + 1 < size ? limb[i + 1] << 31 : 0);
    }
    trim();
  }

  // *this >= o
  bool at_least(const big& o) const {
    if (size != o.size) return size > o.size;
    for (int i = size - 1; i >= 0; i--) {
      if (limb[i] != o.limb[i]) return limb[i] > o.limb[i];
    }
    return true;
  }

  // *this -= o, where *this >= o.
  void subtract(const big& o) {
    int64_t borrow = 0;
    for (int i = 0; i < size; i++) {
      int64_t t = int64_t{limb[i]} - (i < o.size ? o.limb[i] : 0) - borrow;
      borrow = t < 0;
      limb[i] = static_cast<uint32_t>(t + (borrow << 32));
    }
    trim();
  }

  void trim() {
    while (size > 0 && limb[size - 1] == 0) --size;
  }
};

// Enough significant digits to tell any decimal text from every point halfway
// between two adjacent doubles (those have at most 767); the digits beyond
// only tell whether the value lies above the kept ones.
constexpr int kMaxDigits = 800;

// Digits with an optional point and an optional "e" exponent; at least one
// digit before or after the point.
bool scan_decimal(const char* p, uint64_t* bits) {
  uint8_t digit[kMaxDigits + 1];
  int count = 0;
  int64_t dropped = 0;
  bool dropped_nonzero = false;
  int64_t fraction_digits = 0;
  bool any_digit = false;
  auto add = [&](int d) {
    any_digit = true;
    if (count == 0 && d == 0) return;  // a leading zero
    if (count < kMaxDigits) {
      digit[count++] = static_cast<uint8_t>(d);
    } else {
      ++dropped;
      dropped_nonzero |= d != 0;
    }
  };
  for (; is_digit(*p); ++p) add(*p - '0');
  if (*p == '.') {
    for (++p; is_digit(*p); ++p) {
      add(*p - '0');
      ++fraction_digits;
    }
  }
  if (!any_digit) return false;
  int64_t exponent = 0;
  if (lower(*p) == 'e') read_exponent(p + 1, &exponent);
  if (count == 0) {
    *bits = 0;
    return true;
  }
  // The value is digits * 10^e10, the digits read as one integer.
  int64_t e10 = exponent - fraction_digits + dropped;
  if (dropped_nonzero) {
    digit[count++] = 1;
    --e10;
  }
  // It lies in [10^(position-1), 10^position).
  int64_t position = count + e10;
  if (position > 310) {
    *bits = kInfinityBits;
    return true;
  }
  if (position < -324) {  // below 10^-325, under half the smallest subnormal
    *bits = 0;
    return true;
  }

  if (count <= 19) {
    uint64_t m = 0;
    for (int i = 0; i < count; i++) m = m * 10 + digit[i];
    // Both operands exact: one correctly rounded operation.
    if (m <= uint64_t{1} << 53 && e10 >= -22 && e10 <= 22) {
      double v = static_cast<double>(m);
      v = e10 < 0 ? v / kExactPowersOfTen[-e10] : v * kExactPowersOfTen[e10];
      std::memcpy(bits, &v, sizeof v);
      return true;
    }
  }

  // Exactly: q = floor(numerator * 2^s / denominator) with s chosen so that
  // q has 56 or 57 bits, the remainder telling whether anything lies below.
  big numerator(0);
  for (int i = 0; i < count; i++) numerator.multiply_add(10, digit[i]);
  big denominator(1);
  if (e10 >= 0) {
    numerator.multiply_power_of_ten(e10);
  } else {
    denominator.multiply_power_of_ten(-e10);
  }
  int64_t s = 56 - (numerator.bit_length() - denominator.bit_length());
  if (s >= 0) {
    numerator.shift_left(s);
  } else {
    denominator.shift_left(-s);
  }
  denominator.shift_left(56);
  uint64_t q = 0;
  for (int i = 56; i >= 0; i--) {
    if (numerator.at_least(denominator)) {
      numerator.subtract(denominator);
      q |= uint64_t{1} << i;
    }
    denominator.shift_right_one();
  }
  *bits = round_to_double_bits(q, !numerator.is_zero(), -s);
  return true;
}

// Leading whitespace, a sign and decimal digits, the magnitude saturating
// at 2^64-1 (then *overflow is set).
bool scan_integer(const char* p, bool* negative, uint64_t* magnitude,
                  bool* overflow) {
  while (is_c_space(*p)) ++p;
  *negative = false;
  if (*p == '+' || *p == '-') {
    *negative = *p == '-';
    ++p;
  }
  if (!is_digit(*p)) return false;
  uint64_t v = 0;
  *overflow = false;
  for (; is_digit(*p); ++p) {
    unsigned d = static_cast<unsigned>(*p - '0');
    if (v > (UINT64_MAX - d) / 10) {
      *overflow = true;
    } else {
      v = v * 10 + d;
    }
  }
  *magnitude = v;
  return true;
}

}  // namespace

bool scan_lf(const char* text, double* out) {
  const char* p = text;
  while (is_c_space(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  uint64_t bits;
  char first = lower(*p);
  if (first == 'i') {
    if (!starts_with_nocase(p, "inf")) return false;
    // Once "infi" is read, glibc wants the whole "infinity": "infin" is no
    // number, where "inf" followed by anything else is an infinity.
    if (lower(p[3]) == 'i' && !starts_with_nocase(p + 3, "inity")) return false;
    bits = kInfinityBits;
  } else if (first == 'n') {
    if (!starts_with_nocase(p, "nan")) return false;
    bits = kNanBits;
  } else if (*p == '0' && lower(p[1]) == 'x') {
    if (!scan_hex(p + 2, &bits)) return false;
  } else if (!scan_decimal(p, &bits)) {
    return false;
  }
  // The sign is applied to the bits, so that "-nan" has its sign too.
  if (negative) bits |= kSignBit;
  std::memcpy(out, &bits, sizeof bits);
  return true;
}

bool scan_d(const char* text, int* out) {
  bool negative, overflow;
  uint64_t magnitude;
  if (!scan_integer(text, &negative, &magnitude, &overflow)) return false;
  // strtol's long saturates at -2^63 and 2^63-1.
  uint64_t v;
  if (negative) {
    v = overflow || magnitude > kSignBit ? kSignBit : 0 - magnitude;
  } else {
    v = overflow || magnitude >= kSignBit ? kSignBit - 1 : magnitude;
  }
  *out = static_cast<int>(static_cast<int32_t>(static_cast<uint32_t>(v)));
  return true;
}

bool scan_u(const char* text, unsigned* out) {
  bool negative, overflow;
  uint64_t magnitude;
  if (!scan_integer(text, &negative, &magnitude, &overflow)) return false;
  // strtoul saturates at 2^64-1 before any negation.
  uint64_t v = overflow ? UINT64_MAX : (negative ? 0 - magnitude : magnitude);
  *out = static_cast<unsigned>(static_cast<uint32_t>(v));
  return true;
}

}  // namespace quorl
