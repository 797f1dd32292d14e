// Box counts with the grid shifted inside one box of each level, from the unshifted pyramid.
#include "analysis/grids.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "analysis/box_counting.h"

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

// acc[c] &= the AND of cells c·q .. c·q + q - 1 of `row`, for boxes 0..boxes - 1, whose cells
// all lie in the row. A box is background exactly when all its cells are 255.
template <std::int32_t q>
void and_boxes(const std::uint8_t* row, std::uint8_t* acc, std::int32_t boxes) {
  for (std::int32_t c = 0; c < boxes; ++c) {
    std::uint8_t v = 0xff;
    for (std::int32_t i = 0; i < q; ++i) v &= row[c * q + i];
    acc[c] &= v;
  }
}

void and_boxes_any(const std::uint8_t* row, std::uint8_t* acc, std::int32_t boxes, std::int32_t q) {
  for (std::int32_t c = 0; c < boxes; ++c) {
    std::uint8_t v = 0xff;
    for (std::int32_t i = 0; i < q; ++i) v &= row[c * q + i];
    acc[c] &= v;
  }
}

std::int64_t count_shape_boxes(std::vector<std::uint8_t>& acc) {
  std::int64_t count = 0;
  for (std::uint8_t& v : acc) {
    count += v != background;
    v = background;
  }
  return count;
}

}  // namespace

std::int64_t count_shifted(std::span<const image* const> levels, std::int32_t width,
                           std::int32_t height, std::int32_t level, grid_offset offset) {
  // The coarsest level whose cells the shift does not split: its cells are whole in every box.
  const std::uint32_t bits = static_cast<std::uint32_t>(offset.x | offset.y);
  const std::int32_t j =
      bits == 0 ? level : std::min(level, static_cast<std::int32_t>(std::countr_zero(bits)));
  const image* cells = levels[static_cast<std::size_t>(j)];
  const std::int32_t cell = std::int32_t{1} << j;
  const std::int32_t q = std::int32_t{1} << (level - j);  // cells per box side
  const std::int32_t ox = offset.x / cell, oy = offset.y / cell;
  // Only cells that hold part of the picture can be shape.
  const std::int32_t cw = std::min(cells->width, (width + cell - 1) / cell);
  const std::int32_t ch = std::min(cells->height, (height + cell - 1) / cell);
  // Box c covers the cells c·q - ox .. c·q - ox + q - 1 of a row.
  const std::int32_t box_columns = (cw - 1 + ox) / q + 1;
  std::vector<std::uint8_t> acc(static_cast<std::size_t>(box_columns), background);
  // The boxes whose cells all lie in the row, and the row as the boxes see it.
  const std::int32_t inner_first = (ox + q - 1) / q;
  const std::int32_t inner_last = std::max(inner_first, (cw + ox) / q);
  std::int64_t count = 0;
  std::int32_t box_row = 0;
  for (std::int32_t y = 0; y < ch; ++y) {
    if ((y + oy) / q != box_row) {
      count += count_shape_boxes(acc);
      box_row = (y + oy) / q;
    }
    const std::uint8_t* row = cells->data + std::size_t(y) * std::size_t(cells->width);
    // seen[c·q + i] is cell i of box inner_first + c.
    const std::uint8_t* seen = row + (inner_first * q - ox);
    std::uint8_t* inner = acc.data() + inner_first;
    const std::int32_t boxes = inner_last - inner_first;
    switch (q) {
      case 2:
        and_boxes<2>(seen, inner, boxes);
        break;
      case 4:
        and_boxes<4>(seen, inner, boxes);
        break;
      case 8:
        and_boxes<8>(seen, inner, boxes);
        break;
      default:
        and_boxes_any(seen, inner, boxes, q);
        break;
    }
    // The boxes cut by the row's ends, cell by cell: the first when the grid is shifted, and
    // the one after the inner boxes.
    auto and_cut_box = [&](std::int32_t c) {
      const std::int32_t to = std::min(cw, (c + 1) * q - ox);
      for (std::int32_t i = std::max(0, c * q - ox); i < to; ++i)
        acc[static_cast<std::size_t>(c)] &= row[i];
    };
    if (inner_first > 0) and_cut_box(0);
    if (inner_last < box_columns) and_cut_box(inner_last);
  }
  return count + count_shape_boxes(acc);
}

void count_grid_positions(std::span<const image* const> levels, std::int32_t width,
                          std::int32_t height, const measure_settings& settings,
                          measurement& result) {
  const std::size_t number = levels.size();
  std::vector<std::vector<std::int64_t>> counts(number);  // per level, per position
  result.min_counts.assign(number, 0);
  for (std::size_t k = 0; k < number; ++k) {
    const auto level = static_cast<std::int32_t>(k);
    for (const grid_offset& offset : grid_positions(level, settings.grids))
      counts[k].push_back(offset.x == 0 && offset.y == 0
                              ? result.counts[k]
                              : count_shifted(levels, width, height, level, offset));
    result.min_counts[k] = *std::min_element(counts[k].begin(), counts[k].end());
  }
  result.position_counts = counts;
  result.grid_spread = not_a_number;
  if (settings.start < 0 || settings.start >= settings.end ||
      std::int64_t{settings.end} + 1 >= static_cast<std::int64_t>(number))
    return;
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
