// Accuracy and hit counts: a play's accuracy from its judgements, and the
// judgements that stand for an accuracy percentage, in standard and taiko.
#include <cmath>
#include <cstdint>

#include "quorl.h"

namespace quorl {

double accuracy_from_counts(uint16_t n300, uint16_t n100, uint16_t n50,
                            uint16_t nmiss) {
  // The total is a 16-bit count like its parts and wraps with them.
  const uint16_t total = static_cast<uint16_t>(n300 + n100 + n50 + nmiss);
  if (total == 0) return 0.0;
  return (50.0 * n50 + 100.0 * n100 + 300.0 * n300) / (300.0 * total);
}

double taiko_accuracy_from_counts(uint16_t greats, uint16_t goods,
                                  uint16_t nmiss) {
  const uint16_t total = static_cast<uint16_t>(greats + goods + nmiss);
  if (total == 0) return 0.0;
  return (300.0 * greats + 150.0 * goods) / (300.0 * total);
}

namespace {

// The shared start of both conversions: the misses that count (at most n)
// and X, minus the shortfall in objects that the non-300 judgements stand
// for at the requested accuracy.
struct shortfall {
  int32_t misses;
  double x;
};

shortfall accuracy_shortfall(double accuracy_percent, uint16_t n,
                             uint16_t nmiss) {
  shortfall s;
  s.misses = nmiss < n ? nmiss : n;
  const double hi =
      n != 0 ? (300.0 * (n - s.misses)) / (300.0 * n) * 100.0 : 0.0;
  double a = accuracy_percent;
  // Written as "not at or below" so that a percentage that is not a number
  // also becomes the highest reachable accuracy, and every later value stays
  // finite and small enough to convert to an integer.
  if (!(a <= hi)) a = hi;
  if (a < 0.0) a = 0.0;
  // This order of operations matters: (a - 100) / 100 rounds differently.
  s.x = n * (a * 0.01 - 1.0) + s.misses;
  return s;
}

// floor(t + 0.5): halves go up. |t| is at most a few times 65535 here.
int32_t to_nearest(double t) {
  return static_cast<int32_t>(std::floor(t + 0.5));
}

}  // namespace

void counts_from_accuracy(double accuracy_percent, uint16_t n, uint16_t nmiss,
                          uint16_t* n300, uint16_t* n100, uint16_t* n50) {
  const shortfall s = accuracy_shortfall(accuracy_percent, n, nmiss);
  const int32_t hittable = n - s.misses;
  // Try 100s only; when there are not enough objects for them, use 50s only.
  // The comparison and the limit work on full integers, before any 16-bit
  // wrap, so 50000 objects at 0% are 50000 50s.
  int32_t hundreds = to_nearest(-3.0 * s.x * 0.5);
  int32_t fifties = 0;
  if (hundreds > hittable) {
    hundreds = 0;
    fifties = to_nearest(0.2 * (-6.0 * s.x));
    if (fifties > hittable) fifties = hittable;
  }
  *n300 = static_cast<uint16_t>(n - hundreds - fifties - s.misses);
  *n100 = static_cast<uint16_t>(hundreds);
  *n50 = static_cast<uint16_t>(fifties);
}

void taiko_counts_from_accuracy(double accuracy_percent, uint16_t n,
                                uint16_t nmiss, uint16_t* n300,
                                uint16_t* n100) {
  const shortfall s = accuracy_shortfall(accuracy_percent, n, nmiss);
  const int32_t hittable = n - s.misses;
  int32_t goods = to_nearest(-2.0 * s.x);
  if (goods > hittable) goods = hittable;
  *n300 = static_cast<uint16_t>(n - goods - s.misses);
  *n100 = static_cast<uint16_t>(goods);
}

}  // namespace quorl
