// The results table and the counts table as CSV text.
#include <array>
#include <string>

#include "report/report.h"

namespace {

// Quoting happens here, so cells and names must arrive raw: a field quoted beforehand would have
// its quotes doubled. `last` swaps the comma for the line end, which leaves no comma hanging at
// the end of a row.
void append_field(std::string& out, std::string_view field, bool last = false) {
  out += quote_csv(field);
  out += last ? '\n' : ',';
}

// The separator is ';' because a comma would make quote_csv wrap the whole list in quotes. Counts
// of 5, 2 and 1 give 5;2;1, and an empty vector gives an empty cell.
std::string join_counts(const std::vector<std::int64_t>& counts) {
  std::string joined;
  for (std::size_t k = 0; k < counts.size(); ++k) {
    if (k > 0) joined += ';';
    joined += std::to_string(counts[k]);
  }
  return joined;
}

// A picture that could not be measured has only its name, its error and the settings.
bool measured(const csv_row& row) {
  // The empty error string is itself the mark of success, so a failure has to set some text to be
  // recognised here.
  return row.result.error.empty();
}
// A measured picture can still lack a fit, hence two tests. Asking for measured first keeps fit
// numbers out of an error row, whatever its `fitted` flag says.
bool fitted(const csv_row& row) {
  return measured(row) && row.result.fitted;
}
// This is the guard for reading through the optional: a cell that uses `suggested->` has to ask
// here first.
bool suggested(const csv_row& row) {
  return measured(row) && row.result.suggested.has_value();
}
// A negative start means that no common range is set. Level 0 is a valid start, so the test is >=
// 0 and not > 0.
bool common(const csv_row& row) {
  return row.settings.common_start >= 0;
}

// The value is an argument and so is worked out before the call, even when `exists` is false. Pass
// only expressions that are valid either way; a read through an empty optional is not.
std::string integer_if(bool exists, std::int64_t value) {
  return exists ? std::to_string(value) : std::string();
}
// A cell comes out empty in two ways: `exists` is false, or format_number meets a value that is
// not finite. The common_dimension cell relies on the second, as it tests only whether the picture
// was measured.
std::string number_if(bool exists, double value) {
  return exists ? format_number(value) : std::string();
}
// Digits and not words, so that the alpha and edge columns can be of the number kind.
std::string flag(bool value) {
  return value ? "1" : "0";
}

using kind = column_kind;

// The columns in their order. New ones go at the end: scripts that read by position keep working.
const std::array columns = {
    csv_column{"file", kind::file_name, [](const csv_row& r) { return std::string(r.file); }},
    csv_column{"width", kind::number,
               [](const csv_row& r) { return integer_if(measured(r), r.result.width); }},
    csv_column{"height", kind::number,
               [](const csv_row& r) { return integer_if(measured(r), r.result.height); }},
    csv_column{"levels", kind::number,
               [](const csv_row& r) {
                 // The number of levels is the number of counts: three counts are levels 0 to 2
                 // and print 3. The cast turns the unsigned size into the signed type integer_if
                 // takes.
                 return integer_if(measured(r), static_cast<std::int64_t>(r.result.counts.size()));
               }},
    csv_column{"start", kind::number,
               [](const csv_row& r) { return std::to_string(r.settings.start); }},
    csv_column{"end", kind::number,
               [](const csv_row& r) { return std::to_string(r.settings.end); }},
    csv_column{"dimension", kind::number,
               [](const csv_row& r) { return number_if(fitted(r), r.result.fit.dimension); }},
    csv_column{"intercept", kind::number,
               [](const csv_row& r) { return number_if(fitted(r), r.result.fit.intercept); }},
    csv_column{"r2", kind::number,
               [](const csv_row& r) { return number_if(fitted(r), r.result.fit.r2); }},
    csv_column{
        "stderr", kind::number,
        [](const csv_row& r) { return number_if(fitted(r), r.result.fit.dimension_stderr); }},
    csv_column{"ci_low", kind::number,
               [](const csv_row& r) { return number_if(fitted(r), r.result.fit.ci_low); }},
    csv_column{"ci_high", kind::number,
               [](const csv_row& r) { return number_if(fitted(r), r.result.fit.ci_high); }},
    csv_column{"suggested_start", kind::number,
               [](const csv_row& r) {
                 // The conditional reads `suggested->start` only after the test. Passing it to
                 // integer_if would read the optional before the test could stop it. The other
                 // cells that use `suggested->` are written this way for the same reason.
                 return suggested(r) ? std::to_string(r.result.suggested->start) : std::string();
               }},
    csv_column{"suggested_end", kind::number,
               [](const csv_row& r) {
                 return suggested(r) ? std::to_string(r.result.suggested->end) : std::string();
               }},
    csv_column{"suggested_dimension", kind::number,
               [](const csv_row& r) {
                 return suggested(r) ? format_number(r.result.suggested->dimension) : std::string();
               }},
    csv_column{"warnings", kind::text,
               [](const csv_row& r) {
                 // There is no test for measured here, so an error row also shows the codes it
                 // carries. Two codes come out as near-background;edge-border, and none as an
                 // empty cell.
                 std::string warnings;
                 for (const std::string& code : r.result.warnings) {
                   if (!warnings.empty()) warnings += ';';
                   warnings += code;
                 }
                 return warnings;
               }},
    csv_column{"error", kind::text, [](const csv_row& r) { return r.result.error; }},
    csv_column{"suggested_stderr", kind::number,
               [](const csv_row& r) { return number_if(suggested(r), r.result.suggested_stderr); }},
    csv_column{"suggested_ci_low", kind::number,
               [](const csv_row& r) { return number_if(suggested(r), r.result.suggested_ci_low); }},
    csv_column{
        "suggested_ci_high", kind::number,
        [](const csv_row& r) { return number_if(suggested(r), r.result.suggested_ci_high); }},
    csv_column{"suggested_r2", kind::number,
               [](const csv_row& r) {
                 return suggested(r) ? format_number(r.result.suggested->r2) : std::string();
               }},
    csv_column{
        "suggested_reason", kind::text,
        [](const csv_row& r) { return measured(r) ? r.result.suggested_reason : std::string(); }},
    csv_column{"common_start", kind::number,
               [](const csv_row& r) { return integer_if(common(r), r.settings.common_start); }},
    csv_column{"common_end", kind::number,
               [](const csv_row& r) { return integer_if(common(r), r.settings.common_end); }},
    csv_column{"common_dimension", kind::number,
               [](const csv_row& r) { return number_if(measured(r), r.result.common_dimension); }},
    csv_column{"common_stderr", kind::number,
               [](const csv_row& r) { return number_if(measured(r), r.result.common_stderr); }},
    csv_column{"common_ci_low", kind::number,
               [](const csv_row& r) { return number_if(measured(r), r.result.common_ci_low); }},
    csv_column{"common_ci_high", kind::number,
               [](const csv_row& r) { return number_if(measured(r), r.result.common_ci_high); }},
    csv_column{"near_background_tolerance", kind::number,
               [](const csv_row& r) {
                 const auto& tolerance = r.result.near_background_tolerance;
                 return integer_if(measured(r) && tolerance, tolerance.value_or(0));
               }},
    csv_column{"depth", kind::number,
               [](const csv_row& r) {
                 // A depth of 0 or less counts as having none and leaves the cell empty.
                 return integer_if(measured(r) && r.result.depth > 0, r.result.depth);
               }},
    csv_column{"mean_lacunarity", kind::number,
               [](const csv_row& r) { return number_if(measured(r), r.result.mean_lacunarity); }},
    csv_column{"version", kind::text, [](const csv_row&) { return std::string(report_version()); }},
    csv_column{"background", kind::text,
               [](const csv_row& r) { return format_background(r.settings); }},
    csv_column{"tolerance", kind::number,
               [](const csv_row& r) { return std::to_string(r.settings.tolerance); }},
    csv_column{"alpha", kind::number, [](const csv_row& r) { return flag(r.settings.alpha); }},
    csv_column{"edge", kind::number, [](const csv_row& r) { return flag(r.settings.edge); }},
    csv_column{"crop", kind::text, [](const csv_row& r) { return format_crop(r.settings); }},
    csv_column{"grids", kind::number,
               [](const csv_row& r) { return std::to_string(r.settings.grids); }},
    csv_column{"common_range", kind::text,
               [](const csv_row& r) { return format_common_range(r.settings); }},
    csv_column{"threshold", kind::number,
               [](const csv_row& r) { return format_threshold(r.settings, r.result); }},
    csv_column{"grid_dimension", kind::number,
               [](const csv_row& r) { return number_if(measured(r), r.result.grid_dimension); }},
    csv_column{"grid_spread", kind::number,
               [](const csv_row& r) { return number_if(measured(r), r.result.grid_spread); }},
    csv_column{"counts", kind::counts,
               [](const csv_row&
                      r) { return measured(r) ? join_counts(r.result.counts) : std::string(); }},
    csv_column{
        "min_counts", kind::counts,
        [](const csv_row&
               r) { return measured(r) ? join_counts(r.result.min_counts) : std::string(); }},
};

}  // namespace

// The span points into the constant array above, which lasts as long as the program, so callers
// may keep it.
std::span<const csv_column> csv_columns() {
  return columns;
}

// Header and rows walk the same array with the same test for the last field, so a column added to
// the array appears in both and their widths cannot drift apart.
void append_csv_header(std::string& out) {
  for (std::size_t i = 0; i < columns.size(); ++i)
    append_field(out, columns[i].name, i + 1 == columns.size());
}

void append_csv_row(std::string& out, std::string_view file, const measure_settings& settings,
                    const measurement& result) {
  // The row holds a view and two references and copies nothing, so it must not outlive this call.
  // Cells return raw text that append_field then quotes: a crop of 1,2,30,40 holds commas and
  // comes out in double quotes.
  const csv_row row{file, settings, result};
  for (std::size_t i = 0; i < columns.size(); ++i)
    append_field(out, columns[i].cell(row), i + 1 == columns.size());
}

// Pass the same `with_lacunarity` here and to append_counts_rows, or the header and the rows
// differ by one field.
void append_counts_header(std::string& out, bool with_lacunarity) {
  out += with_lacunarity ? "file,level,box_side,count,lacunarity\n" : "file,level,box_side,count\n";
}

void append_counts_rows(std::string& out, std::string_view file, const measurement& result,
                        bool with_lacunarity) {
  // A failed picture leaves no trace in this table; its error shows in the results table.
  if (!result.error.empty()) return;
  // The name is the same in all of the picture's rows, so it is quoted once before the loop. The
  // other fields are numbers and need no quoting.
  const std::string name = quote_csv(file);
  for (std::size_t k = 0; k < result.counts.size(); ++k) {
    out += name;
    // The box side doubles with the level: level 0 is 1, level 3 is 8. The 64-bit 1 matters,
    // because a plain int would run out of bits at level 31; this one stays positive up to level
    // 62.
    out += ',' + std::to_string(k) + ',' + std::to_string(std::int64_t{1} << k) + ',' +
           std::to_string(result.counts[k]);
    // Box sides beyond the shortest side have no lacunarity: the field stays empty.
    if (with_lacunarity)
      out += ',' + (k < result.lacunarity.size() ? format_number(result.lacunarity[k]) : "");
    out += '\n';
  }
}
