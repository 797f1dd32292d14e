// Volumes: boxes become cubes of side 2^k laid from the corner (0, 0, 0), the volume padded with
// background at its far faces (the padding never stored), and the measurement that follows as
// for pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/measure.h"

// The longest side of a volume that can be measured: level 0 counts up to 2^36 voxels.
constexpr std::int64_t max_volume_side = 4096;

// A 3-D array of 1, 2, 4 or 8-byte integer elements seen through byte strides, read in place.
// Shape is every non-zero element, or with match_label those equal to `label`.
struct volume_view {
  const std::uint8_t* data = nullptr;  // element (plane 0, row 0, column 0)
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t depth = 0;
  std::ptrdiff_t plane_stride = 0;
  std::ptrdiff_t row_stride = 0;
  std::ptrdiff_t column_stride = 0;
  std::int32_t item_size = 1;
  bool match_label = false;
  std::uint64_t label = 0;
};

// Fills `plane` (width x height cells, rows without gaps) with plane z of the volume as mask
// cells (shape or background of core/pyramid.h) and may add warning codes; returns an error,
// or empty. It is called once per plane, in order from z = 0.
using plane_source = std::function<std::string(std::int64_t z, std::uint8_t* plane,
                                               std::vector<std::string>& warnings)>;

// Why a volume of that size cannot be measured, or empty.
std::string check_volume_size(std::int64_t width, std::int64_t height, std::int64_t depth);

// Measures a volume that arrives a plane at a time. settings.edge keeps the shape voxels with a
// background voxel among their six face neighbours; positions outside the volume are no
// neighbours, unless `background_around`, when they are background. settings.start, end and
// grids apply; background, tolerance, alpha and crop are the source's business. Only level 1
// (a byte per 2 x 2 x 2 voxels) and the levels above it are held, with three planes of level 0.
// `control` is looked at and told the share done once a plane.
measurement measure_volume_planes(std::int64_t width, std::int64_t height, std::int64_t depth,
                                  const measure_settings& settings, const plane_source& source,
                                  bool background_around = false,
                                  const measure_control& control = {});

// The planes of a view as mask cells.
plane_source planes_of(const volume_view& volume);

// Measures a volume read in place. A view of bytes without an outline is reduced to level 1 in
// one pass and its grid positions counted in another, each with its planes shared out among up
// to `threads` threads.
measurement measure_volume(const volume_view& volume, const measure_settings& settings,
                           bool background_around = false, unsigned threads = 1,
                           const measure_control& control = {});

// The most memory, in bytes, that measure_volume_planes takes for a volume of that size.
std::int64_t estimate_volume_bytes(std::int64_t width, std::int64_t height, std::int64_t depth,
                                   const measure_settings& settings);

// The shifts of the grid of cubes at level k for `grids` positions, the unshifted grid first:
// m is the smallest power of two with m³ >= grids, at most the side s = 2^k, and the candidates
// (s·a/m, s·b/m, s·c/m) are ranked as an ordered-dither matrix in 3-D: the unshifted grid, then
// the shift of half a cube in every direction, then the other half-cube shifts in opposite
// pairs, then the quarter shifts, and so on.
struct grid_offset3 {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t z = 0;
};
std::vector<grid_offset3> grid_positions3(std::int32_t level, std::int32_t grids);

// One object of a label volume and its box: planes plane0 .. plane1 - 1, rows row0 .. row1 - 1,
// columns column0 .. column1 - 1.
struct labelled_volume_object {
  std::uint64_t label = 0;
  std::int64_t plane0 = 0, row0 = 0, column0 = 0;
  std::int64_t plane1 = 0, row1 = 0, column1 = 0;
  measurement result;
};

struct volume_labels_measurement {
  std::string error;                            // empty when every object was measured
  std::vector<labelled_volume_object> objects;  // by label, smallest first
};

// Every non-zero label of the volume (elements signed when `is_signed`; a negative one is an
// error naming where it lies), each object measured alone in its box as measure_labels
// measures the objects of a picture: its own voxels on background, the outline found as if
// background surrounded its box, the grid's origin at the box's first corner. The objects are
// measured on up to `threads` threads.
volume_labels_measurement measure_volume_labels(const volume_view& labels, bool is_signed,
                                                const measure_settings& settings,
                                                unsigned threads = 1);
