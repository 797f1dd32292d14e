// Shifted grid positions of volumes: passes over grids of bits, each counting the cubes of the
// next level for eight choices of pairs and making the grids that other positions need.
#include "core/volume_grids.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "core/bits.h"
#include "core/clones.h"
#include "core/memory.h"
#include "core/run_tasks.h"

namespace {

constexpr std::uint64_t even_bits = 0x5555555555555555ULL;

std::int64_t words_for(std::int64_t bits) {
  return (bits + 63) / 64;
}

// The size of the grid made by `choice` from a grid of that size: a side of n cells has
// n / 2 + 1 cubes with odd pairs (the first cube holds one cell), (n + 1) / 2 with even ones.
bit_cells size_of_child(const bit_cells& parent, std::int32_t choice) {
  auto half = [](std::int64_t n, bool odd) { return ((n - 1 + (odd ? 1 : 0)) >> 1) + 1; };
  bit_cells child;
  child.columns = half(parent.columns, (choice & 1) != 0);
  child.rows = half(parent.rows, (choice & 2) != 0);
  child.planes = half(parent.planes, (choice & 4) != 0);
  child.row_words = words_for(child.columns);
  return child;
}

std::int64_t bytes_of(const bit_cells& cells) {
  return cells.row_words * cells.rows * cells.planes * 8;
}

// The pass that makes a grid writes every one of its words.
void make_cells(bit_cells& cells) {
  const auto words = static_cast<std::size_t>(cells.row_words * cells.rows * cells.planes);
  cells.words.reset(new std::uint64_t[std::max<std::size_t>(words, 1)]);
  advise_large_block(cells.words.get(), words * sizeof(std::uint64_t));
}

void release_cells(bit_cells& cells) {
  cells.words.reset();
}

// The grid of `level` moved by `offset`, planned with the grids it is made from when it is not
// there yet. The unshifted grids are the pyramid's levels, read from there.
std::int32_t need_grid(volume_shifts& shifts, std::int32_t level, grid_offset3 offset) {
  if (level == 0) return 0;
  const bool unshifted = offset.x == 0 && offset.y == 0 && offset.z == 0;
  if (unshifted) {
    if (shifts.unshifted.size() <= static_cast<std::size_t>(level))
      shifts.unshifted.resize(static_cast<std::size_t>(level) + 1, -1);
    if (shifts.unshifted[static_cast<std::size_t>(level)] >= 0)
      return shifts.unshifted[static_cast<std::size_t>(level)];
  }
  const std::int64_t below = (std::int64_t{1} << (level - 1)) - 1;
  const std::int32_t parent =
      need_grid(shifts, level - 1, {offset.x & below, offset.y & below, offset.z & below});
  const auto bit = [level](std::int64_t v) {
    return static_cast<std::int32_t>((v >> (level - 1)) & 1);
  };
  const std::int32_t choice = bit(offset.x) | bit(offset.y) << 1 | bit(offset.z) << 2;
  const auto p = static_cast<std::size_t>(parent);
  if (!unshifted && shifts.grids[p].children[choice] >= 0) return shifts.grids[p].children[choice];
  shifted_grid grid;
  grid.level = level;
  grid.cells = size_of_child(shifts.grids[p].cells, choice);
  const auto index = static_cast<std::int32_t>(shifts.grids.size());
  shifts.grids.push_back(std::move(grid));
  if (unshifted)
    shifts.unshifted[static_cast<std::size_t>(level)] = index;
  else
    shifts.grids[p].children[choice] = index;
  return index;
}

// One row of bytes as bits: bit x is set when byte x is shape (0 in mask cells, any non-zero
// byte in a view).
template <bool mask_cells>
void pack_row(const std::uint8_t* row, std::int64_t n, std::uint64_t* out) {
  std::int64_t x = 0, w = 0;
  for (; x + 64 <= n; x += 64, ++w) {
    const std::uint64_t zeros = zero_byte_bits(row + x);
    out[w] = mask_cells ? zeros : ~zeros;
  }
  for (; x < n; x += 64, ++w) {
    std::uint64_t bits = 0;
    const std::int64_t end = std::min(n, x + 64);
    for (std::int64_t i = x; i < end; ++i)
      bits |= std::uint64_t{(row[i] == 0) == mask_cells} << (i - x);
    out[w] = bits;
  }
}

// One plane of bytes into pass.packed, rows `row_step` bytes apart.
template <bool mask_cells>
void pack_plane(const std::uint8_t* plane, std::ptrdiff_t row_step, cube_pass& pass) {
  const auto cw = static_cast<std::size_t>(pass.cell_words);
  for (std::int64_t y = 0; y < pass.rows; ++y)
    pack_row<mask_cells>(plane + y * row_step, pass.columns,
                         pass.packed.data() + static_cast<std::size_t>(y) * cw);
}

cube_pass make_pass(const bit_cells& size, volume_shifts& shifts, const shifted_grid& grid) {
  cube_pass pass;
  pass.columns = size.columns;
  pass.rows = size.rows;
  pass.planes = size.planes;
  pass.cell_words = words_for(size.columns);
  pass.corner_words = size.columns / 64 + 1;
  const auto corners = static_cast<std::size_t>((pass.rows + 1) * pass.corner_words);
  pass.previous.assign(corners, 0);
  pass.current.assign(corners, 0);
  for (int c = 0; c < 8; ++c)
    if (grid.children[c] >= 0)
      pass.made[c] = &shifts.grids[static_cast<std::size_t>(grid.children[c])].cells;
  return pass;
}

// The corners over 2 x 2 cells of one plane of cells into pass.current: corner (x, y) is the OR
// of cells x - 1 and x of rows y - 1 and y.
void find_plane_corners(cube_pass& pass, const std::uint64_t* cells) {
  const auto cw = static_cast<std::size_t>(pass.cell_words);
  const auto ow = static_cast<std::size_t>(pass.corner_words);
  std::uint64_t* out = pass.current.data();
  std::fill(out, out + ow, 0);
  for (std::int64_t y = 0; y < pass.rows; ++y) {
    const std::uint64_t* row = cells + static_cast<std::size_t>(y) * cw;
    std::uint64_t* here = out + static_cast<std::size_t>(y) * ow;
    std::uint64_t* next = here + ow;
    std::uint64_t carry = 0;
    for (std::size_t w = 0; w < cw; ++w) {
      const std::uint64_t pairs = row[w] | (row[w] << 1) | carry;
      carry = row[w] >> 63;
      here[w] |= pairs;
      next[w] = pairs;
    }
    if (ow > cw) {
      here[cw] |= carry;
      next[cw] = carry;
    }
  }
}

TM_POPCOUNT_CLONES std::int64_t count_bits(const std::uint64_t* words, std::size_t size) {
  std::int64_t count = 0;
  for (std::size_t i = 0; i < size; ++i) count += std::popcount(words[i]);
  return count;
}

// The next corner plane, from pass.previous and pass.current: its cubes counted by parity and
// copied into the grids made from this one.
TM_POPCOUNT_CLONES void take_corner_plane(cube_pass& pass) {
  const std::int64_t c = pass.next++;
  const auto ow = static_cast<std::size_t>(pass.corner_words);
  // An even corner starts the pairs that begin at an odd cell (or before the first).
  const std::int32_t along_z = (c & 1) != 0 ? 0 : 4;
  for (std::int64_t y = 0; y <= pass.rows; ++y) {
    const std::int32_t choice = along_z | ((y & 1) != 0 ? 0 : 2);
    const std::uint64_t* a = pass.previous.data() + static_cast<std::size_t>(y) * ow;
    const std::uint64_t* b = pass.current.data() + static_cast<std::size_t>(y) * ow;
    std::int64_t even = 0, odd = 0;
    for (std::size_t w = 0; w < ow; ++w) {
      const std::uint64_t corners = a[w] | b[w];
      even += std::popcount(corners & even_bits);
      odd += std::popcount(corners & ~even_bits);
    }
    pass.counts[choice | 1] += even;
    pass.counts[choice] += odd;
    for (std::int32_t odd_x = 0; odd_x < 2; ++odd_x) {
      bit_cells* made = pass.made[choice | odd_x];
      if (made == nullptr) continue;
      std::uint64_t* out =
          made->words.get() +
          static_cast<std::size_t>(((c >> 1) * made->rows + (y >> 1)) * made->row_words);
      const int shift = odd_x != 0 ? 0 : 1;
      for (std::size_t k = 0; k < static_cast<std::size_t>(made->row_words); ++k) {
        const std::uint64_t low = 2 * k < ow ? gather_even_bits((a[2 * k] | b[2 * k]) >> shift) : 0;
        const std::uint64_t high =
            2 * k + 1 < ow ? gather_even_bits((a[2 * k + 1] | b[2 * k + 1]) >> shift) : 0;
        out[k] = low | high << 32;
      }
    }
  }
  std::swap(pass.previous, pass.current);
}

// Corner planes first .. last - 1 of a grid whose cell planes `plane_of(z, pass)` gives.
template <class PlaneOf>
void run_corner_planes(cube_pass& pass, std::int64_t first, std::int64_t last,
                       const PlaneOf& plane_of) {
  if (first >= last) return;
  pass.next = first;
  if (first > 0) {
    find_plane_corners(pass, plane_of(first - 1, pass));
    std::swap(pass.previous, pass.current);
  }
  for (std::int64_t c = first; c < last; ++c) {
    if (c < pass.planes)
      find_plane_corners(pass, plane_of(c, pass));
    else
      std::fill(pass.current.begin(), pass.current.end(), 0);
    take_corner_plane(pass);
  }
}

// The pass of one grid, its corner planes shared out among up to `threads` threads.
template <class PlaneOf>
void run_pass(volume_shifts& shifts, std::size_t index, const bit_cells& size, unsigned threads,
              bool packs, const PlaneOf& plane_of) {
  const std::int64_t corner_planes = size.planes + 1;
  const auto parts =
      static_cast<std::int64_t>(std::min<std::int64_t>(std::max(1U, threads), corner_planes));
  std::vector<cube_pass> passes;
  for (std::int64_t t = 0; t < parts; ++t) {
    passes.push_back(make_pass(size, shifts, shifts.grids[index]));
    if (packs)
      passes.back().packed.resize(static_cast<std::size_t>(size.rows * passes.back().cell_words));
  }
  const std::int64_t share = (corner_planes + parts - 1) / parts;
  auto work = [&](std::int64_t t) {
    run_corner_planes(passes[static_cast<std::size_t>(t)], std::min(corner_planes, t * share),
                      std::min(corner_planes, (t + 1) * share), plane_of);
  };
  run_parts(parts, work);
  shifted_grid& grid = shifts.grids[index];
  for (const cube_pass& pass : passes)
    for (int c = 0; c < 8; ++c) grid.counts[c] += pass.counts[c];
}

// The passes of a grid and of the grids made from it, depth first, each grid released after its
// own pass so that few are held at once. An unshifted grid's cells are those of its level.
void count_from(volume_shifts& shifts, std::size_t index, const std::vector<pyramid_level>& levels,
                unsigned threads) {
  for (std::int32_t child : shifts.grids[index].children)
    if (child >= 0) make_cells(shifts.grids[static_cast<std::size_t>(child)].cells);
  const bit_cells& cells = shifts.grids[index].cells;
  // Small grids are not worth a thread.
  const unsigned use = cells.rows * cells.planes * cells.row_words < (1 << 17) ? 1U : threads;
  if (cells.words) {
    const auto plane_words = static_cast<std::size_t>(cells.rows * cells.row_words);
    run_pass(shifts, index, cells, use, false, [&cells, plane_words](std::int64_t z, cube_pass&) {
      return static_cast<const std::uint64_t*>(cells.words.get() +
                                               static_cast<std::size_t>(z) * plane_words);
    });
  } else {
    const pyramid_level& level = levels[static_cast<std::size_t>(shifts.grids[index].level) - 1];
    const auto plane = static_cast<std::size_t>(level.size[0] * level.size[1]);
    run_pass(shifts, index, cells, use, true, [&level, plane](std::int64_t z, cube_pass& pass) {
      pack_plane<true>(level.cells.get() + static_cast<std::size_t>(z) * plane,
                       static_cast<std::ptrdiff_t>(level.size[0]), pass);
      return static_cast<const std::uint64_t*>(pass.packed.data());
    });
  }
  release_cells(shifts.grids[index].cells);
  for (std::int32_t child : shifts.grids[index].children)
    if (child >= 0) count_from(shifts, static_cast<std::size_t>(child), levels, threads);
}

// The most bytes held at once below grid `index`, beyond the grid itself.
std::int64_t bytes_below(const volume_shifts& shifts, std::size_t index) {
  std::int64_t children = 0, deepest = 0;
  for (std::int32_t child : shifts.grids[index].children) {
    if (child < 0) continue;
    const auto c = static_cast<std::size_t>(child);
    children += bytes_of(shifts.grids[c].cells);
    deepest = std::max(deepest, bytes_below(shifts, c));
  }
  return children + deepest;
}

}  // namespace

volume_shifts plan_volume_shifts(std::int64_t width, std::int64_t height, std::int64_t depth,
                                 std::int32_t top, std::int32_t positions) {
  volume_shifts shifts;
  if (positions <= 1 || top < 1) return shifts;
  shifted_grid voxels;
  voxels.cells.columns = width;
  voxels.cells.rows = height;
  voxels.cells.planes = depth;
  voxels.cells.row_words = words_for(width);
  shifts.grids.push_back(std::move(voxels));
  shifts.sources.resize(static_cast<std::size_t>(top) + 1);
  for (std::int32_t k = 1; k <= top; ++k) {
    const std::vector<grid_offset3> offsets = grid_positions3(k, positions);
    std::vector<position_source>& sources = shifts.sources[static_cast<std::size_t>(k)];
    sources.resize(offsets.size());
    const std::int32_t j = k - 1;
    const std::int64_t below = (std::int64_t{1} << j) - 1;
    for (std::size_t n = 1; n < offsets.size(); ++n) {
      const grid_offset3& o = offsets[n];
      sources[n].grid = need_grid(shifts, j, {o.x & below, o.y & below, o.z & below});
      sources[n].choice =
          static_cast<std::int32_t>((o.x >> j & 1) | (o.y >> j & 1) << 1 | (o.z >> j & 1) << 2);
    }
  }
  return shifts;
}

std::int64_t estimate_shifts_bytes(const volume_shifts& shifts) {
  if (shifts.grids.empty()) return 0;
  const bit_cells& voxels = shifts.grids[0].cells;
  // The voxels' pass: two planes of corners and a packed plane.
  const std::int64_t pass =
      (voxels.rows + 1) * (voxels.columns / 64 + 1) * 16 + voxels.rows * voxels.row_words * 8;
  std::int64_t below = bytes_below(shifts, 0);
  for (std::int32_t grid : shifts.unshifted)
    if (grid >= 0) below = std::max(below, bytes_below(shifts, static_cast<std::size_t>(grid)));
  return below + pass;
}

void make_first_grids(volume_shifts& shifts) {
  for (std::int32_t child : shifts.grids[0].children)
    if (child >= 0) make_cells(shifts.grids[static_cast<std::size_t>(child)].cells);
}

cube_pass start_voxel_planes(volume_shifts& shifts) {
  cube_pass pass = make_pass(shifts.grids[0].cells, shifts, shifts.grids[0]);
  pass.packed.resize(static_cast<std::size_t>(pass.rows * pass.cell_words));
  return pass;
}

void add_voxel_plane(cube_pass& pass, const std::uint8_t* cells) {
  pack_plane<true>(cells, static_cast<std::ptrdiff_t>(pass.columns), pass);
  pass.cells += count_bits(pass.packed.data(), pass.packed.size());
  find_plane_corners(pass, pass.packed.data());
  take_corner_plane(pass);
}

void finish_voxel_planes(cube_pass& pass, volume_shifts& shifts) {
  std::fill(pass.current.begin(), pass.current.end(), 0);
  take_corner_plane(pass);
  for (int c = 0; c < 8; ++c) shifts.grids[0].counts[c] += pass.counts[c];
}

void count_view_shifts(volume_shifts& shifts, const volume_view& view, unsigned threads) {
  run_pass(shifts, 0, shifts.grids[0].cells, threads, true,
           [&view](std::int64_t z, cube_pass& pass) {
             pack_plane<false>(view.data + z * view.plane_stride, view.row_stride, pass);
             return static_cast<const std::uint64_t*>(pass.packed.data());
           });
}

void count_grid_shifts(volume_shifts& shifts, const std::vector<pyramid_level>& levels,
                       unsigned threads) {
  if (shifts.grids.empty()) return;
  for (std::int32_t child : shifts.grids[0].children)
    if (child >= 0) count_from(shifts, static_cast<std::size_t>(child), levels, threads);
  for (std::int32_t grid : shifts.unshifted)
    if (grid >= 0) count_from(shifts, static_cast<std::size_t>(grid), levels, threads);
}

std::int64_t shifted_count(const volume_shifts& shifts, std::int32_t level, std::size_t n) {
  const position_source& source = shifts.sources[static_cast<std::size_t>(level)][n];
  return shifts.grids[static_cast<std::size_t>(source.grid)].counts[source.choice];
}
