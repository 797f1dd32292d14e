// The box-counting dimension: a least-squares line through log2(count) against level.
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "analysis/box_counting.h"
#include "cli/errors.h"
#include "cli/settings.h"
#include "core/measure.h"
#include "core/png.h"

namespace {

// A pyramid of fewer than three levels (a picture of at most 2 x 2 pixels) leaves no radii to
// choose. End radius R needs the level R + 1, that is a picture wider or higher than 2^R.
[[noreturn]] void fail_too_small(std::int32_t end) {
  constexpr int largest_end = std::countr_zero(std::uint32_t{max_picture_side}) - 1;
  constexpr char any[] =
      "picture too small for a fit: any fit needs one at least 3 pixels wide or high";
  if (end < 1 || end > largest_end) fail("%s, and no picture suits end radius %d", any, end);
  fail("%s, end radius %d at least %d", any, end, (1 << end) + 1);
}

}  // namespace

double compute_dimension(const mipmap* list) {
  std::vector<double> log_counts;
  for (const mipmap* node = list; node != nullptr; node = node->next)
    log_counts.push_back(std::log2(static_cast<double>(node->count)));
  const std::int64_t number = static_cast<std::int64_t>(log_counts.size());

  // A start that can succeed lies below the last level a fit may end on.
  const std::int32_t start = args.start_radius;
  const std::int32_t end = args.end_radius;
  const std::int64_t last = last_fit_level(number);
  const bool start_fails = start < 0 || start >= number;
  const bool end_fails = end > last;
  if ((start_fails || end_fails) && !range_fits(0, 1, number)) fail_too_small(end);
  if (start_fails)
    fail("start radius %d is out of range (0 to %lld for this picture)", start,
         static_cast<long long>(last - 1));
  if (end_fails)
    fail("end radius %d is out of range (at most %lld for this picture)", end,
         static_cast<long long>(last));

  const std::size_t first = static_cast<std::size_t>(start);
  const std::size_t levels = static_cast<std::size_t>(end - start + 1);
  return std::fabs(simple_linear_regression(std::span(log_counts).subspan(first, levels)));
}
