// The bit pattern of a float or double: results are specified to the bit,
// so tests compare these, never with a tolerance (and a NaN equals itself).
#ifndef QUORL_TESTS_SUPPORT_BITS_H_
#define QUORL_TESTS_SUPPORT_BITS_H_

#include <cstdint>
#include <cstring>

namespace quorl_test {

inline uint64_t bits(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

inline uint32_t bits(float x) {
  uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

}  // namespace quorl_test

#endif  // QUORL_TESTS_SUPPORT_BITS_H_
