// The suggested scaling range: the widest run of levels whose counts follow one line.
#include "analysis/measure.h"

std::optional<line_fit> suggest_range(std::span<const std::int64_t> counts) {
  const std::int32_t levels = static_cast<std::int32_t>(counts.size());
  if (levels < 5 || counts[0] <= 0) return std::nullopt;
  // Provisional: the widest run of at least four levels, the single-box level left out, whose
  // fit has R² of at least 0.999; ties go to the finer run.
  const std::int32_t last = levels - 2;
  for (std::int32_t width = last + 1; width >= 4; --width)
    for (std::int32_t start = 0; start + width - 1 <= last; ++start) {
      const line_fit fit = fit_counts(counts, start, start + width - 1);
      if (fit.r2 >= 0.999) return fit;
    }
  return std::nullopt;
}
