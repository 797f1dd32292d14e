// Volumes counted as their planes arrive: level 0 passes through, level 1 is the first held.
#include "core/volume.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <type_traits>
#include <unordered_map>

#include "core/grids.h"
#include "core/progress.h"
#include "core/pyramid.h"
#include "core/run_tasks.h"
#include "core/volume_grids.h"

namespace {

// The top level, whose one cube holds the whole volume: its side 2^top the smallest
// power of two not below any side.
std::int32_t top_level(std::int64_t width, std::int64_t height, std::int64_t depth) {
  // The doubling stops at the first side that reaches the longest one: a longest side of 5 goes
  // through 1, 2 and 4 to 8, so top is 3. A volume of one voxel gives 0, and then there is no
  // level 1 at all.
  std::int32_t top = 0;
  for (std::int64_t side = 1; side < std::max({width, height, depth}); side *= 2) ++top;
  return top;
}

// Besides being shown to the caller, this text is how measure_volume_labels recognises that the
// measurement of one object ran out of memory, so both uses must keep the same constant.
constexpr const char* out_of_memory = "out of memory";

using cell_block = std::unique_ptr<std::uint8_t[]>;

// The bytes start uninitialised, so a block must be written before it is read. A failed allocation
// throws std::bad_alloc, which run_volume turns into an error result.
cell_block new_cells(std::int64_t size) {
  return cell_block(new std::uint8_t[size <= 0 ? 1 : static_cast<std::size_t>(size)]);
}

// The 3-D outline of plane `plane`: a shape cell stays when one of its six face neighbours is
// background. `above` and `below` are the neighbouring planes, null outside the volume; cells
// outside the volume count as `outside` (background, or shape when they are no neighbours).
void edge_plane(const std::uint8_t* above, const std::uint8_t* plane, const std::uint8_t* below,
                std::int64_t width, std::int64_t height, std::uint8_t outside,
                const std::uint8_t* outside_row, std::uint8_t* out) {
  const auto w = static_cast<std::size_t>(width);
  for (std::int64_t y = 0; y < height; ++y) {
    const std::size_t at = static_cast<std::size_t>(y) * w;
    const std::uint8_t* self = plane + at;
    // Where a neighbouring plane or row does not exist, `outside_row` takes its place, a full row
    // of the `outside` value, so the loop over x needs no tests for the borders.
    const std::uint8_t* up = above != nullptr ? above + at : outside_row;
    const std::uint8_t* down = below != nullptr ? below + at : outside_row;
    const std::uint8_t* north = y > 0 ? self - w : outside_row;
    const std::uint8_t* south = y + 1 < height ? self + w : outside_row;
    std::uint8_t* to = out + at;
    // A cell is 0 (shape) or 255: the OR of its neighbours is 255 when any is background.
    auto keep = [](std::uint8_t cell, unsigned neighbours) {
      // A shape cell (0) with a background neighbour has an OR of 255, whose complement is 0, so
      // it stays 0. With six shape neighbours the OR is 0, the complement 255, and the cell
      // becomes background. A background cell is 255 either way.
      return static_cast<std::uint8_t>(cell | (~neighbours & 0xffU));
    };
    // With a single column both side neighbours lie outside, and the general code would read
    // self[1] and self[last - 1], which are not in this row.
    if (w == 1) {
      to[0] = keep(self[0], up[0] | down[0] | north[0] | south[0] | outside);
      continue;
    }
    // The first and last columns are taken out of the loop because one of their side neighbours is
    // `outside` rather than a cell.
    to[0] = keep(self[0], up[0] | down[0] | north[0] | south[0] | outside | self[1]);
    for (std::size_t x = 1; x + 1 < w; ++x)
      to[x] = keep(self[x], up[x] | down[x] | north[x] | south[x] | self[x - 1] | self[x + 1]);
    const std::size_t last = w - 1;
    to[last] = keep(self[last],
                    up[last] | down[last] | north[last] | south[last] | self[last - 1] | outside);
  }
}

// A shape cell in the first or last row or column of a plane.
bool shape_on_plane_border(const std::uint8_t* plane, std::int64_t width, std::int64_t height) {
  const auto w = static_cast<std::size_t>(width);
  const auto h = static_cast<std::size_t>(height);
  if (count_shape_cells(plane, width) != 0 || count_shape_cells(plane + (h - 1) * w, width) != 0)
    return true;
  // The first and last rows are already done; what is left is the first and last cell of each row,
  // which are the same cell when the width is 1.
  for (std::size_t y = 0; y < h; ++y)
    if (plane[y * w] == shape || plane[y * w + w - 1] == shape) return true;
  return false;
}

void add_warning_once(std::vector<std::string>& warnings, const std::string& code) {
  if (std::find(warnings.begin(), warnings.end(), code) == warnings.end()) warnings.push_back(code);
}

// One row of level 1 from four rows of plain bytes (two rows of two planes), any non-zero byte
// shape; returns how many of the bytes are shape. One pass that the compiler vectorises.
std::uint32_t reduce_plain_rows(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* c,
                                const std::uint8_t* d, std::size_t width, std::uint8_t* out) {
  // `out` receives (width + 1) / 2 cells: one per pair of columns, and one more for a lone last
  // column. A width of 5 gives two pairs and then out[2] from column 4.
  const std::size_t pairs = width / 2;
  std::uint32_t count = 0;
  for (std::size_t i = 0; i < pairs; ++i) {
    const unsigned v0 = a[2 * i] != 0, v1 = a[2 * i + 1] != 0, v2 = b[2 * i] != 0,
                   v3 = b[2 * i + 1] != 0, v4 = c[2 * i] != 0, v5 = c[2 * i + 1] != 0,
                   v6 = d[2 * i] != 0, v7 = d[2 * i + 1] != 0;
    // The tests give 0 or 1, so their sum is the number of shape bytes in the 2 x 2 x 2 cube,
    // while their OR only says whether the cube is hit.
    count += v0 + v1 + v2 + v3 + v4 + v5 + v6 + v7;
    out[i] = (v0 | v1 | v2 | v3 | v4 | v5 | v6 | v7) != 0 ? shape : background;
  }
  if (width % 2 != 0) {
    const std::size_t last = width - 1;
    const unsigned v0 = a[last] != 0, v2 = b[last] != 0, v4 = c[last] != 0, v6 = d[last] != 0;
    count += v0 + v2 + v4 + v6;
    out[pairs] = (v0 | v2 | v4 | v6) != 0 ? shape : background;
  }
  return count;
}

// Level 1 straight from a view of plain bytes without an outline, planes of level 1 shared out
// among `threads` threads; returns the count of level 0. A lone last row or plane is passed
// twice and its bytes counted once.
std::int64_t reduce_plain_volume(const volume_view& v, pyramid_level& level1, unsigned threads) {
  const std::int64_t planes = level1.size[2];
  const auto out_width = static_cast<std::size_t>(level1.size[0]);
  const std::size_t out_plane = out_width * static_cast<std::size_t>(level1.size[1]);
  auto row = [&](std::int64_t z, std::int64_t y) {
    return v.data + z * v.plane_stride + y * v.row_stride;
  };
  // Works on planes first .. last - 1 of level 1. Each of them depends on its own two planes of
  // the view, so the ranges can run at once without sharing any output.
  auto work = [&](std::int64_t first, std::int64_t last) {
    std::int64_t total = 0;
    for (std::int64_t z1 = first; z1 < last; ++z1) {
      const std::int64_t z = 2 * z1;
      const bool pair_of_planes = z + 1 < v.depth;
      std::uint8_t* out = level1.cells.get() + static_cast<std::size_t>(z1) * out_plane;
      for (std::int64_t y = 0; y < v.height; y += 2) {
        const bool pair_of_rows = y + 1 < v.height;
        // A missing row or plane is replaced by the one it would pair with: without a second plane
        // c is a and d is b, without a second row b is a and d is c. The repeats leave the OR
        // unchanged and only inflate the count.
        const std::uint8_t* a = row(z, y);
        const std::uint8_t* b = pair_of_rows ? row(z, y + 1) : a;
        const std::uint8_t* c = pair_of_planes ? row(z + 1, y) : a;
        const std::uint8_t* d = pair_of_planes ? (pair_of_rows ? row(z + 1, y + 1) : c) : b;
        const std::uint32_t counted =
            reduce_plain_rows(a, b, c, d, static_cast<std::size_t>(v.width), out);
        // The division is exact, since every byte was counted equally often. In a last row and
        // last plane that both stand alone, 3 shape bytes are passed four times and counted as 12,
        // and 12 / 4 gives 3 again.
        total += static_cast<std::int64_t>(counted) /
                 ((pair_of_rows ? 1 : 2) * (pair_of_planes ? 1 : 2));
        out += out_width;
      }
    }
    return total;
  };
  const std::int64_t parts = std::min<std::int64_t>(std::max(1U, threads), planes);
  // The share is rounded up and the bounds are clamped to `planes`, so late parts may be short or
  // empty: 5 planes in 4 parts have a share of 2 and give 0-2, 2-4, 4-5 and 5-5.
  const std::int64_t share = (planes + parts - 1) / parts;
  std::vector<std::int64_t> totals(static_cast<std::size_t>(parts), 0);
  run_parts(parts, [&](std::int64_t t) {
    // Each part writes its own slot, so the totals need no lock and are added up after run_parts.
    totals[static_cast<std::size_t>(t)] =
        work(std::min(planes, t * share), std::min(planes, (t + 1) * share));
  });
  std::int64_t count = 0;
  for (std::int64_t t : totals) count += t;
  return count;
}

// Counts, levels and grid positions of one volume; `result` holds its size.
void count_volume(const measure_settings& settings, const plane_source& source,
                  bool background_around, const volume_view* plain, unsigned threads,
                  const measure_control& control, measurement& result) {
  const std::int64_t width = result.width, height = result.height, depth = result.depth;
  const std::int64_t plane = width * height;
  const std::int32_t top = top_level(width, height, depth);
  result.counts.assign(static_cast<std::size_t>(top) + 1, 0);

  // Every shifted position is counted on grids of bits beside the pyramid.
  volume_shifts shifts = plan_volume_shifts(width, height, depth, top, settings.grids);
  // The plan is empty when one position is asked for or when top is 0; in both cases level 0 has
  // to be counted in `take` or by reduce_plain_volume.
  const bool shifting = !shifts.grids.empty();
  // The grids made directly from the voxels need their memory before the first plane is passed,
  // because that pass writes into them.
  if (shifting) make_first_grids(shifts);

  // Level 0 passes through: three planes as they arrive (for the outline), two of level 0.
  const bool edge = settings.edge;
  // Plane z sits in raw[z % 3], and only the outline needs three of them. The finished cells of
  // plane z go to pair[z % 2], so the even plane is still there when its odd partner arrives.
  cell_block raw[3] = {new_cells(plane), edge ? new_cells(plane) : nullptr,
                       edge ? new_cells(plane) : nullptr};
  cell_block pair[2] = {new_cells(plane), new_cells(plane)};
  // As background, the outside makes every shape cell on a face of the volume part of the outline.
  // As shape it adds nothing to the OR, so only real neighbours decide.
  const std::uint8_t outside = background_around ? background : shape;
  std::vector<std::uint8_t> outside_row(static_cast<std::size_t>(width), outside);
  pyramid_level level1;
  // Sides are rounded up so that a lone last column, row or plane still has its own cells.
  if (top > 0) level1 = make_level(3, (width + 1) / 2, (height + 1) / 2, (depth + 1) / 2);
  const std::int64_t plane1 = level1.size[0] * level1.size[1];

  std::int64_t count0 = 0;
  bool on_border = false;
  // Fetches plane z into `to`. On false the failure is already recorded in `result`, and the
  // caller must return at once without using the plane.
  auto read = [&](std::int64_t z, std::uint8_t* to) {
    // The planes are nearly all of the work: each one a share of the progress.
    tell_progress(control, static_cast<double>(z) / static_cast<double>(depth));
    if (control.cancelled()) {
      fail_measurement(result, error_kind::cancelled, error_cancelled);
      return false;
    }
    std::string error = source(z, to, result.warnings);
    if (!error.empty()) {
      // A plane that cannot be had is a slice that cannot be read.
      fail_measurement(result, error_kind::damaged, std::move(error));
      return false;
    }
    // Shape touching the faces matters only when the outside is not background, as the outline is
    // then left open there. The test uses the plane as it came, before the outline is taken, and
    // stops for good after the first hit. In the first and last planes every cell is on a face.
    if (edge && !background_around && !on_border)
      on_border = z == 0 || z + 1 == depth ? count_shape_cells(to, plane) != 0
                                           : shape_on_plane_border(to, width, height);
    return true;
  };
  // These are the conditions under which reduce_plain_rows can read the view directly: adjacent
  // bytes, any non-zero one shape, no outline. `source` is not called on this path, and a level 1
  // has to exist to be written.
  const bool plain_bytes = plain != nullptr && plain->item_size == 1 && plain->column_stride == 1 &&
                           !plain->match_label && !edge && top > 0;
  cube_pass voxel_pass;
  // The pass keeps pointers to grids inside `shifts`, so no grid may be added to the plan while
  // the pass is in use.
  if (shifting && !plain_bytes) voxel_pass = start_voxel_planes(shifts);
  // Planes must be given in order from z = 0: the voxel pass combines each with the one before it,
  // and an odd plane is joined with the even one left in pair[0]. Plane 3, for example, is reduced
  // with plane 2 into plane 1 of level 1.
  auto take = [&](std::int64_t z, const std::uint8_t* cells) {
    if (shifting)
      add_voxel_plane(voxel_pass, cells);
    else
      count0 += count_shape_cells(cells, plane);
    if (top > 0 && z % 2 == 1)
      downscale_planes(pair[0].get(), cells, width, height,
                       level1.cells.get() + static_cast<std::size_t>(z / 2 * plane1));
  };
  if (plain_bytes) {
    // This fills the grids that count_grid_shifts later starts from, and counts the cubes of level
    // 1 at their shifted positions; level 0 itself is counted by the next call.
    if (shifting) count_view_shifts(shifts, *plain, threads);
    count0 = reduce_plain_volume(*plain, level1, threads);
  } else if (!edge) {
    for (std::int64_t z = 0; z < depth; ++z) {
      std::uint8_t* to = pair[z % 2].get();
      if (!read(z, to)) return;
      take(z, to);
    }
  } else {
    // The loop reads one plane ahead, as the outline of a plane needs the one below it. Plane 0
    // therefore has to be in place before it starts.
    if (!read(0, raw[0].get())) return;
    for (std::int64_t z = 0; z < depth; ++z) {
      const std::uint8_t* below = nullptr;
      if (z + 1 < depth) {
        // Plane z + 1 overwrites plane z - 2, which is no longer needed. At z = 4, plane 5 goes
        // into raw[2] over plane 2, while raw[0] still holds plane 3 and raw[1] plane 4.
        if (!read(z + 1, raw[(z + 1) % 3].get())) return;
        below = raw[(z + 1) % 3].get();
      }
      const std::uint8_t* above = z > 0 ? raw[(z - 1) % 3].get() : nullptr;
      std::uint8_t* to = pair[z % 2].get();
      edge_plane(above, raw[z % 3].get(), below, width, height, outside, outside_row.data(), to);
      take(z, to);
    }
  }
  if (shifting && !plain_bytes) {
    // A volume of n planes has n + 1 planes of corners. The last one, past the far face, is added
    // here, and the counts of the pass are moved into the plan; without this call the shifted
    // counts would stay zero.
    finish_voxel_planes(voxel_pass, shifts);
    count0 = voxel_pass.cells;
  }
  // A last odd plane stands alone.
  if (top > 0 && depth % 2 == 1 && !plain_bytes)
    downscale_planes(pair[0].get(), pair[0].get(), width, height,
                     level1.cells.get() + static_cast<std::size_t>(depth / 2 * plane1));
  // The planes of level 0 are given back before the higher levels and the shifted grids take their
  // memory, which keeps the peak down.
  for (cell_block& block : raw) block.reset();
  for (cell_block& block : pair) block.reset();
  result.counts[0] = count0;
  if (on_border) add_warning_once(result.warnings, warning_edge_border);

  // Level 0 passed through without being held: the pyramid starts at level 1.
  box_pyramid pyramid;
  pyramid.first = 1;
  if (top > 0) {
    pyramid.levels.push_back(std::move(level1));
    // A false return is treated as lack of memory and leaves by the same way as a failed `new`,
    // through the handler in run_volume.
    if (!add_levels(pyramid)) throw std::bad_alloc();
    const std::vector<std::int64_t> counts = count_levels(pyramid);
    // The pyramid starts at level 1, so its first count belongs in counts[1]; counts[0] was set
    // above.
    std::copy(counts.begin(), counts.end(), result.counts.begin() + 1);
  }

  if (settings.grids <= 1) return;
  // This has to wait for the pyramid: unshifted grids have no bits of their own and are packed
  // from the cells of its levels. The shifted ones begin with the grids that the voxel pass
  // filled.
  count_grid_shifts(shifts, pyramid.levels, threads);
  std::vector<std::vector<std::int64_t>> position_counts(result.counts.size());
  for (std::size_t k = 0; k < result.counts.size(); ++k) {
    // Entry 0 of each level is the unshifted grid, counted by the pyramid; the shifted positions
    // follow from 1 in the order of grid_positions3.
    position_counts[k].push_back(result.counts[k]);
    // Cubes of one voxel have no shifted positions, so level 0 keeps one count. Without shifting
    // `sources` is empty and must not be indexed.
    if (k == 0 || !shifting) continue;
    for (std::size_t n = 1; n < shifts.sources[k].size(); ++n)
      position_counts[k].push_back(shifted_count(shifts, static_cast<std::int32_t>(k), n));
  }
  fill_grid_positions(std::move(position_counts), settings, result);
}

// Plane z of a view as mask cells, a row at a time.
template <class T>
void read_plane(const volume_view& v, std::int64_t z, std::uint8_t* out) {
  // The label is narrowed to the element type before the comparison, so it has to be a value that
  // T can hold.
  const T label = static_cast<T>(v.label);
  const bool packed = v.column_stride == static_cast<std::ptrdiff_t>(sizeof(T));
  for (std::int64_t y = 0; y < v.height; ++y) {
    const std::uint8_t* row = v.data + z * v.plane_stride + y * v.row_stride;
    std::uint8_t* to = out + y * v.width;
    auto each = [&](auto step, auto is_shape) {
      for (std::int64_t x = 0; x < v.width; ++x) {
        T value;
        // The strides may place an element at an address not aligned for T, so it is copied out
        // rather than read through a cast pointer.
        std::memcpy(&value, row + x * step, sizeof(T));
        to[x] = is_shape(value) ? shape : background;
      }
    };
    auto not_zero = [](T value) { return value != 0; };
    auto is_label = [label](T value) { return value == label; };
    // A packed row has a step the compiler sees, so it vectorises the loop.
    if (packed && !v.match_label)
      each(std::integral_constant<std::ptrdiff_t, static_cast<std::ptrdiff_t>(sizeof(T))>{},
           not_zero);
    else if (packed)
      each(std::integral_constant<std::ptrdiff_t, static_cast<std::ptrdiff_t>(sizeof(T))>{},
           is_label);
    else if (!v.match_label)
      each(v.column_stride, not_zero);
    else
      each(v.column_stride, is_label);
  }
}

template <class T>
T element_at(const volume_view& v, std::int64_t x, std::int64_t y, std::int64_t z) {
  T value;
  std::memcpy(&value, v.data + z * v.plane_stride + y * v.row_stride + x * v.column_stride,
              sizeof(T));
  return value;
}

// The boxes of every label, a run of equal labels along a row at a time.
template <class T>
volume_labels_measurement find_label_boxes(const volume_view& v) {
  volume_labels_measurement found;
  // Maps a label to its index in found.objects, so objects keep the order in which they are first
  // met until measure_volume_labels sorts them.
  std::unordered_map<T, std::size_t> slots;
  for (std::int64_t z = 0; z < v.depth; ++z) {
    for (std::int64_t y = 0; y < v.height; ++y) {
      for (std::int64_t x = 0; x < v.width;) {
        const T label = element_at<T>(v, x, y, z);
        if (label == 0) {
          ++x;
          continue;
        }
        if constexpr (std::is_signed_v<T>) {
          if (label < 0) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "negative label %lld at plane %lld, row %lld, column %lld",
                          static_cast<long long>(label), static_cast<long long>(z),
                          static_cast<long long>(y), static_cast<long long>(x));
            found.error = text;
            // One negative label rejects the whole volume: the objects found so far are dropped
            // and only the message is returned.
            found.objects.clear();
            return found;
          }
        }
        // `end` is one past the run. Labels at columns 3, 4 and 5 give x = 3 and end = 6, and the
        // scan goes on from 6, which saves a map lookup per voxel.
        std::int64_t end = x + 1;
        while (end < v.width && element_at<T>(v, end, y, z) == label) ++end;
        // The size of the list is the index that a new object will get; when the label is already
        // known, the stored index stays and this value is ignored.
        const auto [slot, added] = slots.try_emplace(label, found.objects.size());
        if (added) {
          labelled_volume_object object;
          object.label = static_cast<std::uint64_t>(label);
          object.plane0 = z;
          object.row0 = y;
          object.column0 = x;
          object.column1 = end;
          found.objects.push_back(std::move(object));
        }
        // The reference is taken after the possible push_back, which may move the objects in
        // memory.
        labelled_volume_object& object = found.objects[slot->second];
        object.row0 = std::min(object.row0, y);
        object.column0 = std::min(object.column0, x);
        object.column1 = std::max(object.column1, end);
        object.row1 = std::max(object.row1, y + 1);
        // Planes are scanned in rising order, so the latest one is the largest and needs no max;
        // for the same reason plane0 is set only when the object is created. Rows and columns can
        // grow either way in later planes.
        object.plane1 = z + 1;
        x = end;
      }
    }
  }
  return found;
}

// The ordered-dither rank of cell (a, b, c) of an m x m x m matrix, m a power of two.
std::int64_t dither_rank3(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t m) {
  // Octants in the order: none, all three halves, then opposite pairs (x | y z, y | x z,
  // z | x y); index bit 0 is x, bit 1 y, bit 2 z.
  constexpr std::int64_t octant_rank[8] = {0, 2, 4, 7, 6, 5, 3, 1};
  // The rank is built as a number in base 8 whose lowest digit comes from the highest bit of the
  // coordinates, so coarse shifts rank before fine ones. With m = 4, cell (2, 2, 2) is octant 7 at
  // n = 2 and ranks 1, while (1, 1, 1) is octant 7 only at n = 1 and ranks 8. With m = 1 the loop
  // does not run and the rank is 0.
  std::int64_t rank = 0, weight = 1;
  for (std::int64_t n = m / 2; n >= 1; n /= 2, weight *= 8) {
    const std::int64_t octant = (a / n) % 2 | ((b / n) % 2) << 1 | ((c / n) % 2) << 2;
    rank += weight * octant_rank[octant];
  }
  return rank;
}

}  // namespace

std::string check_volume_size(std::int64_t width, std::int64_t height, std::int64_t depth) {
  char text[160];
  if (width <= 0 || height <= 0 || depth <= 0) {
    // The sizes are printed as planes, rows, columns, the reverse of the parameter order.
    std::snprintf(text, sizeof text, "empty volume: %lld x %lld x %lld",
                  static_cast<long long>(depth), static_cast<long long>(height),
                  static_cast<long long>(width));
    return text;
  }
  if (std::max({width, height, depth}) > max_volume_side) {
    std::snprintf(text, sizeof text,
                  "volume too large: %lld x %lld x %lld (at most %lld voxels along each side)",
                  static_cast<long long>(depth), static_cast<long long>(height),
                  static_cast<long long>(width), static_cast<long long>(max_volume_side));
    return text;
  }
  return {};
}

namespace {

measurement run_volume(std::int64_t width, std::int64_t height, std::int64_t depth,
                       const measure_settings& settings, const plane_source& source,
                       bool background_around, const volume_view* plain, unsigned threads,
                       const measure_control& control) {
  measurement result;
  // Settings and size are checked before anything is allocated. The limit on the sides also keeps
  // the products in count_volume within 64 bits: 4096 cubed is 2^36.
  try {
    if (std::string problem = check_settings(settings); !problem.empty()) {
      fail_measurement(result, error_kind::bad_settings, std::move(problem));
      return result;
    }
    if (std::string problem = check_volume_size(width, height, depth); !problem.empty()) {
      const bool empty = width <= 0 || height <= 0 || depth <= 0;
      fail_measurement(result, empty ? error_kind::no_picture : error_kind::too_large,
                       std::move(problem));
      return result;
    }
    result.width = static_cast<std::int32_t>(width);
    result.height = static_cast<std::int32_t>(height);
    result.depth = static_cast<std::int32_t>(depth);
    count_volume(settings, source, background_around, plain, threads, control, result);
    // A failure part way leaves sizes, counts and perhaps warnings in `result`. They are dropped,
    // and the kind and message are saved first because the reset would erase them.
    if (!result.error.empty()) {
      const error_kind kind = result.kind;
      std::string error = std::move(result.error);
      result = measurement{};
      fail_measurement(result, kind, std::move(error));
      return result;
    }
    complete_measurement(result, settings);
    // The share reaches 1 only after success; `read` reports z / depth, which stays below 1.
    tell_progress(control, 1);
  } catch (const std::bad_alloc&) {
    result = measurement{};
    fail_measurement(result, error_kind::out_of_memory, out_of_memory);
  }
  return result;
}

}  // namespace

measurement measure_volume_planes(std::int64_t width, std::int64_t height, std::int64_t depth,
                                  const measure_settings& settings, const plane_source& source,
                                  bool background_around, const measure_control& control) {
  // Planes that arrive through a source come one after another, so there is no view to share out
  // and one thread is used.
  return run_volume(width, height, depth, settings, source, background_around, nullptr, 1, control);
}

plane_source planes_of(const volume_view& volume) {
  // The view is captured by value, but its elements are not copied: the memory behind `data` must
  // outlive the returned source. Unsigned types serve signed elements too, since only zero and
  // equality are tested.
  return [volume](std::int64_t z, std::uint8_t* plane, std::vector<std::string>&) {
    switch (volume.item_size) {
      case 1:
        read_plane<std::uint8_t>(volume, z, plane);
        break;
      case 2:
        read_plane<std::uint16_t>(volume, z, plane);
        break;
      case 4:
        read_plane<std::uint32_t>(volume, z, plane);
        break;
      default:
        read_plane<std::uint64_t>(volume, z, plane);
        break;
    }
    return std::string();
  };
}

measurement measure_volume(const volume_view& volume, const measure_settings& settings,
                           bool background_around, unsigned threads,
                           const measure_control& control) {
  // An empty view may have null data; its product is 0, and check_volume_size then reports the
  // size instead.
  if (volume.data == nullptr && volume.width * volume.height * volume.depth > 0) {
    measurement result;
    fail_measurement(result, error_kind::no_picture, "no volume");
    return result;
  }
  return run_volume(volume.width, volume.height, volume.depth, settings, planes_of(volume),
                    background_around, &volume, threads, control);
}

std::int64_t estimate_volume_bytes(std::int64_t width, std::int64_t height, std::int64_t depth,
                                   const measure_settings& settings) {
  const std::int64_t plane = width * height;
  const std::int64_t level1 = ((width + 1) / 2) * ((height + 1) / 2) * ((depth + 1) / 2);
  // Levels 1 and above (an eighth more each), the planes passing through, the grids of bits of
  // the shifted positions.
  const std::int64_t planes = (settings.edge ? 5 : 2) * plane;
  const std::int32_t top = top_level(width, height, depth);
  // The plan holds only sizes and links between grids, so making one here does not allocate the
  // grids it describes.
  const std::int64_t positions =
      estimate_shifts_bytes(plan_volume_shifts(width, height, depth, top, settings.grids));
  // Each level takes about an eighth of the one below, and 1/8 + 1/64 + ... adds up to 1/7: 512
  // bytes at level 1 are followed by 64 + 8 + 1 = 73, which is 512 / 7 rounded down. A fixed 2^20
  // bytes come on top.
  return level1 + level1 / 7 + 1 + planes + positions + (1 << 20);
}

std::vector<grid_offset3> grid_positions3(std::int32_t level, std::int32_t grids) {
  const std::int64_t side = std::int64_t{1} << level;
  // For 9 grids at level 3, m goes from 1 to 2 (8 positions, too few) to 4, and the shifts are
  // multiples of 8 / 4 = 2. At level 1 the side stops m at 2, so fewer positions than asked for
  // can come back: at most 8.
  std::int64_t m = 1;
  while (m * m * m < grids && m < side) m *= 2;
  std::vector<std::pair<std::int64_t, grid_offset3>> ranked;
  for (std::int64_t c = 0; c < m; ++c)
    for (std::int64_t b = 0; b < m; ++b)
      for (std::int64_t a = 0; a < m; ++a)
        ranked.push_back({dither_rank3(a, b, c, m), {side / m * a, side / m * b, side / m * c}});
  // Every cell of the matrix has a rank of its own, so the order is fully determined. Rank 0 is
  // the zero shift, and plan_volume_shifts relies on it being first when it starts from entry 1.
  std::sort(ranked.begin(), ranked.end(),
            [](const auto& p, const auto& q) { return p.first < q.first; });
  std::vector<grid_offset3> positions;
  for (const auto& [rank, offset] : ranked) {
    if (static_cast<std::int32_t>(positions.size()) == grids) break;
    positions.push_back(offset);
  }
  return positions;
}

volume_labels_measurement measure_volume_labels(const volume_view& labels, bool is_signed,
                                                const measure_settings& settings,
                                                unsigned threads) {
  volume_labels_measurement found;
  try {
    found.error = check_settings(settings);
    if (found.error.empty())
      found.error = check_volume_size(labels.width, labels.height, labels.depth);
    if (!found.error.empty()) return found;
    // The sign is folded into the size so that one switch picks the type: -2 means signed 16-bit
    // elements. Signedness matters here, unlike in planes_of, because negative labels have to be
    // found.
    switch (labels.item_size * (is_signed ? -1 : 1)) {
      case 1:
        found = find_label_boxes<std::uint8_t>(labels);
        break;
      case -1:
        found = find_label_boxes<std::int8_t>(labels);
        break;
      case 2:
        found = find_label_boxes<std::uint16_t>(labels);
        break;
      case -2:
        found = find_label_boxes<std::int16_t>(labels);
        break;
      case 4:
        found = find_label_boxes<std::uint32_t>(labels);
        break;
      case -4:
        found = find_label_boxes<std::int32_t>(labels);
        break;
      case 8:
        found = find_label_boxes<std::uint64_t>(labels);
        break;
      default:
        found = find_label_boxes<std::int64_t>(labels);
        break;
    }
    if (!found.error.empty()) return found;
    // The sort comes before the tasks start, as they refer to the objects by index.
    std::sort(found.objects.begin(), found.objects.end(),
              [](const auto& p, const auto& q) { return p.label < q.label; });
    // The objects are measured on up to `threads` threads, each taking the next.
    std::atomic<bool> no_memory{false};
    run_tasks(found.objects.size(), threads, [&](std::size_t i, std::size_t) {
      // Once one object has run out of memory the whole result is given up, so tasks that have not
      // begun are skipped.
      if (no_memory) return;
      labelled_volume_object& object = found.objects[i];
      volume_view box = labels;
      // The box is a view into the same memory: moving `data` to the first corner and keeping the
      // strides is enough. Voxels of other labels inside the box read as background because of
      // match_label.
      box.data = labels.data + object.plane0 * labels.plane_stride +
                 object.row0 * labels.row_stride + object.column0 * labels.column_stride;
      box.width = object.column1 - object.column0;
      box.height = object.row1 - object.row0;
      box.depth = object.plane1 - object.plane0;
      box.match_label = true;
      box.label = object.label;
      // Each object is measured on one thread, since the threads are already shared out over the
      // objects.
      object.result = measure_volume(box, settings, true);
      // measure_volume reports lack of memory as an error and does not throw, so it is recognised
      // by its text and thrown again once the tasks are done.
      if (object.result.error == out_of_memory) no_memory = true;
    });
    if (no_memory) throw std::bad_alloc();
  } catch (const std::bad_alloc&) {
    // No partial list is returned: the objects measured before the failure are dropped with the
    // rest.
    found = volume_labels_measurement{};
    found.error = out_of_memory;
  }
  return found;
}
