// One measurement as a call: settings as parameters, failures as values, no state kept between
// calls and nothing printed, so a batch, a Python module or a page can run many in one process.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/image.h"
#include "core/pyramid.h"

constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();

// The grid positions tessimeter-report counts unless told otherwise: enough for the suggested
// range's interval to hold, few enough to cost little (core/grids.h).
inline constexpr std::int32_t suggested_grids = 16;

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
  // One range of levels for every picture of a study (common_start..common_end), or none
  // when common_start is negative.
  std::int32_t common_start = -1;
  std::int32_t common_end = -1;
  // -1: colours are compared with the background; 0..255, or 256 for Otsu's choice: luminances
  // are compared with this threshold instead (core/threshold.h), and the tolerance must be 0.
  std::int32_t threshold = -1;
};

// What a caller may do to a measurement while it runs on another thread: raise `*cancel`, which
// the long loops look at every few million pixels; a measurement that sees it raised ends with
// the error error_cancelled. Without a flag nothing is looked at. At the same points `progress`,
// when given, is told the share of the call done, 0 to 1: never less than before, 1 when the
// measurement is made (a failed or cancelled one may stop short of it). It is called on the
// call's own threads, one call at a time, and should return quickly.
struct measure_control {
  const std::atomic<bool>* cancel = nullptr;
  std::function<void(double done)> progress = nullptr;
  bool cancelled() const { return cancel != nullptr && cancel->load(std::memory_order_relaxed); }
};
inline constexpr const char* error_cancelled = "cancelled";

// Why settings cannot be used (start not below end, a negative start, a tolerance outside
// 0..255, fewer than one grid, an empty crop), or empty when they can. Every measure_* call
// checks this first; a program can call it before reading any picture, with `names` for the
// fit's two levels as its own options or keywords call them.
struct level_names {
  const char* start = "start level";
  const char* end = "end level";
};
std::string check_settings(const measure_settings& settings, const level_names& names = {});

// The rectangle measured of a width x height picture: the crop, or the whole picture without
// one. `error` says why a crop that does not lie inside the picture cannot be measured (the
// kind crop_outside); it is empty otherwise.
struct measured_rectangle {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::string error;
};
measured_rectangle resolve_crop(const measure_settings& settings, std::int32_t width,
                                std::int32_t height);

// A least-squares line through log2(count) against level. Values that do not exist are NaN:
// with any count of zero in start..end (a blank picture) all of them; with two levels the line
// passes through both points, so r2 is 1, but dimension_stderr and the interval have no degrees of
// freedom left and are NaN. A table whose log counts are all equal gives r2 1 and dimension_stderr
// 0.
struct line_fit {
  std::int32_t start = 0;
  std::int32_t end = 0;
  double dimension = not_a_number;  // |slope|
  double intercept = not_a_number;  // of log2(count) against level k (not against k - start)
  double r2 = not_a_number;
  double dimension_stderr = not_a_number;  // standard error of the dimension
  double ci_low = not_a_number;  // 95 % interval, Student's t with n - 2 degrees of freedom
  double ci_high = not_a_number;
};

// The statistics are plain functions of a table of counts, level 0 first. start..end must lie
// inside the table with start < end; dimension is bit for bit tessimeter's for the same range.
line_fit fit_counts(std::span<const std::int64_t> counts, std::int32_t start, std::int32_t end);

// The last level of a pyramid, its single box, never takes part in a fit: of `levels` levels a
// fit ends at level levels - 2 at most.
constexpr std::int64_t last_fit_level(std::int64_t levels) {
  return levels - 2;
}

// Whether levels start..end can be fitted on a pyramid of `levels` levels.
constexpr bool range_fits(std::int32_t start, std::int32_t end, std::int64_t levels) {
  return start >= 0 && start < end && end <= last_fit_level(levels);
}

// The quantile of Student's t distribution with `degrees` degrees of freedom (at least 1) at
// probability p (0 < p < 1), from the exact closed forms of its distribution for whole degrees.
double student_t_quantile(double p, std::int32_t degrees);

// The suggested scaling range of unshifted counts alone, or none when the counts follow no
// single line. width and height are those of the measured rectangle (0 when unknown: then no
// level counts as saturated). The rule is stated beside its code in core/suggest_range.cpp.
// With a depth the boxes are cubes over a width x height x depth volume.
std::optional<line_fit> suggest_range(std::span<const std::int64_t> counts, std::int32_t width = 0,
                                      std::int32_t height = 0, std::int32_t depth = 0);

// Why there is no suggested range: no run of 4 levels below the single box holds 16 boxes at
// each; every such run holds a saturated level; the local slopes change within every run by
// more than their uncertainty and settle into two different straight pieces; or they change
// without settling.
inline constexpr const char* reason_too_few_levels = "too-few-levels";
inline constexpr const char* reason_saturated = "saturated";
inline constexpr const char* reason_no_straight_run = "no-straight-run";
inline constexpr const char* reason_two_regimes = "two-regimes";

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
//  full                at least 99 % of the measured pixels are shape: most likely the wrong
//                      background colour (a dark picture measured against white)
//  two-regimes         the local slopes settle into two straight pieces of different
//                      dimensions, or a level finer than the suggested range is far steeper
//                      than it (whether or not a range is suggested)
//  range-differs       the fit over start..end and the suggested dimension disagree (their
//                      95 % intervals do not overlap) or there is no suggested range
//  common-range-outside the common range reaches past the picture's levels or over a level
//                      without boxes: no common dimension
inline constexpr const char* warning_full = "full";
inline constexpr const char* warning_two_regimes = "two-regimes";
inline constexpr const char* warning_range_differs = "range-differs";
inline constexpr const char* warning_common_outside = "common-range-outside";

// The result of measuring one picture: what every printer (text, CSV, SVG), the Python module
// and the page take, and nothing else.
struct measurement {
  std::string error;  // empty when the picture was measured
  error_kind kind = error_kind::none;
  std::int32_t width = 0;  // of the measured rectangle
  std::int32_t height = 0;
  std::int32_t depth = 0;            // planes of a volume (core/volume.h); 0 for a picture
  std::vector<std::int64_t> counts;  // occupied boxes per level, level 0 (1 x 1 boxes) first
  bool fitted = false;               // false when the picture is too small for start..end
  line_fit fit;                      // over settings.start..settings.end
  std::optional<line_fit> suggested;
  std::vector<std::string> warnings;  // stable short codes, in the order declared above
  // With near-background: the smallest tolerance that makes every shape colour near the
  // background background (the largest channel difference among them).
  std::optional<std::int32_t> near_background_tolerance;
  // With several grid positions (settings.grids > 1; empty or NaN otherwise): per level the
  // smallest count over the positions, the dimension fitted on those over start..end, and the
  // spread (largest minus smallest) of the dimensions fitted at each position over start..end.
  std::vector<std::int64_t> min_counts;
  double grid_dimension = not_a_number;
  double grid_spread = not_a_number;
  // Per level the counts at each of its grid positions, the unshifted first (only the unshifted
  // with one position): what the suggestion's uncertainty and the plot's spread bars take.
  std::vector<std::vector<std::int64_t>> position_counts;
  // The suggested dimension's uncertainty over the grid's positions, the choice of range and
  // the fit's residuals, its 95 % interval (dimension ± 1.96 standard errors), and when there
  // is no suggestion the reason (reason_* above; empty with a suggestion).
  double suggested_stderr = not_a_number;
  double suggested_ci_low = not_a_number;
  double suggested_ci_high = not_a_number;
  std::string suggested_reason;
  // Over settings.common_start..common_end (-1 without a common range), the same uncertainty;
  // NaN where the range does not fit the picture (warning common-range-outside) or none is set.
  std::int32_t common_start = -1;
  std::int32_t common_end = -1;
  double common_dimension = not_a_number;
  double common_stderr = not_a_number;
  double common_ci_low = not_a_number;
  double common_ci_high = not_a_number;
  // With lacunarity measured (core/lacunarity.h): per box side 2^k from 1 up to the largest
  // inside the shortest side, and their mean; empty and NaN otherwise.
  std::vector<double> lacunarity;
  double mean_lacunarity = not_a_number;
  std::int32_t threshold = -1;  // the luminance threshold used, -1 when colours were compared
};

// Sets the failure of a measurement: its kind, and its words for the report and the faces.
void fail_measurement(measurement& result, error_kind kind, std::string text);

// A dimension over one range of levels with the uncertainty of the suggested range: fitted on
// the unshifted counts, its standard error combining the spread over the grid positions, the
// change of the dimension when the range loses a level at either end, and the fit's residuals
// on the counts averaged over positions. All NaN when the range does not fit the counts.
struct range_estimate {
  std::int32_t start = 0;
  std::int32_t end = 0;
  double dimension = not_a_number;
  double dimension_stderr = not_a_number;
  double ci_low = not_a_number;
  double ci_high = not_a_number;
};
range_estimate estimate_range(const measurement& result, std::int32_t start, std::int32_t end);

// Whether the picture's counts over start..end (at least 4 levels) follow one line: every local
// slope within its uncertainty of the dimension, no level saturated or under 16 boxes.
bool accepts_range(const measurement& result, std::int32_t start, std::int32_t end);

// The range of --common-range auto: of the runs of at least 4 levels, the one that the most
// measured pictures accept (accepts_range); on a tie the wider, then the finer. None when no
// picture accepts any run.
struct level_range {
  std::int32_t start = 0;
  std::int32_t end = 0;
};
std::optional<level_range> choose_common_range(std::span<const measurement> results);

// Fills the suggested range, its uncertainty or reason, and the warnings full, two-regimes and
// range-differs, for a measurement whose counts and fit are made.
void suggest_for(measurement& result);

// Fills the common dimension over settings.common_start..common_end (or clears it), with the
// warning common-range-outside where the range does not fit; for a measurement completed before
// the range was known (--common-range auto), as complete_measurement does when it is set.
void apply_common_range(measurement& result, const measure_settings& settings);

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

// With `levels` given, a successful measurement also hands its pyramid over (empty otherwise):
// levels[k] holds the boxes of side 2^k (pixel (i, j) is the box at (i, j)), levels[0] the
// padded mask of the measured rectangle, the last level its single box.
measurement measure_picture(const picture_view& picture, const measure_settings& settings,
                            const measure_control& control = {}, box_pyramid* levels = nullptr);

// Measures a mask (1 channel, 0 shape, anything else background); tolerance, alpha and the
// colour warnings do not apply. `levels` as for measure_picture.
measurement measure_mask(const image* mask, const measure_settings& settings,
                         const measure_control& control = {}, box_pyramid* levels = nullptr);

// Fills the fit, the suggested range and the warnings that follow from counts alone, for a
// measurement whose counts are already made (every path above ends here).
void complete_measurement(measurement& result, const measure_settings& settings);

// Reads the PNG with the program's reader (alpha kept when the file has any) and measures it.
// A file that cannot be read gives a measurement whose error holds the reason, with libpng's
// message for a damaged file. `levels` as for measure_picture.
measurement measure_file(const char* path, const measure_settings& settings,
                         const measure_control& control = {}, box_pyramid* levels = nullptr);

// measure_file in two steps for a caller that plans memory from a picture's size: the file is
// opened and its header read first, then measured from where the header ends. Each file is read
// once, so a pipe, a FIFO or /dev/stdin is measured like a file (opening a FIFO waits for its
// writer).
struct picture_file;
struct picture_file_closer {
  void operator()(picture_file* file) const;
};
using opened_picture = std::unique_ptr<picture_file, picture_file_closer>;
// A file that cannot be opened or read keeps the reason for its measurement; null only when
// memory runs out, which the calls below take as their failure.
opened_picture open_picture_file(const char* path);
// The size from the header: false with `error` set when the header could not be read.
bool read_picture_size(const picture_file* file, std::int32_t* width, std::int32_t* height,
                       std::string* error);
// What measure_file gives for the file; `levels` as for measure_picture.
measurement measure_opened_file(opened_picture file, const measure_settings& settings,
                                const measure_control& control = {}, box_pyramid* levels = nullptr);

// Reads the PNG and masks it as measure_file does (settings.crop applies; the outline does not):
// a new 1-channel record of the measured rectangle, 0 shape and 255 background, that the caller
// frees, with what the pixels told (the colour warnings, the tolerance that removes
// near-background, the luminance threshold used) in `found`. Null with `error` set when it cannot
// be read.
image* read_mask(const char* path, const measure_settings& settings, measurement* found,
                 std::string* error);
// The same for a file opened and judged by its header first.
image* read_mask(opened_picture file, const measure_settings& settings, measurement* found,
                 std::string* error);

// The size of the PNG picture `path` from its header alone, for planning memory: false with
// `error` set when the header cannot be read.
bool read_picture_size(const char* path, std::int32_t* width, std::int32_t* height,
                       std::string* error);

// The most memory, in bytes, that measure_file takes at once for a picture of that size (a
// bound, within a few per cent, of the blocks it allocates for an interlaced file, which it
// decodes whole; others are masked row by row and take less; libpng's own blocks are small).
std::int64_t estimate_peak_bytes(std::int32_t width, std::int32_t height,
                                 const measure_settings& settings);
