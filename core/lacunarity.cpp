// Lacunarity from a summed-area table: the table is made once, and the mass of every box of
// every side is then four (in 3-D eight) of its entries, read row by row without writing, so
// the rows of a side can be shared out among threads. The entries are kept modulo 2^32 (2^64
// once a box may hold 2^32 cells or more): a box's mass is below that, so the differences that
// give it are exact.
#include "core/lacunarity.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>

#include "core/pyramid.h"
#include "core/run_parts.h"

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

template <class T>
std::string fill_table(area_table<T>& table, std::int32_t dimensions, std::int64_t width,
                       std::int64_t height, std::int64_t depth, const plane_source& source,
                       unsigned threads) {
  table.row = width + 1;
  table.plane = table.row * (height + 1);
  const std::int64_t planes = dimensions == 3 ? depth + 1 : 1;
  table.entries.reset(new T[static_cast<std::size_t>(table.plane * planes)]);
  T* entries = table.entries.get();
  std::fill(entries, entries + (dimensions == 3 ? table.plane : table.row), T{0});
  std::unique_ptr<std::uint8_t[]> mask(new std::uint8_t[static_cast<std::size_t>(width * height)]);
  std::vector<std::string> ignored;
  const std::int64_t parts = std::min<std::int64_t>(std::max(1U, threads), height);
  for (std::int64_t z = 0; z < depth; ++z) {
    std::string error = source(z, mask.get(), ignored);
    if (!error.empty()) return error;
    // Plane z's own table (in 2-D the one plane is the table): the sums along each row, rows
    // shared out among the threads, then down each column, columns shared out; in 3-D the table
    // of the planes before it added on.
    T* to = dimensions == 3 ? entries + (z + 1) * table.plane : entries;
    if (dimensions == 3) std::fill(to, to + table.row, T{0});
    // On one thread the sums along a row and down the columns are made in one pass.
    const bool one_pass = parts == 1;
    run_parts(parts, [&](std::int64_t k) {
      for (std::int64_t y = height * k / parts; y < height * (k + 1) / parts; ++y) {
        const std::uint8_t* cells = mask.get() + y * width;
        T* out = to + (y + 1) * table.row;
        const T* above = out - table.row;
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
    const T* before = dimensions == 3 ? entries + z * table.plane : nullptr;
    run_parts(parts, [&](std::int64_t k) {
      const std::int64_t first = table.row * k / parts, last = table.row * (k + 1) / parts;
      for (std::int64_t y = 1; y <= height && !one_pass; ++y) {
        T* out = to + y * table.row;
        const T* above = out - table.row;
        for (std::int64_t x = first; x < last; ++x) out[x] = static_cast<T>(out[x] + above[x]);
      }
      if (before == nullptr) return;
      for (std::int64_t y = 0; y <= height; ++y) {
        T* out = to + y * table.row;
        const T* same = before + y * table.row;
        for (std::int64_t x = first; x < last; ++x) out[x] = static_cast<T>(out[x] + same[x]);
      }
    });
  }
  return {};
}

// One side's positions: boxes of `side` cells, `columns` x `rows` x `planes` of them.
struct side_positions {
  std::int64_t side = 0;
  std::int64_t columns = 0, rows = 0, planes = 0;
  std::uint64_t largest = 0;  // cells in a box
};

// Adds to found[s] the moments of the masses of every side s whose boxes start in rows
// first .. last - 1 of the table (rows of all planes, numbered plane by plane): the row a box
// starts in is read once for all sides, while it is in the cache.
template <class T>
void sum_rows(const area_table<T>& table, std::int32_t dimensions,
              const std::vector<side_positions>& sides, std::int64_t height, std::int64_t first,
              std::int64_t last, std::vector<moments>& found) {
  for (std::int64_t i = first; i < last; ++i) {
    const std::int64_t z = i / height, y = i % height;
    const T* a = table.entries.get() + z * table.plane + y * table.row;
    for (std::size_t s = 0; s < sides.size(); ++s) {
      const side_positions& p = sides[s];
      if (y >= p.rows || z >= p.planes) break;  // sides grow: no later one starts here either
      const std::size_t block = squares_per_block(p.largest);
      const auto n = static_cast<std::size_t>(p.columns);
      const auto step = static_cast<std::size_t>(p.side);
      const T* b = a + p.side * table.row;
      const T* c = dimensions == 3 ? a + p.side * table.plane : nullptr;
      const T* d = dimensions == 3 ? b + p.side * table.plane : nullptr;
      moments& m = found[s];
      std::uint64_t sum = 0;
      for (std::size_t from = 0; from < n;) {
        const std::size_t to = block == 0 || n - from <= block ? n : from + block;
        std::uint64_t squares = 0;
        if (dimensions == 2) {
          for (std::size_t x = from; x < to; ++x) {
            const T mass = static_cast<T>(b[x + step] - b[x] - a[x + step] + a[x]);
            sum += mass;
            squares += static_cast<std::uint64_t>(mass) * mass;
          }
        } else if (block != 0) {
          for (std::size_t x = from; x < to; ++x) {
            const T mass = static_cast<T>(d[x + step] - d[x] - c[x + step] + c[x] - b[x + step] +
                                          b[x] + a[x + step] - a[x]);
            sum += mass;
            squares += static_cast<std::uint64_t>(mass) * mass;
          }
        } else {
          for (std::size_t x = from; x < to; ++x) {
            const T mass = static_cast<T>(d[x + step] - d[x] - c[x + step] + c[x] - b[x + step] +
                                          b[x] + a[x + step] - a[x]);
            sum += mass;
            m.squares.add(wide::product(mass, mass));
          }
        }
        m.squares.add(squares);
        from = to;
      }
      m.sum.add(sum);
    }
  }
}

// Every side from 2 up, the rows of the table shared out among the threads.
template <class T>
void measure_sides(const area_table<T>& table, std::int32_t dimensions, std::int64_t width,
                   std::int64_t height, std::int64_t depth, std::int64_t shortest, unsigned threads,
                   lacunarity_table& out) {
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
  if (sides.empty()) return;
  // Rows where a box of side 2 starts, the most of any side.
  const std::int64_t total = sides[0].rows * sides[0].planes;
  const std::int64_t parts = std::min<std::int64_t>(std::max(1U, threads), total);
  std::vector<std::vector<moments>> found(static_cast<std::size_t>(parts),
                                          std::vector<moments>(sides.size()));
  run_parts(parts, [&](std::int64_t k) {
    // Row i is (plane i / height, row i % height); rows past a plane's last start are skipped.
    const std::int64_t span = sides[0].planes * height;
    sum_rows(table, dimensions, sides, height, span * k / parts, span * (k + 1) / parts,
             found[static_cast<std::size_t>(k)]);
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

template <class T>
std::string measure_with(std::int32_t dimensions, std::int64_t width, std::int64_t height,
                         std::int64_t depth, std::int64_t shortest, const plane_source& source,
                         unsigned threads, lacunarity_table& out) {
  area_table<T> table;
  std::string error = fill_table(table, dimensions, width, height, depth, source, threads);
  if (!error.empty()) return error;
  // Side 1: every cell is a box, its mass 0 or 1.
  const T* corner = table.entries.get() + (dimensions == 3 ? depth * table.plane : 0) +
                    height * table.row + width;
  wide count;
  count.add(static_cast<std::uint64_t>(*corner));
  out.box_side.push_back(1);
  out.lacunarity.push_back(lacunarity_of(moments{count, count}, width * height * depth));
  measure_sides(table, dimensions, width, height, depth, shortest, threads, out);
  return {};
}

}  // namespace

lacunarity_table measure_lacunarity(std::int32_t dimensions, std::int64_t width,
                                    std::int64_t height, std::int64_t depth,
                                    const plane_source& source, unsigned threads) {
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
    std::int64_t largest_side = 1;
    while (2 * largest_side <= shortest) largest_side *= 2;
    const std::int64_t largest_mass =
        dimensions == 3 ? largest_side * largest_side * largest_side : largest_side * largest_side;
    // The table's entries wrap at 2^32 unless a box may hold as many cells.
    const std::string error = largest_mass <= std::numeric_limits<std::uint32_t>::max()
                                  ? measure_with<std::uint32_t>(dimensions, width, height, depth,
                                                                shortest, source, threads, table)
                                  : measure_with<std::uint64_t>(dimensions, width, height, depth,
                                                                shortest, source, threads, table);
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
  const std::int64_t entries = (width + 1) * (height + 1) * (depth > 1 ? depth + 1 : 1);
  // Sides of 2048 and more in a volume need entries of 8 bytes.
  const bool broad = depth > 1 && std::min({width, height, depth}) >= 2048;
  return entries * (broad ? 8 : 4) + width * height + (1 << 20);
}
