// The settings of one run: filled once from the command line, read by every stage.
#pragma once

#include <cstdint>

struct settings {
  std::int32_t verbose = 0;
  std::int32_t show_version = 0;
  std::int32_t show_help = 0;
  std::int32_t edge = 0;
  std::int32_t start_radius = 1;
  std::int32_t end_radius = 3;
  const char* input = nullptr;   // refers to the command-line word itself
  const char* output = nullptr;  // overlay file name prefix; any text, even empty, turns them on
  std::uint8_t mask_colour[3] = {0xff, 0xff, 0xff};
  std::uint8_t box_colour[4] = {0xff, 0x00, 0x00, 0x80};
  std::uint8_t border_colour[4] = {0x80, 0x00, 0x00, 0xff};
};

extern settings args;

// The larger of two integers.
std::int32_t max(std::int32_t a, std::int32_t b);
