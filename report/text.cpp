// The readable report of one picture: the table of levels, the fit, the suggested range, grids.
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "core/threshold.h"
#include "report/printing.h"
#include "report/report.h"

namespace {

std::string short_number(double value) {
  return ::short_number(value, "-");
}

void append_fit(std::string& out, const line_fit& fit) {
  append_format(out, "dimension %s, standard error %s, 95%% interval %s to %s\n",
                short_number(fit.dimension).c_str(), short_number(fit.std_error).c_str(),
                short_number(fit.ci_low).c_str(), short_number(fit.ci_high).c_str());
  append_format(out, "    R^2 %s, intercept %s\n", short_number(fit.r2).c_str(),
                short_number(fit.intercept).c_str());
}

std::string levels_text(std::int32_t start, std::int32_t end) {
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, "levels %d to %d (boxes of %.0f to %.0f pixels)", start, end,
                std::ldexp(1.0, start), std::ldexp(1.0, end));
  return buffer;
}

// What each warning means for the number, in a line.
const char* explain_warning(const std::string& code) {
  const std::pair<const char*, const char*> meanings[] = {
      {warning_near_background,
       "many colours near the background count as shape (anti-aliasing, a scan, off-white "
       "paper?): try --tolerance"},
      {warning_transparent, "transparent pixels count as shape by their colour: try --alpha"},
      {warning_blank, "no pixel is shape"},
      {warning_too_small, "the picture has too few levels for the chosen range"},
      {warning_edge_border, "the shape runs along the border, where it gets no outline"},
  };
  for (const auto& [known, meaning] : meanings)
    if (code == known) return meaning;
  return "";
}

}  // namespace

void append_text_report(std::string& out, std::string_view file, const measure_settings& settings,
                        const measurement& result) {
  out.append(file);
  if (!result.error.empty()) {
    out += ": error: " + result.error + "\n";
    return;
  }
  const std::size_t levels = result.counts.size();
  append_format(out, "\n  %d x %d pixels, %zu levels (padded side %.0f pixels)\n", result.width,
                result.height, levels,
                levels > 0 ? std::ldexp(1.0, static_cast<int>(levels) - 1) : 0.0);
  if (result.threshold >= 0)
    append_format(out, "  shape: luminance on the other side of %d from the background's%s\n",
                  result.threshold,
                  settings.threshold == threshold_otsu ? " (Otsu's threshold)" : "");
  const bool grids = settings.grids > 1 && result.min_counts.size() == levels;
  append_format(out, "  level  box side %12s  log2(count)  local slope%s\n", "count",
                grids ? "  smallest count" : "");
  const std::vector<double> slopes = local_slopes(result.counts);
  for (std::size_t k = 0; k < levels; ++k) {
    const std::int64_t count = result.counts[k];
    const std::string log_count =
        count > 0 ? short_number(std::log2(static_cast<double>(count))) : "-";
    const std::string slope = k > 0 ? short_number(slopes[k - 1]) : "";
    append_format(out, "  %5zu  %8.0f %12" PRId64 "  %11s  %11s", k,
                  std::ldexp(1.0, static_cast<int>(k)), count, log_count.c_str(), slope.c_str());
    if (grids) append_format(out, "  %14" PRId64, result.min_counts[k]);
    out += '\n';
  }
  out += "  fit over " + levels_text(settings.start, settings.end) + ":\n";
  if (result.fitted) {
    out += "    ";
    append_fit(out, result.fit);
  } else {
    out += "    none: the picture has too few levels\n";
  }
  if (result.suggested) {
    out += "  suggested range: " + levels_text(result.suggested->start, result.suggested->end) +
           ":\n    ";
    append_fit(out, *result.suggested);
  } else {
    out += "  suggested range: none (the counts follow no single line)\n";
  }
  if (grids) {
    append_format(out, "  %d grid positions: dimension on the smallest counts %s, spread %s\n",
                  settings.grids, short_number(result.min_count_dimension).c_str(),
                  short_number(result.grid_spread).c_str());
  }
  for (const std::string& code : result.warnings)
    out += "  warning " + code + ": " + explain_warning(code) + "\n";
}
