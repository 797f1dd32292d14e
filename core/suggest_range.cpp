// The suggested scaling range: the widest run of levels on which the counts, averaged over the
// grid's positions, follow one line; its dimension's uncertainty; the range for a study.
//
// The rule, for levels 0..L (level L the single box), on the counts of every grid position
// (the unshifted grid alone when only one is counted):
//  0. A level may take part when it lies below the single box, holds at least 16 boxes at
//     every position (fewer make the count a matter of where the shape falls on the grid) and
//     is not saturated, that is not every box over the measured rectangle occupied (there the
//     count measures the rectangle, not the shape: noise, a filled frame). A run needs at least
//     4 consecutive such levels.
//  1. An exact power law: when every local slope log2(count[k] / count[k+1]) of the unshifted
//     counts for k = 0..L-2 lies within 0.01 of the dimension fitted over 0..L-1, all of 0..L-1
//     are suggested (a Sierpinski triangle on the box grid, a square that fills the picture's
//     power-of-two square), saturated or not.
//  2. Otherwise a run is straight when each of its local slopes, taken on the mean over the
//     positions of log2(count), lies within 0.03 plus twice its own spread over the positions
//     of the run's dimension, and the slopes drift by at most 0.15 across the run (the slope of
//     a line through them times their number less one). Of the straight runs at most one level
//     narrower than the widest, the suggestion is the one whose dimension less its standard
//     error is largest: a drawing's pixels at fine levels and its finite extent at coarse ones
//     both lower the local slopes, never raise them; the standard error keeps a short, noisy
//     run from winning by chance. On a tie the finer.
//  3. No straight run: no suggestion, with the reason (core/measure.h).
// The standard error adds in squares: the spread of the dimensions fitted at each position;
// the residual error of the line through the mean log counts; the mean change of the dimension
// when the run loses its first or its last level; 0.7 times the square of the largest distance
// of a local slope from the run's dimension (for an exact power law the spread over positions
// alone). The interval is the dimension ± 1.96 of them.
// The dimension is fitted on the unshifted counts over the run, so exact cases stay exact; the
// positions decide the run and the uncertainty (estimate_range).
// Tuned on the pictures of accuracy/evaluate_range.cpp.
#include <algorithm>
#include <cmath>

#include "core/measure.h"

namespace {

constexpr double exact_slope_tolerance = 0.01;
constexpr std::int64_t fewest_boxes = 16;
constexpr std::int32_t fewest_levels = 4;
constexpr double straight_tolerance = 0.03;  // a local slope's distance from the run's line
constexpr double straight_spreads = 2;       // plus this many spreads over the positions
constexpr double most_drift = 0.15;          // the steady change of the slopes across a run
constexpr std::int32_t width_slack = 1;      // runs this much narrower than the widest compete
constexpr double finer_regime = 0.25;        // a fine level's slope this far above: two regimes
constexpr double interval_z = 1.96;
constexpr double deviation_weight = 0.7;  // the share of the largest slope deviation counted
constexpr double full_share = 0.99;

// Every box of side 2^level over a width x height rectangle is occupied.
bool saturated(std::int64_t count, std::int32_t level, std::int32_t width, std::int32_t height,
               std::int32_t depth) {
  if (width <= 0 || height <= 0) return false;
  const std::int64_t side = std::int64_t{1} << level;
  const std::int64_t planes = depth > 0 ? (depth + side - 1) / side : 1;
  return count == ((width + side - 1) / side) * ((height + side - 1) / side) * planes;
}

// Slope and its standard error of a least-squares line through values[i] against i.
struct slope_fit {
  double slope = not_a_number;
  double dimension_stderr = not_a_number;
};
slope_fit fit_line(const std::vector<double>& values) {
  const std::size_t n = values.size();
  slope_fit fit;
  if (n < 2) return fit;
  const double mean_i = static_cast<double>(n - 1) / 2;
  double mean_y = 0;
  for (const double v : values) mean_y += v;
  mean_y /= static_cast<double>(n);
  double sxy = 0, sxx = 0;
  for (std::size_t i = 0; i < n; ++i) {
    sxy += (static_cast<double>(i) - mean_i) * (values[i] - mean_y);
    sxx += (static_cast<double>(i) - mean_i) * (static_cast<double>(i) - mean_i);
  }
  fit.slope = sxy / sxx;
  if (n == 2) return fit;
  double ss = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double r = values[i] - mean_y - fit.slope * (static_cast<double>(i) - mean_i);
    ss += r * r;
  }
  fit.dimension_stderr = std::sqrt(ss / static_cast<double>(n - 2) / sxx);
  return fit;
}

double spread_of(const std::vector<double>& values) {
  if (values.size() < 2) return 0;
  double mean = 0;
  for (const double v : values) mean += v;
  mean /= static_cast<double>(values.size());
  double ss = 0;
  for (const double v : values) ss += (v - mean) * (v - mean);
  return std::sqrt(ss / static_cast<double>(values.size() - 1));
}

// What the rule looks at, per level: the counts at every position, their mean log2 and its
// spread, and whether the level may take part in a run.
class level_table {
 public:
  explicit level_table(const measurement& m) : counts_(m.counts) {
    const std::size_t n = m.counts.size();
    positions_.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
      if (m.position_counts.size() == n && !m.position_counts[k].empty())
        positions_[k] = m.position_counts[k];
      else
        positions_[k] = {m.counts[k]};
      grids_ = std::max(grids_, positions_[k].size());
    }
    mean_.assign(n, not_a_number);
    spread_.assign(n, 0);
    enough_.assign(n, false);
    unsaturated_.assign(n, false);
    for (std::size_t k = 0; k < n; ++k) {
      const auto& at = positions_[k];
      const std::int64_t fewest = *std::min_element(at.begin(), at.end());
      if (fewest <= 0) continue;
      std::vector<double> logs;
      for (const std::int64_t c : at) logs.push_back(std::log2(static_cast<double>(c)));
      double mean = 0;
      for (const double v : logs) mean += v;
      mean_[k] = mean / static_cast<double>(logs.size());
      spread_[k] = spread_of(logs);
      enough_[k] = fewest >= fewest_boxes &&
                   static_cast<std::int64_t>(k) <= last_fit_level(static_cast<std::int64_t>(n));
      unsaturated_[k] =
          !saturated(m.counts[k], static_cast<std::int32_t>(k), m.width, m.height, m.depth);
    }
  }

  std::int32_t levels() const { return static_cast<std::int32_t>(counts_.size()); }
  bool usable(std::int32_t k) const { return enough_[idx(k)] && unsaturated_[idx(k)]; }
  bool enough(std::int32_t k) const { return enough_[idx(k)]; }

  // Every level of start..end usable.
  bool usable_run(std::int32_t start, std::int32_t end) const {
    if (!range_fits(start, end, levels()) || end - start + 1 < fewest_levels) return false;
    for (std::int32_t k = start; k <= end; ++k)
      if (!usable(k)) return false;
    return true;
  }

  // The dimension on the mean log counts over start..end with its standard error.
  slope_fit mean_fit(std::int32_t start, std::int32_t end) const {
    std::vector<double> values(mean_.begin() + start, mean_.begin() + end + 1);
    slope_fit fit = fit_line(values);
    fit.slope = -fit.slope;
    return fit;
  }

  double local_slope(std::int32_t k) const { return mean_[idx(k)] - mean_[idx(k) + 1]; }
  double slope_spread(std::int32_t k) const {
    return std::hypot(spread_[idx(k)], spread_[idx(k) + 1]);
  }

  bool straight(std::int32_t start, std::int32_t end) const {
    const double d = mean_fit(start, end).slope;
    std::vector<double> slopes;
    for (std::int32_t k = start; k < end; ++k) {
      if (!(std::fabs(local_slope(k) - d) <=
            straight_tolerance + straight_spreads * slope_spread(k)))
        return false;
      slopes.push_back(local_slope(k));
    }
    // Slopes that drift steadily across the run, each step within the noise, are a bend.
    const double drift = fit_line(slopes).slope * static_cast<double>(slopes.size() - 1);
    return !(std::fabs(drift) > most_drift);
  }

  // The dimension of position n over start..end (a level with fewer positions repeats them).
  double position_dimension(std::size_t n, std::int32_t start, std::int32_t end) const {
    std::vector<std::int64_t> at(counts_.size(), 0);
    for (std::int32_t k = start; k <= end; ++k) {
      const auto& p = positions_[idx(k)];
      at[idx(k)] = p[n % p.size()];
    }
    return fit_counts(at, start, end).dimension;
  }
  std::size_t grids() const { return grids_; }

 private:
  static std::size_t idx(std::int32_t k) { return static_cast<std::size_t>(k); }
  std::span<const std::int64_t> counts_;
  std::vector<std::vector<std::int64_t>> positions_;
  std::size_t grids_ = 1;
  std::vector<double> mean_, spread_;
  std::vector<bool> enough_, unsaturated_;
};

// With `exact` (an exact power law on the unshifted grid) only the position's spread counts:
// the line, the range and the slopes of the unshifted counts leave no doubt.
range_estimate estimate_on(const level_table& t, std::span<const std::int64_t> counts,
                           std::int32_t start, std::int32_t end, bool exact = false) {
  range_estimate e;
  e.start = start;
  e.end = end;
  if (!range_fits(start, end, t.levels())) return e;
  for (std::int32_t k = start; k <= end; ++k)
    if (counts[static_cast<std::size_t>(k)] <= 0) return e;
  e.dimension = fit_counts(counts, start, end).dimension;
  // The grid's position: the spread of the dimension fitted at each position.
  std::vector<double> at;
  for (std::size_t n = 0; n < t.grids(); ++n) at.push_back(t.position_dimension(n, start, end));
  const double position = spread_of(at);
  if (exact) {
    e.dimension_stderr = position;
    e.ci_low = e.dimension - interval_z * e.dimension_stderr;
    e.ci_high = e.dimension + interval_z * e.dimension_stderr;
    return e;
  }
  // The residuals of the line through the mean log counts (none with two or three levels
  // beyond what the range term holds).
  const slope_fit mean = t.mean_fit(start, end);
  const double residual = std::isfinite(mean.dimension_stderr) ? mean.dimension_stderr : 0;
  // The choice of range: how far the dimension moves when the run loses its first or last level.
  double range = 0;
  if (end - start >= 2) {
    const double without_first = t.mean_fit(start + 1, end).slope;
    const double without_last = t.mean_fit(start, end - 1).slope;
    range = (std::fabs(without_first - mean.slope) + std::fabs(without_last - mean.slope)) / 2;
  }
  double deviation = 0;
  for (std::int32_t k = start; k < end; ++k)
    deviation = std::max(deviation, std::fabs(t.local_slope(k) - mean.slope));
  e.dimension_stderr = std::sqrt(position * position + residual * residual + range * range +
                                 deviation_weight * deviation * deviation);
  if (!std::isfinite(e.dimension_stderr)) e.dimension_stderr = not_a_number;
  e.ci_low = e.dimension - interval_z * e.dimension_stderr;
  e.ci_high = e.dimension + interval_z * e.dimension_stderr;
  return e;
}

bool exact_power_law(std::span<const std::int64_t> counts) {
  const auto last = static_cast<std::int32_t>(last_fit_level(std::ssize(counts)));
  if (last + 1 < fewest_levels || counts[0] <= 0) return false;
  const line_fit all = fit_counts(counts, 0, last);
  for (std::int32_t k = 0; k < last; ++k) {
    const double slope = std::log2(static_cast<double>(counts[static_cast<std::size_t>(k)]) /
                                   static_cast<double>(counts[static_cast<std::size_t>(k) + 1]));
    if (!(std::fabs(slope - all.dimension) <= exact_slope_tolerance)) return false;
  }
  return true;
}

struct choice {
  std::optional<level_range> range;
  const char* reason = "";
  bool two_regimes = false;
  bool exact = false;
};

// Two disjoint straight runs of at least `levels` levels whose dimensions lie further apart
// than their spreads allow.
bool has_two_regimes(const level_table& t, std::int32_t levels) {
  struct piece {
    std::int32_t start, end;
    double dimension, spread;
  };
  std::vector<piece> pieces;
  for (std::int32_t start = 0; start + levels - 1 <= last_fit_level(t.levels()); ++start) {
    const std::int32_t end = start + levels - 1;
    bool ok = true;
    for (std::int32_t k = start; k <= end && ok; ++k) ok = t.usable(k);
    if (!ok || !t.straight(start, end)) continue;
    double spread = 0;
    for (std::int32_t k = start; k < end; ++k) spread = std::max(spread, t.slope_spread(k));
    pieces.push_back({start, end, t.mean_fit(start, end).slope, spread});
  }
  for (const piece& a : pieces)
    for (const piece& b : pieces)
      if (b.start > a.end &&
          std::fabs(a.dimension - b.dimension) >
              2 * (straight_tolerance + straight_spreads * std::max(a.spread, b.spread)))
        return true;
  return false;
}

choice choose(const level_table& t, std::span<const std::int64_t> counts) {
  choice c;
  c.two_regimes = has_two_regimes(t, fewest_levels);
  if (exact_power_law(counts)) {
    c.range = level_range{0, static_cast<std::int32_t>(last_fit_level(t.levels()))};
    c.exact = true;
    return c;
  }
  double best_score = 0;
  std::int32_t widest = 0;
  for (std::int32_t start = 0; start < t.levels(); ++start)
    for (std::int32_t end = start + fewest_levels - 1; end <= last_fit_level(t.levels()); ++end) {
      if (!t.usable_run(start, end)) break;
      if (t.straight(start, end)) widest = std::max(widest, end - start);
    }
  for (std::int32_t start = 0; start < t.levels(); ++start)
    for (std::int32_t end = start + fewest_levels - 1; end <= last_fit_level(t.levels()); ++end) {
      if (!t.usable_run(start, end)) break;
      if (!t.straight(start, end) || end - start < widest - width_slack) continue;
      const range_estimate e = estimate_on(t, counts, start, end);
      const double score = t.mean_fit(start, end).slope - e.dimension_stderr;
      if (!c.range || score > best_score) {
        c.range = level_range{start, end};
        best_score = score;
      }
    }
  if (c.range) {
    // Pixels lower the local slopes at fine levels; slopes well above the range's dimension
    // there are a structure of their own (a thick line's area below its width).
    const double d = t.mean_fit(c.range->start, c.range->end).slope;
    for (std::int32_t k = 0; k < c.range->start; ++k)
      if (t.enough(k) && t.enough(k + 1) &&
          t.local_slope(k) - d > finer_regime + straight_spreads * t.slope_spread(k))
        c.two_regimes = true;
    return c;
  }
  // The reason: first whether runs of enough boxes exist, then whether saturation bars them all.
  bool enough_run = false, unsaturated_run = false;
  for (std::int32_t start = 0; start + fewest_levels - 1 <= last_fit_level(t.levels()); ++start) {
    bool enough = true;
    for (std::int32_t k = start; k < start + fewest_levels && enough; ++k) enough = t.enough(k);
    enough_run = enough_run || enough;
    unsaturated_run = unsaturated_run || t.usable_run(start, start + fewest_levels - 1);
  }
  if (!enough_run)
    c.reason = reason_too_few_levels;
  else if (!unsaturated_run)
    c.reason = reason_saturated;
  else if (c.two_regimes || has_two_regimes(t, 3))
    c.reason = reason_two_regimes;
  else
    c.reason = reason_no_straight_run;
  return c;
}

void add_warning(measurement& result, const char* code) {
  if (std::find(result.warnings.begin(), result.warnings.end(), code) == result.warnings.end())
    result.warnings.push_back(code);
}

}  // namespace

std::optional<line_fit> suggest_range(std::span<const std::int64_t> counts, std::int32_t width,
                                      std::int32_t height, std::int32_t depth) {
  measurement m;
  m.counts.assign(counts.begin(), counts.end());
  m.width = width;
  m.height = height;
  m.depth = depth;
  const choice c = choose(level_table(m), m.counts);
  if (!c.range) return std::nullopt;
  return fit_counts(m.counts, c.range->start, c.range->end);
}

range_estimate estimate_range(const measurement& result, std::int32_t start, std::int32_t end) {
  return estimate_on(level_table(result), result.counts, start, end);
}

bool accepts_range(const measurement& result, std::int32_t start, std::int32_t end) {
  if (!result.error.empty()) return false;
  const level_table t(result);
  return t.usable_run(start, end) && t.straight(start, end);
}

std::optional<level_range> choose_common_range(std::span<const measurement> results) {
  std::int32_t levels = 0;
  for (const measurement& m : results)
    levels = std::max(levels, static_cast<std::int32_t>(m.counts.size()));
  std::vector<level_table> tables;
  for (const measurement& m : results)
    if (m.error.empty()) tables.emplace_back(m);
  std::optional<level_range> best;
  std::size_t best_votes = 0;
  for (std::int32_t start = 0; start < levels; ++start)
    for (std::int32_t end = start + fewest_levels - 1; end <= last_fit_level(levels); ++end) {
      std::size_t votes = 0;
      for (const level_table& t : tables)
        votes += t.usable_run(start, end) && t.straight(start, end);
      if (votes == 0) continue;
      const bool better = !best || votes > best_votes ||
                          (votes == best_votes && end - start > best->end - best->start);
      if (better) {
        best = level_range{start, end};
        best_votes = votes;
      }
    }
  return best;
}

void suggest_for(measurement& result) {
  const level_table t(result);
  const choice c = choose(t, result.counts);
  result.suggested.reset();
  result.suggested_stderr = result.suggested_ci_low = result.suggested_ci_high = not_a_number;
  result.suggested_reason.clear();
  if (c.range) {
    result.suggested = fit_counts(result.counts, c.range->start, c.range->end);
    const range_estimate e = estimate_on(t, result.counts, c.range->start, c.range->end, c.exact);
    result.suggested_stderr = e.dimension_stderr;
    result.suggested_ci_low = e.ci_low;
    result.suggested_ci_high = e.ci_high;
  } else {
    result.suggested_reason = c.reason;
  }
  // The measured pixels, or a volume's voxels.
  const double area = static_cast<double>(result.width) * static_cast<double>(result.height) *
                      (result.depth > 0 ? static_cast<double>(result.depth) : 1.0);
  if (!result.counts.empty() && area > 0 &&
      static_cast<double>(result.counts[0]) >= full_share * area)
    add_warning(result, warning_full);
  if (c.two_regimes) add_warning(result, warning_two_regimes);
  if (result.fitted && std::isfinite(result.fit.dimension)) {
    // A fit without an interval (two levels) is taken as its point; intervals that touch to
    // rounding (an exact power law fitted over two ranges) overlap.
    const double low = std::isfinite(result.fit.ci_low) ? result.fit.ci_low : result.fit.dimension;
    const double high =
        std::isfinite(result.fit.ci_high) ? result.fit.ci_high : result.fit.dimension;
    double from = 0, to = 0;
    if (result.suggested) {
      const bool interval = std::isfinite(result.suggested_ci_low);
      from = interval ? result.suggested_ci_low : result.suggested->dimension;
      to = interval ? result.suggested_ci_high : result.suggested->dimension;
    }
    constexpr double rounding = 1e-9;
    const bool apart = result.suggested && (high < from - rounding || low > to + rounding);
    if (!result.suggested || apart) add_warning(result, warning_range_differs);
  }
}

void apply_common_range(measurement& result, const measure_settings& settings) {
  result.common_dimension = result.common_stderr = not_a_number;
  result.common_ci_low = result.common_ci_high = not_a_number;
  result.common_start = settings.common_start < 0 ? -1 : settings.common_start;
  result.common_end = settings.common_start < 0 ? -1 : settings.common_end;
  if (!result.error.empty() || settings.common_start < 0) return;
  const range_estimate e = estimate_range(result, settings.common_start, settings.common_end);
  if (!std::isfinite(e.dimension)) {
    add_warning(result, warning_common_outside);
    return;
  }
  result.common_dimension = e.dimension;
  result.common_stderr = e.dimension_stderr;
  result.common_ci_low = e.ci_low;
  result.common_ci_high = e.ci_high;
}
