// Lacunarity from masses of side 2r built from those of side r: the box of side 2r at a position
// is the 2^d boxes of side r at its corners, so each side takes one pass over the masses.
#include "core/lacunarity.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "core/pyramid.h"

namespace {

__extension__ typedef unsigned __int128 wide;

struct moments {
  wide sum = 0;
  wide squares = 0;
};

// How many squares of masses up to `largest` a 64-bit sum holds; 0 when one square does not fit.
std::size_t squares_per_block(std::uint64_t largest) {
  if (largest > std::numeric_limits<std::uint32_t>::max()) return 0;
  const std::uint64_t square = largest * largest;
  return square == 0 ? std::numeric_limits<std::size_t>::max()
                     : static_cast<std::size_t>(std::numeric_limits<std::uint64_t>::max() / square);
}

double lacunarity_of(const moments& m, std::int64_t positions) {
  if (m.sum == 0) return not_a_number;
  const double n = static_cast<double>(positions);
  const double mean = static_cast<double>(m.sum) / n;
  return static_cast<double>(m.squares) / n / (mean * mean);
}

// The masses of side 2r into the first cells of each row and plane, from those of side r over
// `valid` positions; returns their moments. The sum for a position reads only positions at or
// after it, which are still of side r: the masses are replaced in place, in order.
template <class T>
moments double_side(T* masses, const std::int64_t stride[3], std::int64_t valid[3],
                    std::int32_t dimensions, std::int64_t r, std::uint64_t largest) {
  valid[0] -= r;
  valid[1] -= r;
  if (dimensions == 3) valid[2] -= r;
  const auto width = static_cast<std::size_t>(valid[0]);
  const auto step = static_cast<std::size_t>(r);
  const std::size_t block = squares_per_block(largest);
  moments m;
  for (std::int64_t z = 0; z < valid[2]; ++z) {
    for (std::int64_t y = 0; y < valid[1]; ++y) {
      T* self = masses + z * stride[2] + y * stride[1];
      const T* north = self + r * stride[1];
      const T* back = dimensions == 3 ? self + r * stride[2] : nullptr;
      const T* back_north = dimensions == 3 ? back + r * stride[1] : nullptr;
      std::uint64_t sum = 0;
      for (std::size_t first = 0; first < width;) {
        const std::size_t last = block == 0 || width - first <= block ? width : first + block;
        std::uint64_t squares = 0;
        if (dimensions == 3) {
#pragma GCC ivdep
          for (std::size_t x = first; x < last; ++x) {
            const T mass =
                static_cast<T>(self[x] + self[x + step] + north[x] + north[x + step] + back[x] +
                               back[x + step] + back_north[x] + back_north[x + step]);
            self[x] = mass;
            sum += mass;
            if (block != 0) squares += static_cast<std::uint64_t>(mass) * mass;
          }
        } else {
#pragma GCC ivdep
          for (std::size_t x = first; x < last; ++x) {
            const T mass = static_cast<T>(self[x] + self[x + step] + north[x] + north[x + step]);
            self[x] = mass;
            sum += mass;
            squares += static_cast<std::uint64_t>(mass) * mass;
          }
        }
        if (block == 0)
          for (std::size_t x = first; x < last; ++x)
            m.squares += static_cast<wide>(self[x]) * self[x];
        m.squares += squares;
        first = last;
      }
      m.sum += sum;
    }
  }
  return m;
}

}  // namespace

lacunarity_table measure_lacunarity(std::int32_t dimensions, std::int64_t width,
                                    std::int64_t height, std::int64_t depth,
                                    const plane_source& source) {
  lacunarity_table table;
  if (dimensions != 2 && dimensions != 3) {
    table.error = "lacunarity is measured in 2 or 3 dimensions";
    return table;
  }
  if (dimensions == 2 && depth != 1) depth = 1;
  if (width <= 0 || height <= 0 || depth <= 0) {
    table.error = "nothing to measure: an empty picture or volume";
    return table;
  }
  if (std::max({width, height, depth}) > (dimensions == 3 ? max_volume_side : 32768)) {
    table.error =
        dimensions == 3 ? "volume too large for lacunarity" : "picture too large for lacunarity";
    return table;
  }
  try {
    const std::int64_t plane = width * height;
    const std::int64_t cells = plane * depth;
    std::unique_ptr<std::uint32_t[]> narrow(new std::uint32_t[static_cast<std::size_t>(cells)]);
    std::unique_ptr<std::uint8_t[]> mask(new std::uint8_t[static_cast<std::size_t>(plane)]);
    std::vector<std::string> ignored;
    std::int64_t count = 0;
    for (std::int64_t z = 0; z < depth; ++z) {
      std::string error = source(z, mask.get(), ignored);
      if (!error.empty()) {
        table.error = std::move(error);
        return table;
      }
      std::uint32_t* to = narrow.get() + z * plane;
      for (std::int64_t i = 0; i < plane; ++i) to[i] = mask[static_cast<std::size_t>(i)] == shape;
      count += count_shape_cells(mask.get(), plane);
    }
    mask.reset();

    std::int64_t shortest = std::min(width, height);
    if (dimensions == 3) shortest = std::min(shortest, depth);
    const std::int64_t stride[3] = {1, width, plane};
    std::int64_t valid[3] = {width, height, depth};
    table.box_side.push_back(1);
    table.lacunarity.push_back(
        lacunarity_of({static_cast<wide>(count), static_cast<wide>(count)}, cells));

    std::unique_ptr<std::uint64_t[]> broad;  // once a box may hold 2^32 cells or more
    for (std::int64_t r = 1; 2 * r <= shortest; r *= 2) {
      const std::int64_t side = 2 * r;
      std::uint64_t largest = static_cast<std::uint64_t>(side * side);
      if (dimensions == 3) largest *= static_cast<std::uint64_t>(side);
      moments m;
      if (!broad && largest > std::numeric_limits<std::uint32_t>::max()) {
        broad.reset(new std::uint64_t[static_cast<std::size_t>(cells)]);
        std::copy(narrow.get(), narrow.get() + cells, broad.get());
        narrow.reset();
      }
      if (broad)
        m = double_side(broad.get(), stride, valid, dimensions, r, largest);
      else
        m = double_side(narrow.get(), stride, valid, dimensions, r, largest);
      table.box_side.push_back(side);
      table.lacunarity.push_back(lacunarity_of(m, valid[0] * valid[1] * valid[2]));
    }
  } catch (const std::bad_alloc&) {
    table = lacunarity_table{};
    table.error = "out of memory";
  }
  return table;
}

double mean_lacunarity(const lacunarity_table& table) {
  if (table.lacunarity.empty()) return not_a_number;
  double sum = 0;
  for (double value : table.lacunarity) sum += value;
  return sum / static_cast<double>(table.lacunarity.size());
}

std::int64_t estimate_lacunarity_bytes(std::int64_t width, std::int64_t height,
                                       std::int64_t depth) {
  const std::int64_t cells = width * height * depth;
  // Sides of 2048 and more in a volume move the masses to 8 bytes each, the 4-byte ones freed
  // after the copy.
  const bool broad = std::min({width, height, depth}) >= 2048;
  return cells * (broad ? 12 : 4) + width * height + width * 16 + (1 << 20);
}
