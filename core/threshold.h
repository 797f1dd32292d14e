// Grey pictures as shapes: a pixel is shape when its luminance lies on the other side of a
// threshold from the background colour's luminance. A luminance at or below the threshold is
// dark, one above it light.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/measure.h"

// measure_settings::threshold when colours are compared with the background (the default), and
// when the threshold is chosen for each picture by Otsu's method.
inline constexpr std::int32_t threshold_none = -1;
inline constexpr std::int32_t threshold_otsu = 256;

// Rec. 601 luma in integer weights out of 256, rounded: (77 R + 150 G + 29 B + 128) / 256. A grey
// v gives v, and the sum fits 16 bits, so that rows are computed in narrow vector lanes.
constexpr std::uint8_t luminance_of(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return static_cast<std::uint8_t>((77 * r + 150 * g + 29 * b + 128) >> 8);
}

using luminance_histogram = std::array<std::uint64_t, 256>;

// Luminances counted for Otsu's method, in four tables that a row's pixels fill in turn: runs of
// equal greys, which grey pictures are full of, would otherwise wait on one counter pixel after
// pixel. A picture has fewer than 2^32 pixels, so no table overflows.
struct luminance_counts {
  std::uint32_t tables[4][256] = {};
};

// Writes the luminance of each pixel of the rectangle x0, y0 of out's size in the picture into
// `out` and, for Otsu's method, counts it in `counts`. With `alpha`, a pixel whose alpha is 0
// gets the background's luminance, so that it stays background, and is not counted.
void luminance_into(const picture_view& picture, std::int32_t x0, std::int32_t y0,
                    const measure_settings& settings, image* out, luminance_counts& counts);

// Otsu's threshold: the t that best splits the luminances into 0..t and t + 1..255 (largest
// variance between the two classes; the middle of a run of equal best ones). A picture of one
// luminance cannot be split: its threshold lies halfway to the background's, so that it is
// shape unless it is the background's own.
std::int32_t otsu_threshold(const luminance_histogram& histogram,
                            std::uint8_t background_luminance);

// Turns the luminances of a width x height rectangle (rows `stride` bytes apart) written by
// luminance_into into the mask, with the threshold the settings ask for, and returns that
// threshold.
std::int32_t apply_threshold(std::uint8_t* data, std::int32_t width, std::int32_t height,
                             std::size_t stride, const measure_settings& settings,
                             const luminance_counts& counts);
