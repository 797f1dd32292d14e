// Box counts with the grid shifted inside one box of each level, from the unshifted pyramid.
#include "core/grids.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

#include "core/progress.h"
#include "core/pyramid.h"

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
std::uint64_t shape_bits(const std::uint8_t* p) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  std::uint64_t bits = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    bits |= std::uint64_t(std::uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))) & 0xffffu)
            << (16 * i);
  }
  return bits;
#elif defined(__wasm_simd128__)
  std::uint64_t bits = 0;
  for (int i = 0; i < 4; ++i) {
    const v128_t v = wasm_v128_load(p + 16 * i);
    bits |= std::uint64_t(wasm_i8x16_bitmask(wasm_i8x16_eq(v, wasm_i8x16_splat(0)))) << (16 * i);
  }
  return bits;
#else
  std::uint64_t bits = 0;
  for (int i = 0; i < 64; ++i) bits |= std::uint64_t(p[i] == shape) << i;
  return bits;
#endif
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

// The boxes of q x q cells that hold a shape cell, the picture moved by (ox, oy) cells, for each
// ox of `xs` (0 <= ox, oy < q, q a power of two from 2): the rows of each box row are read
// and joined once for all of them.
std::vector<std::int64_t> count_plane(const bit_plane& plane, std::int32_t q,
                                      std::span<const std::int32_t> xs, std::int32_t oy) {
  const std::int32_t words = plane.words;
  // A moved row has ox more cells at its start: one more word, and more with wide boxes.
  const std::int32_t widest = *std::max_element(xs.begin(), xs.end());
  std::vector<std::uint64_t> rows(
      static_cast<std::size_t>((plane.cells_wide + widest + 63) / 64 + 1));
  std::vector<std::uint64_t> moved(rows.size());
  const std::int32_t box_rows = (plane.cells_high - 1 + oy) / q + 1;
  std::vector<std::int64_t> counts(xs.size(), 0);
  for (std::int32_t r = 0; r < box_rows; ++r) {
    const std::int32_t y0 = std::max(0, r * q - oy);
    const std::int32_t y1 = std::min(plane.cells_high, r * q - oy + q);
    // The OR of the rows of the box row, in words 0..words - 1 (the rest stay 0).
    std::copy_n(plane.row(y0), words, rows.begin());
    for (std::int32_t y = y0 + 1; y < y1; ++y) {
      const std::uint64_t* from = plane.row(y);
      for (std::int32_t w = 0; w < words; ++w) rows[std::size_t(w)] |= from[w];
    }
    for (std::size_t i = 0; i < xs.size(); ++i) {
      const std::int32_t ox = xs[i];
      const std::int32_t moved_words = (plane.cells_wide + ox + 63) / 64 + 1;
      const std::int32_t word_shift = ox / 64, bit_shift = ox % 64;
      std::int64_t count = 0;
      if (q < 64) {
        // Moved right by ox < 64 cells, folded so that the first bit of each box holds the OR
        // of its q, and q such words packed into one before counting: one count per q words.
        const std::uint64_t starts = box_starts(q);
        std::uint64_t previous = 0, packed = 0;
        std::int32_t slot = 0;
        for (std::int32_t w = 0; w < moved_words; ++w) {
          const std::uint64_t v = rows[std::size_t(w)];
          std::uint64_t m = bit_shift == 0 ? v : (v << bit_shift) | (previous >> (64 - bit_shift));
          previous = v;
          for (std::int32_t s = 1; s < q; s *= 2) m |= m >> s;
          packed |= (m & starts) << slot;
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
shift_in_cells cells_for(std::span<const image* const> levels, std::int32_t width,
                         std::int32_t height, std::int32_t level, grid_offset offset) {
  const std::uint32_t bits = static_cast<std::uint32_t>(offset.x | offset.y);
  const std::int32_t j =
      bits == 0 ? level : std::min(level, static_cast<std::int32_t>(std::countr_zero(bits)));
  const image* cells = levels[static_cast<std::size_t>(j)];
  const std::int32_t cell = std::int32_t{1} << j;
  return {j,
          std::int32_t{1} << (level - j),
          offset.x / cell,
          offset.y / cell,
          std::min(cells->width, (width + cell - 1) / cell),
          std::min(cells->height, (height + cell - 1) / cell)};
}

}  // namespace

std::int64_t count_shifted(std::span<const image* const> levels, std::int32_t width,
                           std::int32_t height, std::int32_t level, grid_offset offset) {
  const shift_in_cells c = cells_for(levels, width, height, level, offset);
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
  result.min_counts.assign(number, 0);
  std::vector<std::optional<bit_plane>> planes(number);
  for (std::size_t k = 0; k < number; ++k) {
    const auto level = static_cast<std::int32_t>(k);
    const std::vector<grid_offset> offsets = grid_positions(level, settings.grids);
    counts[k].assign(offsets.size(), result.counts[k]);
    // The shifted positions in groups that read the same level's bits in the same box rows.
    struct group {
      shift_in_cells cells;
      std::vector<std::int32_t> xs;
      std::vector<std::size_t> positions;
    };
    std::vector<group> groups;
    for (std::size_t n = 0; n < offsets.size(); ++n) {
      if (offsets[n].x == 0 && offsets[n].y == 0) continue;
      const shift_in_cells c = cells_for(levels, width, height, level, offsets[n]);
      auto same = std::find_if(groups.begin(), groups.end(), [&](const group& g) {
        return g.cells.j == c.j && g.cells.oy == c.oy;
      });
      if (same == groups.end()) same = groups.insert(groups.end(), group{c, {}, {}});
      same->xs.push_back(c.ox);
      same->positions.push_back(n);
    }
    for (std::size_t n = 0; n < groups.size(); ++n) {
      if (control.cancelled()) return false;
      // Each level an equal share.
      tell_progress(control, (static_cast<double>(k) +
                              static_cast<double>(n) / static_cast<double>(groups.size())) /
                                 static_cast<double>(number));
      const group& g = groups[n];
      // Each level's bits are made once, for every position that reads them.
      std::optional<bit_plane>& plane = planes[std::size_t(g.cells.j)];
      if (!plane)
        plane = make_plane(levels[std::size_t(g.cells.j)], g.cells.cells_wide, g.cells.cells_high);
      const std::vector<std::int64_t> found = count_plane(*plane, g.cells.q, g.xs, g.cells.oy);
      for (std::size_t i = 0; i < found.size(); ++i) counts[k][g.positions[i]] = found[i];
    }
    result.min_counts[k] = *std::min_element(counts[k].begin(), counts[k].end());
  }
  result.position_counts = counts;
  result.grid_spread = not_a_number;
  if (settings.start < 0 || settings.start >= settings.end ||
      std::int64_t{settings.end} + 1 >= static_cast<std::int64_t>(number))
    return true;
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
  return true;
}
