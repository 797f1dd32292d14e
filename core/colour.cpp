// Colour arguments in hex.
#include "core/colour.h"

#include <cstddef>

// Turns hex text into bytes in layers: read_colour checks the length and picks the digits, hex2
// joins two, hex1 values one, and a negative value from below becomes nullopt.
int hex1(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int hex2(int high, int low) {
  const int h = hex1(high);
  const int l = hex1(low);
  if (h < 0 || l < 0) return -1;
  return h * 16 + l;
}

std::optional<std::array<std::uint8_t, 4>> read_colour(std::string_view text, int channels) {
  const auto bytes = static_cast<std::size_t>(channels);
  // Text without a leading '#' counts as 0 digits, which matches neither accepted length.
  const std::size_t digits = !text.empty() && text[0] == '#' ? text.size() - 1 : 0;
  if (digits != bytes && digits != 2 * bytes) return std::nullopt;
  std::array<std::uint8_t, 4> colour = {};
  for (std::size_t i = 0; i < bytes; ++i) {
    // The short form passes its one digit twice: 8 gives 8 * 16 + 8 = 136.
    const char* pair = digits == bytes ? text.data() + 1 + i : text.data() + 1 + 2 * i;
    const int value = digits == bytes ? hex2(pair[0], pair[0]) : hex2(pair[0], pair[1]);
    if (value < 0) return std::nullopt;
    colour[i] = static_cast<std::uint8_t>(value);
  }
  return colour;
}
