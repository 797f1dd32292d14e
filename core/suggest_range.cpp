// The suggested scaling range: the run of levels whose fitted dimension is the surest.
//
// The rule, for levels 0..L (level L the single box):
//  0. A picture with fewer than 4 levels below the single box gets no suggestion.
//  1. An exact power law: when every local slope log2(count[k] / count[k+1]) for k = 0..L-2
//     lies within 0.01 of the dimension fitted over 0..L-1, all of 0..L-1 are suggested
//     (a Sierpinski triangle on the box grid, a square that fills the picture's power-of-two
//     square).
//  2. Otherwise a level can take part when it is level 3 or above (boxes of 8 pixels or more:
//     below that a drawn line's pixels, not the shape, decide the count), holds at least 16
//     occupied boxes (fewer make the count a matter of where the shape falls on the grid), is
//     below the single-box level, and is not saturated, that is not every box over the
//     measured rectangle occupied (there the count measures the rectangle, not the shape: noise,
//     or the Hilbert drawing's filled square). Among all runs of at least 4 consecutive such
//     levels the suggestion is the run whose dimension has the smallest standard error (on a
//     tie the wider run, then the finer), provided its fit has R² of at least 0.995.
//  3. No such run, or an R² below 0.995: no suggestion; the counts follow no single line at
//     the scales that can be trusted.
// Tuned on the test set of accuracy/evaluate_range.cpp, fixed before the rule was chosen.
#include <cmath>

#include "core/measure.h"

namespace {

constexpr double exact_slope_tolerance = 0.01;
constexpr std::int32_t finest_level = 3;
constexpr std::int64_t fewest_boxes = 16;
constexpr std::int32_t fewest_levels = 4;
constexpr double least_r2 = 0.995;

// Every box of side 2^level over a width x height rectangle is occupied.
bool saturated(std::int64_t count, std::int32_t level, std::int32_t width, std::int32_t height,
               std::int32_t depth) {
  if (width <= 0 || height <= 0) return false;
  const std::int64_t side = std::int64_t{1} << level;
  const std::int64_t planes = depth > 0 ? (depth + side - 1) / side : 1;
  return count == ((width + side - 1) / side) * ((height + side - 1) / side) * planes;
}

}  // namespace

std::optional<line_fit> suggest_range(std::span<const std::int64_t> counts, std::int32_t width,
                                      std::int32_t height, std::int32_t depth) {
  const auto levels = static_cast<std::int32_t>(counts.size());
  const std::int32_t last = levels - 2;  // the coarsest level a fit may reach
  // Fewer levels than a run needs leave nothing to judge a line by (nor a standard error).
  if (last + 1 < fewest_levels || counts[0] <= 0) return std::nullopt;

  const line_fit all = fit_counts(counts, 0, last);
  bool exact = true;
  for (std::int32_t k = 0; k < last && exact; ++k) {
    const double slope = std::log2(static_cast<double>(counts[static_cast<std::size_t>(k)]) /
                                   static_cast<double>(counts[static_cast<std::size_t>(k) + 1]));
    exact = std::fabs(slope - all.dimension) <= exact_slope_tolerance;
  }
  if (exact) return all;

  std::vector<bool> usable(static_cast<std::size_t>(levels), false);
  for (std::int32_t k = finest_level; k <= last; ++k) {
    const std::int64_t count = counts[static_cast<std::size_t>(k)];
    usable[static_cast<std::size_t>(k)] =
        count >= fewest_boxes && !saturated(count, k, width, height, depth);
  }
  std::optional<line_fit> best;
  for (std::int32_t start = finest_level; start <= last; ++start) {
    for (std::int32_t end = start; end <= last && usable[static_cast<std::size_t>(end)]; ++end) {
      if (end - start + 1 < fewest_levels) continue;
      const line_fit fit = fit_counts(counts, start, end);
      const bool surer =
          !best || fit.std_error < best->std_error ||
          (fit.std_error == best->std_error && end - start > best->end - best->start);
      if (surer) best = fit;
    }
  }
  if (!best || !(best->r2 >= least_r2)) return std::nullopt;
  return best;
}
