// std::to_chars for double, which the C++ library of Debian's emscripten lacks: the shortest
// digits that read back to the same value, written fixed or scientific, whichever is shorter
// (fixed on a tie), as the standard asks. Force-included into the report's printers for the page.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace std {

inline to_chars_result to_chars(char* first, char* last, double value) {
  std::string out;
  if (std::signbit(value)) out += '-';
  const double magnitude = std::fabs(value);
  if (std::isinf(magnitude) || std::isnan(magnitude)) {
    out += std::isinf(magnitude) ? "inf" : "nan";
  } else if (magnitude == 0) {
    out += '0';
  } else {
    // The fewest significant digits that read back exactly, and the decimal exponent.
    char text[400];
    int precision = 1;
    for (; precision < 17; ++precision) {
      std::snprintf(text, sizeof text, "%.*e", precision - 1, magnitude);
      if (std::strtod(text, nullptr) == magnitude) break;
    }
    std::snprintf(text, sizeof text, "%.*e", precision - 1, magnitude);
    std::string digits;
    const char* p = text;
    for (; *p != 'e'; ++p)
      if (*p != '.') digits += *p;
    const int exponent = std::atoi(p + 1);
    const int count = static_cast<int>(digits.size());

    std::string scientific = digits.substr(0, 1);
    if (count > 1) scientific += "." + digits.substr(1);
    char tail[8];
    std::snprintf(tail, sizeof tail, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    scientific += tail;

    std::string fixed;
    if (exponent < 0) {
      fixed = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    } else if (exponent + 1 >= count) {
      // A whole number: its exact digits, of the same length as the shortest digits and zeros.
      std::snprintf(text, sizeof text, "%.0f", magnitude);
      fixed = text;
    } else {
      fixed = digits.substr(0, static_cast<std::size_t>(exponent + 1)) + "." +
              digits.substr(static_cast<std::size_t>(exponent + 1));
    }
    out += fixed.size() <= scientific.size() ? fixed : scientific;
  }
  if (static_cast<std::size_t>(last - first) < out.size()) return {last, errc::value_too_large};
  std::memcpy(first, out.data(), out.size());
  return {first + out.size(), errc{}};
}

}  // namespace std
