// The log-log plot of one picture's counts as a standalone SVG document.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/threshold.h"
#include "report/printing.h"
#include "report/report.h"

namespace {

std::string short_number(double value) {
  return ::short_number(value, "none");
}

// Where things go, in SVG user units.
constexpr double page_width = 720;
constexpr double page_height = 580;
constexpr double left = 90;
constexpr double right = 690;
constexpr double plot_top = 60;
constexpr double plot_bottom = 380;
constexpr double slope_top = 440;
constexpr double slope_bottom = 550;
constexpr double slope_max = 2;  // a coarser box covers four finer ones: no slope exceeds 2

struct axes {
  double last_level;  // x runs over levels 0 .. last_level
  double top_log;     // y runs over log2(count) 0 .. top_log
  double x(double level) const { return left + (right - left) * (level + 0.5) / (last_level + 1); }
  double y(double log_count) const {
    return plot_bottom - (plot_bottom - plot_top) * log_count / top_log;
  }
  double slope_y(double slope) const {
    return slope_bottom - (slope_bottom - slope_top) * slope / slope_max;
  }
};

std::string settings_text(const measure_settings& settings, const measurement& result) {
  std::string text = std::string("tessimeter-report ") + report_version();
  text += "; background " + format_background(settings);
  text += "; tolerance " + std::to_string(settings.tolerance);
  text += std::string("; alpha ") + (settings.alpha ? "1" : "0");
  text += std::string("; edge ") + (settings.edge ? "1" : "0");
  text += "; start " + std::to_string(settings.start) + "; end " + std::to_string(settings.end);
  text += "; grids " + std::to_string(settings.grids);
  if (settings.crop) text += "; crop " + format_crop(settings);
  if (settings.threshold != threshold_none)
    text += "; threshold " + format_threshold(settings, result);
  return text;
}

// A light grid line and its label, at the left of a panel.
void append_level_line(std::string& out, const char* label_class, double y, const char* label) {
  append_format(out, "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"#ddd\"/>\n",
                left, y, right, y);
  append_format(out,
                "<text class=\"%s\" x=\"%.2f\" y=\"%.2f\" text-anchor=\"end\" "
                "dominant-baseline=\"middle\">%s</text>\n",
                label_class, left - 6, y, label);
}

void append_axes(std::string& out, const axes& a, std::size_t levels) {
  // The two panels' frames.
  append_format(out,
                "<rect class=\"frame\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" "
                "fill=\"none\" stroke=\"#444\"/>\n",
                left, plot_top, right - left, plot_bottom - plot_top);
  append_format(out,
                "<rect class=\"frame\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" "
                "fill=\"none\" stroke=\"#444\"/>\n",
                left, slope_top, right - left, slope_bottom - slope_top);
  // Box sides: one tick a level, labelled in pixels, under both panels.
  const std::size_t step_x = levels > 12 ? 2 : 1;
  for (std::size_t k = 0; k < levels; k += step_x) {
    const double x = a.x(static_cast<double>(k));
    append_format(out, "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"#ddd\"/>\n",
                  x, plot_top, x, plot_bottom);
    append_format(
        out, "<text class=\"xtick\" x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\">%.0f</text>\n", x,
        plot_bottom + 16, std::ldexp(1.0, static_cast<int>(k)));
    append_format(out, "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"#ddd\"/>\n",
                  x, slope_top, x, slope_bottom);
  }
  append_format(out,
                "<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\">box side (pixels)</text>\n",
                (left + right) / 2, plot_bottom + 34);
  // Counts: powers of two, at most about ten labels.
  const int top = static_cast<int>(a.top_log);
  const int step_y = std::max(1, (top + 9) / 10);
  for (int j = 0; j <= top; j += step_y) {
    char label[32];
    std::snprintf(label, sizeof label, "%.0f", std::ldexp(1.0, j));
    append_level_line(out, "ytick", a.y(j), label);
  }
  append_format(out,
                "<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\" "
                "transform=\"rotate(-90 %.2f %.2f)\">occupied boxes</text>\n",
                left - 70, (plot_top + plot_bottom) / 2, left - 70, (plot_top + plot_bottom) / 2);
  for (const char* slope : {"0.0", "0.5", "1.0", "1.5", "2.0"})
    append_level_line(out, "slopetick", a.slope_y(std::atof(slope)), slope);
  append_format(out,
                "<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\" "
                "transform=\"rotate(-90 %.2f %.2f)\">local slope</text>\n",
                left - 70, (slope_top + slope_bottom) / 2, left - 70,
                (slope_top + slope_bottom) / 2);
}

}  // namespace

void append_svg_plot(std::string& out, std::string_view file, const measure_settings& settings,
                     const measurement& result) {
  if (!result.error.empty()) return;
  const std::size_t levels = result.counts.size();
  std::int64_t largest = 1;
  for (const std::int64_t count : result.counts) largest = std::max(largest, count);
  const axes a{static_cast<double>(levels > 0 ? levels - 1 : 0),
               std::max(1.0, std::ceil(std::log2(static_cast<double>(largest))))};

  append_format(out,
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"%.0f\" "
                "height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" "
                "font-size=\"12\">\n",
                page_width, page_height, page_width, page_height);
  const std::string name = escape_xml(file);
  std::string heading = name;
  if (result.fitted) {
    heading += ": D = " + short_number(result.fit.dimension) + " (standard error " +
               short_number(result.fit.std_error) + "), R\xc2\xb2 = " + short_number(result.fit.r2);
  } else {
    heading += ": too few levels for the fit";
  }
  out += "<title>" + heading + "</title>\n";
  out += "<metadata>" + escape_xml(settings_text(settings, result)) + "</metadata>\n";
  out += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  append_format(out,
                "<text class=\"title\" x=\"%.2f\" y=\"30\" text-anchor=\"middle\" "
                "font-size=\"15\">",
                page_width / 2);
  out += heading + "</text>\n";

  if (result.suggested) {
    const double x0 = a.x(result.suggested->start - 0.25);
    const double x1 = a.x(result.suggested->end + 0.25);
    append_format(out,
                  "<rect class=\"suggested\" data-start=\"%d\" data-end=\"%d\" x=\"%.2f\" "
                  "y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"#fff3c4\"/>\n",
                  result.suggested->start, result.suggested->end, x0, plot_top, x1 - x0,
                  plot_bottom - plot_top);
    append_format(out,
                  "<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\" fill=\"#8a6d00\">"
                  "suggested: levels %d to %d, D = %s</text>\n",
                  (x0 + x1) / 2, plot_bottom - 8, result.suggested->start, result.suggested->end,
                  short_number(result.suggested->dimension).c_str());
  }
  append_axes(out, a, levels);

  if (result.fitted) {
    const line_fit& fit = result.fit;
    const auto fitted = [&](double level) { return fit.intercept - fit.dimension * level; };
    append_format(out,
                  "<line class=\"fit\" data-start=\"%d\" data-end=\"%d\" x1=\"%.2f\" y1=\"%.2f\" "
                  "x2=\"%.2f\" y2=\"%.2f\" stroke=\"#c00\" stroke-width=\"2\"/>\n",
                  fit.start, fit.end, a.x(fit.start), a.y(fitted(fit.start)), a.x(fit.end),
                  a.y(fitted(fit.end)));
    const double y = a.slope_y(std::clamp(fit.dimension, 0.0, slope_max));
    append_format(out,
                  "<line class=\"fit-slope\" x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" "
                  "stroke=\"#c00\" stroke-dasharray=\"6 4\"/>\n",
                  left, y, right, y);
    append_format(out,
                  "<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"end\" fill=\"#c00\">fit over "
                  "levels %d to %d (boxes of %.0f to %.0f pixels)</text>\n",
                  right - 8, plot_top + 14, fit.start, fit.end, std::ldexp(1.0, fit.start),
                  std::ldexp(1.0, fit.end));
  }
  for (std::size_t k = 0; k < levels; ++k) {
    const std::int64_t count = result.counts[k];
    if (count <= 0) continue;  // no place on a log axis
    append_format(out,
                  "<circle class=\"point\" data-level=\"%zu\" data-count=\"%lld\" cx=\"%.2f\" "
                  "cy=\"%.2f\" r=\"3.5\" fill=\"#1f4e9c\"/>\n",
                  k, static_cast<long long>(count), a.x(static_cast<double>(k)),
                  a.y(std::log2(static_cast<double>(count))));
  }
  const std::vector<double> slopes = local_slopes(result.counts);
  std::string polyline;
  for (std::size_t k = 0; k < slopes.size(); ++k) {
    if (!std::isfinite(slopes[k])) continue;
    char point[64];
    std::snprintf(point, sizeof point, "%s%.2f,%.2f", polyline.empty() ? "" : " ",
                  a.x(static_cast<double>(k) + 0.5), a.slope_y(slopes[k]));
    polyline += point;
  }
  if (!polyline.empty()) {
    out += "<polyline class=\"slopes\" fill=\"none\" stroke=\"#1f4e9c\" points=\"" + polyline +
           "\"/>\n";
  }
  for (std::size_t k = 0; k < slopes.size(); ++k) {
    if (!std::isfinite(slopes[k])) continue;
    append_format(out,
                  "<circle class=\"slope\" cx=\"%.2f\" cy=\"%.2f\" r=\"2.5\" "
                  "fill=\"#1f4e9c\"/>\n",
                  a.x(static_cast<double>(k) + 0.5), a.slope_y(slopes[k]));
  }
  append_format(out,
                "<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\">local slope between "
                "neighbouring box sides; dashed: the fitted dimension</text>\n",
                (left + right) / 2, slope_bottom + 20);
  out += "</svg>\n";
}
