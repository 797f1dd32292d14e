// The results table and the counts table as CSV text.
#include <string>

#include "report/report.h"

namespace {

void append_field(std::string& out, std::string_view field, bool last = false) {
  out += quote_csv(field);
  out += last ? '\n' : ',';
}

std::string join_counts(const std::vector<std::int64_t>& counts) {
  std::string joined;
  for (std::size_t k = 0; k < counts.size(); ++k) {
    if (k > 0) joined += ';';
    joined += std::to_string(counts[k]);
  }
  return joined;
}

}  // namespace

void append_csv_header(std::string& out) {
  out +=
      "file,width,height,levels,start,end,dimension,intercept,r2,stderr,ci_low,ci_high,"
      "suggested_start,suggested_end,suggested_dimension,warnings,error,"
      "suggested_stderr,suggested_ci_low,suggested_ci_high,suggested_r2,suggested_reason,"
      "common_start,common_end,common_dimension,common_stderr,common_ci_low,common_ci_high,"
      "near_background_tolerance,depth,mean_lacunarity,"
      "version,background,tolerance,alpha,edge,crop,grids,common_range,threshold,"
      "grid_dimension,grid_spread,counts,min_counts\n";
}

void append_csv_row(std::string& out, std::string_view file, const measure_settings& settings,
                    const measurement& result) {
  const bool measured = result.error.empty();
  const auto integer = [&](std::int64_t value) {
    return measured ? std::to_string(value) : std::string();
  };
  const bool fitted = measured && result.fitted;
  const auto fit_value = [&](double value) {
    return fitted ? format_number(value) : std::string();
  };
  append_field(out, file);
  append_field(out, integer(result.width));
  append_field(out, integer(result.height));
  append_field(out, integer(static_cast<std::int64_t>(result.counts.size())));
  append_field(out, std::to_string(settings.start));
  append_field(out, std::to_string(settings.end));
  append_field(out, fit_value(result.fit.dimension));
  append_field(out, fit_value(result.fit.intercept));
  append_field(out, fit_value(result.fit.r2));
  append_field(out, fit_value(result.fit.std_error));
  append_field(out, fit_value(result.fit.ci_low));
  append_field(out, fit_value(result.fit.ci_high));
  const bool suggested = measured && result.suggested.has_value();
  append_field(out, suggested ? std::to_string(result.suggested->start) : "");
  append_field(out, suggested ? std::to_string(result.suggested->end) : "");
  append_field(out, suggested ? format_number(result.suggested->dimension) : "");
  std::string warnings;
  for (const std::string& code : result.warnings) {
    if (!warnings.empty()) warnings += ';';
    warnings += code;
  }
  append_field(out, warnings);
  append_field(out, result.error);
  const auto measured_number = [&](double value) {
    return measured ? format_number(value) : std::string();
  };
  append_field(out, suggested ? format_number(result.suggested_stderr) : "");
  append_field(out, suggested ? format_number(result.suggested_ci_low) : "");
  append_field(out, suggested ? format_number(result.suggested_ci_high) : "");
  append_field(out, suggested ? format_number(result.suggested->r2) : "");
  append_field(out, measured ? result.suggested_reason : "");
  const bool common = settings.common_start >= 0;
  append_field(out, common ? std::to_string(settings.common_start) : "");
  append_field(out, common ? std::to_string(settings.common_end) : "");
  append_field(out, measured_number(result.common_dimension));
  append_field(out, measured_number(result.common_stderr));
  append_field(out, measured_number(result.common_ci_low));
  append_field(out, measured_number(result.common_ci_high));
  append_field(out, measured && result.near_background_tolerance
                        ? std::to_string(*result.near_background_tolerance)
                        : "");
  append_field(out, measured && result.depth > 0 ? std::to_string(result.depth) : "");
  append_field(out, measured ? format_number(result.mean_lacunarity) : "");
  append_field(out, report_version());
  append_field(out, format_background(settings));
  append_field(out, std::to_string(settings.tolerance));
  append_field(out, settings.alpha ? "1" : "0");
  append_field(out, settings.edge ? "1" : "0");
  append_field(out, format_crop(settings));
  append_field(out, std::to_string(settings.grids));
  append_field(out, format_common_range(settings));
  append_field(out, format_threshold(settings, result));
  append_field(out, measured ? format_number(result.min_count_dimension) : "");
  append_field(out, measured ? format_number(result.grid_spread) : "");
  append_field(out, measured ? join_counts(result.counts) : "");
  append_field(out, measured ? join_counts(result.min_counts) : "", true);
}

void append_counts_header(std::string& out, bool with_lacunarity) {
  out += with_lacunarity ? "file,level,box_side,count,lacunarity\n" : "file,level,box_side,count\n";
}

void append_counts_rows(std::string& out, std::string_view file, const measurement& result,
                        bool with_lacunarity) {
  if (!result.error.empty()) return;
  const std::string name = quote_csv(file);
  for (std::size_t k = 0; k < result.counts.size(); ++k) {
    out += name;
    out += ',' + std::to_string(k) + ',' + std::to_string(std::int64_t{1} << k) + ',' +
           std::to_string(result.counts[k]);
    // Box sides beyond the shortest side have no lacunarity: the field stays empty.
    if (with_lacunarity)
      out += ',' + (k < result.lacunarity.size() ? format_number(result.lacunarity[k]) : "");
    out += '\n';
  }
}
