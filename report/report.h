// The report's printers: text, CSV and SVG made from one measurement, as text in a std::string,
// so the program, the Python module and the page print byte for byte the same.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/measure.h"

// The report's version, as its CSV column and its plots' metadata give it.
const char* report_version();

// A double in the shortest form that reads back to the same value; empty when it is not finite.
std::string format_number(double value);

// One CSV field as RFC 4180 quotes it: in double quotes, quotes doubled, when it holds a comma, a
// double quote, a line feed or a carriage return; as it is otherwise.
std::string quote_csv(std::string_view field);

// The settings that change a result, in their canonical forms (the CSV's own columns).
std::string format_background(const measure_settings& settings);    // "#rrggbb"
std::string format_crop(const measure_settings& settings);          // "x,y,w,h", empty without
std::string format_common_range(const measure_settings& settings);  // "A,B", empty without
// The luminance threshold used (Otsu's choice for this picture), empty without one or when Otsu's
// method chose none (a picture that could not be read).
std::string format_threshold(const measure_settings& settings, const measurement& result);

// The slope between neighbouring levels: entry k - 1 is -(log2 count[k] - log2 count[k - 1]),
// NaN where a count is 0. One fewer entry than counts.
std::vector<double> local_slopes(const std::vector<std::int64_t>& counts);

// One picture's row of the results CSV: `file` is the name exactly as given; the settings
// columns come from `settings`.
struct csv_row {
  std::string_view file;
  const measure_settings& settings;
  const measurement& result;
};

// What a column's cells hold, for readers that turn them into values: a file name (the bytes
// given), other text, a number (empty where it does not exist) or counts joined by ';'.
enum class column_kind { file_name, text, number, counts };

// One column of the results CSV: its name, what it holds, and its cell of a row (unquoted).
struct csv_column {
  const char* name;
  column_kind kind;
  std::string (*cell)(const csv_row& row);
};

// The results CSV's columns, in order: the header and every row are made from them.
std::span<const csv_column> csv_columns();

// The results CSV: its header line and one row per picture, each ending in "\n".
void append_csv_header(std::string& out);
void append_csv_row(std::string& out, std::string_view file, const measure_settings& settings,
                    const measurement& result);

// The counts in long form: "file,level,box_side,count", one row per level, none for an error;
// with_lacunarity adds a column "lacunarity" (empty for a side beyond the shortest side).
void append_counts_header(std::string& out, bool with_lacunarity = false);
void append_counts_rows(std::string& out, std::string_view file, const measurement& result,
                        bool with_lacunarity = false);

// The readable report of one picture.
void append_text_report(std::string& out, std::string_view file, const measure_settings& settings,
                        const measurement& result);

// One picture's common dimension, for the summary per folder.
struct study_entry {
  std::string file;
  double common_dimension;  // NaN where the picture could not take the range
};

// The text report's closing summary: per folder (the part of the name before its last
// separator, in the order first met) the pictures with a common dimension, their mean and its
// 95 % interval (Student's t over the pictures; with one picture, none).
void append_group_summary(std::string& out, const std::vector<study_entry>& entries,
                          const char* separators);

// The paragraph for a paper's methods section: version, mask rule and settings, range rule,
// the interval's definition.
void append_methods(std::string& out, const measure_settings& settings, bool common_auto);

// A standalone SVG document: count against box side on log-log axes, the fit and the suggested
// line with a legend, the spread of the counts over the grid positions, the local slopes below.
// The title is `title`, or the file's name without its folders when null. Nothing for a
// picture that could not be measured.
void append_svg_plot(std::string& out, std::string_view file, const measure_settings& settings,
                     const measurement& result, const char* title = nullptr);

// Text made safe for XML character data and attributes: markup characters escaped, control
// characters and bytes that are not UTF-8 replaced by U+FFFD.
std::string escape_xml(std::string_view text);
