// The printers on records made by hand: numbers, quoting, empty cells, XML text.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "report/report.h"

namespace {

// Splits one CSV record (RFC 4180) that ends in "\n"; quoted fields may hold anything.
std::vector<std::string> split_record(const std::string& line) {
  // One empty field is there from the start, so an empty record gives one empty field, and "a,"
  // gives "a" and "".
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      // A doubled quote inside a quoted field stands for one quote. Both characters are taken
      // here, otherwise the second would be read as the field's end.
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
    } else if (c == '"') {
      // A quote outside a quoted field opens one and is not kept. Until it closes, commas and
      // newlines are plain content, which lets a file name with a line break come back whole.
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else if (c != '\n') {
      // An unquoted newline is dropped as the record's end, so the text passed in should hold a
      // single record.
      fields.back() += c;
    }
  }
  return fields;
}

// The shared sample: five counts, a quarter of the one before at each step, so log2 runs 8, 6, 4,
// 2, 0. That is an exact line with dimension 2 and intercept 8, hence the error of 0 and the
// interval closed on 2. Tests change a copy to reach other cases.
measurement power_law() {
  measurement m;
  m.width = 16;
  m.height = 10;
  m.counts = {256, 64, 16, 4, 1};
  m.fitted = true;
  m.fit = {1, 3, 2.0, 8.0, 1.0, 0.0, 2.0, 2.0};
  // This range starts at level 0 and the fit's at level 1, so a printer that mixes the two up
  // shows a different number.
  m.suggested = line_fit{0, 3, 2.0, 8.0, 1.0, 0.0, 2.0, 2.0};
  m.warnings = {"near-background", "edge-border"};
  m.near_background_tolerance = 37;
  return m;
}

// Reads the text back with from_chars and compares exactly, without a tolerance, over values from
// the smallest subnormal up to 123456789.125.
TEST(ReportFormat, NumbersReadBackToTheSameDouble) {
  const double values[] = {0.1,
                           1.0 / 3,
                           1.5849625007211563,
                           2,
                           1e-300,
                           123456789.125,
                           std::numeric_limits<double>::denorm_min(),
                           4.52884e-15};
  for (const double value : values) {
    const std::string text = format_number(value);
    SCOPED_TRACE(text);
    double back = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), back);
    // The parser must stop at the very end: a number followed by stray characters would still give
    // the right value.
    ASSERT_EQ(r.ptr, text.data() + text.size());
    EXPECT_EQ(back, value);
  }
  EXPECT_EQ(format_number(2), "2");
  EXPECT_EQ(format_number(0.1), "0.1");
  // NaN and both infinities turn into empty text, which becomes an empty cell in the CSV.
  EXPECT_EQ(format_number(std::nan("")), "");
  EXPECT_EQ(format_number(std::numeric_limits<double>::infinity()), "");
  EXPECT_EQ(format_number(-std::numeric_limits<double>::infinity()), "");
}

// A comma, a quote, a line feed or a carriage return brings quotes around the field; spaces and an
// empty field do not.
TEST(ReportFormat, QuotesFieldsAsRfc4180Says) {
  const std::pair<std::string, std::string> rows[] = {
      {"plain.png", "plain.png"},       {"", ""},
      {"a,b.png", "\"a,b.png\""},       {"say \"hi\".png", "\"say \"\"hi\"\".png\""},
      {"two\nlines", "\"two\nlines\""}, {"cr\r.png", "\"cr\r.png\""},
      {" spaced .png", " spaced .png"},
  };
  for (const auto& [field, quoted] : rows) {
    SCOPED_TRACE(field);
    EXPECT_EQ(quote_csv(field), quoted);
    // The quoted text is also parsed again, so the expected strings and split_record check each
    // other. The newline added here lies outside the quotes and ends the record.
    EXPECT_EQ(split_record(quote_csv(field) + "\n"), std::vector<std::string>{field});
  }
}

TEST(ReportCsv, RowsHaveTheHeaderColumnsAndEmptyCellsForWhatDoesNotExist) {
  std::string header;
  append_csv_header(header);
  const std::vector<std::string> columns = split_record(header);
  // Finds a cell by its column's name, so the checks don't depend on column order. An unknown name
  // fails the test even where the caller expects an empty cell, and at() throws if the row is
  // shorter than the header.
  const auto cell = [&](const std::vector<std::string>& row, const std::string& name) {
    for (std::size_t i = 0; i < columns.size(); ++i)
      if (columns[i] == name) return row.at(i);
    ADD_FAILURE() << "no column " << name;
    return std::string();
  };

  measure_settings settings;
  // Just the first background component is changed; the others keep their default, which gives
  // "#abffff" below. The crop's corner is likewise left at its default and prints as 0,0.
  settings.background[0] = 0xab;
  settings.crop = true;
  settings.crop_width = 5;
  settings.crop_height = 7;
  measurement good = power_law();
  std::string text;
  // This name holds a comma, quotes and a newline at once. Badly quoted, it would split into more
  // fields and fail the size check below.
  append_csv_row(text, "odd, \"name\"\n.png", settings, good);
  std::vector<std::string> row = split_record(text);
  ASSERT_EQ(row.size(), columns.size()) << text;
  EXPECT_EQ(cell(row, "file"), "odd, \"name\"\n.png");
  EXPECT_EQ(cell(row, "levels"), "5");
  EXPECT_EQ(cell(row, "dimension"), "2");
  EXPECT_EQ(cell(row, "stderr"), "0");
  // Lists within a cell are joined with semicolons, so they need no quoting and add no columns.
  EXPECT_EQ(cell(row, "warnings"), "near-background;edge-border");
  EXPECT_EQ(cell(row, "background"), "#abffff");
  EXPECT_EQ(cell(row, "crop"), "0,0,5,7");
  EXPECT_EQ(cell(row, "counts"), "256;64;16;4;1");
  // A level of 0 is a real value and must be printed, unlike a missing suggestion, whose cell is
  // empty in the next case.
  EXPECT_EQ(cell(row, "suggested_start"), "0");
  EXPECT_EQ(cell(row, "version"), report_version());
  EXPECT_EQ(cell(row, "near_background_tolerance"), "37");
  // The last result column, just before the settings.
  EXPECT_EQ(
      header.find(",near_background_tolerance,depth,mean_lacunarity,version,") != std::string::npos,
      true);

  // Too small for the range: counts stay, the fit's cells are empty.
  measurement small = power_law();
  small.fitted = false;
  small.fit = line_fit{};
  small.suggested.reset();
  small.warnings = {"too-small"};
  text.clear();
  append_csv_row(text, "small.png", measure_settings{}, small);
  row = split_record(text);
  ASSERT_EQ(row.size(), columns.size());
  for (const char* name : {"dimension", "intercept", "r2", "stderr", "ci_low", "ci_high",
                           "suggested_start", "suggested_end", "suggested_dimension", "error"})
    EXPECT_EQ(cell(row, name), "") << name;
  // The start level is printed even without a fit, while the cells for the fit's results are
  // empty.
  EXPECT_EQ(cell(row, "start"), "1");
  EXPECT_EQ(cell(row, "counts"), "256;64;16;4;1");

  // A fit whose values do not exist (a blank picture): empty, never nan.
  measurement blank = power_law();
  // Sets the range and leaves the other members at their defaults, with fitted still true: the
  // printer has to look at the values themselves and not just at the flag.
  blank.fit = line_fit{1, 3};
  text.clear();
  append_csv_row(text, "blank.png", measure_settings{}, blank);
  EXPECT_EQ(text.find("nan"), std::string::npos) << text;
  EXPECT_EQ(text.find("inf"), std::string::npos) << text;

  // With an error set, the result cells are empty but the settings are still printed: tolerance is
  // a setting and reads "0", near_background_tolerance is a result and reads "".
  measurement failed;
  failed.error = "not a PNG file";
  text.clear();
  append_csv_row(text, "broken.png", measure_settings{}, failed);
  row = split_record(text);
  ASSERT_EQ(row.size(), columns.size());
  EXPECT_EQ(cell(row, "error"), "not a PNG file");
  EXPECT_EQ(cell(row, "width"), "");
  EXPECT_EQ(cell(row, "levels"), "");
  EXPECT_EQ(cell(row, "counts"), "");
  EXPECT_EQ(cell(row, "tolerance"), "0");
  EXPECT_EQ(cell(row, "near_background_tolerance"), "");
}

// What each column says its cells hold is what they hold, with every setting and result given:
// readers (the Python module's tables) turn cells into values by the column's kind.
TEST(ReportCsv, CellsHoldWhatTheirColumnsKindSays) {
  // Optional settings and results get values here because a number column with an empty cell fails
  // below. A new optional number column needs a value here too.
  measure_settings settings;
  settings.crop = true;
  settings.crop_x = 1;
  settings.crop_width = settings.crop_height = 9;
  settings.common_start = 1;
  settings.common_end = 3;
  settings.threshold = 128;
  settings.grids = 4;
  measurement m = power_law();
  m.min_counts = {250, 60, 16, 4, 1};
  m.grid_dimension = 1.9;
  m.grid_spread = 0.25;
  m.suggested_stderr = m.common_stderr = 0.125;
  m.suggested_ci_low = m.common_ci_low = 1.75;
  m.suggested_ci_high = m.common_ci_high = 2.25;
  m.common_dimension = 2;
  m.suggested_reason = "saturated";
  m.depth = 3;
  m.mean_lacunarity = 1.5;
  m.threshold = 128;
  const csv_row row{"a.png", settings, m};
  std::string header;
  append_csv_header(header);
  // The header and the column table must have the same length, or the loop below would check other
  // columns than those printed.
  ASSERT_EQ(split_record(header).size(), csv_columns().size());
  for (const csv_column& column : csv_columns()) {
    SCOPED_TRACE(column.name);
    const std::string cell = column.cell(row);
    switch (column.kind) {
      case column_kind::number: {
        ASSERT_FALSE(cell.empty());
        double value = 0;
        const auto read = std::from_chars(cell.data(), cell.data() + cell.size(), value);
        EXPECT_EQ(read.ptr, cell.data() + cell.size()) << cell;
        break;
      }
      // Digits and semicolons alone are allowed, and at least one semicolon must be there: both
      // count lists have five entries, so a cell with a single number would have lost some.
      case column_kind::counts:
        EXPECT_EQ(cell.find_first_not_of("0123456789;"), std::string::npos) << cell;
        EXPECT_NE(cell.find(';'), std::string::npos) << cell;
        break;
      case column_kind::file_name:
        EXPECT_EQ(cell, "a.png");
        break;
      case column_kind::text:
        break;
    }
  }
}

// With a known tolerance the advice ends in "--tolerance 37", without one in the bare option. The
// newline in the expected text matters: it shows that nothing follows the option in the second
// case.
TEST(ReportText, NearBackgroundNamesTheToleranceThatRemovesIt) {
  const struct {
    std::optional<std::int32_t> tolerance;
    const char* line;
  } rows[] = {
      {37, "paper?): try --tolerance 37\n"},
      {std::nullopt, "paper?): try --tolerance\n"},
  };
  for (const auto& r : rows) {
    measurement m = power_law();
    m.near_background_tolerance = r.tolerance;
    std::string text;
    append_text_report(text, "pale.png", measure_settings{}, m);
    EXPECT_NE(text.find(std::string("  warning near-background: many colours ")),
              std::string::npos);
    EXPECT_NE(text.find(r.line), std::string::npos) << text;
  }
}

// Writes one row a level with the box side 2^level, so level 3 has side 8. The failed measurement
// has no counts and adds no row, which the comparison of the whole text proves.
TEST(ReportCsv, CountsInLongForm) {
  std::string text;
  append_counts_header(text);
  append_counts_rows(text, "a,b.png", power_law());
  measurement failed;
  failed.error = "gone";
  append_counts_rows(text, "gone.png", failed);
  EXPECT_EQ(text,
            "file,level,box_side,count\n\"a,b.png\",0,1,256\n\"a,b.png\",1,2,64\n"
            "\"a,b.png\",2,4,16\n\"a,b.png\",3,8,4\n\"a,b.png\",4,16,1\n");
}

// Five counts give four slopes, each log2 of a count over the next: 16 to 4 gives 2, 4 to 2 gives
// 1. A zero count has no logarithm, so the last two are NaN but keep their places. No counts give
// no slopes.
TEST(ReportFormat, LocalSlopesBetweenNeighbours) {
  const std::vector<double> slopes = local_slopes({16, 4, 2, 0, 0});
  ASSERT_EQ(slopes.size(), 4u);
  EXPECT_EQ(slopes[0], 2);
  EXPECT_EQ(slopes[1], 1);
  EXPECT_TRUE(std::isnan(slopes[2]));
  EXPECT_TRUE(std::isnan(slopes[3]));
  EXPECT_TRUE(local_slopes({}).empty());
}

// Markup characters become entities and a newline a character reference. What XML 1.0 or UTF-8
// forbids becomes U+FFFD, one for each bad byte: two for the overlong form, three for the
// surrogate. After a lone lead byte the "(" survives, and valid UTF-8 passes unchanged.
TEST(ReportFormat, XmlTextIsEscapedAndValid) {
  const std::pair<std::string, std::string> rows[] = {
      {"a<b>&\"c'.png", "a&lt;b&gt;&amp;&quot;c&apos;.png"},
      {"line\nbreak", "line&#10;break"},
      {"bell\x07", "bell\xef\xbf\xbd"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"bad\xc3(", "bad\xef\xbf\xbd("},
      {"overlong\xc0\xaf", "overlong\xef\xbf\xbd\xef\xbf\xbd"},
      {"surrogate\xed\xa0\x80", "surrogate\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"cut\xe2\x82", "cut\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const auto& [text, escaped] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(escape_xml(text), escaped);
  }
}

TEST(ReportSvg, NothingForAPictureThatFailed) {
  measurement failed;
  failed.error = "gone";
  std::string text;
  append_svg_plot(text, "gone.png", measure_settings{}, failed);
  // Still empty, so the next call on the same string starts a fresh document.
  EXPECT_EQ(text, "");
  append_svg_plot(text, "dir/a&b.png", measure_settings{}, power_law());
  // The folder is dropped, the ampersand escaped, and the suggested range is named in preference
  // to the fit. No interval follows the dimension, as none was set for the suggestion.
  EXPECT_NE(text.find("<title>a&amp;b.png: D = 2.000, suggested levels 0 to 3</title>"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("class=\"suggested-fit\""), std::string::npos);
  EXPECT_NE(text.find("class=\"legend\""), std::string::npos);
}

TEST(ReportSvg, TitleFitsItsWidthAndSaysWhichDimension) {
  measurement m = power_law();
  // Without a suggestion the title falls back to the fit, so the interval set below is the one it
  // shows.
  m.suggested.reset();
  m.fit.ci_low = 1.5;
  m.fit.ci_high = 2.5;
  // One list a level. Levels 1 and 2 have several positions and get a bar; level 1 runs from 60 to
  // 70, neither of which is first or last in its list.
  m.position_counts = {{256}, {64, 60, 70, 66}, {16, 12}, {4}, {1}};
  const std::string long_name(300, 'x');
  std::string text;
  append_svg_plot(text, long_name + ".png", measure_settings{}, m);
  // 7 is the length of "<title>", so the text starts right after the tag.
  const std::size_t from = text.find("<title>") + 7;
  const std::string title = text.substr(from, text.find("</title>") - from);
  EXPECT_NE(title.find("\xe2\x80\xa6"), std::string::npos) << title;  // shortened in the middle
  EXPECT_NE(title.find(
                ": D = 2.000 (95% interval 1.500 to 2.500) over levels 1 to 3, no suggested range"),
            std::string::npos)
      << title;
  // The size is in bytes. The text after the name takes 80 characters, which leaves 47 for the
  // name; with a three-byte ellipsis that makes 129.
  EXPECT_LT(title.size(), 160u);
  // The spread of the counts over the positions: a bar where a level has several.
  EXPECT_NE(text.find("data-level=\"1\" data-low=\"60\" data-high=\"70\""), std::string::npos);
  text.clear();
  // A given title replaces the file name, so the long name no longer matters, and it is escaped
  // like one.
  append_svg_plot(text, long_name, measure_settings{}, m, "Sample <A>");
  EXPECT_NE(text.find("<title>Sample &lt;A&gt;: D = 2.000"), std::string::npos);
}

}  // namespace
