// Gliding-box lacunarity: how the gaps of a shape are spread, beside its dimension. A box of
// side r slides over every position where it lies wholly inside the picture or volume; with M
// the number of shape cells in the box at each of the N positions (empty boxes too), the
// lacunarity at side r is (ΣM² / N) / (ΣM / N)². It is 1 for a shape that fills every box alike
// and grows as the shape gathers into clumps with wide gaps between them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/volume.h"

struct lacunarity_table {
  std::string error;                   // empty when measured
  std::vector<std::int64_t> box_side;  // 1, 2, 4, ... up to the largest inside the shortest side
  std::vector<double> lacunarity;      // per side; NaN when no box holds shape (a blank picture)
};

// The lacunarity of a picture (dimensions 2, depth 1) or a volume (dimensions 3) whose planes
// `source` gives, at every side 2^k that fits inside the shortest side, the rows of each side
// shared out among up to `threads` threads. Sums are kept in 128 bits; a summed-area table
// takes 4 bytes per cell of a picture and 3 per voxel, its entries kept modulo 2^entry_bits
// (at most 24; fewer only to try the ways for large cubes on small volumes).
lacunarity_table measure_lacunarity(std::int32_t dimensions, std::int64_t width,
                                    std::int64_t height, std::int64_t depth,
                                    const plane_source& source, unsigned threads = 1,
                                    std::int32_t entry_bits = 24);

// The mean over the table's sides, NaN when it has none or any is NaN.
double mean_lacunarity(const lacunarity_table& table);

// The most memory, in bytes, that measure_lacunarity takes for that size.
std::int64_t estimate_lacunarity_bytes(std::int64_t width, std::int64_t height, std::int64_t depth);
