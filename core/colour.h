// Colours written in hex, as every face takes them: "#rgb" or "#rrggbb", and with alpha "#rgba"
// or "#rrggbbaa". Short forms repeat each digit: #f80 is ff 88 00.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

// The channels `text` spells (red, green, blue, then alpha when `channels` is 4), or none when
// it is not a '#' followed by one or two hex digits for each of `channels` channels.
std::optional<std::array<std::uint8_t, 4>> read_colour(std::string_view text, int channels);

// The value of one hex digit, or -1.
int hex1(int c);
// The byte two hex digits spell, high digit first, or a negative value.
int hex2(int high, int low);
