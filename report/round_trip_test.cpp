// The shortest round-trip numbers made without to_chars against the C++ library's own.
#include "report/round_trip.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

namespace {

std::string library_text(double value) {
  char buffer[64];
  const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, r.ptr);
}

TEST(RoundTrip, PrintfFormIsToCharsForm) {
#ifdef _WIN32
  // The printf form is the page's (its C library has no to_chars for double) and rests on a C
  // library whose printf and strtod are exact; Windows' C runtimes miss by a digit on some
  // values, and the Windows programs use to_chars.
  GTEST_SKIP() << "printf and strtod are not exact in this C runtime";
#endif
  std::vector<double> values = {0.0,
                                -0.0,
                                1.0,
                                -2.5,
                                0.1,
                                1.0 / 3,
                                1.2618595071429148,
                                0.99999999999999989,
                                123456.0,
                                1e21,
                                1e22,
                                123456789012345680000.0,
                                1e-5,
                                0.0001,
                                5e-324,
                                std::numeric_limits<double>::min(),
                                std::numeric_limits<double>::max(),
                                9007199254740993.0};
  // Powers of two, whose rounding interval is uneven, and bit patterns of every exponent.
  for (int e = -1074; e <= 1023; e += 7) values.push_back(std::ldexp(1.0, e));
  std::mt19937_64 random(20);
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (std::isfinite(value)) values.push_back(value);
  }
  for (int i = 0; i < 2000; ++i) values.push_back(static_cast<double>(random() % 1000000) / 1000);
  for (const double value : values)
    ASSERT_EQ(round_trip_text_by_printf(value), library_text(value)) << std::hexfloat << value;
}

}  // namespace
