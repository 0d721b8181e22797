// The strain section machinery: closing sections, carrying decayed strains
// into empty ones, skipping runs of empty sections, and the weighted sum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "base/math.h"
#include "base/util.h"
#include "difficulty/difficulty_internal.h"
#include "test_map.h"
#include "tests/support/host_libc.h"

namespace quorl_test {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

std::vector<double> recorded(strain_calc* calc) {
  const double* v = reinterpret_cast<const double*>(calc->highest_strains.data);
  return std::vector<double>(v, v + calc->highest_strains.length / 8);
}

void growbuf_append_double(strain_calc* calc, double v) {
  ASSERT_NE(growbuf_append(&calc->highest_strains, &v, sizeof v), nullptr);
}

void start_pass(strain_calc* calc, double speed_multiplier) {
  calc->speed_multiplier = speed_multiplier;
  strain_pass_reset(calc);
}

TEST(StrainCalc, InitAndFree) {
  strain_calc calc;
  std::memset(&calc, 0x5a, sizeof calc);
  ASSERT_EQ(strain_calc_init(&calc), 0);
  EXPECT_NE(calc.highest_strains.data, nullptr);
  EXPECT_EQ(calc.highest_strains.length, 0);
  EXPECT_EQ(calc.highest_strains.capacity, 4800);
  EXPECT_EQ(calc.singletap_threshold, 125.0);
  EXPECT_EQ(calc.stars, 0.0);
  EXPECT_EQ(calc.nsingles, 0);
  EXPECT_EQ(calc.nsingles_threshold, 0);
  EXPECT_EQ(calc.zero_sections, 0u);
  EXPECT_EQ(calc.beatmap, nullptr);
  calc.stars = 3.5;
  strain_calc_free(&calc);
  EXPECT_EQ(calc.highest_strains.data, nullptr);
  EXPECT_EQ(calc.highest_strains.length, 0);
  EXPECT_EQ(calc.highest_strains.capacity, 0);
  EXPECT_EQ(calc.stars, 3.5);
  EXPECT_EQ(calc.singletap_threshold, 125.0);
}

TEST(StrainSections, FirstSectionEndFollowsTheClockRate) {
  calc_holder calc;
  for (double speed : {1.0, 1.5, 0.75, 1.125}) {
    start_pass(calc.get(), speed);
    EXPECT_EQ(calc->interval_end, 400.0 * speed);
    EXPECT_EQ(calc->max_strain, 0.0);
    EXPECT_EQ(calc->highest_strains.length, 0);
  }
}

TEST(StrainSections, EmptySectionsBeforeTheFirstObject) {
  calc_holder calc;
  for (double strain : {2.0, -2.0}) {
    start_pass(calc.get(), 1.0);
    ASSERT_EQ(push_strain_section(calc.get(), 1, 0.3, 1000, 0, strain, 0), 0);
    EXPECT_EQ(recorded(calc.get()), (std::vector<double>{0, 0}));
    EXPECT_EQ(calc->interval_end, 1200.0);
    EXPECT_EQ(calc->max_strain, strain > 0 ? strain : 0.0);
  }
}

TEST(StrainSections, ObjectAtTheSectionEndStaysInIt) {
  calc_holder calc;
  start_pass(calc.get(), 1.0);
  ASSERT_EQ(push_strain_section(calc.get(), 1, 0.3, 400, 0, 5, 0), 0);
  EXPECT_EQ(calc->highest_strains.length, 0);
  EXPECT_EQ(calc->max_strain, 5.0);
  ASSERT_EQ(push_strain_section(calc.get(), 0, 0.3, 401, 400, 1, 5), 0);
  EXPECT_EQ(recorded(calc.get()), (std::vector<double>{5}));
  EXPECT_EQ(calc->interval_end, 800.0);
  // The previous strain decayed to the new section's start (0 ms later).
  EXPECT_EQ(calc->max_strain, 5.0);
}

// Each empty section records the first strain decayed to its own start,
// measured from the first object's time.
TEST(StrainSections, EmptySectionsCarryTheDecayedStrain) {
  calc_holder calc;
  start_pass(calc.get(), 1.0);
  ASSERT_EQ(push_strain_section(calc.get(), 1, 0.3, 100, 0, 2, 0), 0);
  ASSERT_EQ(push_strain_section(calc.get(), 0, 0.3, 2000, 100, 0.1, 2), 0);
  EXPECT_EQ(
      recorded(calc.get()),
      (std::vector<double>{2, std::pow(0.3, 0.3) * 2, std::pow(0.3, 0.7) * 2,
                           std::pow(0.3, 1.1) * 2}));
  EXPECT_EQ(calc->interval_end, 2000.0);
  EXPECT_EQ(calc->max_strain, std::pow(0.3, 1.5) * 2);
  ASSERT_EQ(push_strain_section(calc.get(), 0, 0.3, 2000, 2000, 1.0, 0.1), 0);
  EXPECT_EQ(calc->max_strain, 1.0);
}

TEST(StrainSections, WeightedSum) {
  calc_holder calc;
  start_pass(calc.get(), 1.0);
  EXPECT_EQ(weighted_strain_sum(calc.get()), 0.0);

  // Sorted to 3, 2, 1 in place.
  for (double v : {1.0, 3.0, 2.0}) {
    growbuf_append_double(calc.get(), v);
  }
  EXPECT_EQ(weighted_strain_sum(calc.get()),
            3.0 + 2.0 * 0.9 + 1.0 * (0.9 * 0.9));
  EXPECT_EQ(recorded(calc.get()), (std::vector<double>{3, 2, 1}));

  // The weight is carried by multiplication, which differs in the last bits
  // from a power of 0.9.
  start_pass(calc.get(), 1.0);
  double by_product = 0.0;
  double by_power = 0.0;
  double w = 1.0;
  for (int k = 0; k < 200; ++k) {
    growbuf_append_double(calc.get(), 1.0);
    by_product = by_product + w;
    by_power = by_power + std::pow(0.9, k);
    w = w * 0.9;
  }
  ASSERT_NE(by_product, by_power);
  EXPECT_EQ(weighted_strain_sum(calc.get()), by_product);
}

TEST(StrainSections, CompareDesc) {
  struct row {
    double a, b;
    int expected;
  } rows[] = {
      {1, 2, 1},          {2, 1, -1},
      {1, 1, 0},          {-0.0, 0.0, 0},
      {-inf, inf, 1},     {nan_value, 1, -1},
      {1, nan_value, -1}, {nan_value, nan_value, -1},
  };
  for (const row& r : rows) {
    EXPECT_EQ(compare_desc(&r.a, &r.b), r.expected) << r.a << " " << r.b;
  }
}

// A pass replayed against the one-by-one reference: the recorded maxima, the
// open section and the weighted sum must agree bit for bit, including runs
// of empty sections that the implementation skips in one step.
struct push_row {
  double time;
  double strain;
};

struct replay_case {
  const char* name;
  double speed;
  double decay_base;
  std::vector<push_row> pushes;
};

const replay_case replay_cases[] = {
    {"zeros before the first object", 1.0, 0.3, {{1e6, 3}, {1e6 + 100, 2}}},
    {"first object on a section end", 1.0, 0.3, {{4e5, 3}, {4e5 + 500, 2}}},
    {"decay underflows during a gap",
     1.0,
     0.3,
     {{100, 5}, {300, 4}, {2e6, 1}, {2e6 + 50, 7}, {3e6 + 0.3, 2}}},
    {"gap ends on a section end",
     1.0,
     0.15,
     {{100, 5}, {2e6, 1}, {2e6 + 1, 1}}},
    {"doubletime", 1.5, 0.3, {{100, 5}, {3e6 + 0.7, 1}, {3e6 + 900, 2}}},
    {"halftime", 0.75, 0.3, {{100, 5}, {3e6 + 0.7, 1}, {3e6 + 900, 2}}},
    {"doubletime halftime", 1.125, 0.15, {{100, 5}, {3e6, 1}, {5e6 + 1, 2}}},
    // Out-of-order objects give negative strains; the skipped zero sections
    // still lower the weights of the negative maxima after them.
    {"negative maxima after skipped zeros",
     1.0,
     0.3,
     {{100, -3}, {500, -2}, {900, -1}, {1e6, -4}, {1e6 + 800, 1}}},
    // So many zeros that the weight reaches its fixed point before the
    // negative maxima, which then add a few denormals.
    {"weight fixed point",
     1.0,
     0.3,
     {{100, -3}, {500, -2}, {900, -1}, {1e7, -4}, {1e7 + 800, -1}}},
    {"non-integer times",
     1.0,
     0.3,
     {{0.25, 2}, {1e6 + 0.125, 3}, {1.5e6 + 0.375, 1}, {1.5e6 + 401, 1}}},
    {"time below the open section",
     1.0,
     0.3,
     {{1e6, 2}, {50, 3}, {1e6 + 700, 1}}},
    // Long gaps: the carried strain decays through hundreds of sections
    // before it underflows; once it is below 2^-60 of the largest maximum
    // the sections are only counted.
    {"long gaps",
     1.0,
     0.3,
     {{100, 5}, {620100, 4}, {1240100.5, 3}, {1860100, 6}, {1860300, 2}}},
    // Out-of-order objects carry negative strains through a gap.
    {"long gaps, negative strains",
     1.0,
     0.3,
     {{100, 5}, {200, -3}, {620200, 4}, {1240200, 3}, {1240300, -2}}},
    {"long gaps, aim decay, doubletime",
     1.5,
     0.15,
     {{100, 5}, {930100, 4}, {1860100, 300}, {2790100, 6}}},
};

TEST(StrainSections, SkippedSectionsMatchTheOneByOneLoop) {
  calc_holder calc;
  for (const replay_case& c : replay_cases) {
    SCOPED_TRACE(c.name);
    start_pass(calc.get(), c.speed);
    reference_sections ref(c.speed);
    for (size_t i = 0; i < c.pushes.size(); ++i) {
      const push_row& p = c.pushes[i];
      const push_row& before = i ? c.pushes[i - 1] : p;
      int first = i == 0;
      ASSERT_EQ(push_strain_section(calc.get(), first, c.decay_base, p.time,
                                    before.time, p.strain, before.strain),
                0);
      ref.push(first, c.decay_base, p.time, before.time, p.strain,
               before.strain);
      EXPECT_EQ(bits(calc->interval_end), bits(ref.interval_end)) << i;
      EXPECT_EQ(bits(calc->max_strain), bits(ref.max_strain)) << i;
    }
    // Some empty sections were counted instead of stored.
    EXPECT_GT(calc->zero_sections, 0u);
    EXPECT_EQ(calc->zero_sections + calc->highest_strains.length / 8,
              ref.maxima.size());
    double expected = ref.weighted_sum();
    double sum = weighted_strain_sum(calc.get());
    EXPECT_EQ(bits(sum), bits(expected)) << sum << " vs " << expected;
  }
}

// A map of objects minutes apart stores a few dozen maxima per gap, not the
// ~1,500 sections that the decaying strain spans before it underflows.
TEST(StrainSections, LongGapsStoreOnlyWhatCounts) {
  calc_holder calc;
  start_pass(calc.get(), 1.0);
  strain_pass_keep_whole(calc.get());  // so that every section is counted
  reference_sections ref(1.0);
  double prev_time = 0, prev_strain = 0;
  const int objects = 200;
  for (int i = 0; i < objects; ++i) {
    double time = 100.0 + i * 620000.0;
    // Every third strain is negative (objects out of order in taiko).
    double strain = i % 3 == 1 ? -(1.0 + i % 5) : 1.0 + (i % 7);
    ASSERT_EQ(push_strain_section(calc.get(), i == 0, 0.3, time, prev_time,
                                  strain, prev_strain),
              0);
    ref.push(i == 0, 0.3, time, prev_time, strain, prev_strain);
    prev_time = time;
    prev_strain = strain;
  }
  EXPECT_LT(calc->highest_strains.length / 8, objects * 100);
  EXPECT_EQ(calc->zero_sections + calc->highest_strains.length / 8,
            ref.maxima.size());
  EXPECT_EQ(bits(weighted_strain_sum(calc.get())), bits(ref.weighted_sum()));
}

// Times that no one-by-one loop could reach end at once.
TEST(StrainSections, FarTimesFinish) {
  calc_holder calc;

  start_pass(calc.get(), 1.0);
  ASSERT_EQ(push_strain_section(calc.get(), 1, 0.3, 1e12, 0, 2, 0), 0);
  EXPECT_EQ(calc->interval_end, 1e12);
  EXPECT_EQ(calc->max_strain, 2.0);
  EXPECT_EQ(calc->zero_sections + calc->highest_strains.length / 8,
            2500000000u - 1u);

  // Past 2^62 ms a section is shorter than the spacing of doubles; the
  // second object then opens its own section at its own time.
  start_pass(calc.get(), 1.0);
  ASSERT_EQ(push_strain_section(calc.get(), 1, 0.3, 1e19, 0, 1, 0), 0);
  EXPECT_EQ(calc->interval_end, 1e19);
  ASSERT_EQ(push_strain_section(calc.get(), 0, 0.3, 2e19, 1e19, 1, 1), 0);
  EXPECT_EQ(calc->interval_end, 2e19);
  EXPECT_EQ(calc->max_strain, 1.0);
  EXPECT_EQ(weighted_strain_sum(calc.get()), 1.0);

  start_pass(calc.get(), 1.0);
  ASSERT_EQ(push_strain_section(calc.get(), 1, 0.3, 100, 0, 2, 0), 0);
  ASSERT_EQ(push_strain_section(calc.get(), 0, 0.3, inf, 100, 1, 2), 0);
  EXPECT_EQ(calc->interval_end, inf);
  EXPECT_EQ(calc->max_strain, 1.0);
  EXPECT_EQ(calc->zero_sections, UINT64_MAX);
  // The same maxima as an object far enough for the decay to vanish.
  reference_sections ref(1.0);
  ref.push(true, 0.3, 100, 0, 2, 0);
  ref.push(false, 0.3, 1e7, 100, 1, 2);
  EXPECT_EQ(weighted_strain_sum(calc.get()), ref.weighted_sum());

  // A first object at +inf records nothing but empty sections.
  start_pass(calc.get(), 1.5);
  ASSERT_EQ(push_strain_section(calc.get(), 1, 0.3, inf, 0, 1, 0), 0);
  EXPECT_EQ(calc->interval_end, inf);
  EXPECT_EQ(weighted_strain_sum(calc.get()), 0.0);
}

// A NaN carried into the empty sections is stored, not counted, and makes
// the sum NaN; the gap is skipped all the same.
TEST(StrainSections, NotANumberCarriedThroughAGap) {
  calc_holder calc;
  struct row {
    const char* name;
    double prev_time, prev_strain, time;
  } rows[] = {
      {"infinite strain decays to NaN", 100, inf, 1e12},
      {"NaN previous time", nan_value, 1, 1e12},
      {"infinite strain, object at inf", 100, inf, inf},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    start_pass(calc.get(), 1.0);
    ASSERT_EQ(push_strain_section(calc.get(), 1, 0.3, 100, 0, 1, 0), 0);
    ASSERT_EQ(push_strain_section(calc.get(), 0, 0.3, r.time, r.prev_time, 1,
                                  r.prev_strain),
              0);
    EXPECT_EQ(calc->interval_end, r.time);
    EXPECT_LT(calc->highest_strains.length / 8, 5000);
    EXPECT_TRUE(std::isnan(weighted_strain_sum(calc.get())));
  }
}

TEST(StrainSections, NotANumberTimeClosesNothing) {
  calc_holder calc;
  start_pass(calc.get(), 1.0);
  ASSERT_EQ(push_strain_section(calc.get(), 1, 0.3, nan_value, 0, 3, 0), 0);
  EXPECT_EQ(calc->highest_strains.length, 0);
  EXPECT_EQ(calc->interval_end, 400.0);
  EXPECT_EQ(calc->max_strain, 3.0);
}

// The sum over a list sorted by qsort with compare_desc, every rank added,
// with the counted zero sections placed before the negative maxima; a new
// NaN (inf - inf) takes x86's sign, as in the library.
double full_weighted_sum(std::vector<double> v, uint64_t zeros) {
  std::qsort(v.data(), v.size(), sizeof(double), compare_desc);
  double sum = 0.0;
  double w = 1.0;
  for (double x : v) {
    if (zeros != 0 && x < 0.0) {
      for (; zeros != 0 && w * 0.9 != w; --zeros) w = w * 0.9;
      zeros = 0;
    }
    const double term = quorl::x86_product(x, w);
    sum = quorl::x86_nan(sum + term, sum, term);
    w = w * 0.9;
  }
  return sum;
}

// Long lists are sorted by radix (the longest only as far as their sum
// needs) and their sum stops once the remaining ranks cannot change it: the
// result must be the full sum to the bit, also for lists whose tail does
// matter, and the list must keep its values, highest first.
TEST(StrainSections, WeightedSumOfLongListsIsTheFullSum) {
  struct row {
    const char* name;
    int n;
    uint64_t zeros;
    std::vector<double> extra;  // appended to the generated strains
  } rows[] = {
      {"short list", 300, 0, {}},
      {"just below the radix length", 1023, 0, {}},
      {"at the radix length", 1024, 0, {}},
      {"longest list sorted whole", 352, 0, {}},
      {"shortest list sorted by its head", 353, 0, {}},
      {"a list whose head sort recurses", 700, 0, {}},
      {"a list as long as a cut one can be", 2048, 0, {}},
      {"a list one longer", 2049, 0, {}},
      {"long list", 20000, 0, {}},
      // From 65,536 values on, the list is first cut down by the maxima of
      // its blocks.
      {"list cut by block maxima", 70001, 0, {}},
      {"list cut by block maxima, a tiny sum", 70001, 0, {}},
      {"list cut by block maxima, equal highest values", 70001, 5,
       std::vector<double>(3000, 5000.0)},
      // Exactly as many values at or above the bound as the head holds.
      {"list cut by block maxima, one high value per block", 65536, 0, {}},
      {"signed zeros and zero sections", 5000, 7, {0.0, -0.0, 0.0, -0.0}},
      {"negative maxima after zero sections", 5000, 40, {-1.0, -2.5, -0.25}},
      {"a huge negative maximum at the bottom", 5000, 3, {-1e300}},
      {"a tiny sum with subnormal terms", 3000, 0, {}},
      {"an infinite maximum", 5000, 0, {inf}},
      {"both infinities", 5000, 0, {inf, -inf}},
      {"huge values", 5000, 0, {1e308, 1.5e308, -1e308}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<double> v;
    uint64_t state = 12345;
    const bool tiny = std::string(r.name).find("tiny") != std::string::npos;
    const bool sparse =
        std::string(r.name).find("one high value") != std::string::npos;
    for (int i = 0; i < r.n; ++i) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      double u = static_cast<double>(state >> 11) * 0x1p-53;
      if (sparse) {
        v.push_back(i % 64 == 0 ? 4000.0 + u : u);
      } else {
        v.push_back(tiny ? u * 1e-300 : u * 3000.0 / (1 + (i % 97)));
      }
    }
    v.insert(v.end(), r.extra.begin(), r.extra.end());

    calc_holder calc;
    start_pass(calc.get(), 1.0);
    for (double x : v) growbuf_append_double(calc.get(), x);
    calc->zero_sections = r.zeros;
    double expected = full_weighted_sum(v, r.zeros);
    EXPECT_EQ(bits(weighted_strain_sum(calc.get())), bits(expected));

    std::vector<double> after = recorded(calc.get());
    std::sort(v.begin(), v.end(), std::greater<double>());
    ASSERT_EQ(after.size(), v.size());
    // The first 352 ranks are in order; == ignores the places of -0 and +0.
    const size_t head = std::min<size_t>(after.size(), 352);
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + head, v.begin()));
    std::sort(after.begin(), after.end(), std::greater<double>());
    EXPECT_TRUE(after == v);
  }
}

// Lists in the orders that a quicksort finds hardest: the highest ranks
// still come out in order and the sum is the fully sorted list's.
TEST(StrainSections, WeightedSumOfOrderedAndRepeatingLists) {
  const int n = 2000;
  struct row {
    const char* name;
    double (*value)(int i);
  } rows[] = {
      {"ascending", [](int i) { return 1.0 + i; }},
      {"descending", [](int i) { return 1.0 + (n - i); }},
      {"all equal", [](int) { return 7.5; }},
      {"two values", [](int i) { return i % 2 ? 3.0 : 9.0; }},
      {"organ pipe", [](int i) { return 1.0 + (i < n / 2 ? i : n - i); }},
      {"sawtooth", [](int i) { return 1.0 + i % 37; }},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.push_back(r.value(i) * 100.0);
    calc_holder calc;
    start_pass(calc.get(), 1.0);
    for (double x : v) growbuf_append_double(calc.get(), x);
    EXPECT_EQ(bits(weighted_strain_sum(calc.get())),
              bits(full_weighted_sum(v, 0)));
    std::vector<double> after = recorded(calc.get());
    std::sort(v.begin(), v.end(), std::greater<double>());
    ASSERT_EQ(after.size(), v.size());
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + 352, v.begin()));
  }
}

// A pass records its maxima into a list of bounded length: the sum of the
// cut list is the whole list's to the bit, or the sum says that it cannot
// be (the pass then runs again with the whole list). Each row records its
// values through record_section twice, once bounded and once whole.
TEST(StrainSections, BoundedListGivesTheWholeListsSum) {
  const double other_nan = -std::numeric_limits<double>::quiet_NaN();
  struct row {
    const char* name;
    int n;
    std::vector<double> extra;  // recorded after the generated values
    bool tiny;                  // generated values of about 1e-300
    bool exact;                 // whether the cut list can give the sum
  } rows[] = {
      {"shorter than the limit", 2000, {}, false, true},
      {"long list", 70001, {}, false, true},
      {"negative maxima at the end", 5000, {-1.0, -2.5}, false, true},
      // Its magnitude bounds every rank's term: the head cannot settle.
      {"a huge negative maximum at the end", 5000, {-1e300}, false, false},
      {"an infinite maximum", 5000, {inf}, false, true},
      {"an infinite maximum first", 0, {inf, 1.0, 2.0}, false, true},
      {"both infinities", 5000, {inf, -inf}, false, false},
      {"huge values", 5000, {1e308, 1.5e308, -1e308}, false, true},
      {"a tiny sum that never settles", 5000, {}, true, false},
      {"NaNs of one pattern", 5000, std::vector<double>(5000, nan_value), false,
       true},
      {"NaNs of one pattern after an infinity",
       5000,
       {inf, nan_value, nan_value},
       false,
       false},
      {"NaNs of two patterns",
       5000,
       {nan_value, nan_value, other_nan},
       false,
       false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<double> v;
    uint64_t state = 777;
    for (int i = 0; i < r.n; ++i) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      double u = static_cast<double>(state >> 11) * 0x1p-53;
      v.push_back(r.tiny ? 1e-300 + u * 1e-300 : u * 3000.0 / (1 + (i % 97)));
    }
    v.insert(v.end(), r.extra.begin(), r.extra.end());

    calc_holder bounded, whole;
    start_pass(bounded.get(), 1.0);
    start_pass(whole.get(), 1.0);
    strain_pass_keep_whole(whole.get());
    for (double x : v) {
      ASSERT_EQ(record_section(bounded.get(), x), 0);
      ASSERT_EQ(record_section(whole.get(), x), 0);
    }
    EXPECT_LE(bounded->highest_strains.length,
              section_limit * static_cast<int32_t>(sizeof(double)));
    const double expected = weighted_strain_sum(whole.get());
    ASSERT_FALSE(strain_pass_inexact(whole.get()));
    const double got = weighted_strain_sum(bounded.get());
    EXPECT_EQ(strain_pass_inexact(bounded.get()), !r.exact);
    if (r.exact) {
      EXPECT_EQ(bits(got), bits(expected));
    }
  }
}

// The memo of decays gives the bits of pow(base, gap / 1000) for every gap,
// also for gaps that share a slot, for repeats, and for NaNs of any bits.
// With NaNs compare_desc is no order: the sort must leave the sequence that
// the reference qsort leaves, bit for bit (checked where the host's qsort
// is glibc's), and give the same sequence on every build.
TEST(StrainSections, SortWithNaNsIsTheReferenceQsorts) {
  QUORL_SKIP_UNLESS_GLIBC();
  const double pool[] = {nan_value,
                         -nan_value,
                         0.0,
                         -0.0,
                         1.0,
                         2.5,
                         -3.0,
                         std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity(),
                         7.0};
  uint64_t state = 12345;
  for (size_t n : {2, 3, 7, 16, 100, 1000, 5000}) {
    for (int round = 0; round < 20; ++round) {
      std::vector<double> v(n);
      for (double& x : v) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        x = pool[(state >> 33) % (sizeof pool / sizeof pool[0])];
        if ((state >> 20) % 3 == 0) x = static_cast<double>((state >> 40) % 50);
      }
      std::vector<double> want = v;
      std::qsort(want.data(), want.size(), sizeof(double), compare_desc);
      sort_desc_as_reference(v.data(), v.size());
      for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(quorl_test::bits(v[i]), quorl_test::bits(want[i]))
            << "n " << n << " round " << round << " at " << i;
      }
    }
  }
}

TEST(PowMemo, GivesPowsBits) {
  std::vector<double> gaps = {
      0.0,   -0.0,   500.0, 125.0, 1.0,   4e5,   -2500,  inf,       -inf,
      1e300, 5e-324, 0.3,   1e-3,  166.5, 1e308, -1e308, nan_value, -nan_value};
  uint64_t state = 99;
  for (int i = 0; i < 5000; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // Gaps on a millisecond grid repeat often and collide in the slots.
    gaps.push_back(static_cast<double>((state >> 33) % 3000));
  }
  for (double base : {0.3, 0.15}) {
    pow_memo memo;
    pow_memo_init(&memo, base);
    for (int round = 0; round < 2; ++round) {
      for (double ms : gaps) {
        ASSERT_EQ(bits(pow_memo_get(&memo, ms)),
                  bits(quorl::math_pow(base, ms / 1000.0)))
            << "base " << base << " gap " << ms;
      }
    }
  }
}

// The same memo for the taiko rhythm term of gap ratios.
TEST(PowMemo, RhythmTermsAreTheDirectOnes) {
  std::vector<double> ratios = {1.0, 1.5, 2.0, 7.999, 1.0 / 3.0, nan_value};
  for (int a = 1; a <= 60; ++a) {
    for (int b = 1; b <= 60; ++b) ratios.push_back(a * 25.0 / (b * 25.0));
  }
  double_memo memo;
  double_memo_init(&memo, taiko_rhythm_fraction);
  for (int round = 0; round < 2; ++round) {
    for (double r : ratios) {
      ASSERT_EQ(bits(double_memo_get(&memo, r, taiko_rhythm_fraction)),
                bits(std::fmod(quorl::math_log(r) / 0.6931471805599453, 1.0)))
          << "ratio " << r;
    }
  }
}

}  // namespace
}  // namespace quorl_test
