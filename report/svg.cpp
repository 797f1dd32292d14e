// The log-log plot of one picture's counts as a standalone SVG document.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/threshold.h"
#include "report/printing.h"
#include "report/report.h"

namespace {

// Where things go, in SVG user units.
constexpr double page_width = 720;
// The slopes' caption sits at 570, just inside this height. The lacunarity panel, if there is one,
// starts here.
constexpr double page_height = 580;
// The left margin holds the tick labels, which end 6 units before the frame, and the upright
// captions, 70 units before it.
constexpr double left = 90;
constexpr double right = 690;
constexpr double plot_top = 60;
// The 60 units between this and slope_top hold the box sides' labels, 16 below the frame, and
// their caption, 34 below. Move one of the two edges and these need room again.
constexpr double plot_bottom = 380;
constexpr double slope_top = 440;
constexpr double slope_bottom = 550;
constexpr double slope_max = 2;  // a coarser box covers four finer ones: no slope exceeds 2
// The plot grows by this much when the measurement has a lacunarity.
constexpr double lacunarity_panel_height = 190;

// Turns levels, log2 counts and slopes into page positions, so that points, lines and ticks agree.
// top_log must be above 0, since y divides by it; axes_of sees to that.
struct axes {
  double last_level;  // x runs over levels 0 .. last_level
  double top_log;     // y runs over log2(count) 0 .. top_log
  // Each level gets a column of equal width and sits in its middle, so the first and last points
  // stay off the frame. With five levels the columns are 120 wide: level 0 is at 150, level 4 at
  // 630.
  double x(double level) const { return left + (right - left) * (level + 0.5) / (last_level + 1); }
  double y(double log_count) const {
    // SVG's y grows downwards, so larger values are subtracted from the bottom edge: 0 lands on
    // the bottom line and top_log on the top one.
    return plot_bottom - (plot_bottom - plot_top) * log_count / top_log;
  }
  double slope_y(double slope) const {
    // With the panel from 440 to 550, slope 0 is at 550, 1 at 495 and 2 at 440.
    return slope_bottom - (slope_bottom - slope_top) * slope / slope_max;
  }
};

// Lists the settings behind the plot in plain text for the metadata, so that a saved picture tells
// how it was made. Crop and threshold appear just when they are in use. The text is not escaped
// here; append_title does that.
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
  // The label goes into the markup as it stands, so callers must pass text without markup
  // characters; the ones here pass numbers.
  append_format(out, "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"#ddd\"/>\n",
                left, y, right, y);
  append_format(out,
                "<text class=\"%s\" x=\"%.2f\" y=\"%.2f\" text-anchor=\"end\" "
                "dominant-baseline=\"middle\">%s</text>\n",
                label_class, left - 6, y, label);
}

// Draws the frames, grid lines, labels and captions of the upper two panels. It must come before
// the data, because SVG paints in document order and the grid would otherwise cross the points.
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
  // With more than 12 levels the ticks fall on levels 0, 2, 4 and so on, to keep the labels apart.
  // No levels give no ticks, and the frames stay.
  for (std::size_t k = 0; k < levels; k += step_x) {
    const double x = a.x(static_cast<double>(k));
    append_format(out, "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"#ddd\"/>\n",
                  x, plot_top, x, plot_bottom);
    // The label is the box side 2^k, so level 10 reads 1024. The line at this x is repeated in the
    // slopes' panel to let the eye follow a level down.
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
  // Rounds up so that the labels stay few: a top of 8 gives step 1 and nine labels, a top of 23
  // gives step 3 and labels at 2^0, 2^3, up to 2^21.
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
  // The steps are kept as text so that one string serves as the label and, through atof, as the
  // position. They end at slope_max and must change with it.
  for (const char* slope : {"0.0", "0.5", "1.0", "1.5", "2.0"})
    append_level_line(out, "slopetick", a.slope_y(std::atof(slope)), slope);
  append_format(out,
                "<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\" "
                "transform=\"rotate(-90 %.2f %.2f)\">local slope</text>\n",
                left - 70, (slope_top + slope_bottom) / 2, left - 70,
                (slope_top + slope_bottom) / 2);
}

// Four significant digits, for the title.
std::string four_digits(double value) {
  if (!std::isfinite(value)) return "none";
  char text[32];
  // The # flag keeps trailing zeros, so 2 prints as "2.000" and 0.5 as "0.5000"; plain %g would
  // drop them.
  std::snprintf(text, sizeof text, "%#.4g", value);
  return text;
}

// " (95% interval a to b)", or nothing where the interval does not exist.
std::string interval_text(double low, double high) {
  // One missing end is enough to leave the interval out; half an interval would read "none" in the
  // title.
  if (!std::isfinite(low) || !std::isfinite(high)) return "";
  return " (95% interval " + four_digits(low) + " to " + four_digits(high) + ")";
}

// The number of characters of UTF-8 text (its lead bytes).
std::size_t characters(std::string_view text) {
  std::size_t n = 0;
  // UTF-8 continuation bytes have 10 as their top two bits and are not counted, so the two bytes
  // of an accented letter count as one character. The title's width is estimated from this number,
  // not from bytes.
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xc0u) != 0x80u;
  return n;
}

// The name at most `most` characters long: its middle replaced by an ellipsis.
std::string shortened(std::string_view name, std::size_t most) {
  // A limit below 3 returns the name whole. This also protects the arithmetic below: most - 1
  // would wrap at 0, and at 1 the tail would be empty and its index past the end of starts.
  if (characters(name) <= most || most < 3) return std::string(name);
  std::vector<std::size_t> starts;  // of each character
  for (std::size_t i = 0; i < name.size(); ++i)
    if ((static_cast<unsigned char>(name[i]) & 0xc0u) != 0x80u) starts.push_back(i);
  // The ellipsis takes one of the characters and the tail gets the odd one. With most = 8 the head
  // has 3 and the tail 4, so "abcdefghij" becomes "abc", the ellipsis and "ghij".
  const std::size_t head = (most - 1) / 2, tail = most - 1 - head;
  // Both cuts fall on the start of a character, so no UTF-8 sequence is split.
  return std::string(name.substr(0, starts[head])) + "\xe2\x80\xa6" +
         std::string(name.substr(starts[starts.size() - tail]));
}

// The axes of a measurement: its levels across, log2 of its largest count up.
axes axes_of(const measurement& result) {
  const std::size_t levels = result.counts.size();
  // Starting at 1 keeps the logarithm defined when there are no counts or they are zero.
  std::int64_t largest = 1;
  for (const std::int64_t count : result.counts) largest = std::max(largest, count);
  // The test for no levels keeps the unsigned subtraction from wrapping. The top is rounded up to
  // a whole power of two, 256 to 8 and 300 to 9, and is at least 1, so that counts of 1 alone
  // don't give an axis of height 0.
  return {static_cast<double>(levels > 0 ? levels - 1 : 0),
          std::max(1.0, std::ceil(std::log2(static_cast<double>(largest))))};
}

// The name the title shows: the title given, or the file's name without its folders.
std::string_view shown_name(std::string_view file, const char* title) {
  // A given title is used as it is, slashes included. The result is a view into one of the two
  // arguments, so they must outlive it.
  if (title != nullptr) return title;
  // Both kinds of slash end a folder, whatever the platform: "dir/a&b.png" gives "a&b.png". A path
  // that ends in a slash gives an empty name.
  const std::size_t cut = file.find_last_of("/\\");
  if (cut != std::string_view::npos) file.remove_prefix(cut + 1);
  return file;
}

// What the title says after the name: the suggested dimension, or the fitted one.
std::string title_result(const measurement& result) {
  // A suggested range wins over the fitted one, and each comes with its own interval. append_title
  // adds this text without escaping it, so it must stay free of markup characters.
  if (result.suggested)
    return ": D = " + four_digits(result.suggested->dimension) +
           interval_text(result.suggested_ci_low, result.suggested_ci_high) +
           ", suggested levels " + std::to_string(result.suggested->start) + " to " +
           std::to_string(result.suggested->end);
  if (result.fitted)
    return ": D = " + four_digits(result.fit.dimension) +
           interval_text(result.fit.ci_low, result.fit.ci_high) + " over levels " +
           std::to_string(result.fit.start) + " to " + std::to_string(result.fit.end) +
           ", no suggested range";
  return ": too few levels for the fit";
}

// The document's title, its metadata (the settings), the white page and the title line, whose
// font shrinks to fit the page, down to 10, then the name is shortened in the middle.
void append_title(std::string& out, std::string_view shown, const measure_settings& settings,
                  const measurement& result) {
  std::string heading = title_result(result);
  // About 0.55 em a character.
  const double room = page_width - 20;
  // Characters are counted before escaping, since an ampersand takes one place on the page, not
  // the five of its entity. The heading has text in each case, so the length is above 0 for the
  // division below.
  const std::size_t length = characters(shown) + characters(heading);
  // 700 units of room hold 84 characters at the full size of 15; from 85 on the font shrinks, and
  // at 128 it would fall below 10.
  double font = std::min(15.0, room / (0.55 * static_cast<double>(length)));
  std::string name(shown);
  if (font < 10) {
    font = 10;
    const std::size_t fits = static_cast<std::size_t>(room / (0.55 * font));
    // At size 10, 127 characters fit: after a heading of 80 the name keeps 47. The comparison
    // comes before the subtraction because the sizes are unsigned, and the name keeps up to 8
    // characters even if the line then runs over.
    name = shortened(shown, fits > characters(heading) + 8 ? fits - characters(heading) : 8);
  }
  // Escaping comes after shortening, so the cut can't fall inside an entity.
  heading = escape_xml(name) + heading;
  out += "<title>" + heading + "</title>\n";
  out += "<metadata>" + escape_xml(settings_text(settings, result)) + "</metadata>\n";
  // The white page covers whatever was drawn before it, so this function must run ahead of those
  // that draw.
  out += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  append_format(out,
                "<text class=\"title\" x=\"%.2f\" y=\"30\" text-anchor=\"middle\" "
                "font-size=\"%.1f\">",
                page_width / 2, font);
  out += heading + "</text>\n";
}

// The band behind the suggested levels.
void append_suggested_band(std::string& out, const axes& a, const line_fit& suggested) {
  // A quarter of a column is added on both sides, so the end points lie inside the band. Levels 0
  // to 3 of five run from 120 to 540.
  const double x0 = a.x(suggested.start - 0.25);
  const double x1 = a.x(suggested.end + 0.25);
  append_format(out,
                "<rect class=\"suggested\" data-start=\"%d\" data-end=\"%d\" x=\"%.2f\" "
                "y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"#fff3c4\"/>\n",
                suggested.start, suggested.end, x0, plot_top, x1 - x0, plot_bottom - plot_top);
}

// log2(count) on the fitted line at a level.
double on_line(const line_fit& fit, double level) {
  // The dimension is the rate of fall, hence the minus sign. With intercept 8 and dimension 2,
  // level 3 gives 2, a count of 4.
  return fit.intercept - fit.dimension * level;
}

// The fitted line over its levels, its dimension across the slopes' panel and its levels named.
void append_fit(std::string& out, const axes& a, const line_fit& fit) {
  // A power law is straight on these axes, so the two end levels are enough to draw it.
  append_format(out,
                "<line class=\"fit\" data-start=\"%d\" data-end=\"%d\" x1=\"%.2f\" y1=\"%.2f\" "
                "x2=\"%.2f\" y2=\"%.2f\" stroke=\"#c00\" stroke-width=\"2\"/>\n",
                fit.start, fit.end, a.x(fit.start), a.y(on_line(fit, fit.start)), a.x(fit.end),
                a.y(on_line(fit, fit.end)));
  // The clamp keeps the dashed line inside the panel when the fitted dimension is below 0 or above
  // 2; the title and legend still print the real value.
  const double y = a.slope_y(std::clamp(fit.dimension, 0.0, slope_max));
  append_format(out,
                "<line class=\"fit-slope\" x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" "
                "stroke=\"#c00\" stroke-dasharray=\"6 4\"/>\n",
                left, y, right, y);
  // Gives the range both as levels and as box sides 2^level: levels 1 to 3 are boxes of 2 to 8
  // pixels.
  append_format(out,
                "<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"end\" fill=\"#c00\">fit over "
                "levels %d to %d (boxes of %.0f to %.0f pixels)</text>\n",
                right - 8, plot_top + 14, fit.start, fit.end, std::ldexp(1.0, fit.start),
                std::ldexp(1.0, fit.end));
}

// The suggested line, dashed, and its dimension over its levels in the slopes' panel.
void append_suggested(std::string& out, const axes& a, const line_fit& fit) {
  // This line spans just the suggested levels, where the fit's crosses the whole panel, so the two
  // can be told apart even at equal dimensions.
  const double slope_y = a.slope_y(std::clamp(fit.dimension, 0.0, slope_max));
  append_format(out,
                "<line class=\"suggested-slope\" x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" "
                "y2=\"%.2f\" stroke=\"#8a6d00\" stroke-dasharray=\"8 3\"/>\n",
                a.x(fit.start), slope_y, a.x(fit.end), slope_y);
  append_format(out,
                "<line class=\"suggested-fit\" data-start=\"%d\" data-end=\"%d\" x1=\"%.2f\" "
                "y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"#8a6d00\" stroke-width=\"2\" "
                "stroke-dasharray=\"8 3\"/>\n",
                fit.start, fit.end, a.x(fit.start), a.y(on_line(fit, fit.start)), a.x(fit.end),
                a.y(on_line(fit, fit.end)));
}

// The legend, at the bottom left, which the falling counts leave empty.
void append_legend(std::string& out, const measurement& result) {
  // The entry for the counts is unconditional, so there is at least one. This number sets the
  // box's height and must match the calls to entry below.
  const int entries = 1 + (result.fitted ? 1 : 0) + (result.suggested ? 1 : 0);
  // The box grows upwards from a fixed bottom edge at 376. With three entries the baselines are
  // 338, 354 and 370; with one it is 370.
  double y = plot_bottom - 16 * entries + 6;
  append_format(out,
                "<g class=\"legend\"><rect x=\"%.2f\" y=\"%.2f\" width=\"290\" height=\"%d\" "
                "fill=\"white\" fill-opacity=\"0.9\" stroke=\"#bbb\"/>\n",
                left + 6, y - 14, 16 * entries + 4);
  // Draws a line sample and its label, then moves y down a row, so the order of calls is the order
  // on the page. The dash argument is raw attribute text and needs its leading space.
  const auto entry = [&](const char* colour, const char* dash, const std::string& label) {
    append_format(out,
                  "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"%s\" "
                  "stroke-width=\"2\"%s/>\n",
                  left + 12, y - 4, left + 40, y - 4, colour, dash);
    append_format(out, "<text x=\"%.2f\" y=\"%.2f\">", left + 46, y);
    out += escape_xml(label) + "</text>\n";
    y += 16;
  };
  if (result.fitted)
    entry("#c00", "",
          "fit, levels " + std::to_string(result.fit.start) + " to " +
              std::to_string(result.fit.end) + ": D = " + four_digits(result.fit.dimension));
  if (result.suggested)
    entry("#8a6d00", " stroke-dasharray=\"8 3\"",
          "suggested, levels " + std::to_string(result.suggested->start) + " to " +
              std::to_string(result.suggested->end) +
              ": D = " + four_digits(result.suggested->dimension));
  entry("#1f4e9c", "", "counts; bars: spread over grid positions");
  out += "</g>\n";
}

// The counts as points, each over a bar from the smallest to the largest count over the grid
// positions.
void append_counts(std::string& out, const axes& a, const measurement& result) {
  const std::size_t levels = result.counts.size();
  // Bars need one list of positions for each level. If the sizes differ, the lists can't be
  // matched to levels and no bar is drawn.
  for (std::size_t k = 0; k < levels && result.position_counts.size() == levels; ++k) {
    const auto& at = result.position_counts[k];
    // A single position has no spread to show.
    if (at.size() < 2) continue;
    const std::int64_t low = *std::min_element(at.begin(), at.end());
    const std::int64_t high = *std::max_element(at.begin(), at.end());
    // A smallest count of 0 has no logarithm, so the level goes without a bar; its point is drawn
    // if its own count is above 0.
    if (low <= 0) continue;
    const double x = a.x(static_cast<double>(k));
    // The path is a vertical line from low to high, then a cap 8 units wide at each end. The raw
    // counts go into the data attributes, so they can be read without undoing the scale.
    append_format(out,
                  "<path class=\"spread\" data-level=\"%zu\" data-low=\"%lld\" "
                  "data-high=\"%lld\" d=\"M%.2f %.2fV%.2fM%.2f %.2fH%.2fM%.2f %.2fH%.2f\" "
                  "stroke=\"#1f4e9c\" fill=\"none\"/>\n",
                  k, static_cast<long long>(low), static_cast<long long>(high), x,
                  a.y(std::log2(static_cast<double>(low))),
                  a.y(std::log2(static_cast<double>(high))), x - 4,
                  a.y(std::log2(static_cast<double>(low))), x + 4, x - 4,
                  a.y(std::log2(static_cast<double>(high))), x + 4);
  }
  // A second loop, so that the points are painted over the bars.
  for (std::size_t k = 0; k < levels; ++k) {
    const std::int64_t count = result.counts[k];
    if (count <= 0) continue;  // no place on a log axis
    append_format(out,
                  "<circle class=\"point\" data-level=\"%zu\" data-count=\"%lld\" cx=\"%.2f\" "
                  "cy=\"%.2f\" r=\"3.5\" fill=\"#1f4e9c\"/>\n",
                  k, static_cast<long long>(count), a.x(static_cast<double>(k)),
                  a.y(std::log2(static_cast<double>(count))));
  }
}

// The local slopes in their panel, between the levels they join, and the panel's caption.
void append_slopes(std::string& out, const axes& a, const std::vector<double>& slopes) {
  std::string polyline;
  for (std::size_t k = 0; k < slopes.size(); ++k) {
    // A slope next to a zero count is NaN and is left out. The polyline then joins the slopes on
    // either side of the gap directly.
    if (!std::isfinite(slopes[k])) continue;
    char point[64];
    // Slope k belongs to levels k and k + 1, so it sits halfway between their columns. The space
    // goes before each point but the first.
    std::snprintf(point, sizeof point, "%s%.2f,%.2f", polyline.empty() ? "" : " ",
                  a.x(static_cast<double>(k) + 0.5), a.slope_y(slopes[k]));
    polyline += point;
  }
  // Without a finite slope there is no polyline element. A single slope gives a line of no length,
  // and the circle below is what shows it.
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
                "neighbouring box sides; dashed: the fitted dimensions</text>\n",
                (left + right) / 2, slope_bottom + 20);
}

// The panel of the lacunarity per box side, below the others, lacunarity_panel_height units
// high from `top`.
void append_lacunarity_panel(std::string& out, const measurement& result, double top) {
  // Box sides on the same columns as the panels above; lacunarity on a log2 axis from 1.
  const std::size_t levels = result.counts.size();
  // Used for its x alone, so that the columns match the panels above. The 1 is a height that
  // nothing here reads: y is worked out below.
  const axes a{static_cast<double>(levels > 0 ? levels - 1 : 0), 1};
  // Called with top at 580, the panel runs from 590 to 720, and the 50 units left below it hold
  // the caption.
  const double panel_top = top + 10, panel_bottom = top + lacunarity_panel_height - 50;
  // Starting at 1 keeps the logarithm at 0 or more, and the minimum height of 1 below keeps y from
  // dividing by zero when no value exceeds 1.
  double largest = 1;
  for (double value : result.lacunarity)
    if (std::isfinite(value)) largest = std::max(largest, value);
  const double top_log = std::max(1.0, std::ceil(std::log2(largest)));
  // Takes the value itself, unlike axes::y, which wants its logarithm. A lacunarity of 1 lies on
  // the bottom line, and each doubling rises by the same amount.
  const auto y = [&](double value) {
    return panel_bottom - (panel_bottom - panel_top) * std::log2(value) / top_log;
  };
  append_format(out,
                "<rect class=\"frame\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" "
                "fill=\"none\" stroke=\"#444\"/>\n",
                left, panel_top, right - left, panel_bottom - panel_top);
  // Leaves at most six labels: a top of 5 gives step 1, a top of 6 gives step 2 and the labels 1,
  // 4, 16 and 64.
  const int step = std::max(1, (static_cast<int>(top_log) + 4) / 5);
  for (int j = 0; j <= static_cast<int>(top_log); j += step) {
    char label[32];
    std::snprintf(label, sizeof label, "%.0f", std::ldexp(1.0, j));
    append_level_line(out, "lacunaritytick", y(std::ldexp(1.0, j)), label);
  }
  append_format(out,
                "<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\" "
                "transform=\"rotate(-90 %.2f %.2f)\">lacunarity</text>\n",
                left - 70, (panel_top + panel_bottom) / 2, left - 70,
                (panel_top + panel_bottom) / 2);
  std::string polyline;
  for (std::size_t k = 0; k < result.lacunarity.size(); ++k) {
    const double value = result.lacunarity[k];
    // A level without a finite value gets no point, and the line runs straight on to the next one
    // that has it.
    if (!std::isfinite(value)) continue;
    const double x = a.x(static_cast<double>(k));
    char point[64];
    std::snprintf(point, sizeof point, "%s%.2f,%.2f", polyline.empty() ? "" : " ", x, y(value));
    polyline += point;
    // The circles go out at once while the line is collected for after the loop. The exact value
    // is kept in the data attribute; the temporary string behind c_str() lives until this call
    // returns.
    append_format(out,
                  "<circle class=\"lacunarity\" data-side=\"%.0f\" data-lacunarity=\"%s\" "
                  "cx=\"%.2f\" cy=\"%.2f\" r=\"3\" fill=\"#2a7a3b\"/>\n",
                  std::ldexp(1.0, static_cast<int>(k)), format_number(value).c_str(), x, y(value));
  }
  if (!polyline.empty())
    out += "<polyline class=\"lacunarity\" fill=\"none\" stroke=\"#2a7a3b\" points=\"" + polyline +
           "\"/>\n";
  append_format(out,
                "<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\">gliding-box lacunarity per "
                "box side; mean %s</text>\n",
                (left + right) / 2, panel_bottom + 20,
                short_number(result.mean_lacunarity, "-").c_str());
}

}  // namespace

// Appends one complete document to `out` and leaves what is already there. The parts are written
// back to front, as SVG paints in document order: page, band, grid, fitted lines, legend, points.
// A null title means the file's name.
void append_svg_plot(std::string& out, std::string_view file, const measure_settings& settings,
                     const measurement& result, const char* title) {
  // A failed measurement adds nothing, not even an empty document, so the caller can tell by the
  // length of `out`.
  if (!result.error.empty()) return;
  const axes a = axes_of(result);
  // 580 units, or 770 with lacunarity. The viewBox below uses the same numbers, so one unit is one
  // pixel at the natural size.
  const double height = page_height + (result.lacunarity.empty() ? 0 : lacunarity_panel_height);
  append_format(out,
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"%.0f\" "
                "height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" "
                "font-size=\"12\">\n",
                page_width, height, page_width, height);
  append_title(out, shown_name(file, title), settings, result);
  // The band is filled and would hide the grid and the points if it came later.
  if (result.suggested) append_suggested_band(out, a, *result.suggested);
  append_axes(out, a, result.counts.size());
  if (result.fitted) append_fit(out, a, result.fit);
  if (result.suggested) append_suggested(out, a, *result.suggested);
  // Drawn ahead of the counts, so a point that falls on the nearly opaque box is painted over it
  // and stays visible.
  append_legend(out, result);
  append_counts(out, a, result);
  // The slopes come from the counts themselves, not from a fit, so they are shown even when there
  // was none.
  append_slopes(out, a, local_slopes(result.counts));
  if (!result.lacunarity.empty()) append_lacunarity_panel(out, result, page_height);
  out += "</svg>\n";
}
