// The readable report of one picture: the table of levels, the fit, the suggested range, grids.
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "report/report.h"

namespace {

void append_format(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

void append_format(std::string& out, const char* format, ...) {
  char buffer[512];
  va_list list;
  va_start(list, format);
  const int length = std::vsnprintf(buffer, sizeof buffer, format, list);
  va_end(list);
  if (length > 0) out.append(buffer, std::min(static_cast<std::size_t>(length), sizeof buffer - 1));
}

std::string short_number(double value) {
  if (!std::isfinite(value)) return "-";
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.6g", value);
  return buffer;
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
  std::snprintf(buffer, sizeof buffer, "levels %d to %d (boxes of %.0f to %.0f pixels)", start,
                end, std::ldexp(1.0, start), std::ldexp(1.0, end));
  return buffer;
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
                result.height, levels, levels > 0 ? std::ldexp(1.0, static_cast<int>(levels) - 1) : 0.0);
  const bool grids = settings.grids > 1 && result.min_counts.size() == levels;
  append_format(out, "  level  box side %12s  log2(count)  local slope%s\n", "count",
                grids ? "  smallest count" : "");
  const std::vector<double> slopes = local_slopes(result.counts);
  for (std::size_t k = 0; k < levels; ++k) {
    const std::int64_t count = result.counts[k];
    const std::string log_count =
        count > 0 ? short_number(std::log2(static_cast<double>(count))) : "-";
    const std::string slope = k > 0 ? short_number(slopes[k - 1]) : "";
    append_format(out, "  %5zu  %8.0f %12" PRId64 "  %11s  %11s", k, std::ldexp(1.0, static_cast<int>(k)),
                  count, log_count.c_str(), slope.c_str());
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
  if (!result.warnings.empty()) {
    out += "  warnings:";
    for (const std::string& code : result.warnings) out += " " + code;
    out += '\n';
  }
}
