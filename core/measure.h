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

#include "core/image.h"

constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();

// Everything that changes the result of one measurement. The defaults are tessimeter's.
struct measure_settings {
  std::uint8_t background[3] = {0xff, 0xff, 0xff};
  std::int32_t tolerance = 0;  // 0..255: a pixel no channel of which differs more is background
  bool alpha = false;          // pixels whose alpha is 0 are background whatever their colour
  bool edge = false;           // measure the outline instead of the area
  std::int32_t start = 1;      // fitted levels start..end, boxes of 2^start .. 2^end pixels
  std::int32_t end = 3;
  std::int32_t grids = 1;  // grid positions per level (core/grids.h); 1: the unshifted grid
  bool crop = false;       // measure only the rectangle below; its corner is the grid's origin
  std::int32_t crop_x = 0;
  std::int32_t crop_y = 0;
  std::int32_t crop_width = 0;
  std::int32_t crop_height = 0;
  // -1: colours are compared with the background; 0..255, or 256 for Otsu's choice: luminances
  // are compared with this threshold instead (core/threshold.h), and the tolerance must be 0.
  std::int32_t threshold = -1;
};

// Why settings cannot be used (start not below end, a negative start, a tolerance outside
// 0..255, fewer than one grid, an empty crop), or empty when they can. Every measure_* call
// checks this first; a program can call it before reading any picture.
std::string check_settings(const measure_settings& settings);

// A least-squares line through log2(count) against level. Values that do not exist are NaN:
// with any count of zero in start..end (a blank picture) all of them; with two levels the line
// passes through both points, so r2 is 1, but std_error and the interval have no degrees of
// freedom left and are NaN. A table whose log counts are all equal gives r2 1 and std_error 0.
struct line_fit {
  std::int32_t start = 0;
  std::int32_t end = 0;
  double dimension = not_a_number;  // |slope|
  double intercept = not_a_number;  // of log2(count) against level k (not against k - start)
  double r2 = not_a_number;
  double std_error = not_a_number;  // standard error of the dimension
  double ci_low = not_a_number;     // 95 % interval, Student's t with n - 2 degrees of freedom
  double ci_high = not_a_number;
};

// The statistics are plain functions of a table of counts, level 0 first. start..end must lie
// inside the table with start < end; dimension is bit for bit tessimeter's for the same range.
line_fit fit_counts(std::span<const std::int64_t> counts, std::int32_t start, std::int32_t end);

// The quantile of Student's t distribution with `degrees` degrees of freedom (at least 1) at
// probability p (0 < p < 1), from the exact closed forms of its distribution for whole degrees.
double student_t_quantile(double p, std::int32_t degrees);

// The suggested scaling range, or none when the counts follow no single line. width and height
// are those of the measured rectangle (0 when unknown: then no level counts as saturated). The
// rule is stated beside its code in core/suggest_range.cpp.
std::optional<line_fit> suggest_range(std::span<const std::int64_t> counts, std::int32_t width = 0,
                                      std::int32_t height = 0);

// Stable warning codes, and when each is raised:
//  near-background     at least 8 distinct colours among the shape pixels lie within 64 of the
//                      background in every channel (anti-aliasing, scans, off-white paper); a
//                      tolerance of 64 or more leaves no such shape pixel
//  transparent-colour  alpha is off and at least one pixel with alpha 0 counts as shape by its
//                      stored colour
//  blank               no shape pixel at all (every count is 0; the fit does not exist)
//  too-small           the pyramid has no level end + 1: the fit over start..end is not made
//  edge-border         the outline is measured and a shape pixel lies in the first or last row
//                      or column of the measured rectangle, where the outline filter sees no
//                      neighbour, so the outline there is missing
inline constexpr const char* warning_near_background = "near-background";
inline constexpr const char* warning_transparent = "transparent-colour";
inline constexpr const char* warning_blank = "blank";
inline constexpr const char* warning_too_small = "too-small";
inline constexpr const char* warning_edge_border = "edge-border";

// The result of measuring one picture: what every printer (text, CSV, SVG), the Python module
// and the page take, and nothing else.
struct measurement {
  std::string error;       // empty when the picture was measured
  std::int32_t width = 0;  // of the measured rectangle
  std::int32_t height = 0;
  std::vector<std::int64_t> counts;  // occupied boxes per level, level 0 (1 x 1 boxes) first
  bool fitted = false;               // false when the picture is too small for start..end
  line_fit fit;                      // over settings.start..settings.end
  std::optional<line_fit> suggested;
  std::vector<std::string> warnings;  // stable short codes, in the order declared above
  // With several grid positions (settings.grids > 1; empty or NaN otherwise): per level the
  // smallest count over the positions, the dimension fitted on those over start..end, and the
  // spread (largest minus smallest) of the dimensions fitted at each position over start..end.
  std::vector<std::int64_t> min_counts;
  double min_count_dimension = not_a_number;
  double grid_spread = not_a_number;
  std::int32_t threshold = -1;  // the luminance threshold used, -1 when colours were compared
};

// A picture in memory, read in place: 1 (grey), 2 (grey, alpha), 3 (RGB) or 4 (RGBA) 8-bit
// channels, any strides in bytes. Grey is compared with the background as if it were RGB.
struct picture_view {
  const std::uint8_t* data = nullptr;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t channels = 3;
  std::ptrdiff_t row_stride = 0;
  std::ptrdiff_t pixel_stride = 0;
  std::ptrdiff_t channel_stride = 1;
};

// The view of a record as it lies in memory (rows without gaps).
picture_view view_of(const image* picture);

measurement measure_picture(const picture_view& picture, const measure_settings& settings);

// Measures a mask (1 channel, 0 shape, anything else background); tolerance, alpha and the
// colour warnings do not apply.
measurement measure_mask(const image* mask, const measure_settings& settings);

// Fills the fit, the suggested range and the warnings that follow from counts alone, for a
// measurement whose counts are already made (every path above ends here).
void complete_measurement(measurement& result, const measure_settings& settings);

// Reads the PNG with the program's reader (alpha kept when the file has any) and measures it.
// A file that cannot be read gives a measurement whose error holds the reason, with libpng's
// message for a damaged file.
measurement measure_file(const char* path, const measure_settings& settings);

// The size of the PNG picture `path` from its header alone, for planning memory: false with
// `error` set when the header cannot be read.
bool read_picture_size(const char* path, std::int32_t* width, std::int32_t* height,
                       std::string* error);

// The most memory, in bytes, that measure_file takes at once for a picture of that size (a
// bound, within a few per cent, of the blocks it allocates for an interlaced file, which it
// decodes whole; others are masked row by row and take less; libpng's own blocks are small).
std::int64_t estimate_peak_bytes(std::int32_t width, std::int32_t height,
                                 const measure_settings& settings);
