// Lacunarity from a summed-area table: the table is made once, and the mass of every box of
// every side is then four (in 3-D eight) of its entries, read row by row without writing, so
// the rows of a side can be shared out among threads. A picture's entries are kept modulo 2^32
// and a volume's modulo 2^24, in three bytes: the differences give a box's mass exactly when it
// holds fewer cells than that; a cube of 2^24 cells (side 256) reads 0 when full, which one of
// its cells tells from empty, and a larger cube is the sum of the cubes of side 256 it is made of.
#include "core/lacunarity.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>

#include "core/pyramid.h"
#include "core/run_tasks.h"

namespace {

// A 128-bit unsigned sum, from two 64-bit halves: not every compiler of the program's targets
// has a 128-bit integer (32-bit x86 has none).
struct wide {
  std::uint64_t low = 0, high = 0;
  void add(std::uint64_t value) {
    low += value;
    high += low < value;
  }
  void add(const wide& other) {
    add(other.low);
    high += other.high;
  }
  // a x b, exactly.
  static wide product(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t a0 = a & 0xffffffffU, a1 = a >> 32, b0 = b & 0xffffffffU, b1 = b >> 32;
    const std::uint64_t low = a0 * b0, middle1 = a1 * b0, middle2 = a0 * b1;
    wide result;
    result.low = low;
    result.high = a1 * b1;
    result.add(middle1 << 32);
    result.high += middle1 >> 32;
    result.add(middle2 << 32);
    result.high += middle2 >> 32;
    return result;
  }
  bool zero() const { return low == 0 && high == 0; }
  double value() const {
    return std::ldexp(static_cast<double>(high), 64) + static_cast<double>(low);
  }
};

struct moments {
  wide sum;
  wide squares;
};

// How many squares of masses up to `largest` a 64-bit sum holds; 0 when one square does not fit.
std::size_t squares_per_block(std::uint64_t largest) {
  if (largest > std::numeric_limits<std::uint32_t>::max()) return 0;
  return static_cast<std::size_t>(std::numeric_limits<std::uint64_t>::max() / (largest * largest));
}

double lacunarity_of(const moments& m, std::int64_t positions) {
  if (m.sum.zero()) return not_a_number;
  const double n = static_cast<double>(positions);
  const double mean = m.sum.value() / n;
  return m.squares.value() / n / (mean * mean);
}

// The table: entry (x, y, z) holds the shape cells with all coordinates below it, for x in
// 0..width and so on (a leading row, column and plane of zeros).
template <class T>
struct area_table {
  std::int64_t row = 0, plane = 0;  // strides in entries
  std::unique_ptr<T[]> entries;
};

// Plane z's own table (in 2-D the one plane is the table) into `to`, rows `row` entries apart
// with a leading row and column of zeros: the sums along each row, rows shared out among the
// threads, then down each column, columns shared out; with `before` (the table of the planes
// before it) added on.
template <class T>
void fill_plane(T* to, const T* before, const std::uint8_t* mask, std::int64_t width,
                std::int64_t height, std::int64_t row, std::int64_t parts) {
  std::fill(to, to + row, T{0});
  // On one thread the sums along a row and down the columns are made in one pass.
  const bool one_pass = parts == 1;
  run_parts(parts, [&](std::int64_t k) {
    for (std::int64_t y = height * k / parts; y < height * (k + 1) / parts; ++y) {
      const std::uint8_t* cells = mask + y * width;
      T* out = to + (y + 1) * row;
      const T* above = out - row;
      out[0] = 0;
      T running = 0;
      if (one_pass) {
        for (std::int64_t x = 0; x < width; ++x) {
          running = static_cast<T>(running + (cells[x] == shape));
          out[x + 1] = static_cast<T>(above[x + 1] + running);
        }
        continue;
      }
      for (std::int64_t x = 0; x < width; ++x) {
        running = static_cast<T>(running + (cells[x] == shape));
        out[x + 1] = running;
      }
    }
  });
  run_parts(parts, [&](std::int64_t k) {
    const std::int64_t first = row * k / parts, last = row * (k + 1) / parts;
    for (std::int64_t y = 1; y <= height && !one_pass; ++y) {
      T* out = to + y * row;
      const T* above = out - row;
      for (std::int64_t x = first; x < last; ++x) out[x] = static_cast<T>(out[x] + above[x]);
    }
    if (before == nullptr) return;
    for (std::int64_t y = 0; y <= height; ++y) {
      T* out = to + y * row;
      const T* same = before + y * row;
      for (std::int64_t x = first; x < last; ++x) out[x] = static_cast<T>(out[x] + same[x]);
    }
  });
}

template <class T>
std::string fill_table(area_table<T>& table, std::int64_t width, std::int64_t height,
                       const plane_source& source, unsigned threads) {
  table.row = width + 1;
  table.plane = table.row * (height + 1);
  table.entries.reset(new T[static_cast<std::size_t>(table.plane)]);
  std::unique_ptr<std::uint8_t[]> mask(new std::uint8_t[static_cast<std::size_t>(width * height)]);
  std::vector<std::string> ignored;
  std::string error = source(0, mask.get(), ignored);
  if (!error.empty()) return error;
  fill_plane<T>(table.entries.get(), nullptr, mask.get(), width, height, table.row,
                std::min<std::int64_t>(std::max(1U, threads), height));
  return {};
}

// A volume's table in three bytes an entry, kept modulo 2^24: the low 16 bits and the high 8 of
// each entry in arrays of their own, laid out as area_table's.
struct split_table {
  std::int64_t row = 0, plane = 0;
  std::unique_ptr<std::uint16_t[]> low;
  std::unique_ptr<std::uint8_t[]> high;
};

std::string fill_split_table(split_table& table, std::int64_t width, std::int64_t height,
                             std::int64_t depth, const plane_source& source, unsigned threads) {
  table.row = width + 1;
  table.plane = table.row * (height + 1);
  const auto entries = static_cast<std::size_t>(table.plane * (depth + 1));
  table.low.reset(new std::uint16_t[entries]);
  table.high.reset(new std::uint8_t[entries]);
  const auto plane = static_cast<std::size_t>(table.plane);
  std::fill_n(table.low.get(), plane, std::uint16_t{0});
  std::fill_n(table.high.get(), plane, std::uint8_t{0});
  // Each plane's table is made in 32 bits beside the one before it, then split.
  std::vector<std::uint32_t> before(plane, 0), here(plane);
  std::unique_ptr<std::uint8_t[]> mask(new std::uint8_t[static_cast<std::size_t>(width * height)]);
  std::vector<std::string> ignored;
  const std::int64_t parts = std::min<std::int64_t>(std::max(1U, threads), height);
  for (std::int64_t z = 0; z < depth; ++z) {
    std::string error = source(z, mask.get(), ignored);
    if (!error.empty()) return error;
    fill_plane<std::uint32_t>(here.data(), before.data(), mask.get(), width, height, table.row,
                              parts);
    std::uint16_t* low = table.low.get() + (static_cast<std::size_t>(z) + 1) * plane;
    std::uint8_t* high = table.high.get() + (static_cast<std::size_t>(z) + 1) * plane;
    for (std::size_t i = 0; i < plane; ++i) {
      low[i] = static_cast<std::uint16_t>(here[i]);
      high[i] = static_cast<std::uint8_t>(here[i] >> 16);
    }
    std::swap(before, here);
  }
  return {};
}

// One side's positions: boxes of `side` cells, `columns` x `rows` x `planes` of them.
struct side_positions {
  std::int64_t side = 0;
  std::int64_t columns = 0, rows = 0, planes = 0;
  std::uint64_t largest = 0;  // cells in a box
};

// Adds the moments of the masses mass(0) .. mass(n - 1) of boxes of up to `largest` cells to m:
// squares summed in 64 bits while they cannot overflow, in 128 bits otherwise.
template <class Mass>
void add_moments(std::size_t n, std::uint64_t largest, const Mass& mass, moments& m) {
  const std::size_t block = squares_per_block(largest);
  std::uint64_t sum = 0;
  for (std::size_t from = 0; from < n;) {
    const std::size_t to = block == 0 || n - from <= block ? n : from + block;
    std::uint64_t squares = 0;
    if (block != 0) {
      for (std::size_t x = from; x < to; ++x) {
        const std::uint64_t v = mass(x);
        sum += v;
        squares += v * v;
      }
    } else {
      for (std::size_t x = from; x < to; ++x) {
        const std::uint64_t v = mass(x);
        sum += v;
        m.squares.add(wide::product(v, v));
      }
    }
    m.squares.add(squares);
    from = to;
  }
  m.sum.add(sum);
}

// Adds to found[s] the moments of the masses of every side s whose boxes start in rows
// first .. last - 1 of a picture's table: the row a box starts in is read once for all sides,
// while it is in the cache.
template <class T>
void sum_rows(const area_table<T>& table, const std::vector<side_positions>& sides,
              std::int64_t first, std::int64_t last, std::vector<moments>& found) {
  for (std::int64_t y = first; y < last; ++y) {
    const T* a = table.entries.get() + y * table.row;
    for (std::size_t s = 0; s < sides.size(); ++s) {
      const side_positions& p = sides[s];
      if (y >= p.rows) break;  // sides grow: no later one starts here either
      const auto n = static_cast<std::size_t>(p.columns);
      const auto step = static_cast<std::size_t>(p.side);
      const T* b = a + p.side * table.row;
      add_moments(
          n, p.largest,
          [&](std::size_t x) {
            return std::uint64_t{static_cast<T>(b[x + step] - b[x] - a[x + step] + a[x])};
          },
          found[s]);
    }
  }
}

// Adds to out[x] the masses, modulo `mask` + 1, of the cubes of side u whose first corners are
// entries at + x of a volume's table. With `low_only` the masses are below 2^16; with
// `full_wraps` a full cube's mass is mask + 1, read as 0, and one cell tells it from an empty one.
template <bool low_only, bool full_wraps>
void add_cube_masses(const split_table& t, std::size_t at, std::int64_t u, std::size_t n,
                     std::uint32_t mask, std::uint64_t* out) {
  const auto row = static_cast<std::size_t>(t.row), plane = static_cast<std::size_t>(t.plane);
  const auto step = static_cast<std::size_t>(u);
  const std::size_t a = at, b = at + step * row, c = at + step * plane, d = b + step * plane;
  const std::uint16_t* low = t.low.get();
  const std::uint8_t* high = t.high.get();
  for (std::size_t x = 0; x < n; ++x) {
    std::uint32_t m = low[d + x + step];
    m = m - low[d + x] - low[c + x + step] + low[c + x] - low[b + x + step] + low[b + x] +
        low[a + x + step] - low[a + x];
    if (!low_only) {
      std::uint32_t h = high[d + x + step];
      h = h - high[d + x] - high[c + x + step] + high[c + x] - high[b + x + step] + high[b + x] +
          high[a + x + step] - high[a + x];
      m += h << 16;
    } else {
      m &= 0xffffU;
    }
    m &= mask;
    if (full_wraps && m == 0) {
      const std::size_t e = a + x;
      std::uint32_t cell = low[e + 1 + row + plane];
      cell = cell - low[e + row + plane] - low[e + 1 + plane] + low[e + plane] - low[e + 1 + row] +
             low[e + row] + low[e + 1] - low[e];
      if ((cell & 1) != 0) m = mask + 1;
    }
    out[x] += m;
  }
}

// As sum_rows for a volume's table kept modulo 2^bits: a cube whose mass may reach 2^bits is
// summed from the cubes of the largest side below it that it is made of.
void sum_volume_rows(const split_table& t, const std::vector<side_positions>& sides,
                     std::int64_t height, std::int32_t bits, std::int64_t first, std::int64_t last,
                     std::vector<moments>& found) {
  const std::uint64_t limit = std::uint64_t{1} << bits;
  const auto mask = static_cast<std::uint32_t>(limit - 1);
  std::int64_t unit = 1;  // the largest side whose cubes hold at most 2^bits cells
  while (static_cast<std::uint64_t>(8 * unit * unit * unit) <= limit) unit *= 2;
  std::vector<std::uint64_t> masses;
  for (std::int64_t i = first; i < last; ++i) {
    const std::int64_t z = i / height, y = i % height;
    for (std::size_t s = 0; s < sides.size(); ++s) {
      const side_positions& p = sides[s];
      if (y >= p.rows || z >= p.planes) break;
      const auto n = static_cast<std::size_t>(p.columns);
      masses.assign(n, 0);
      const std::int64_t u = std::min(p.side, unit);
      const auto cells = static_cast<std::uint64_t>(u * u * u);
      for (std::int64_t dz = 0; dz < p.side; dz += u)
        for (std::int64_t dy = 0; dy < p.side; dy += u)
          for (std::int64_t dx = 0; dx < p.side; dx += u) {
            const auto at = static_cast<std::size_t>((z + dz) * t.plane + (y + dy) * t.row + dx);
            if (cells == limit)
              add_cube_masses<false, true>(t, at, u, n, mask, masses.data());
            else if (cells < 65536)
              add_cube_masses<true, false>(t, at, u, n, mask, masses.data());
            else
              add_cube_masses<false, false>(t, at, u, n, mask, masses.data());
          }
      add_moments(
          n, p.largest, [&masses](std::size_t x) { return masses[x]; }, found[s]);
    }
  }
}

// The positions of every side from 2 up inside the shortest side.
std::vector<side_positions> sides_inside(std::int32_t dimensions, std::int64_t width,
                                         std::int64_t height, std::int64_t depth,
                                         std::int64_t shortest) {
  std::vector<side_positions> sides;
  for (std::int64_t side = 2; side <= shortest; side *= 2) {
    side_positions p;
    p.side = side;
    p.columns = width - side + 1;
    p.rows = height - side + 1;
    p.planes = dimensions == 3 ? depth - side + 1 : 1;
    p.largest = static_cast<std::uint64_t>(side * side);
    if (dimensions == 3) p.largest *= static_cast<std::uint64_t>(side);
    sides.push_back(p);
  }
  return sides;
}

// Every side from 2 up, rows of the table (of all planes, numbered plane by plane) shared out
// among the threads: sum(first, last, found) adds the moments of the boxes starting there.
template <class Sum>
void measure_sides(const std::vector<side_positions>& sides, std::int64_t height, unsigned threads,
                   const Sum& sum, lacunarity_table& out) {
  if (sides.empty()) return;
  // Rows where a box of side 2 starts, the most of any side.
  const std::int64_t total = sides[0].rows * sides[0].planes;
  const std::int64_t parts = std::min<std::int64_t>(std::max(1U, threads), total);
  std::vector<std::vector<moments>> found(static_cast<std::size_t>(parts),
                                          std::vector<moments>(sides.size()));
  run_parts(parts, [&](std::int64_t k) {
    // Row i is (plane i / height, row i % height); rows past a plane's last start are skipped.
    const std::int64_t span = sides[0].planes * height;
    sum(span * k / parts, span * (k + 1) / parts, found[static_cast<std::size_t>(k)]);
  });
  for (std::size_t s = 0; s < sides.size(); ++s) {
    moments m;
    for (const auto& part : found) {
      m.sum.add(part[s].sum);
      m.squares.add(part[s].squares);
    }
    out.box_side.push_back(sides[s].side);
    out.lacunarity.push_back(lacunarity_of(m, sides[s].columns * sides[s].rows * sides[s].planes));
  }
}

// Side 1: every cell is a box, its mass 0 or 1.
void add_side_one(std::uint64_t shape_cells, std::int64_t cells, lacunarity_table& out) {
  wide count;
  count.add(shape_cells);
  out.box_side.push_back(1);
  out.lacunarity.push_back(lacunarity_of(moments{count, count}, cells));
}

std::string measure_picture(std::int64_t width, std::int64_t height, std::int64_t shortest,
                            const plane_source& source, unsigned threads, lacunarity_table& out) {
  area_table<std::uint32_t> table;
  std::string error = fill_table(table, width, height, source, threads);
  if (!error.empty()) return error;
  add_side_one(table.entries[static_cast<std::size_t>(height * table.row + width)], width * height,
               out);
  const std::vector<side_positions> sides = sides_inside(2, width, height, 1, shortest);
  measure_sides(
      sides, height, threads,
      [&](std::int64_t first, std::int64_t last, std::vector<moments>& found) {
        sum_rows(table, sides, first, last, found);
      },
      out);
  return {};
}

std::string measure_volume_table(std::int64_t width, std::int64_t height, std::int64_t depth,
                                 std::int64_t shortest, const plane_source& source,
                                 unsigned threads, std::int32_t bits, lacunarity_table& out) {
  split_table table;
  std::uint64_t shape_cells = 0;
  const plane_source counted = [&](std::int64_t z, std::uint8_t* plane,
                                   std::vector<std::string>& warnings) {
    std::string error = source(z, plane, warnings);
    if (error.empty())
      shape_cells += static_cast<std::uint64_t>(count_shape_cells(plane, width * height));
    return error;
  };
  std::string error = fill_split_table(table, width, height, depth, counted, threads);
  if (!error.empty()) return error;
  add_side_one(shape_cells, width * height * depth, out);
  const std::vector<side_positions> sides = sides_inside(3, width, height, depth, shortest);
  measure_sides(
      sides, height, threads,
      [&](std::int64_t first, std::int64_t last, std::vector<moments>& found) {
        sum_volume_rows(table, sides, height, bits, first, last, found);
      },
      out);
  return {};
}

}  // namespace

lacunarity_table measure_lacunarity(std::int32_t dimensions, std::int64_t width,
                                    std::int64_t height, std::int64_t depth,
                                    const plane_source& source, unsigned threads,
                                    std::int32_t entry_bits) {
  lacunarity_table table;
  if (dimensions != 2 && dimensions != 3) {
    table.error = "lacunarity is measured in 2 or 3 dimensions";
    return table;
  }
  if (dimensions == 2) depth = 1;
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
    std::int64_t shortest = std::min(width, height);
    if (dimensions == 3) shortest = std::min(shortest, depth);
    const std::string error =
        dimensions == 2 ? measure_picture(width, height, shortest, source, threads, table)
                        : measure_volume_table(width, height, depth, shortest, source, threads,
                                               std::clamp(entry_bits, 3, 24), table);
    if (!error.empty()) {
      table = lacunarity_table{};
      table.error = error;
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
  const std::int64_t plane = (width + 1) * (height + 1);
  // A picture's table of 4 bytes an entry; a volume's of 3, with two planes of 4 as it is made.
  const std::int64_t table = depth > 1 ? plane * (depth + 1) * 3 + 8 * plane : plane * 4;
  return table + width * height + (1 << 20);
}
