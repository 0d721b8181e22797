// Tests whose expected values come from the host's C library (its sscanf,
// its fma, the error of a read from a write-only stream) hold where that
// is glibc; a build for another C library skips them. The library's own
// code that they check is the same on every build and is tested natively.
#ifndef QUORL_TESTS_SUPPORT_HOST_LIBC_H_
#define QUORL_TESTS_SUPPORT_HOST_LIBC_H_

#include <cstdio>

#if defined(__GLIBC__)
#define QUORL_SKIP_UNLESS_GLIBC() \
  do {                            \
  } while (0)
#else
#define QUORL_SKIP_UNLESS_GLIBC() \
  GTEST_SKIP() << "the expected values come from glibc, not this C library"
#endif

#endif  // QUORL_TESTS_SUPPORT_HOST_LIBC_H_
