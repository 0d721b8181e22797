// The rare paths of the number readers: the reader's own sscanf-like
// scanners (reader/scan.h) on a zero-terminated copy of the bytes that can
// belong to the number.
#include "reader/numbers.h"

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
// zero byte does not change what "%lf" reads.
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

 private:
  char small_[128];
  char* heap_ = nullptr;
  const char* text_;
};

}  // namespace

bool scan_double_slow(const char* begin, const char* end, double* out) {
  ScanCopy copy(begin, end, is_float_byte);
  double v;
  if (!copy.text() || !scan_lf(copy.text(), &v)) return false;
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
