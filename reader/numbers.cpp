// The rare paths of the number readers: the C library's sscanf on a
// zero-terminated copy of the bytes that can belong to the number.
#include "reader/numbers.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "reader/scan.h"

namespace quorl {

const double kExactPowersOfTen[23] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

namespace {

// Bytes that "%lf" can consume: digits, signs, the decimal point, the
// letters of exponents, hexadecimal digits, "inf", "infinity" and "nan", and
// the "(n-char-sequence)" that may follow "nan". The conversion stops at the
// first other byte, so copying up to it and ending the copy there with a
// zero byte does not change what sscanf reads.
bool is_float_byte(char c) {
  return is_digit(c) || is_ascii_letter(c) || c == '+' || c == '-' ||
         c == '.' || c == '_' || c == '(' || c == ')';
}

// Bytes that "%d" and "%u" can consume.
bool is_integer_byte(char c) {
  return is_digit(c) || c == '+' || c == '-';
}

// A zero-terminated copy of the prefix of [begin, end) made of the bytes
// that `accept` allows. Short prefixes stay on the stack.
class ScanCopy {
 public:
  ScanCopy(const char* begin, const char* end, bool (*accept)(char)) {
    const char* stop = begin;
    while (stop < end && accept(*stop)) ++stop;
    size_t n = static_cast<size_t>(stop - begin);
    char* dst = small_;
    if (n >= sizeof small_) {
      heap_ = static_cast<char*>(std::malloc(n + 1));
      dst = heap_;
    }
    if (dst) {
      if (n) std::memcpy(dst, begin, n);
      dst[n] = '\0';
    }
    text_ = dst;
  }
  ~ScanCopy() { std::free(heap_); }
  ScanCopy(const ScanCopy&) = delete;
  ScanCopy& operator=(const ScanCopy&) = delete;

  // Null when the copy could not be allocated; the caller then reports
  // that no number could be read.
  const char* text() const { return text_; }
  // Ends the copy after its first n bytes.
  void cut(size_t n) { text_[n] = '\0'; }

 private:
  char small_[128];
  char* heap_ = nullptr;
  char* text_;
};

// The length of the part of `t` that the reference's "%lf" reads the same
// with any C library. Two forms are read differently elsewhere (musl, in
// WebAssembly): digits followed by an exponent marker with no exponent
// digits ("1e", "1.5E-", "0x1p"), of which glibc converts the digits before
// the marker, and "nan(" without its closing parenthesis, of which glibc
// converts "nan". Cutting the copy there gives glibc's value everywhere.
size_t portable_float_length(const char* t) {
  const char* p = t;
  if (*p == '+' || *p == '-') ++p;
  if ((p[0] | 0x20) == 'n' && (p[1] | 0x20) == 'a' && (p[2] | 0x20) == 'n' &&
      p[3] == '(') {
    const char* q = p + 4;
    while (is_digit(*q) || is_ascii_letter(*q) || *q == '_') ++q;
    return *q == ')' ? std::strlen(t) : static_cast<size_t>(p + 3 - t);
  }
  const bool hex = p[0] == '0' && (p[1] | 0x20) == 'x';
  auto is_mantissa_digit = [hex](char c) {
    return is_digit(c) ||
           (hex && static_cast<unsigned char>((c | 0x20) - 'a') < 6);
  };
  const char* q = hex ? p + 2 : p;
  bool digits = false;
  for (; is_mantissa_digit(*q); ++q) digits = true;
  if (*q == '.') {
    for (++q; is_mantissa_digit(*q); ++q) digits = true;
  }
  if (digits && (*q | 0x20) == (hex ? 'p' : 'e')) {
    const char* e = q + 1;
    if (*e == '+' || *e == '-') ++e;
    if (!is_digit(*e)) return static_cast<size_t>(q - t);
  }
  return std::strlen(t);
}

}  // namespace

bool scan_double_slow(const char* begin, const char* end, double* out) {
  ScanCopy copy(begin, end, is_float_byte);
  const char* text = copy.text();
  if (!text) return false;
  copy.cut(portable_float_length(text));
  double v;
  if (!scan_lf(text, &v)) return false;
  // glibc gives "-nan" its sign; musl's NaN loses it in WebAssembly.
  if (v != v) v = std::copysign(v, text[0] == '-' ? -1.0 : 1.0);
  *out = v;
  return true;
}

bool scan_int_slow(const char* begin, const char* end, int32_t* out) {
  ScanCopy copy(begin, end, is_integer_byte);
  int v;
  if (!copy.text() || !scan_d(copy.text(), &v)) return false;
  *out = v;
  return true;
}

bool scan_uint_slow(const char* begin, const char* end, uint32_t* out) {
  ScanCopy copy(begin, end, is_integer_byte);
  unsigned v;
  if (!copy.text() || !scan_u(copy.text(), &v)) return false;
  *out = v;
  return true;
}

}  // namespace quorl
