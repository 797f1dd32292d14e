// The readable report of one picture: the table of levels, the fit, the suggested range, grids.
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "core/threshold.h"
#include "report/printing.h"
#include "report/report.h"

namespace {

// Binds the global short_number to "-" as its second argument, so that the calls below need not
// repeat it. The leading :: is needed: inside this namespace the one-argument name hides the
// two-argument one.
std::string short_number(double value) {
  return ::short_number(value, "-");
}

// Appends two lines to out. The first has no indent of its own, so the caller must write the four
// spaces before it; the second brings its own.
void append_fit(std::string& out, const line_fit& fit) {
  append_format(out, "dimension %s, standard error %s, 95%% interval %s to %s\n",
                short_number(fit.dimension).c_str(), short_number(fit.dimension_stderr).c_str(),
                short_number(fit.ci_low).c_str(), short_number(fit.ci_high).c_str());
  append_format(out, "    R^2 %s, intercept %s\n", short_number(fit.r2).c_str(),
                short_number(fit.intercept).c_str());
}

// Turns levels into box sides as powers of two: 2 and 5 give "levels 2 to 5 (boxes of 4 to 32
// pixels)". Callers pass another unit for volumes, whose boxes are counted in voxels.
std::string levels_text(std::int32_t start, std::int32_t end, const char* unit = "pixels") {
  char buffer[128];
  // A text longer than the buffer is cut at 127 characters and does not overrun it, so a longer
  // wording or unit may need a larger buffer.
  std::snprintf(buffer, sizeof buffer, "levels %d to %d (boxes of %.0f to %.0f %s)", start, end,
                std::ldexp(1.0, start), std::ldexp(1.0, end), unit);
  return buffer;
}

// What each warning means for the number, in a line.
const char* explain_warning(const std::string& code) {
  // The array is local, yet the pointer returned stays valid, because it points to a string
  // literal and not into the array. A new warning code needs an entry here, or the report prints
  // the code with nothing after the colon.
  const std::pair<const char*, const char*> meanings[] = {
      {warning_near_background,
       "many colours near the background count as shape (anti-aliasing, a scan, off-white "
       "paper?): try --tolerance"},
      {warning_transparent, "transparent pixels count as shape by their colour: try --alpha"},
      {warning_blank, "no pixel is shape"},
      {warning_too_small, "the picture has too few levels for the chosen range"},
      {warning_edge_border, "the shape runs along the border, where it gets no outline"},
      {warning_full,
       "at least 99% of the pixels are shape: is the background another colour? try -m"},
      {warning_two_regimes,
       "the local slopes settle into two different straight pieces: no single dimension"},
      {warning_range_differs,
       "the fit over -r/-R disagrees with the suggested dimension, or no range is suggested: "
       "the fit is not the number to report"},
      {warning_common_outside, "the common range does not fit this picture's levels"},
  };
  // The code is a std::string, so == compares characters and not pointers. A code without an entry
  // gets the empty text.
  for (const auto& [known, meaning] : meanings)
    if (code == known) return meaning;
  return "";
}

// Works like explain_warning, for the reasons why no range is suggested. append_text_report prints
// the code before this text, so a reason without an entry still shows its code.
const char* explain_reason(const std::string& reason) {
  const std::pair<const char*, const char*> meanings[] = {
      {reason_too_few_levels, "no 4 levels below the single box hold 16 boxes each"},
      {reason_saturated, "every run of levels holds one where every box is full"},
      {reason_no_straight_run, "the local slopes change within every run of levels"},
      {reason_two_regimes, "the local slopes change from one straight piece into another"},
  };
  for (const auto& [known, meaning] : meanings)
    if (reason == known) return meaning;
  return "";
}

}  // namespace

// Groups the entries by folder, in the order in which the folders first appear, and gives each
// folder the mean of its dimensions with an interval from Student's t. Any one character of
// separators ends the folder part of a name, so the caller decides what counts as a separator.
void append_group_summary(std::string& out, const std::vector<study_entry>& entries,
                          const char* separators) {
  // The index g ties the two vectors together: dimensions[g] belongs to folders[g], so both must
  // grow at the same time.
  std::vector<std::string> folders;
  std::vector<std::vector<double>> dimensions;
  for (const study_entry& e : entries) {
    // Cuts at the last separator: if "/" is one, "a/b/x.png" goes to folder "a/b", while "x.png",
    // which has none, goes to ".".
    const std::size_t cut = e.file.find_last_of(separators);
    const std::string folder = cut == std::string::npos ? "." : e.file.substr(0, cut);
    std::size_t g = 0;
    while (g < folders.size() && folders[g] != folder) ++g;
    // The folder is added before its dimension is looked at, so a folder whose pictures all lack a
    // finite dimension is still listed, with 0 pictures.
    if (g == folders.size()) {
      folders.push_back(folder);
      dimensions.emplace_back();
    }
    if (std::isfinite(e.common_dimension)) dimensions[g].push_back(e.common_dimension);
  }
  out += "\nsummary per folder over the common range:\n";
  for (std::size_t g = 0; g < folders.size(); ++g) {
    const std::vector<double>& d = dimensions[g];
    double mean = 0;
    for (const double v : d) mean += v;
    // NaN stands for "no mean" here; a zero would read as a measured dimension.
    mean = d.empty() ? std::nan("") : mean / static_cast<double>(d.size());
    double low = std::nan(""), high = std::nan("");
    // A single picture shows no spread, and d.size() - 1 would be a zero divisor, so its interval
    // stays NaN.
    if (d.size() > 1) {
      double ss = 0;
      for (const double v : d) ss += (v - mean) * (v - mean);
      // The variance over n - 1, divided once more by n, is the squared standard error of the
      // mean. For 1.2 and 1.4 the mean is 1.3, ss is 0.02 and the error 0.1; t for one degree of
      // freedom is about 12.7, so the interval runs from about 0.03 to 2.57.
      const double error =
          std::sqrt(ss / static_cast<double>(d.size() - 1) / static_cast<double>(d.size()));
      // The quantile 0.975 leaves 2.5% in each tail, which makes the two-sided interval 95%.
      const double t = student_t_quantile(0.975, static_cast<std::int32_t>(d.size()) - 1);
      low = mean - t * error;
      high = mean + t * error;
    }
    append_format(out, "  %s: %zu pictures, mean dimension %s, 95%% interval %s to %s\n",
                  folders[g].c_str(), d.size(), short_number(mean).c_str(),
                  short_number(low).c_str(), short_number(high).c_str());
  }
}

void append_methods(std::string& out, const measure_settings& settings, bool common_auto) {
  append_format(
      out,
      "Box-counting dimensions were measured with tessimeter-report %s. A pixel counted as "
      "shape when any of its channels differed from the background %s by more than %d%s; %s "
      "was measured. Each picture was padded with background to a square of power-of-two side "
      "and covered by grids of boxes of 2^k pixels, k = 0 to L, counted at %d grid positions "
      "per level (shifts inside one box). ",
      report_version(), format_background(settings).c_str(), settings.tolerance,
      settings.alpha ? ", or its alpha was 0" : "",
      settings.edge ? "the outline of the shape (shape pixels with a background neighbour)"
                    : "the area of the shape",
      settings.grids);
  // A negative common_start means that no common range is set. common_auto is tested first because
  // the levels then depend on the pictures' counts, so the text describes the choice and gives no
  // numbers.
  if (settings.common_start >= 0 || common_auto) {
    if (common_auto)
      out +=
          "Every picture was measured over one range of levels, the run of at least four "
          "levels on which the most pictures' counts follow one line. ";
    else
      append_format(out,
                    "Every picture was measured over levels %d to %d (boxes of %.0f to "
                    "%.0f pixels). ",
                    settings.common_start, settings.common_end,
                    std::ldexp(1.0, settings.common_start), std::ldexp(1.0, settings.common_end));
  }
  out +=
      "A picture whose local slopes all lay within 0.01 of one line took all its levels. "
      "Otherwise the scaling range of each picture was the widest run of at least four levels "
      "(each "
      "with 16 or more occupied boxes, none saturated) whose local slopes, averaged over the "
      "grid positions, lie within 0.03 plus twice their spread over the positions of the "
      "run's dimension and drift by at most 0.15 across it; of the runs at most one level "
      "narrower than the widest, the one whose dimension less its standard error is largest. "
      "The dimension is the least-squares slope of log2 of the unshifted counts against the "
      "level over that range. Its standard error combines in squares the spread of the "
      "dimension over the grid positions, the residual error of the line through the counts "
      "averaged over positions, the change of the dimension when the range loses its first "
      "or last level, and 0.7 times the square of the largest distance of a local slope from "
      "the dimension; the 95 % interval is the dimension plus or minus 1.96 standard "
      "errors.\n";
}

// Appends the report of one picture or volume; a blank line between two reports is the caller's
// task. Optional columns and sections depend on what the settings and the result hold, and the
// table's rows must use the same conditions as its header to stay aligned.
void append_text_report(std::string& out, std::string_view file, const measure_settings& settings,
                        const measurement& result) {
  // No line end follows the name yet: an error continues on the same line, and the size line below
  // starts with its own newline.
  out.append(file);
  if (!result.error.empty()) {
    out += ": error: " + result.error + "\n";
    return;
  }
  const std::size_t levels = result.counts.size();
  // Level k has boxes of side 2^k and the last level's box spans the padded side, so 10 levels
  // give 2^9 = 512. Without levels the formula would give 0.5, hence the separate 0.
  const double padded = levels > 0 ? std::ldexp(1.0, static_cast<int>(levels) - 1) : 0.0;
  const char* unit = result.depth > 0 ? "voxels" : "pixels";
  if (result.depth > 0)
    append_format(out, "\n  %d x %d x %d voxels, %zu levels (padded side %.0f voxels)\n",
                  result.width, result.height, result.depth, levels, padded);
  else
    append_format(out, "\n  %d x %d pixels, %zu levels (padded side %.0f pixels)\n", result.width,
                  result.height, levels, padded);
  if (result.threshold >= 0)
    append_format(out, "  shape: luminance on the other side of %d from the background's%s\n",
                  result.threshold,
                  settings.threshold == threshold_otsu ? " (Otsu's threshold)" : "");
  // The smallest counts are shown only if there is one for each level, which keeps min_counts[k]
  // in range in the loop below.
  const bool grids = settings.grids > 1 && result.min_counts.size() == levels;
  const bool lacunarity = !result.lacunarity.empty();
  // The column widths match the row formats below: 5, 8, 12, 11 and 11, then 14 and 10 for the
  // optional columns. Change both together.
  append_format(out, "  level  box side %12s  log2(count)  local slope%s%s\n", "count",
                grids ? "  smallest count" : "", lacunarity ? "  lacunarity" : "");
  // Entry k - 1 belongs to the step from level k - 1 to level k, so the row of level 0 has no
  // slope and stays blank there.
  const std::vector<double> slopes = local_slopes(result.counts);
  for (std::size_t k = 0; k < levels; ++k) {
    const std::int64_t count = result.counts[k];
    // The logarithm of zero is minus infinity, so a level without a count shows a dash.
    const std::string log_count =
        count > 0 ? short_number(std::log2(static_cast<double>(count))) : "-";
    const std::string slope = k > 0 ? short_number(slopes[k - 1]) : "";
    append_format(out, "  %5zu  %8.0f %12" PRId64 "  %11s  %11s", k,
                  std::ldexp(1.0, static_cast<int>(k)), count, log_count.c_str(), slope.c_str());
    if (grids) append_format(out, "  %14" PRId64, result.min_counts[k]);
    // The lacunarity may cover fewer levels than the counts; the size test then ends its column
    // early.
    if (lacunarity && k < result.lacunarity.size())
      append_format(out, "  %10s", short_number(result.lacunarity[k]).c_str());
    out += '\n';
  }
  // The range comes from the settings and not from the fit, so it is named even when no fit was
  // possible.
  out += "  fit over " + levels_text(settings.start, settings.end, unit) + ":\n";
  if (result.fitted) {
    out += "    ";
    append_fit(out, result.fit);
  } else {
    out += "    none: the picture has too few levels\n";
  }
  if (result.suggested) {
    out +=
        "  suggested range: " + levels_text(result.suggested->start, result.suggested->end, unit) +
        ":\n";
    // This error and interval are kept in the result itself; the suggested line's own standard
    // error, from its fit alone, follows in brackets.
    append_format(out, "    dimension %s, standard error %s, 95%% interval %s to %s\n",
                  short_number(result.suggested->dimension).c_str(),
                  short_number(result.suggested_stderr).c_str(),
                  short_number(result.suggested_ci_low).c_str(),
                  short_number(result.suggested_ci_high).c_str());
    append_format(out,
                  "    (over grid positions and ranges; the line's own: standard error %s, "
                  "R^2 %s)\n",
                  short_number(result.suggested->dimension_stderr).c_str(),
                  short_number(result.suggested->r2).c_str());
  } else {
    out += "  suggested range: none (" + result.suggested_reason + ": " +
           explain_reason(result.suggested_reason) + ")\n";
  }
  if (settings.common_start >= 0) {
    out +=
        "  common range: " + levels_text(settings.common_start, settings.common_end, unit) + ":\n";
    // A common dimension that is not finite marks a picture whose levels do not fit the common
    // range.
    if (std::isfinite(result.common_dimension))
      append_format(
          out, "    dimension %s, standard error %s, 95%% interval %s to %s\n",
          short_number(result.common_dimension).c_str(), short_number(result.common_stderr).c_str(),
          short_number(result.common_ci_low).c_str(), short_number(result.common_ci_high).c_str());
    else
      out += "    none: the range does not fit this picture\n";
  }
  if (grids) {
    append_format(out, "  %d grid positions: dimension on the smallest counts %s, spread %s\n",
                  settings.grids, short_number(result.grid_dimension).c_str(),
                  short_number(result.grid_spread).c_str());
  }
  // The values start at level 0, so 6 of them end at box side 2^5 = 32.
  if (lacunarity)
    append_format(out, "  lacunarity: mean %s over box sides 1 to %.0f\n",
                  short_number(result.mean_lacunarity).c_str(),
                  std::ldexp(1.0, static_cast<int>(result.lacunarity.size()) - 1));
  for (const std::string& code : result.warnings) {
    // The near-background explanation ends in "try --tolerance", so a known value, say 12,
    // completes it to "try --tolerance 12". Its wording must keep that ending.
    out += "  warning " + code + ": " + explain_warning(code);
    // The value that removes it for this picture.
    if (code == warning_near_background && result.near_background_tolerance)
      out += ' ' + std::to_string(*result.near_background_tolerance);
    out += '\n';
  }
}
