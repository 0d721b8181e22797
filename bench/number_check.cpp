// quorl_number_check: a differential check of the reader's number readers
// against the C library. Millions of random texts, built from the pieces a
// map's numbers are made of (blanks, signs, digit runs with leading zeros,
// points, exponents, hexadecimal, inf and nan, "∞", trailing bytes), are read
// by read_number (and read_number_plain_first), scan_double, scan_int and
// scan_uint over a span (and by read_plain_decimal, where it takes the
// text), and by sscanf ("%lf", "%d", "%u") over a zero-terminated copy of
// the same bytes.
// The success flags and the bits of every value must agree. The scanners
// behind the rare paths (scan_lf, scan_d, scan_u) are compared with sscanf on
// the same texts directly as well.
//
// usage: quorl_number_check [CASES] [SEED]   (default: 2000000 cases)
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "bench/splitmix.h"
#include "reader/numbers.h"
#include "reader/scan.h"

namespace {

using quorl::bench::rng;

void digits(rng* r, std::string* s, int max_count) {
  int n = r->below(max_count + 1);
  // Leading zeros are common in hand-edited maps and change digit counts.
  if (n > 0 && r->below(4) == 0) {
    int zeros = r->below(25);
    s->append(static_cast<size_t>(zeros), '0');
  }
  for (int i = 0; i < n; i++)
    s->push_back(static_cast<char>('0' + r->below(10)));
}

std::string random_text(rng* r) {
  static const char* const whole[] = {
      "inf",
      "-inf",
      "+inf",
      "infinity",
      "INF",
      "nan",
      "-nan",
      "nan(123)",
      "NaN",
      "0x1p3",
      "0x1.8p1",
      "0X10",
      "0x",
      "1e400",
      "-1e400",
      "1e-400",
      "4.9406564584124654e-324",
      "2.2250738585072011e-308",
      "9007199254740993",
      "9007199254740992.5",
      "18446744073709551616",
      "4294967295",
      "4294967296",
      "-4294967296",
      "2147483647",
      "2147483648",
      "-2147483648",
      "-2147483649",
      "99999999999999999999",
      "\xe2\x88\x9e",
      "-\xe2\x88\x9e",
      "+\xe2\x88\x9e",
      "-\xe2\x88",
      "",
      "-",
      "+",
      ".",
      "-.",
      "e5",
      "1e",
      "1e+",
      "1e-",
      "1.e3",
      ".e3",
      "1..2",
      "0.1000000000000000055511151231257827021181583404541015625",
      "123456789012345678901234567890.5",
      "0.000000000000000000000000001"};
  if (r->below(8) == 0) return whole[r->below(sizeof whole / sizeof whole[0])];
  std::string s;
  static const char blanks[] = {' ', '\t', '\n', '\v', '\f', '\r'};
  while (r->below(6) == 0) s.push_back(blanks[r->below(6)]);
  int sign = r->below(6);
  if (sign == 0) s.push_back('-');
  if (sign == 1) s.push_back('+');
  int shape = r->below(10);
  int max_digits = shape < 6 ? 8 : (shape < 9 ? 18 : 24);
  digits(r, &s, max_digits);
  if (r->below(2)) {
    s.push_back('.');
    digits(r, &s, max_digits);
  }
  if (r->below(10) == 0) {
    s.push_back(r->below(2) ? 'e' : 'E');
    if (r->below(2)) s.push_back(r->below(2) ? '-' : '+');
    digits(r, &s, 4);
  }
  static const char* const tails[] = {"",    "",   "",   "",    ",",
                                      "|",   ":",  " ",  "\t",  "x",
                                      ".",   "e",  "E+", "..5", "\xe2\x88\x9e",
                                      "inf", "0x", "_",  "-"};
  s += tails[r->below(sizeof tails / sizeof tails[0])];
  return s;
}

uint64_t bits_of(double v) {
  uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

// The map's decimal reading, written the plain way: sign, "∞", else sscanf.
bool reference_number(const std::string& text, double* out) {
  size_t p = 0;
  double sign = 1.0;
  if (p < text.size() && text[p] == '-') {
    sign = -1.0;
    ++p;
  }
  if (text.compare(p, 3, "\xe2\x88\x9e") == 0) {
    *out = sign * std::numeric_limits<double>::infinity();
    return true;
  }
  double v;
  if (std::sscanf(text.c_str(), "%lf", &v) == 1) {
    *out = v;
    return true;
  }
  *out = sign;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  long cases = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 2000000;
  rng r{argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1};
  long failures = 0;
  long plain_cases = 0;
  for (long i = 0; i < cases && failures < 20; i++) {
    std::string text = random_text(&r);
    // The span is followed by bytes that must not be read: the readers stop
    // at the span's end, where the copy for sscanf has its zero byte.
    std::string buffer = text + "7e5";
    quorl::span s{buffer.data(), buffer.data() + text.size()};

    double got = 0, want = 0;
    bool got_ok = quorl::read_number(s, &got);
    bool want_ok = reference_number(text, &want);
    if (got_ok != want_ok || bits_of(got) != bits_of(want)) {
      std::printf("read_number(\"%s\"): %d %.17g (%016" PRIx64
                  "), sscanf %d %.17g (%016" PRIx64 ")\n",
                  text.c_str(), got_ok, got, bits_of(got), want_ok, want,
                  bits_of(want));
      failures++;
    }

    double first = 0;
    bool first_ok = quorl::read_number_plain_first(s, buffer.data(), &first);
    if (first_ok != want_ok || bits_of(first) != bits_of(want)) {
      std::printf("read_number_plain_first(\"%s\"): %d %016" PRIx64
                  ", sscanf %d %016" PRIx64 "\n",
                  text.c_str(), first_ok, bits_of(first), want_ok,
                  bits_of(want));
      failures++;
    }

    // The plain form's reader: where it accepts, the same double.
    double plain = 12345;
    const bool plain_ok = quorl::read_plain_decimal(s, buffer.data(), &plain);
    plain_cases += plain_ok;
    if (plain_ok && (!want_ok || bits_of(plain) != bits_of(want))) {
      std::printf("read_plain_decimal(\"%s\"): %.17g (%016" PRIx64
                  "), sscanf %d %.17g (%016" PRIx64 ")\n",
                  text.c_str(), plain, bits_of(plain), want_ok, want,
                  bits_of(want));
      failures++;
    }

    int32_t gi = 12345, wi = 12345;
    bool gi_ok = quorl::scan_int(s, &gi);
    int wv;
    bool wi_ok = std::sscanf(text.c_str(), "%d", &wv) == 1;
    if (wi_ok) wi = wv;
    if (gi_ok != wi_ok || gi != wi) {
      std::printf("scan_int(\"%s\"): %d %d, sscanf %d %d\n", text.c_str(),
                  gi_ok, gi, wi_ok, wi);
      failures++;
    }

    uint32_t gu = 12345, wu = 12345;
    bool gu_ok = quorl::scan_uint(s, &gu);
    unsigned uv;
    bool wu_ok = std::sscanf(text.c_str(), "%u", &uv) == 1;
    if (wu_ok) wu = uv;
    if (gu_ok != wu_ok || gu != wu) {
      std::printf("scan_uint(\"%s\"): %d %u, sscanf %d %u\n", text.c_str(),
                  gu_ok, gu, wu_ok, wu);
      failures++;
    }

    // The scanners behind the rare paths, on the zero-terminated text itself.
    double sd = 12345;
    bool sd_ok = quorl::scan_lf(text.c_str(), &sd);
    double wd = 12345;
    bool wd_ok = std::sscanf(text.c_str(), "%lf", &wd) == 1;
    if (sd_ok != wd_ok || bits_of(sd) != bits_of(wd)) {
      std::printf("scan_lf(\"%s\"): %d %016" PRIx64 ", sscanf %d %016" PRIx64
                  "\n",
                  text.c_str(), sd_ok, bits_of(sd), wd_ok, bits_of(wd));
      failures++;
    }
    int si = 12345;
    bool si_ok = quorl::scan_d(text.c_str(), &si);
    if (si_ok != wi_ok || (si_ok && si != wv)) {
      std::printf("scan_d(\"%s\"): %d %d, sscanf %d %d\n", text.c_str(), si_ok,
                  si, wi_ok, wi);
      failures++;
    }
    unsigned su = 12345;
    bool su_ok = quorl::scan_u(text.c_str(), &su);
    if (su_ok != wu_ok || (su_ok && su != uv)) {
      std::printf("scan_u(\"%s\"): %d %u, sscanf %d %u\n", text.c_str(), su_ok,
                  su, wu_ok, wu);
      failures++;
    }
  }
  std::printf(
      "number check: %ld cases (%ld in the plain form), %ld disagreements\n",
      cases, plain_cases, failures);
  return failures == 0 ? 0 : 1;
}
