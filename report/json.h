// The measurement of one picture as a JSON object, for the page and for scripts.
#pragma once

#include <string>
#include <string_view>

#include "core/measure.h"

// One object: "file", "error", "error_kind" (its stable words, empty without an error) and
// "settings" always; for a measured picture also "width",
// "height", "levels", "counts", "fitted", "last_fit_level" (the highest level a fit may end
// on), "fit" and "suggested" (objects with "start", "end",
// "dimension", "intercept", "r2", "stderr", "ci_low", "ci_high"; "suggested" null without
// one), "warnings" (the codes), "threshold" (the luminance threshold used, or null),
// "near_background_tolerance", "grid_dimension", "grid_spread", "min_counts", and "text": the
// numbers as the text report prints them, with "dimension" as tessimeter prints it (null without a
// fit). Names are the CSV's; a number that does not exist is null.
void append_json(std::string& out, std::string_view file, const measure_settings& settings,
                 const measurement& result);

// The settings alone as one object: "background", "tolerance", "alpha", "edge", "start", "end",
// "crop" and "grids", as in a measurement's "settings".
void append_json_settings(std::string& out, const measure_settings& settings);

// `text` as a JSON string: quotes, backslashes and control characters escaped, other bytes kept.
void append_json_string(std::string& out, std::string_view text);
