// Strain sections: map time is cut into 400 ms sections of real time, the
// highest strain of each closed section is recorded, and the maxima are
// summed from highest to lowest with weights falling by 0.9 per rank.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/util.h"
#include "difficulty/difficulty_internal.h"

namespace quorl {

namespace {

constexpr int32_t initial_sections = 600;  // 4 minutes of map at speed 1
constexpr double weight_decay = 0.9;

// Adds `k` (a non-negative whole number, possibly huge or infinite) to the
// counter of zero sections. Past 2^63 the count no longer matters: the
// weight stops shrinking after some 7,100 sections.
void count_zero_sections(strain_calc* calc, double k) {
  constexpr double cap = 9223372036854775808.0;  // 2^63
  if (!(k < cap)) {
    calc->zero_sections = UINT64_MAX;
    return;
  }
  uint64_t add = static_cast<uint64_t>(k);
  calc->zero_sections = UINT64_MAX - calc->zero_sections < add
                            ? UINT64_MAX
                            : calc->zero_sections + add;
}

}  // namespace

// Once the carried value is 0 (or NaN), every further empty section before
// the object would record that same value: the decay only shrinks as the
// section end moves on. Skip those sections in one step instead of one by
// one. Below 2^53 ms the section ends are whole numbers and the step lands
// exactly where the one-by-one loop would.
int skip_empty_sections(strain_calc* calc, double time, double length) {
  double k = std::floor((time - calc->interval_end) / length);
  if (!(k >= 1.0)) return 0;
  if (calc->timeline) {
    const double carried =
        std::isnan(calc->max_strain) ? calc->max_strain : 0.0;
    calc->timeline->section(calc->timeline, open_section_start(calc), carried);
    if (calc->timeline->full) return RC_OUT_OF_MEMORY;
  }
  if (std::isnan(calc->max_strain)) {
    // One NaN already makes the weighted sum NaN.
    int rc = record_section_slow(calc, calc->max_strain);
    if (rc < 0) return rc;
  } else {
    count_zero_sections(calc, k);
  }
  double end = calc->interval_end + k * length;
  calc->interval_end = end > calc->interval_end ? end : time;
  return 0;
}

int record_negligible_section(strain_calc* calc) {
  count_zero_sections(calc, 1.0);
  return 0;
}

namespace {

bool greater_value(double a, double b) {
  return a > b;
}

// Cuts a list of maxima without NaNs to its section_kept_ranks highest
// values.
void cut_section_list(strain_calc* calc) {
  double* values = reinterpret_cast<double*>(calc->highest_strains.data);
  const int32_t n =
      calc->highest_strains.length / static_cast<int32_t>(sizeof(double));
  if (n <= section_kept_ranks) return;
  std::nth_element(values, values + section_kept_ranks - 1, values + n,
                   greater_value);
  calc->highest_strains.length =
      section_kept_ranks * static_cast<int32_t>(sizeof(double));
  calc->kept_ranks = section_kept_ranks;
  // The lowest of the kept values: anything below it can be cut at once.
  calc->cut_bound = values[section_kept_ranks - 1];
}

}  // namespace

int record_section_slow(strain_calc* calc, double v) {
  if (std::isnan(v)) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    if (!(calc->section_flags & SECTION_HAS_NAN)) {
      calc->section_flags |= SECTION_HAS_NAN;
      calc->nan_bits = bits;
    } else if (bits != calc->nan_bits) {
      calc->section_flags |= SECTION_NAN_MIXED;
    } else if (calc->section_limit_bytes != INT32_MAX) {
      calc->section_flags |= SECTION_NAN_DROPPED;
      return 0;
    }
  } else {
    if (std::isinf(v)) calc->section_flags |= SECTION_HAS_INFINITE;
    calc->lowest_recorded =
        v < calc->lowest_recorded ? v : calc->lowest_recorded;
    if (std::isfinite(v) && v > calc->largest_recorded) {
      calc->largest_recorded = v;
    }
  }
  if (calc->highest_strains.length >= calc->section_limit_bytes &&
      !(calc->section_flags & SECTION_HAS_NAN)) {
    cut_section_list(calc);
  }
  if (v < calc->cut_bound) return 0;  // below every kept rank
  if (!growbuf_append(&calc->highest_strains, &v, sizeof(double))) {
    return RC_OUT_OF_MEMORY;
  }
  return 0;
}

void strain_pass_keep_whole(strain_calc* calc) {
  calc->section_limit_bytes = INT32_MAX;
}

int strain_calc_init(strain_calc* calc) {
  *calc = strain_calc{};
  const int32_t bytes = initial_sections * static_cast<int32_t>(sizeof(double));
  calc->highest_strains.data = static_cast<char*>(std::malloc(bytes));
  if (!calc->highest_strains.data) return RC_OUT_OF_MEMORY;
  calc->highest_strains.capacity = bytes;
  calc->singletap_threshold = 125.0;
  return 0;
}

void strain_calc_free(strain_calc* calc) {
  growbuf_free(&calc->highest_strains);
}

int calc_difficulty(strain_calc* calc, beatmap* map, uint32_t mods) {
  calc->beatmap = map;
  switch (map->mode) {
    case GAMEMODE_STANDARD:
      return calc_standard(calc, map, mods);
    case GAMEMODE_TAIKO:
      return calc_taiko(calc, map, mods);
    default:
      sink_printf(calc->messages, "this gamemode is not yet supported\n");
      return RC_NOT_IMPLEMENTED;
  }
}

int calc_difficulty_readonly(strain_calc* calc, const beatmap* map,
                             uint32_t mods) {
  // The record keeps a pointer to the map it rated; it is only read.
  calc->beatmap = const_cast<beatmap*>(map);
  switch (map->mode) {
    case GAMEMODE_STANDARD:
      return calc_standard_readonly(calc, map, mods);
    case GAMEMODE_TAIKO:
      // Taiko keeps its per-hit values in records of its own.
      return calc_taiko(calc, map, mods);
    default:
      sink_printf(calc->messages, "this gamemode is not yet supported\n");
      return RC_NOT_IMPLEMENTED;
  }
}

void strain_pass_reset(strain_calc* calc) {
  calc->max_strain = 0.0;
  calc->highest_strains.length = 0;
  calc->zero_sections = 0;
  calc->largest_recorded = 0.0;
  calc->interval_end = section_ms * calc->speed_multiplier;
  calc->lowest_recorded = INFINITY;
  calc->cut_bound = -INFINITY;
  calc->nan_bits = 0;
  calc->section_limit_bytes =
      calc->timeline ? INT32_MAX
                     : section_limit * static_cast<int32_t>(sizeof(double));
  calc->kept_ranks = 0;
  calc->section_flags = 0;
}

void pow_memo_init(pow_memo* memo, double base, int32_t nobjects) {
  // One slot per 16 objects, within the bounds.
  int slots = pow_memo::min_slots;
  while (slots < pow_memo::max_slots && int64_t{slots} * 16 < nobjects) {
    slots *= 2;
  }
  memo->base = base;
  memo->shift = 64 - std::countr_zero(static_cast<unsigned>(slots));
  const double gap = std::nan("");
  uint64_t bits;
  std::memcpy(&bits, &gap, sizeof bits);
  const double value = decay_over(base, gap);
  for (int i = 0; i < slots; ++i) {
    memo->entries[i].key = bits;
    memo->entries[i].value = value;
  }
}

int push_strain_section(strain_calc* calc, int first, double decay_base,
                        double time, double prev_time, double strain,
                        double prev_strain) {
  const auto decay_pow = [decay_base](double ms) {
    return decay_over(decay_base, ms);
  };
  return push_section(calc, first, decay_pow, time, prev_time, strain,
                      prev_strain);
}

int compare_desc(const void* a, const void* b) {
  double x = *static_cast<const double*>(a);
  double y = *static_cast<const double*>(b);
  if (x < y) return 1;
  if (x == y) return 0;
  return -1;
}

namespace {

// One level of the merge sort: sorts b[0, n) through tmp (n values).
void merge_sort_desc(double* b, size_t n, double* tmp) {
  if (n <= 1) return;
  size_t n1 = n / 2;
  size_t n2 = n - n1;
  double* b1 = b;
  double* b2 = b + n1;
  merge_sort_desc(b1, n1, tmp);
  merge_sort_desc(b2, n2, tmp);
  double* t = tmp;
  while (n1 > 0 && n2 > 0) {
    if (compare_desc(b1, b2) <= 0) {
      std::memcpy(t++, b1++, sizeof(double));
      --n1;
    } else {
      std::memcpy(t++, b2++, sizeof(double));
      --n2;
    }
  }
  if (n1 > 0) std::memcpy(t, b1, n1 * sizeof(double));
  std::memcpy(b, tmp, (n - n2) * sizeof(double));
}

}  // namespace

void sort_desc_as_reference(double* values, size_t n) {
  if (n <= 1) return;
  double* tmp = static_cast<double*>(std::malloc(n * sizeof(double)));
  if (!tmp) {
    std::qsort(values, n, sizeof(double), compare_desc);
    return;
  }
  merge_sort_desc(values, n, tmp);
  std::free(tmp);
}

namespace {

// Lists longer than this are sorted by radix (linear time) rather than by
// comparisons.
constexpr int32_t radix_sort_min = 1024;

// Without NaNs, compare_desc is a strict order in which only -0 and +0 are
// equal without being the same bits, so any sort gives the sequence of
// values that qsort with compare_desc gives, up to the places of zeros,
// which add nothing to the sum.
// (A function object, so that std::sort inlines the comparison.)
struct greater {
  bool operator()(double a, double b) const { return a > b; }
};

// A key whose unsigned order is the descending order of the values
// (+0 before -0).
uint64_t descending_key(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return (bits >> 63) ? bits : ~bits & ~(uint64_t{1} << 63);
}

double value_of_key(uint64_t key) {
  uint64_t bits = (key >> 63) ? key : ~key & ~(uint64_t{1} << 63);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// Sorts a list without NaNs from highest to lowest: a least significant
// digit radix sort of the keys, 11 bits a pass, skipping the digits that all
// keys share (most of the exponent bits). Falls back to std::sort when the
// scratch block cannot be had.
void sort_descending(double* values, int32_t n) {
  if (n < radix_sort_min) {
    std::sort(values, values + n, greater{});
    return;
  }
  constexpr int digit_bits = 11;
  constexpr int ndigits = (64 + digit_bits - 1) / digit_bits;
  constexpr uint32_t nbuckets = uint32_t{1} << digit_bits;
  const size_t count_bytes = sizeof(uint32_t) * ndigits * nbuckets;
  const size_t n_keys = static_cast<size_t>(n);
  // One scratch list of keys: the list itself serves as the other one, so a
  // long list costs half as many fresh pages.
  void* block = std::malloc(count_bytes + sizeof(uint64_t) * n_keys);
  if (!block) {
    std::sort(values, values + n, greater{});
    return;
  }
  uint32_t* counts = static_cast<uint32_t*>(block);
  std::memset(counts, 0, count_bytes);  // the keys are all written first
  char* const scratch = static_cast<char*>(block) + count_bytes;
  char* const list = reinterpret_cast<char*>(values);
  auto load = [](const char* keys, size_t i) {
    uint64_t key;
    std::memcpy(&key, keys + i * sizeof key, sizeof key);
    return key;
  };
  auto store = [](char* keys, size_t i, uint64_t key) {
    std::memcpy(keys + i * sizeof key, &key, sizeof key);
  };

  for (size_t i = 0; i < n_keys; ++i) {
    uint64_t key = descending_key(values[i]);
    store(scratch, i, key);
    for (int d = 0; d < ndigits; ++d) {
      ++counts[d * nbuckets + ((key >> (d * digit_bits)) & (nbuckets - 1))];
    }
  }
  char* keys = scratch;
  char* other = list;
  for (int d = 0; d < ndigits; ++d) {
    uint32_t* c = counts + d * nbuckets;
    const int shift = d * digit_bits;
    if (c[(load(keys, 0) >> shift) & (nbuckets - 1)] ==
        static_cast<uint32_t>(n)) {
      continue;  // every key has this digit
    }
    uint32_t start = 0;
    for (uint32_t b = 0; b < nbuckets; ++b) {
      uint32_t size = c[b];
      c[b] = start;
      start += size;
    }
    for (size_t i = 0; i < n_keys; ++i) {
      uint64_t key = load(keys, i);
      store(other, c[(key >> shift) & (nbuckets - 1)]++, key);
    }
    char* sorted = other;
    other = keys;
    keys = sorted;
  }
  for (size_t i = 0; i < n_keys; ++i) values[i] = value_of_key(load(keys, i));
  std::free(block);
}

// The weighted sum of an ordered list, one rank after the other.
struct weighing {
  double sum = 0.0;
  double w = 1.0;
  uint64_t zeros = 0;  // counted zero sections not yet passed

  void add(double value) {
    // Counted zero sections sit between the positive and the negative
    // maxima: they add nothing but each one lowers the weight of what
    // follows.
    if (zeros != 0 && value < 0.0) {
      for (; zeros != 0; --zeros) {
        double next = w * weight_decay;
        if (next == w) break;  // the weight has reached its fixed point
        w = next;
      }
      zeros = 0;
    }
    // An infinite maximum at a weight that has run down to 0, or infinite
    // maxima of both signs, make a NaN: x86's, on every build.
    const double term = x86_product(value, w);
    sum = x86_nan(sum + term, sum, term);
    w = w * weight_decay;
  }

  // Whether no later term can change the sum. Each later term is at most
  // w * largest in magnitude (the weight only shrinks; `largest` is the
  // greatest magnitude left), and a term below half an ulp of the sum
  // leaves it as it is; |sum| * 2^-54 is below half an ulp, and exact for
  // sums of at least 2^-900. Doubling the bound and adding two subnormal
  // steps covers the rounding of the products and of the bound itself. An
  // infinite term never passes; an infinite sum stays as it is under finite
  // terms.
  bool settled(double largest) const {
    const double magnitude = std::fabs(sum);
    return magnitude >= 0x1p-900 &&
           w * largest * 2.0 + 0x1p-1073 < magnitude * 0x1p-54;
  }
};

// Adds values[begin, end) of a descending list without NaNs in order,
// stopping once the rest cannot change the sum. `lowest` is the magnitude
// of the list's last (lowest) value, so the greatest magnitude left at rank
// k is that of values[k] or `lowest` (the larger of two magnitudes that
// are not NaNs, as fmax gives it, without its call). Returns whether the
// sum settled before `end`.
bool weigh_range(weighing* s, const double* values, int32_t begin, int32_t end,
                 double lowest) {
  for (int32_t k = begin; k < end; ++k) {
    const double magnitude = std::fabs(values[k]);
    const double largest = magnitude > lowest ? magnitude : lowest;
    if (s->settled(largest)) return true;
    s->add(values[k]);
  }
  return false;
}

// The ranks that reach the sum of a list: the weight falls below 2^-55
// after some 360 ranks, and from then on a term can no longer change a sum
// that is at least the largest magnitude left; a sum of several times its
// largest term, as the real maps have, settles some 30 ranks earlier
// (330 to 335 in every real map measured). A list longer than this has its
// highest ranks sorted first, and the rest only when the sum has not
// settled within them.
constexpr int32_t weighed_head = 352;

// The list holds a NaN: compare_desc is then no order and the sequence that
// a sort leaves depends on its algorithm, so it is the reference qsort's,
// and the whole list is added.
double weigh_with_nan(strain_calc* calc, double* values, int32_t n) {
  sort_desc_as_reference(values, static_cast<size_t>(n));
  weighing s;
  s.zeros = calc->zero_sections;
  for (int32_t k = 0; k < n; ++k) s.add(values[k]);
  return s.sum;
}

// The values of a list without NaNs that can be among its weighed_head
// highest, moved to its front; returns how many. A long list is cut down to
// the values at or above a bound that at least weighed_head values reach:
// the weighed_head-th highest of the maxima of blocks of 64 (each of the
// blocks above it holds a value at or above it). That is a pass over the
// list instead of a selection over all of it.
int32_t head_candidates(double* values, int32_t n) {
  constexpr int32_t block = 64;
  const int32_t nblocks = n / block;
  if (nblocks < weighed_head) return n;
  double* maxima = static_cast<double*>(
      std::malloc(sizeof(double) * static_cast<size_t>(nblocks)));
  if (!maxima) return n;
  for (int32_t b = 0; b < nblocks; ++b) {
    const double* v = values + static_cast<size_t>(b) * block;
    double m = v[0];
    for (int32_t k = 1; k < block; ++k) m = v[k] > m ? v[k] : m;
    maxima[b] = m;
  }
  std::nth_element(maxima, maxima + weighed_head - 1, maxima + nblocks,
                   greater{});
  const double bound = maxima[weighed_head - 1];
  std::free(maxima);
  return static_cast<int32_t>(
      std::partition(values, values + n,
                     [bound](double v) { return v >= bound; }) -
      values);
}

// Hoare's partition of [first, last) around `pivot`, which a value at or
// below it in the range and the pivot's own place just before `first` bound
// (as in a quicksort with the median of three moved to the front): values
// at or above it end before the returned place, values at or below it from
// there on.
double* partition_around(double* first, double* last, double pivot) {
  for (;;) {
    while (*first > pivot) ++first;
    --last;
    while (pivot > *last) --last;
    if (!(first < last)) return first;
    std::swap(*first, *last);
    ++first;
  }
}

// Sorts [first, last) so far that the places before `nth` hold its highest
// values from highest to lowest, every later value at most the one just
// before `nth`: a quicksort that leaves alone the parts that lie wholly at
// or after `nth` (which makes it a selection and a sort in one).
void sort_head(double* first, double* last, const double* nth, int depth) {
  while (last - first > 16) {
    if (depth == 0) {
      std::sort(first, last, greater{});
      return;
    }
    --depth;
    // The median of the second, the middle and the last value to the
    // front, as the pivot.
    double* a = first + 1;
    double* b = first + (last - first) / 2;
    double* c = last - 1;
    if (*a > *b) {
      if (*b > *c) {
        std::swap(*first, *b);
      } else if (*a > *c) {
        std::swap(*first, *c);
      } else {
        std::swap(*first, *a);
      }
    } else if (*a > *c) {
      std::swap(*first, *a);
    } else if (*b > *c) {
      std::swap(*first, *c);
    } else {
      std::swap(*first, *b);
    }
    double* cut = partition_around(first + 1, last, *first);
    if (cut < nth) sort_head(cut, last, nth, depth);
    last = cut;
  }
  std::sort(first, last, greater{});
}

// Adds the ranks [0, end) of values[0, n), a list without NaNs, in
// descending order, sorting only as far as the sum needs: the head first,
// then, if the sum has not settled within it, the rest. Every value after
// the head is at most the lowest of it, so the sequence added is that of
// sorting the whole list. Returns whether the sum settled before `end`.
bool weigh_descending(weighing* s, double* values, int32_t n, int32_t end,
                      double lowest) {
  if (n <= weighed_head) {
    sort_descending(values, n);
    return weigh_range(s, values, 0, end, lowest);
  }
  const int32_t candidates = head_candidates(values, n);
  sort_head(values, values + candidates, values + weighed_head,
            2 * std::bit_width(static_cast<uint32_t>(candidates)));
  if (end <= weighed_head) return weigh_range(s, values, 0, end, lowest);
  if (weigh_range(s, values, 0, weighed_head, lowest)) return true;
  sort_descending(values + weighed_head, n - weighed_head);
  return weigh_range(s, values, weighed_head, end, lowest);
}

}  // namespace

double weighted_strain_sum(strain_calc* calc) {
  if (calc->timeline) {
    calc->timeline->pass_end(calc->timeline, open_section_start(calc),
                             calc->max_strain);
  }
  const int32_t n =
      calc->highest_strains.length / static_cast<int32_t>(sizeof(double));
  if (n <= 0) return 0.0;
  double* values = reinterpret_cast<double*>(calc->highest_strains.data);
  if (calc->section_flags & SECTION_HAS_NAN) {
    // A list that lost values gives the whole list's NaN only when that NaN
    // is the first NaN the sum meets in any order: all NaNs of one pattern
    // and no infinite maximum, whose product with a weight could make
    // another.
    if ((calc->kept_ranks != 0 ||
         (calc->section_flags & SECTION_NAN_DROPPED)) &&
        (calc->section_flags & (SECTION_NAN_MIXED | SECTION_HAS_INFINITE))) {
      calc->section_flags |= SECTION_INEXACT;
      return 0.0;
    }
    return weigh_with_nan(calc, values, n);
  }
  if (calc->kept_ranks != 0) {
    // A cut list: its first kept_ranks ranks are the whole list's, and the
    // lowest value recorded stands for the list's lowest.
    weighing s;
    s.zeros = calc->zero_sections;
    const int32_t exact = n < calc->kept_ranks ? n : calc->kept_ranks;
    if (weigh_descending(&s, values, n, exact,
                         std::fabs(calc->lowest_recorded))) {
      return s.sum;
    }
    // An infinite sum never settles, but it stays as it is unless a term of
    // the other sign's infinity follows: -inf comes last, and only a -inf
    // maximum gives one.
    if (s.sum == -INFINITY ||
        (s.sum == INFINITY && calc->lowest_recorded != -INFINITY)) {
      return s.sum;
    }
    calc->section_flags |= SECTION_INEXACT;
    return 0.0;
  }

  bool has_nan = false;
  double lowest_value = values[0];
  for (int32_t i = 0; i < n; ++i) {
    has_nan |= values[i] != values[i];
    lowest_value = values[i] < lowest_value ? values[i] : lowest_value;
  }
  if (has_nan) return weigh_with_nan(calc, values, n);
  const double lowest = std::fabs(lowest_value);

  weighing s;
  s.zeros = calc->zero_sections;
  weigh_descending(&s, values, n, n, lowest);
  return s.sum;
}

}  // namespace quorl
