// The record and its size arithmetic.
#include <gtest/gtest.h>

#include <climits>

#include "images/image.h"

// Checks the size product around the limit of 32 bits, where a product too large or a negative
// factor must give -1, and that a new record carries its dimensions and zeroed samples.
TEST(SizeProduct, StaysWithin32Bits) {
  struct row {
    std::int32_t a, b, c, expected;
  };
  // 26754 x 26754 x 3 still fits under 2147483647; 26755 x 26755 x 3 is 2147490075 and does not.
  const row rows[] = {
      {4, 2, 1, 8},
      {0, INT32_MAX, 3, 0},
      {INT32_MAX, 1, 1, INT32_MAX},
      {INT32_MAX, 1, 2, -1},
      {46341, 46341, 1, -1},  // just above 2^31
      {46340, 46340, 1, 2147395600},
      {32768, 32768, 1, 1 << 30},
      {32768, 32768, 3, -1},
      {26754, 26754, 3, 2147329548},
      {26755, 26755, 3, -1},
      {INT32_MAX, INT32_MAX, INT32_MAX, -1},
      {-1, 1, 1, -1},
      {1, 1, -1, -1},
  };
  for (const row& r : rows)
    EXPECT_EQ(size_product(r.a, r.b, r.c), r.expected) << r.a << " " << r.b << " " << r.c;
}

TEST(AllocImage, HoldsZeroedSamples) {
  image* im = alloc_image(4, 2, 1);
  EXPECT_EQ(im->width, 4);
  EXPECT_EQ(im->height, 2);
  EXPECT_EQ(im->channels, 1);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(im->data[i], 0);
  free_image(im);
}
