// The C library's formatted input of one number, "%lf", "%d" and "%u", as
// glibc's sscanf reads it, written out so that every platform reads the same
// texts as the same bits whatever its own C library does.
#ifndef QUORL_READER_SCAN_H_
#define QUORL_READER_SCAN_H_

namespace quorl {

// sscanf(text, "%lf", out) == 1, and the double it stores: leading
// whitespace, a sign, then "inf", "infinity" or "nan" (any case; a "(...)"
// after "nan" is not read), a hexadecimal "0x" number with an optional "p"
// exponent, or a decimal one with an optional "e" exponent, converted with
// correct rounding (ties to even). `text` ends with a zero byte. On failure
// *out is left alone.
bool scan_lf(const char* text, double* out);

// sscanf(text, "%d", out) == 1: a decimal integer read into a 64-bit long
// (saturating), then stored as int, keeping its low 32 bits.
bool scan_d(const char* text, int* out);

// sscanf(text, "%u", out) == 1: a decimal integer read into a 64-bit
// unsigned long (saturating at 2^64-1; a leading "-" negates modulo 2^64),
// then stored keeping its low 32 bits.
bool scan_u(const char* text, unsigned* out);

}  // namespace quorl

#endif  // QUORL_READER_SCAN_H_
