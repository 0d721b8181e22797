// The growable buffer: growth keeps the bytes, growth near the signed
// 32-bit size range stops at its end, and growth past it fails the way an
// allocation failure does.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/util.h"

namespace {

using quorl::growbuf;
using quorl::growbuf_append;
using quorl::growbuf_free;

TEST(Growbuf, DoublesItsCapacityAndKeepsTheBytes) {
  growbuf buf{static_cast<char*>(std::malloc(4)), 0, 4};
  ASSERT_NE(growbuf_append(&buf, "abc", 3), nullptr);
  char* tail = static_cast<char*>(growbuf_append(&buf, "defgh", 5));
  ASSERT_NE(tail, nullptr);
  EXPECT_EQ(tail, buf.data + 3);
  EXPECT_EQ(buf.capacity, 8);
  EXPECT_EQ(buf.length, 8);
  ASSERT_NE(growbuf_append(&buf, "0123456789", 10), nullptr);
  EXPECT_EQ(buf.capacity, 32);  // doubled until it fits
  EXPECT_EQ(std::string(buf.data, buf.length), "abcdefgh0123456789");
  growbuf_free(&buf);
  EXPECT_EQ(buf.data, nullptr);
  EXPECT_EQ(buf.capacity, 0);
}

// A buffer that claims to be close to INT32_MAX bytes: no growth rule may
// compute a size past the range (and none may be attempted), so the append
// fails at once, as an allocation failure does, and the buffer is
// untouched. More memory would not help, so there is no low-memory warning.
TEST(Growbuf, GrowthPastTheInt32RangeFailsLikeOutOfMemory) {
  char block[16] = "kept";
  struct row {
    int32_t length;
    int32_t capacity;
    int32_t n;
  };
  const row rows[] = {
      {INT32_MAX - 5, INT32_MAX - 5, 10},
      {INT32_MAX, INT32_MAX, 1},
      {INT32_MAX - 1, INT32_MAX - 1, INT32_MAX},
  };
  for (const row& r : rows) {
    growbuf buf{block, r.length, r.capacity};
    testing::internal::CaptureStderr();
    void* p = growbuf_append(&buf, "x", r.n);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(p, nullptr) << r.length << " + " << r.n;
    EXPECT_EQ(err, "");
    EXPECT_EQ(buf.data, block);
    EXPECT_EQ(buf.length, r.length);
    EXPECT_EQ(buf.capacity, r.capacity);
  }
  EXPECT_STREQ(block, "kept");
}

// Past about 1.37 GiB both doubling and 1.5 times pass the limit. The
// growth then goes to the limit in one step, without a warning, and the
// appends after it fit; they once reallocated to the exact size and warned
// on every one. The buffer claims its length: only the block's real bytes
// are copied, and the pages above them are never touched.
TEST(Growbuf, GrowthNearTheLimitGoesToTheLimitOnce) {
  void* probe = std::malloc(static_cast<size_t>(INT32_MAX));
  if (probe == nullptr) GTEST_SKIP() << "no room for a 2 GiB block";
  std::free(probe);
  const int32_t claimed = 1500 * 1024 * 1024;
  growbuf buf{static_cast<char*>(std::malloc(64)), claimed, claimed};
  ASSERT_NE(buf.data, nullptr);
  std::memcpy(buf.data, "head", 5);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 1000; ++i) {
    ASSERT_NE(growbuf_append(&buf, "x", 1), nullptr) << i;
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "");
  EXPECT_EQ(buf.capacity, INT32_MAX);
  EXPECT_EQ(buf.length, claimed + 1000);
  EXPECT_STREQ(buf.data, "head");
  EXPECT_EQ(buf.data[claimed + 999], 'x');
  growbuf_free(&buf);
}

TEST(Growbuf, NegativeCountFails) {
  growbuf buf{static_cast<char*>(std::malloc(4)), 0, 4};
  EXPECT_EQ(growbuf_append(&buf, "x", -1), nullptr);
  EXPECT_EQ(buf.length, 0);
  growbuf_free(&buf);
}

}  // namespace
