// The JSON printer: the CSV's fields with their structure kept (lists, the two fits, the text).
#include "report/json.h"

#include <cstdio>

#include "report/printing.h"
#include "report/report.h"

namespace {

// The last character written tells whether a comma is due: after '{' the key is the first of its
// object. So `out` must not be empty, and the caller writes the '{' before any key. The key is not
// escaped and has to be plain text.
void append_key(std::string& out, const char* key) {
  if (out.back() != '{') out += ',';
  out += '"';
  out += key;
  out += "\":";
}

void append_number(std::string& out, const char* key, double value) {
  append_key(out, key);
  const std::string text = format_number(value);
  // format_number gives an empty text for NaN and infinity, which would leave the key without a
  // value.
  out += text.empty() ? "null" : text;
}

void append_integer(std::string& out, const char* key, std::int64_t value) {
  append_key(out, key);
  out += std::to_string(value);
}

void append_text(std::string& out, const char* key, std::string_view text) {
  append_key(out, key);
  append_json_string(out, text);
}

void append_bool(std::string& out, const char* key, bool value) {
  append_key(out, key);
  out += value ? "true" : "false";
}

void append_counts(std::string& out, const char* key, const std::vector<std::int64_t>& counts) {
  append_key(out, key);
  out += '[';
  for (std::size_t k = 0; k < counts.size(); ++k) {
    // append_key's comma rule covers objects only, so array elements separate themselves. An empty
    // list prints as [].
    if (k > 0) out += ',';
    out += std::to_string(counts[k]);
  }
  out += ']';
}

// The statistics of a fit, as numbers or, with `as_text`, as the text report prints them.
void append_fit(std::string& out, const char* key, const line_fit& fit, bool as_text) {
  append_key(out, key);
  out += '{';
  append_integer(out, "start", fit.start);
  append_integer(out, "end", fit.end);
  // One list serves both forms, so names and order cannot differ between them. The start and end
  // levels above stay integers even with `as_text`.
  const std::pair<const char*, double> values[] = {
      {"dimension", fit.dimension},     {"intercept", fit.intercept}, {"r2", fit.r2},
      {"stderr", fit.dimension_stderr}, {"ci_low", fit.ci_low},       {"ci_high", fit.ci_high}};
  for (const auto& [name, value] : values)
    if (as_text)
      append_text(out, name, short_number(value, "-"));
    else
      append_number(out, name, value);
  out += '}';
}

// The key is written either way, so a reader finds "suggested" with an object or null and need not
// test for its presence.
void append_suggested(std::string& out, const measurement& result, bool as_text) {
  if (result.suggested) {
    append_fit(out, "suggested", *result.suggested, as_text);
  } else {
    append_key(out, "suggested");
    out += "null";
  }
}

// The settings of a measurement, as the CSV's settings columns name them.
void append_settings_fields(std::string& out, const measure_settings& settings) {
  // The fields go through append_key, so this works right after a '{' as well as after other
  // fields; append_json uses the latter to put "version" first.
  append_text(out, "background", format_background(settings));
  append_integer(out, "tolerance", settings.tolerance);
  append_bool(out, "alpha", settings.alpha);
  append_bool(out, "edge", settings.edge);
  append_integer(out, "start", settings.start);
  append_integer(out, "end", settings.end);
  // Without a crop this is an empty string, not null, as in the CSV cell.
  append_text(out, "crop", format_crop(settings));
  append_integer(out, "grids", settings.grids);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  out += '"';
}

void append_json_settings(std::string& out, const measure_settings& settings) {
  out += '{';
  append_settings_fields(out, settings);
  out += '}';
}

void append_json(std::string& out, std::string_view file, const measure_settings& settings,
                 const measurement& result) {
  // The new '{' restarts the comma rule, so `out` may already hold earlier text. A separator
  // between two objects is the caller's job.
  out += '{';
  append_text(out, "file", file);
  append_text(out, "error", result.error);
  append_text(out, "error_kind", error_kind_name(result.kind));
  append_key(out, "settings");
  out += '{';
  append_text(out, "version", report_version());
  append_settings_fields(out, settings);
  out += '}';
  // For a failed picture the object ends after "settings": the fields below are absent, not null,
  // so readers should look at "error" first.
  if (result.error.empty()) {
    append_integer(out, "width", result.width);
    append_integer(out, "height", result.height);
    append_integer(out, "levels", static_cast<std::int64_t>(result.counts.size()));
    append_counts(out, "counts", result.counts);
    append_bool(out, "fitted", result.fitted);
    append_integer(out, "last_fit_level", last_fit_level(std::ssize(result.counts)));
    // The fit is written even when "fitted" is false, with whatever numbers it holds. Readers must
    // check that flag before using them.
    append_fit(out, "fit", result.fit, false);
    append_suggested(out, result, false);
    append_key(out, "warnings");
    out += '[';
    for (std::size_t i = 0; i < result.warnings.size(); ++i) {
      if (i > 0) out += ',';
      append_json_string(out, result.warnings[i]);
    }
    out += ']';
    append_key(out, "threshold");
    // This is the result's threshold alone. The CSV column falls back on the setting through
    // format_threshold, so the two can differ for the same picture.
    out += result.threshold >= 0 ? std::to_string(result.threshold) : "null";
    append_key(out, "near_background_tolerance");
    out += result.near_background_tolerance ? std::to_string(*result.near_background_tolerance)
                                            : "null";
    append_number(out, "grid_dimension", result.grid_dimension);
    append_number(out, "grid_spread", result.grid_spread);
    append_counts(out, "min_counts", result.min_counts);

    // The nested object repeats key names such as "fit" and "suggested" on purpose: here their
    // statistics are strings, rounded to six digits, with "-" for a missing one.
    append_key(out, "text");
    out += '{';
    append_key(out, "dimension");
    if (result.fitted) {
      char printed[64];
      // Plain %g also keeps six significant digits, so 1.3219280948873624 prints as 1.32193.
      // Without a fit this key is null, unlike the "-" used by the fields that follow.
      std::snprintf(printed, sizeof printed, "%g", result.fit.dimension);
      append_json_string(out, printed);
    } else {
      out += "null";
    }
    append_fit(out, "fit", result.fit, true);
    append_suggested(out, result, true);
    append_text(out, "grid_dimension", short_number(result.grid_dimension, "-"));
    append_text(out, "grid_spread", short_number(result.grid_spread, "-"));
    out += '}';
  }
  out += '}';
}
