// Box counts with the grid shifted to several positions inside one box of each level.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/array_counts.h"
#include "core/measure.h"

// One shift of the grid of boxes of a level, in pixels.
struct grid_offset {
  std::int32_t x;
  std::int32_t y;
};

// The positions at level k for `grids` positions: the unshifted grid first. Let m be the
// smallest power of two with m² >= grids, but at most the box side s = 2^k. The candidates are
// the shifts (s·a/m, s·b/m) for a, b in 0..m-1, taken in the order of the m x m ordered-dither
// (Bayer) matrix: the unshifted grid, then half a box right and down, half a box right, half a
// box down, then the quarter shifts, and so on. The first `grids` of them, or all m² when there
// are fewer (level 0 has one position, level 1 four).
std::vector<grid_offset> grid_positions(std::int32_t level, std::int32_t grids);

// The number of boxes of side 2^level, the grid shifted by `offset`, that hold a shape pixel of
// the mask of a width x height picture. levels[j] is the pyramid level j (the padded mask
// halved j times). The picture is moved right and down by the offset on a background without
// end before the grid is laid from the top left corner: boxes that reach past the picture's
// edges see background there.
std::int64_t count_shifted(std::span<const image* const> levels, std::int32_t width,
                           std::int32_t height, std::int32_t level, grid_offset offset);

// Fills result.min_counts and result.grid_spread from the pyramid of the measured rectangle.
// The dimension at position n is fitted on the counts of position n at each level of
// start..end; a level with fewer positions than n + 1 takes its position n mod (its count).
// False, with nothing filled, when the control's cancel flag was raised on the way.
bool count_grid_positions(std::span<const image* const> levels, std::int32_t width,
                          std::int32_t height, const measure_settings& settings,
                          measurement& result, const measure_control& control = {});

// The counts of every grid position of every level (as grid_positions orders them) for a mask
// read in place, the unshifted ones left 0: the shifted grids are counted on its levels made as
// bits, an eighth of a byte mask, on up to `threads` threads. With `edge` they are counted on
// its outline, found as count_array_levels finds it without a margin. False when the control's
// cancel flag was raised on the way.
bool count_array_shifted(const array_mask& mask, bool edge, std::int32_t grids,
                         std::vector<std::vector<std::int64_t>>& counts,
                         const measure_control& control = {}, unsigned threads = 1);

// Fills result.min_counts, position_counts and grid_spread as count_grid_positions does, from
// those counts and the unshifted ones in result.counts.
void fill_grid_positions(std::vector<std::vector<std::int64_t>> counts,
                         const measure_settings& settings, measurement& result);
