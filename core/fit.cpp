// The statistics of a box-counting line: slope, intercept, R², standard error, t interval.
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "core/fit.h"
#include "core/measure.h"

namespace {

// P(|T| < t) for Student's t with `degrees` degrees of freedom, where t = sqrt(degrees) tan θ:
// the finite series that the distribution reduces to for whole degrees of freedom.
double central_probability(double theta, std::int32_t degrees) {
  const double s = std::sin(theta);
  const double c = std::cos(theta);
  const double c2 = c * c;
  if (degrees % 2 == 0) {
    // sin θ (1 + 1/2 cos² θ + 1·3/(2·4) cos⁴ θ + ... up to cos^(degrees-2) θ)
    double term = 1;
    double sum = 1;
    for (std::int32_t j = 1; j <= (degrees - 2) / 2; ++j) {
      term *= c2 * (2.0 * j - 1) / (2.0 * j);
      sum += term;
    }
    return s * sum;
  }
  // 2/π (θ + sin θ cos θ (1 + 2/3 cos² θ + 2·4/(3·5) cos⁴ θ + ... up to cos^(degrees-3) θ))
  if (degrees == 1) return 2 * theta / std::numbers::pi;
  double term = 1;
  double sum = 1;
  for (std::int32_t j = 1; j <= (degrees - 3) / 2; ++j) {
    term *= c2 * (2.0 * j) / (2.0 * j + 1);
    sum += term;
  }
  return 2 / std::numbers::pi * (theta + s * c * sum);
}

}  // namespace

double student_t_quantile(double p, std::int32_t degrees) {
  if (!(p > 0 && p < 1) || degrees < 1) return not_a_number;
  if (p < 0.5) return -student_t_quantile(1 - p, degrees);
  const double target = 2 * p - 1;
  // The probability grows with θ over (0, π/2): bisection to the last bit of the angle.
  double low = 0;
  double high = std::numbers::pi / 2;
  for (int i = 0; i < 200 && low < high; ++i) {
    const double mid = 0.5 * (low + high);
    if (mid == low || mid == high) break;
    if (central_probability(mid, degrees) < target)
      low = mid;
    else
      high = mid;
  }
  return std::sqrt(static_cast<double>(degrees)) * std::tan(0.5 * (low + high));
}

namespace {

// The 95 % interval's quantile, made once per degrees of freedom: a fit has at most 64 levels.
double interval_quantile(std::int32_t degrees) {
  static const std::array<double, 64> table = [] {
    std::array<double, 64> t{};
    for (std::int32_t d = 0; d < 64; ++d)
      t[static_cast<std::size_t>(d)] = student_t_quantile(0.975, d);
    return t;
  }();
  if (degrees >= 0 && degrees < 64) return table[static_cast<std::size_t>(degrees)];
  return student_t_quantile(0.975, degrees);
}

}  // namespace

line_fit fit_counts(std::span<const std::int64_t> counts, std::int32_t start, std::int32_t end) {
  line_fit fit;
  fit.start = start;
  fit.end = end;
  if (start < 0 || end <= start || static_cast<std::size_t>(end) >= counts.size()) return fit;
  const std::size_t n = static_cast<std::size_t>(end - start + 1);
  std::vector<double> values(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t count = counts[static_cast<std::size_t>(start) + i];
    if (count <= 0) return fit;  // log2 0: a blank picture has no line
    values[i] = std::log2(static_cast<double>(count));
  }
  // The slope exactly as tessimeter computes it, so that both print the same dimension.
  const double slope = simple_linear_regression(values);
  fit.dimension = std::fabs(slope);

  double mean_y = 0;
  for (double v : values) mean_y += v;
  mean_y /= static_cast<double>(n);
  const double mean_i = static_cast<double>(n - 1) / 2;
  fit.intercept = mean_y - slope * (mean_i + start);

  bool flat = true;
  double ss_res = 0;
  double ss_tot = 0;
  double sxx = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double dx = static_cast<double>(i) - mean_i;
    const double residual = values[i] - (mean_y + slope * dx);
    ss_res += residual * residual;
    ss_tot += (values[i] - mean_y) * (values[i] - mean_y);
    sxx += dx * dx;
    flat = flat && values[i] == values[0];
  }
  // Two points, or equal counts throughout: the line passes through every point.
  if (n == 2 || flat) {
    fit.r2 = 1;
  } else {
    fit.r2 = 1 - ss_res / ss_tot;
  }
  if (n == 2) return fit;  // no degrees of freedom left for the spread
  fit.dimension_stderr = flat ? 0 : std::sqrt(ss_res / static_cast<double>(n - 2) / sxx);
  const double t = interval_quantile(static_cast<std::int32_t>(n - 2));
  fit.ci_low = fit.dimension - t * fit.dimension_stderr;
  fit.ci_high = fit.dimension + t * fit.dimension_stderr;
  return fit;
}

double simple_linear_regression(std::span<const double> values) {
  const std::size_t n = values.size();
  double sum_y = 0;
  double sum_x = 0;
  for (std::size_t i = 0; i < n; ++i) {
    sum_y += values[i];
    sum_x += static_cast<double>(i);
  }
  // Fewer than two values leave sum_xx at 0 and the slope not a number, as it should be.
  const double mean_x = sum_x / static_cast<double>(n);
  const double mean_y = sum_y / static_cast<double>(n);
  double sum_xy = 0;
  double sum_xx = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double dx = static_cast<double>(i) - mean_x;
    sum_xy += (values[i] - mean_y) * dx;
    sum_xx += dx * dx;
  }
  return sum_xy / sum_xx;
}
