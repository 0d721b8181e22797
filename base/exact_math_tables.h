// Layout of the numbers behind exact_math.cpp (their values are in
// exact_math_tables.cpp). Each table splits [0x1.6p-1, 0x1.6p0) or
// [0x1.69555p-1, 0x1.69555p0) into 128 subintervals and gives, for a point c
// near the middle of each, 1/c and log(c); pow's log carries log(c) to about
// 15 more bits in a second double.
#ifndef QUORL_BASE_EXACT_MATH_TABLES_H_
#define QUORL_BASE_EXACT_MATH_TABLES_H_

#include <cstdint>

namespace quorl {
namespace exact_tables {

constexpr int table_size = 128;

struct log_table {
  double ln2_hi;
  double ln2_lo;
  double poly[5];         // log1p(r) - r, from r^2 on, for |r| < 1/256
  double poly_near1[11];  // log1p(r) from r^2 on, for x near 1
  struct {
    double invc;
    double logc;
  } tab[table_size];
};

struct pow_log_table {
  double ln2_hi;
  double ln2_lo;
  // log1p(r) - r: the r^2 coefficient, then the rest scaled by -2, as
  // they multiply -r^3 / 2.
  double poly[7];
  struct {
    double invc;
    double logc;
    double logc_tail;
  } tab[table_size];
};

struct exp_table {
  double inv_ln2_n;     // 128 / ln2
  double neg_ln2_hi_n;  // -ln2 / 128, split in two
  double neg_ln2_lo_n;
  double poly[4];  // exp(r) - 1 - r, from r^2 on
  double shift;
  // Pairs per k in [0, 128): the bits of the tail t and of 2^(k/128) less
  // k << 45, so that 2^(k/128) ~= scale * (1 + t) once the exponent is added.
  uint64_t tab[2 * table_size];
};

extern const log_table log_data;
extern const pow_log_table pow_log_data;
extern const exp_table exp_data;

}  // namespace exact_tables
}  // namespace quorl

#endif  // QUORL_BASE_EXACT_MATH_TABLES_H_
