// Shortest round-trip numbers, with std::to_chars or without it.
#include "report/round_trip.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

std::string round_trip_text(double value) {
#ifdef __cpp_lib_to_chars
  char buffer[32];
  const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, r.ptr);
#else
  return round_trip_text_by_printf(value);
#endif
}

namespace {

// Significant digits d1 d2 ... and the exponent e of d1.d2... x 10^e.
struct decimal {
  std::string digits;
  int exponent = 0;
};

bool reads_back(const decimal& d, double magnitude) {
  const std::string text =
      d.digits.substr(0, 1) + "." + d.digits.substr(1) + "e" + std::to_string(d.exponent);
  return std::strtod(text.c_str(), nullptr) == magnitude;
}

// One unit more or less in the last digit, its zeros at either end dropped.
decimal step(decimal d, int by) {
  std::size_t i = d.digits.size();
  while (i > 0) {
    --i;
    const int digit = d.digits[i] - '0' + by;
    if (digit >= 0 && digit <= 9) {
      d.digits[i] = static_cast<char>('0' + digit);
      break;
    }
    d.digits[i] = by > 0 ? '0' : '9';
    if (i == 0 && by > 0) {
      d.digits.insert(d.digits.begin(), '1');
      ++d.exponent;
    }
  }
  while (d.digits.size() > 1 && d.digits.front() == '0') {
    d.digits.erase(d.digits.begin());
    --d.exponent;
  }
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

// The fewest significant digits that read back to `magnitude` (finite, above 0), the nearest of
// them to it. At each length the correctly rounded digits come first; just above a power of two
// the interval that reads back is uneven, and the neighbour on its wider side may fit instead.
decimal shortest_digits(double magnitude) {
  char text[400];
  for (int precision = 1;; ++precision) {
    std::snprintf(text, sizeof text, "%.*e", precision - 1, magnitude);
    decimal d;
    const char* p = text;
    for (; *p != 'e'; ++p)
      if (*p != '.') d.digits += *p;
    d.exponent = std::atoi(p + 1);
    if (precision == 17 || reads_back(d, magnitude)) return d;
    for (const int by : {1, -1}) {
      const decimal neighbour = step(d, by);
      if (reads_back(neighbour, magnitude)) return neighbour;
    }
  }
}

}  // namespace

std::string round_trip_text_by_printf(double value) {
  std::string out;
  if (std::signbit(value)) out += '-';
  const double magnitude = std::fabs(value);
  if (magnitude == 0) return out + '0';
  const decimal shortest = shortest_digits(magnitude);
  const std::string& digits = shortest.digits;
  const int exponent = shortest.exponent;
  const int count = static_cast<int>(digits.size());

  std::string scientific = digits.substr(0, 1);
  if (count > 1) {
    scientific += '.';
    scientific.append(digits, 1);
  }
  char tail[16];
  std::snprintf(tail, sizeof tail, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
  scientific += tail;

  std::string fixed;
  if (exponent < 0) {
    fixed = "0.";
    fixed.append(static_cast<std::size_t>(-exponent - 1), '0');
    fixed += digits;
  } else if (exponent + 1 >= count) {
    // A whole number: its exact digits, as many as the shortest digits and their zeros.
    char whole[400];
    std::snprintf(whole, sizeof whole, "%.0f", magnitude);
    fixed = whole;
  } else {
    fixed = digits.substr(0, static_cast<std::size_t>(exponent + 1)) + "." +
            digits.substr(static_cast<std::size_t>(exponent + 1));
  }
  return out + (fixed.size() <= scientific.size() ? fixed : scientific);
}
