// The shifted grid positions of a volume, counted on grids of bits. A grid of cubes of side 2^k
// moved by (r, r', r'') voxels is made of cubes of the grid of side 2^(k-1) moved by r mod
// 2^(k-1): the next level of a grid is the OR of 2 x 2 x 2 of its cells, with the pairs taken
// from an even or an odd cell along each axis. One pass over a grid counts the cubes of all
// eight such choices at once, so every position is counted from the grid one level below it:
// the unshifted grids are the pyramid's levels, read as they are, and of the others only those
// that some position needs are made.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/pyramid.h"
#include "core/volume.h"

// Cells of a 3-D grid as bits: cell (x, y, z) is bit x % 64 of word x / 64 of row z * rows + y;
// bits past the last column are 0.
struct bit_cells {
  std::int64_t columns = 0, rows = 0, planes = 0;
  std::int64_t row_words = 0;
  std::unique_ptr<std::uint64_t[]> words;  // unset until the pass that makes the grid
};

// One grid of the shifted grids: cubes of side 2^level moved by some voxels (each below
// 2^level), the next level's cubes counted over it for the eight choices of pairs (index: bit 0
// the odd pairs along x, bit 1 along y, bit 2 along z), and the grids made from it.
struct shifted_grid {
  std::int32_t level = 0;
  bit_cells cells;                                              // held from its making to its pass
  std::int64_t counts[8] = {};                                  // cubes of side 2^(level + 1)
  std::int32_t children[8] = {-1, -1, -1, -1, -1, -1, -1, -1};  // grids made, by choice
};

// Where the count of one grid position comes from: grid `grid`'s count for choice `choice`.
struct position_source {
  std::int32_t grid = -1;
  std::int32_t choice = 0;
};

// The grids that the shifted positions of one volume need, grids[0] its voxels, and for every
// level k >= 1 where each of grid_positions3(k, grids) is counted (the first, unshifted, is not).
struct volume_shifts {
  std::vector<shifted_grid> grids;
  std::vector<std::vector<position_source>> sources;  // by level, then position
  std::vector<std::int32_t> unshifted;  // by level: the unshifted grid, read from the pyramid
};

// The plan for a volume of that size with `positions` grid positions per level; levels 1 to
// `top`. Holds no cells yet.
volume_shifts plan_volume_shifts(std::int64_t width, std::int64_t height, std::int64_t depth,
                                 std::int32_t top, std::int32_t positions);

// The most bytes the grids of the plan hold at once.
std::int64_t estimate_shifts_bytes(const volume_shifts& shifts);

// Makes the cells of the grids that the voxels' pass fills. Throws std::bad_alloc.
void make_first_grids(volume_shifts& shifts);

// A pass over the cells of one grid: the OR of the 2 x 2 x 2 cells at every corner of the
// cells, a plane of corners at a time (corner plane c covers cell planes c - 1 and c, and so
// along each axis), counted by the parity of the corner and, for the grids made from this one,
// copied out at the corners of that parity.
struct cube_pass {
  std::int64_t columns = 0, rows = 0, planes = 0;
  std::int64_t cell_words = 0;                   // words of a row of cells
  std::int64_t corner_words = 0;                 // words of a row of corners: columns + 1 of them
  std::vector<std::uint64_t> previous, current;  // corners over 2 x 2 cells of one cell plane
  std::vector<std::uint64_t> packed;             // a plane of cells packed, for sources of bytes
  std::int64_t next = 0;                         // the next corner plane
  std::int64_t counts[8] = {};
  bit_cells* made[8] = {};
  std::int64_t cells = 0;  // shape cells of the planes that add_voxel_plane took
};

// The pass of the voxels when they arrive a plane at a time: start_voxel_planes, then each plane
// of mask cells (shape 0) in order from z = 0 to add_voxel_plane, then finish_voxel_planes. It
// counts the shape voxels on the way.
cube_pass start_voxel_planes(volume_shifts& shifts);
void add_voxel_plane(cube_pass& pass, const std::uint8_t* cells);
void finish_voxel_planes(cube_pass& pass, volume_shifts& shifts);

// The voxels' pass over a view of bytes (column step 1, any non-zero byte shape) of the size
// the shifts were planned for, its planes shared out among up to `threads` threads.
void count_view_shifts(volume_shifts& shifts, const volume_view& view, unsigned threads);

// The passes of every grid above the voxels, each grid released after its own, the unshifted
// ones read from the pyramid's levels (levels[k - 1] is level k); afterwards every source's count
// is in place.
void count_grid_shifts(volume_shifts& shifts, const std::vector<pyramid_level>& levels,
                       unsigned threads);

// The count of position n (n >= 1) at level k.
std::int64_t shifted_count(const volume_shifts& shifts, std::int32_t level, std::size_t n);
