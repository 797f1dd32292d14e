// One measurement as a call: settings as parameters, failures as values, no state kept between
// calls and nothing printed, so a batch, a Python module or a page can run many in one process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "images/image.h"

constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();

// Everything that changes the result of one measurement. The defaults are tessimeter's.
struct measure_settings {
  std::uint8_t background[3] = {0xff, 0xff, 0xff};
  std::int32_t tolerance = 0;  // a pixel no channel of which differs more is background
  bool alpha = false;          // pixels whose alpha is 0 are background whatever their colour
  bool edge = false;           // measure the outline instead of the area
  std::int32_t start = 1;      // fitted levels start..end, boxes of 2^start .. 2^end pixels
  std::int32_t end = 3;
  std::int32_t grids = 1;  // grid positions per level; 1 is the unshifted grid alone
  bool crop = false;       // measure only the rectangle below; its corner is the grid's origin
  std::int32_t crop_x = 0;
  std::int32_t crop_y = 0;
  std::int32_t crop_width = 0;
  std::int32_t crop_height = 0;
};

// A least-squares line through log2(count) against level. Values that do not exist (too few
// levels, a zero count) are NaN.
struct line_fit {
  std::int32_t start = 0;
  std::int32_t end = 0;
  double dimension = not_a_number;  // |slope|
  double intercept = not_a_number;  // of log2(count) against level
  double r2 = not_a_number;
  double std_error = not_a_number;  // standard error of the dimension
  double ci_low = not_a_number;     // 95 % interval, Student's t with n - 2 degrees of freedom
  double ci_high = not_a_number;
};

// The statistics are plain functions of a table of counts, level 0 first.
line_fit fit_counts(std::span<const std::int64_t> counts, std::int32_t start, std::int32_t end);

// The suggested scaling range, or none when the counts follow no single line.
std::optional<line_fit> suggest_range(std::span<const std::int64_t> counts);

// The result of measuring one picture: what every printer (text, CSV, SVG), the Python module
// and the page take, and nothing else.
struct measurement {
  std::string error;  // empty when the picture was measured
  std::int32_t width = 0;   // of the measured rectangle
  std::int32_t height = 0;
  std::vector<std::int64_t> counts;  // occupied boxes per level, level 0 (1 x 1 boxes) first
  bool fitted = false;               // false when the picture is too small for start..end
  line_fit fit;                      // over settings.start..settings.end
  std::optional<line_fit> suggested;
  std::vector<std::string> warnings;  // stable short codes
  // With several grid positions: per level the smallest count over the positions, the
  // dimension fitted on those, and the spread of the dimension over the positions.
  std::vector<std::int64_t> min_counts;
  double min_count_dimension = not_a_number;
  double grid_spread = not_a_number;
};

// A picture in memory, read in place: 3 (RGB) or 4 (RGBA) 8-bit channels, any strides in bytes.
struct picture_view {
  const std::uint8_t* data = nullptr;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t channels = 3;
  std::ptrdiff_t row_stride = 0;
  std::ptrdiff_t pixel_stride = 0;
  std::ptrdiff_t channel_stride = 1;
};

measurement measure_picture(const picture_view& picture, const measure_settings& settings);

// Measures a mask (1 channel, 0 shape, 255 background); colour warnings do not apply.
measurement measure_mask(const image* mask, const measure_settings& settings);

// Fills the fit, the suggested range and the warnings that follow from counts alone, for a
// measurement whose counts are already made (every path above ends here).
void complete_measurement(measurement& result, const measure_settings& settings);

// Reads the PNG with the program's reader (alpha kept when settings.alpha asks for it) and
// measures it. A file that cannot be read gives a measurement whose error holds libpng's message.
measurement measure_file(const char* path, const measure_settings& settings);
