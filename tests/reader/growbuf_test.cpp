// The growable buffer: growth keeps the bytes, and growth that would pass
// the signed 32-bit size range fails the way an allocation failure does.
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

const char kLowMemory[] =
    "W: you are extremely low on memory, you should probably close some "
    "stuff\n";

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
// fails after the low-memory warning and the buffer is untouched.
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
    EXPECT_EQ(err, kLowMemory);
    EXPECT_EQ(buf.data, block);
    EXPECT_EQ(buf.length, r.length);
    EXPECT_EQ(buf.capacity, r.capacity);
  }
  EXPECT_STREQ(block, "kept");
}

TEST(Growbuf, NegativeCountFails) {
  growbuf buf{static_cast<char*>(std::malloc(4)), 0, 4};
  EXPECT_EQ(growbuf_append(&buf, "x", -1), nullptr);
  EXPECT_EQ(buf.length, 0);
  growbuf_free(&buf);
}

}  // namespace
