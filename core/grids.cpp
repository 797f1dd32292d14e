// Box counts with the grid shifted inside one box of each level, from the unshifted pyramid.
#include "core/grids.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <optional>

#include "core/bits.h"
#include "core/progress.h"
#include "core/pyramid.h"
#include "core/run_tasks.h"

namespace {

// The ordered-dither matrix value of cell (a, b) of an m x m matrix, m a power of two.
std::int32_t bayer_rank(std::int32_t a, std::int32_t b, std::int32_t m) {
  // The coarsest quadrant is the last digit: the first four ranks fall one in each quadrant.
  std::int32_t rank = 0;
  std::int32_t weight = 1;
  for (std::int32_t n = m / 2; n >= 1; n /= 2, weight *= 4) {
    // Quadrants in the order top left, bottom right, top right, bottom left.
    const std::int32_t qa = (a / n) % 2, qb = (b / n) % 2;
    const std::int32_t quadrant = qa == 0 ? (qb == 0 ? 0 : 3) : (qb == 0 ? 2 : 1);
    rank += weight * quadrant;
  }
  return rank;
}

}  // namespace

std::vector<grid_offset> grid_positions(std::int32_t level, std::int32_t grids) {
  const std::int32_t side = std::int32_t{1} << level;
  std::int32_t m = 1;
  while (std::int64_t{m} * m < grids && m < side) m *= 2;
  std::vector<std::pair<std::int32_t, grid_offset>> ranked;
  for (std::int32_t b = 0; b < m; ++b)
    for (std::int32_t a = 0; a < m; ++a)
      ranked.push_back({bayer_rank(a, b, m), {side / m * a, side / m * b}});
  std::sort(ranked.begin(), ranked.end(),
            [](const auto& p, const auto& q) { return p.first < q.first; });
  std::vector<grid_offset> positions;
  for (const auto& [rank, offset] : ranked) {
    if (static_cast<std::int32_t>(positions.size()) == grids) break;
    positions.push_back(offset);
  }
  return positions;
}

namespace {

// The shape cells of one pyramid level that hold part of the picture, as bits: bit i of word w
// of a row is cell 64·w + i, 1 for shape. A shifted grid reads 64 cells a word, an eighth of
// the bytes of the level's mask.
struct bit_plane {
  std::int32_t cells_wide = 0, cells_high = 0, words = 0;
  std::vector<std::uint64_t> bits;
  const std::uint64_t* row(std::int32_t y) const {
    return bits.data() + std::size_t(y) * std::size_t(words);
  }
};

// 64 mask bytes as 64 bits, 1 where a byte is shape.
static_assert(shape == 0, "the mask's shape bits are its zero bytes");
std::uint64_t shape_bits(const std::uint8_t* p) {
  return zero_byte_bits(p);
}

bit_plane make_plane(const image* cells, std::int32_t cells_wide, std::int32_t cells_high) {
  bit_plane plane;
  plane.cells_wide = cells_wide;
  plane.cells_high = cells_high;
  plane.words = (cells_wide + 63) / 64;
  plane.bits.assign(std::size_t(plane.words) * std::size_t(cells_high), 0);
  for (std::int32_t y = 0; y < cells_high; ++y) {
    const std::uint8_t* from = cells->data + std::size_t(y) * std::size_t(cells->width);
    std::uint64_t* to = plane.bits.data() + std::size_t(y) * std::size_t(plane.words);
    std::int32_t x = 0;
    for (; x + 64 <= cells_wide; x += 64) to[x / 64] = shape_bits(from + x);
    for (; x < cells_wide; ++x) to[x / 64] |= std::uint64_t(from[x] == shape) << (x % 64);
  }
  return plane;
}

// The number of set bits, without the library call that std::popcount makes on processors
// the build may not assume to have the instruction.
inline std::int64_t count_bits(std::uint64_t v) {
#if defined(__POPCNT__) || defined(__wasm__)
  return std::popcount(v);
#else
  v = v - ((v >> 1) & 0x5555555555555555u);
  v = (v & 0x3333333333333333u) + ((v >> 2) & 0x3333333333333333u);
  v = (v + (v >> 4)) & 0x0f0f0f0f0f0f0f0fu;
  return static_cast<std::int64_t>((v * 0x0101010101010101u) >> 56);
#endif
}

// Bit g·q of each word set: the first cell of every box when boxes are q cells wide (q < 64).
constexpr std::uint64_t box_starts(std::int32_t q) {
  std::uint64_t mask = 0;
  for (std::int32_t i = 0; i < 64; i += q) mask |= std::uint64_t{1} << i;
  return mask;
}

// The rows of boxes of q x q cells over the plane moved down by oy cells.
std::int32_t box_rows_of(const bit_plane& plane, std::int32_t q, std::int32_t oy) {
  return (plane.cells_high - 1 + oy) / q + 1;
}

// The boxes of q x q cells that hold a shape cell, the picture moved by (ox, oy) cells, for each
// ox of `xs` (0 <= ox, oy < q, q a power of two from 2): the rows of each box row are read
// and joined once for all of them.
// The box rows counted are first_row .. end_row - 1 (all of them by default).
std::vector<std::int64_t> count_plane(const bit_plane& plane, std::int32_t q,
                                      std::span<const std::int32_t> xs, std::int32_t oy,
                                      std::int32_t first_row = 0, std::int32_t end_row = -1) {
  const std::int32_t words = plane.words;
  // A moved row has ox more cells at its start: one more word, and more with wide boxes.
  const std::int32_t widest = *std::max_element(xs.begin(), xs.end());
  std::vector<std::uint64_t> rows(
      static_cast<std::size_t>((plane.cells_wide + widest + 63) / 64 + 1));
  std::vector<std::uint64_t> moved(rows.size());
  std::vector<std::uint64_t> boxes_from(rows.size());
  const std::int32_t box_rows = end_row < 0 ? box_rows_of(plane, q, oy) : end_row;
  std::vector<std::int64_t> counts(xs.size(), 0);
  for (std::int32_t r = first_row; r < box_rows; ++r) {
    const std::int32_t y0 = std::max(0, r * q - oy);
    const std::int32_t y1 = std::min(plane.cells_high, r * q - oy + q);
    // The OR of the rows of the box row, in words 0..words - 1 (the rest stay 0).
    std::copy_n(plane.row(y0), words, rows.begin());
    for (std::int32_t y = y0 + 1; y < y1; ++y) {
      const std::uint64_t* from = plane.row(y);
      for (std::int32_t w = 0; w < words; ++w) rows[std::size_t(w)] |= from[w];
    }
    if (q < 64) {
      // Bit i of boxes_from[w]: whether cells 64·w + i .. 64·w + i + q - 1 hold shape, for every
      // position of the group.
      for (std::int32_t w = 0; w < words; ++w) {
        std::uint64_t low = rows[std::size_t(w)], high = rows[std::size_t(w) + 1];
        for (std::int32_t s = 1; s < q; s *= 2) {
          low |= (low >> s) | (high << (64 - s));
          high |= high >> s;
        }
        boxes_from[std::size_t(w)] = low;
      }
    }
    for (std::size_t i = 0; i < xs.size(); ++i) {
      const std::int32_t ox = xs[i];
      const std::int32_t moved_words = (plane.cells_wide + ox + 63) / 64 + 1;
      const std::int32_t word_shift = ox / 64, bit_shift = ox % 64;
      std::int64_t count = 0;
      if (q < 64) {
        // Moved right by ox cells, the boxes start at the cells that are -ox modulo q, whose
        // bits in boxes_from say whether their box holds shape; the first box, cut by the
        // edge, holds cells 0 .. q - ox - 1 alone. q such words are packed into one before
        // counting.
        const std::int32_t first = (q - ox) % q;
        const std::uint64_t starts = box_starts(q) << first;
        count = ox > 0 && (rows[0] & ((std::uint64_t{1} << (q - ox)) - 1)) != 0;
        std::uint64_t packed = 0;
        std::int32_t slot = 0;
        for (std::int32_t w = 0; w < words; ++w) {
          packed |= ((boxes_from[std::size_t(w)] & starts) >> first) << slot;
          if (++slot == q) {
            count += count_bits(packed);
            packed = 0;
            slot = 0;
          }
        }
        count += count_bits(packed);
      } else {
        // Boxes of q / 64 whole words: moved by whole words and bits, then any bit in a box.
        std::fill(moved.begin(), moved.end(), 0);
        for (std::int32_t w = 0; w < words; ++w) {
          const std::uint64_t v = rows[std::size_t(w)];
          const std::int32_t to = w + word_shift;
          if (to < moved_words) moved[std::size_t(to)] |= v << bit_shift;
          if (bit_shift != 0 && to + 1 < moved_words)
            moved[std::size_t(to) + 1] |= v >> (64 - bit_shift);
        }
        const std::int32_t per_box = q / 64;
        for (std::int32_t w = 0; w < moved_words; w += per_box) {
          std::uint64_t any = 0;
          for (std::int32_t k = w; k < std::min(moved_words, w + per_box); ++k)
            any |= moved[std::size_t(k)];
          count += any != 0;
        }
      }
      counts[i] += count;
    }
  }
  return counts;
}

// The level whose cells the shift does not split, its cells that hold part of the picture, and
// the shift in those cells.
struct shift_in_cells {
  std::int32_t j, q, ox, oy, cells_wide, cells_high;
};
// A padded level is at least as large as the picture's cells, so only these are read.
shift_in_cells cells_for(std::int32_t width, std::int32_t height, std::int32_t level,
                         grid_offset offset) {
  const std::uint32_t bits = static_cast<std::uint32_t>(offset.x | offset.y);
  const std::int32_t j =
      bits == 0 ? level : std::min(level, static_cast<std::int32_t>(std::countr_zero(bits)));
  const std::int64_t cell = std::int64_t{1} << j;
  return {j,
          std::int32_t{1} << (level - j),
          offset.x / static_cast<std::int32_t>(cell),
          offset.y / static_cast<std::int32_t>(cell),
          static_cast<std::int32_t>((width + cell - 1) / cell),
          static_cast<std::int32_t>((height + cell - 1) / cell)};
}

// The shifted positions of a level in groups that read the same level's bits in the same box
// rows, with the place of each among the level's positions.
struct position_group {
  shift_in_cells cells;
  std::vector<std::int32_t> xs;
  std::vector<std::size_t> positions;
};

std::vector<position_group> group_positions(std::span<const grid_offset> offsets,
                                            std::int32_t width, std::int32_t height,
                                            std::int32_t level) {
  std::vector<position_group> groups;
  for (std::size_t n = 0; n < offsets.size(); ++n) {
    if (offsets[n].x == 0 && offsets[n].y == 0) continue;
    const shift_in_cells c = cells_for(width, height, level, offsets[n]);
    auto same = std::find_if(groups.begin(), groups.end(), [&](const position_group& g) {
      return g.cells.j == c.j && g.cells.oy == c.oy;
    });
    if (same == groups.end()) same = groups.insert(groups.end(), position_group{c, {}, {}});
    same->xs.push_back(c.ox);
    same->positions.push_back(n);
  }
  return groups;
}

// min_counts, position_counts and grid_spread from the counts of every level's positions.
void finish_positions(std::vector<std::vector<std::int64_t>> counts,
                      const measure_settings& settings, measurement& result) {
  const std::size_t number = counts.size();
  result.min_counts.assign(number, 0);
  for (std::size_t k = 0; k < number; ++k)
    result.min_counts[k] = *std::min_element(counts[k].begin(), counts[k].end());
  result.grid_spread = not_a_number;
  if (settings.start >= 0 && settings.start < settings.end &&
      std::int64_t{settings.end} + 1 < static_cast<std::int64_t>(number)) {
    double lowest = 0, highest = 0;
    std::vector<std::int64_t> at(number, 0);
    for (std::int32_t n = 0; n < settings.grids; ++n) {
      for (std::size_t k = 0; k < number; ++k)
        at[k] = counts[k][static_cast<std::size_t>(n) % counts[k].size()];
      const double d = fit_counts(at, settings.start, settings.end).dimension;
      lowest = n == 0 ? d : std::min(lowest, d);
      highest = n == 0 ? d : std::max(highest, d);
    }
    result.grid_spread = highest - lowest;
  }
  result.position_counts = std::move(counts);
}

}  // namespace

std::int64_t count_shifted(std::span<const image* const> levels, std::int32_t width,
                           std::int32_t height, std::int32_t level, grid_offset offset) {
  const shift_in_cells c = cells_for(width, height, level, offset);
  const bit_plane plane = make_plane(levels[std::size_t(c.j)], c.cells_wide, c.cells_high);
  if (c.q == 1) {
    std::int64_t count = 0;
    for (const std::uint64_t w : plane.bits) count += count_bits(w);
    return count;
  }
  const std::int32_t xs[] = {c.ox};
  return count_plane(plane, c.q, xs, c.oy)[0];
}

bool count_grid_positions(std::span<const image* const> levels, std::int32_t width,
                          std::int32_t height, const measure_settings& settings,
                          measurement& result, const measure_control& control) {
  const std::size_t number = levels.size();
  std::vector<std::vector<std::int64_t>> counts(number);  // per level, per position
  std::vector<std::optional<bit_plane>> planes(number);
  for (std::size_t k = 0; k < number; ++k) {
    const auto level = static_cast<std::int32_t>(k);
    const std::vector<grid_offset> offsets = grid_positions(level, settings.grids);
    counts[k].assign(offsets.size(), result.counts[k]);
    const std::vector<position_group> groups = group_positions(offsets, width, height, level);
    for (std::size_t n = 0; n < groups.size(); ++n) {
      if (control.cancelled()) return false;
      // Each level an equal share.
      tell_progress(control, (static_cast<double>(k) +
                              static_cast<double>(n) / static_cast<double>(groups.size())) /
                                 static_cast<double>(number));
      const position_group& g = groups[n];
      // Each level's bits are made once, for every position that reads them.
      std::optional<bit_plane>& plane = planes[std::size_t(g.cells.j)];
      if (!plane)
        plane = make_plane(levels[std::size_t(g.cells.j)], g.cells.cells_wide, g.cells.cells_high);
      const std::vector<std::int64_t> found = count_plane(*plane, g.cells.q, g.xs, g.cells.oy);
      for (std::size_t i = 0; i < found.size(); ++i) counts[k][g.positions[i]] = found[i];
    }
  }
  finish_positions(std::move(counts), settings, result);
  return true;
}

namespace {

// The shape of one row of a mask read in place as bits (bit i of word w is column 64·w + i):
// 1 where an element is not 0, or with `match_label` where it is the label.
template <class T>
void pack_row(const array_mask& mask, const std::uint8_t* row, std::uint64_t* out) {
  const std::int64_t width = mask.array.width;
  const std::ptrdiff_t step = mask.array.column_stride;
  const T label = static_cast<T>(mask.label);
  std::int64_t x = 0;
  if constexpr (sizeof(T) == 1)
    if (step == 1 && !mask.match_label)
      for (; x + 64 <= width; x += 64) out[x / 64] = ~zero_byte_bits(row + x);
  for (; x < width; x += 64) {
    std::uint64_t bits = 0;
    const std::int64_t n = std::min<std::int64_t>(64, width - x);
    for (std::int64_t i = 0; i < n; ++i) {
      T value;
      std::memcpy(&value, row + static_cast<std::ptrdiff_t>(x + i) * step, sizeof(T));
      bits |= std::uint64_t(mask.match_label ? value == label : value != 0) << i;
    }
    out[x / 64] = bits;
  }
}

using row_packer = void (*)(const array_mask&, const std::uint8_t*, std::uint64_t*);

row_packer packer_for(std::int32_t item_size) {
  switch (item_size) {
    case 1:
      return pack_row<std::uint8_t>;
    case 2:
      return pack_row<std::uint16_t>;
    case 4:
      return pack_row<std::uint32_t>;
    default:
      return pack_row<std::uint64_t>;
  }
}

// The rows of a plane in bands, one task each.
constexpr std::int32_t rows_per_task = 128;

std::size_t tasks_for(std::int32_t rows) {
  return static_cast<std::size_t>((rows + rows_per_task - 1) / rows_per_task);
}

bit_plane empty_plane(std::int64_t cells_wide, std::int64_t cells_high) {
  bit_plane plane;
  plane.cells_wide = static_cast<std::int32_t>(cells_wide);
  plane.cells_high = static_cast<std::int32_t>(cells_high);
  plane.words = static_cast<std::int32_t>((cells_wide + 63) / 64);
  plane.bits.resize(std::size_t(plane.words) * std::size_t(plane.cells_high));
  return plane;
}

// Level 0 of the array's mask as bits, its rows shared out among the threads.
bit_plane pack_mask(const array_mask& mask, unsigned threads) {
  bit_plane plane = empty_plane(mask.array.width, mask.array.height);
  const row_packer pack = packer_for(mask.array.item_size);
  run_tasks(tasks_for(plane.cells_high), threads, [&](std::size_t task, std::size_t) {
    const std::int32_t first = static_cast<std::int32_t>(task) * rows_per_task;
    for (std::int32_t y = first; y < std::min(plane.cells_high, first + rows_per_task); ++y)
      pack(mask, mask.array.data + static_cast<std::ptrdiff_t>(y) * mask.array.row_stride,
           plane.bits.data() + std::size_t(y) * std::size_t(plane.words));
  });
  return plane;
}

// The outline of a shape as count_array_levels finds it without a margin: a shape cell stays
// when one of its four neighbours is not shape, what lies beyond the plane counting as shape.
bit_plane outline_plane(const bit_plane& shape, unsigned threads) {
  bit_plane edges = empty_plane(shape.cells_wide, shape.cells_high);
  const std::vector<std::uint64_t> outside(std::size_t(shape.words), ~std::uint64_t{0});
  const std::int32_t words = shape.words;
  const std::uint64_t last_cell = std::uint64_t{1} << ((shape.cells_wide - 1) % 64);
  run_tasks(tasks_for(shape.cells_high), threads, [&](std::size_t task, std::size_t) {
    const std::int32_t first = static_cast<std::int32_t>(task) * rows_per_task;
    for (std::int32_t y = first; y < std::min(shape.cells_high, first + rows_per_task); ++y) {
      const std::uint64_t* row = shape.row(y);
      const std::uint64_t* above = y > 0 ? shape.row(y - 1) : outside.data();
      const std::uint64_t* below = y + 1 < shape.cells_high ? shape.row(y + 1) : outside.data();
      std::uint64_t* out = edges.bits.data() + std::size_t(y) * std::size_t(words);
      for (std::int32_t w = 0; w < words; ++w) {
        const std::uint64_t left = (row[w] << 1) | (w > 0 ? row[w - 1] >> 63 : 1);
        std::uint64_t right = (row[w] >> 1) | (w + 1 < words ? row[w + 1] << 63 : 0);
        if (w + 1 == words) right |= last_cell;
        out[w] = row[w] & ~(above[w] & below[w] & left & right);
      }
    }
  });
  return edges;
}

// Bits 2i and 2i + 1 of a word ORed into bit i of its low half.
std::uint64_t halve_bits(std::uint64_t v) {
  return gather_even_bits(v | (v >> 1));
}

// The next level of a plane: each cell the OR of a 2 x 2 block of cells (an odd last row or
// column alone), as the pyramid reduces its levels.
bit_plane halve_plane(const bit_plane& plane, unsigned threads) {
  bit_plane next = empty_plane((plane.cells_wide + 1) / 2, (plane.cells_high + 1) / 2);
  run_tasks(tasks_for(next.cells_high), threads, [&](std::size_t task, std::size_t) {
    const std::int32_t first = static_cast<std::int32_t>(task) * rows_per_task;
    for (std::int32_t y = first; y < std::min(next.cells_high, first + rows_per_task); ++y) {
      const std::uint64_t* top = plane.row(2 * y);
      const std::uint64_t* bottom = 2 * y + 1 < plane.cells_high ? plane.row(2 * y + 1) : top;
      std::uint64_t* out = next.bits.data() + std::size_t(y) * std::size_t(next.words);
      for (std::int32_t w = 0; w < next.words; ++w) {
        const std::int32_t low = 2 * w, high = 2 * w + 1;
        std::uint64_t v = halve_bits(top[low] | bottom[low]);
        if (high < plane.words) v |= halve_bits(top[high] | bottom[high]) << 32;
        out[w] = v;
      }
    }
  });
  return next;
}

}  // namespace

bool count_array_shifted(const array_mask& mask, bool edge, std::int32_t grids,
                         std::vector<std::vector<std::int64_t>>& counts,
                         const measure_control& control, unsigned threads) {
  const auto width = static_cast<std::int32_t>(mask.array.width);
  const auto height = static_cast<std::int32_t>(mask.array.height);
  // Levels 0 .. top, the padded side 2^top the smallest power of two not below either side.
  std::size_t number = 1;
  while ((std::int64_t{1} << (number - 1)) < std::max(width, height)) ++number;
  counts.assign(number, {});
  std::vector<position_group> groups;
  std::vector<std::size_t> level_of;  // of each group
  std::int32_t coarsest = 0;          // the coarsest level whose bits a group reads
  for (std::size_t k = 0; k < number; ++k) {
    const auto level = static_cast<std::int32_t>(k);
    const std::vector<grid_offset> offsets = grid_positions(level, grids);
    counts[k].assign(offsets.size(), 0);
    for (position_group& g : group_positions(offsets, width, height, level)) {
      coarsest = std::max(coarsest, g.cells.j);
      groups.push_back(std::move(g));
      level_of.push_back(k);
    }
  }
  if (!groups.empty()) {
    // The levels' bits, each made from the one below.
    std::vector<bit_plane> planes;
    planes.push_back(pack_mask(mask, threads));
    if (edge) planes[0] = outline_plane(planes[0], threads);
    while (static_cast<std::int32_t>(planes.size()) <= coarsest) {
      if (control.cancelled()) return false;
      planes.push_back(halve_plane(planes.back(), threads));
    }
    // Every group in bands of box rows, one task each, the sums per group added after.
    struct band {
      std::size_t group;
      std::int32_t first_row, end_row;
    };
    std::vector<band> bands;
    for (std::size_t i = 0; i < groups.size(); ++i) {
      const position_group& g = groups[i];
      const std::int32_t rows = box_rows_of(planes[std::size_t(g.cells.j)], g.cells.q, g.cells.oy);
      const std::int32_t step = std::max(1, rows_per_task / g.cells.q);
      for (std::int32_t r = 0; r < rows; r += step)
        bands.push_back({i, r, std::min(rows, r + step)});
    }
    // The groups that read the same rows of a level one after the other, so that the rows are
    // read from memory once and from the cache for the others.
    std::stable_sort(bands.begin(), bands.end(), [&](const band& a, const band& b) {
      const shift_in_cells &p = groups[a.group].cells, &q = groups[b.group].cells;
      return std::pair(p.j, a.first_row * p.q) < std::pair(q.j, b.first_row * q.q);
    });
    std::vector<std::vector<std::int64_t>> found(bands.size());
    run_tasks(bands.size(), threads, [&](std::size_t i, std::size_t) {
      if (control.cancelled()) return;
      const position_group& g = groups[bands[i].group];
      found[i] = count_plane(planes[std::size_t(g.cells.j)], g.cells.q, g.xs, g.cells.oy,
                             bands[i].first_row, bands[i].end_row);
    });
    if (control.cancelled()) return false;
    for (std::size_t i = 0; i < bands.size(); ++i) {
      const position_group& g = groups[bands[i].group];
      for (std::size_t n = 0; n < g.positions.size(); ++n)
        counts[level_of[bands[i].group]][g.positions[n]] += found[i][n];
    }
  }
  return true;
}

void fill_grid_positions(std::vector<std::vector<std::int64_t>> counts,
                         const measure_settings& settings, measurement& result) {
  for (std::size_t k = 0; k < counts.size(); ++k) counts[k][0] = result.counts[k];
  finish_positions(std::move(counts), settings, result);
}
