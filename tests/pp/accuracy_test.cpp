// Accuracy from hit counts and hit counts from an accuracy percentage.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "quorl.h"

namespace {

using quorl::accuracy_from_counts;
using quorl::counts_from_accuracy;
using quorl::taiko_accuracy_from_counts;
using quorl::taiko_counts_from_accuracy;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr uint16_t UNSET = 0xabcd;  // proves that every output is written

struct standard_case {
  const char* name;
  double percent;
  uint16_t n;
  uint16_t nmiss;
  uint16_t n300, n100, n50;
};

// clang-format off
const standard_case standard_cases[] = {
    // 95 * 0.01 - 1 lies slightly above -0.05, so 7.99999... rounds to 7.
    {"95% of 100 gives 7 100s", 95.0, 100, 0, 93, 7, 0},
    {"99% of 1000", 99.0, 1000, 0, 985, 15, 0},
    {"90% of 100", 90.0, 100, 0, 85, 15, 0},
    {"50% of 100 still fits 100s", 50.0, 100, 0, 25, 75, 0},
    {"10% of 100 falls back to 50s, limited", 10.0, 100, 0, 0, 0, 100},
    {"100% with misses is limited to the reachable", 100.0, 100, 10, 90, 0, 0},
    {"more misses than objects", 100.0, 100, 120, 0, 0, 0},
    {"negative percentage behaves as 0", -5.0, 100, 0, 0, 0, 100},
    {"-inf behaves as 0", -INF, 100, 0, 0, 0, 100},
    {"above the reachable behaves as it", 150.0, 100, 5, 95, 0, 0},
    {"no objects", 60.0, 0, 0, 0, 0, 0},
    {"no objects, misses", 60.0, 0, 7, 0, 0, 0},
    // 75000 100s are compared as a full integer with 50000, not wrapped.
    {"50000 objects at 0%", 0.0, 50000, 0, 0, 0, 50000},
    // Not a number is not at or below the reachable accuracy: it becomes it.
    {"not a number becomes the reachable", NaN, 100, 5, 95, 0, 0},
};
// clang-format on

TEST(CountsFromAccuracy, Standard) {
  for (const standard_case& c : standard_cases) {
    SCOPED_TRACE(c.name);
    uint16_t n300 = UNSET, n100 = UNSET, n50 = UNSET;
    counts_from_accuracy(c.percent, c.n, c.nmiss, &n300, &n100, &n50);
    EXPECT_EQ(n300, c.n300);
    EXPECT_EQ(n100, c.n100);
    EXPECT_EQ(n50, c.n50);
  }
}

struct taiko_case {
  const char* name;
  double percent;
  uint16_t n;
  uint16_t nmiss;
  uint16_t greats, goods;
};

// clang-format off
const taiko_case taiko_cases[] = {
    {"97.5% of 200", 97.5, 200, 0, 190, 10},
    {"90% of 300 with 3 misses", 90.0, 300, 3, 243, 54},
    {"0% of 100: goods limited to the hittable", 0.0, 100, 0, 0, 100},
    {"0% of 50000: no wrap before the limit", 0.0, 50000, 0, 0, 50000},
    {"100% with misses", 100.0, 100, 4, 96, 0},
    {"more misses than notes", 50.0, 10, 20, 0, 0},
    {"no notes", 50.0, 0, 0, 0, 0},
    {"not a number becomes the reachable", NaN, 100, 4, 96, 0},
};
// clang-format on

TEST(CountsFromAccuracy, Taiko) {
  for (const taiko_case& c : taiko_cases) {
    SCOPED_TRACE(c.name);
    uint16_t greats = UNSET, goods = UNSET;
    taiko_counts_from_accuracy(c.percent, c.n, c.nmiss, &greats, &goods);
    EXPECT_EQ(greats, c.greats);
    EXPECT_EQ(goods, c.goods);
  }
}

TEST(AccuracyFromCounts, Standard) {
  EXPECT_EQ(accuracy_from_counts(92, 8, 0, 0), 0.9466666666666667);
  EXPECT_EQ(accuracy_from_counts(92, 8, 0, 0), (800.0 + 27600.0) / 30000.0);
  EXPECT_EQ(accuracy_from_counts(10, 3, 2, 1),
            (50.0 * 2 + 100.0 * 3 + 300.0 * 10) / (300.0 * 16));
  EXPECT_EQ(accuracy_from_counts(0, 0, 0, 0), 0.0);
  EXPECT_EQ(accuracy_from_counts(0, 0, 0, 5), 0.0);
  // The total wraps modulo 65536 to 0: no division by zero.
  EXPECT_EQ(accuracy_from_counts(65535, 1, 0, 0), 0.0);
  // A wrapped total that is not 0 divides the full points.
  EXPECT_EQ(accuracy_from_counts(65535, 2, 0, 0),
            (200.0 + 300.0 * 65535) / (300.0 * 1));
}

TEST(AccuracyFromCounts, Taiko) {
  EXPECT_EQ(taiko_accuracy_from_counts(190, 10, 0), 0.975);
  EXPECT_EQ(taiko_accuracy_from_counts(190, 10, 0), 58500.0 / 60000.0);
  EXPECT_EQ(taiko_accuracy_from_counts(7, 3, 2),
            (300.0 * 7 + 150.0 * 3) / (300.0 * 12));
  EXPECT_EQ(taiko_accuracy_from_counts(0, 0, 0), 0.0);
  EXPECT_EQ(taiko_accuracy_from_counts(65535, 0, 1), 0.0);
}

// Converting back gives the accuracy that the counts stand for.
TEST(AccuracyRoundTrip, CountsReproduceThePercentage) {
  uint16_t n300, n100, n50;
  counts_from_accuracy(99.0, 1000, 0, &n300, &n100, &n50);
  EXPECT_EQ(accuracy_from_counts(n300, n100, n50, 0), 0.99);
  uint16_t greats, goods;
  taiko_counts_from_accuracy(97.5, 200, 0, &greats, &goods);
  EXPECT_EQ(taiko_accuracy_from_counts(greats, goods, 0), 0.975);
}

}  // namespace
