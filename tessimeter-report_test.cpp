// tessimeter-report as a user runs it: statuses and streams, a batch with broken and missing
// files in order whatever the threads, a picture too small for the range, a plot.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "images/png_io.h"
#include "testing/test_support.h"

namespace {

program_result report(const std::vector<std::string>& words, const std::string& out = "") {
  return run_program_at(TESSIMETER_REPORT_PROGRAM, "tessimeter-report", words, out);
}

std::string example(const char* name) {
  return std::string(TESSIMETER_SOURCE_DIR) + "/examples/" + name;
}

TEST(ReportProgram, StatusesAndStreams) {
  // The text in in_err need only occur somewhere in the error stream, so a row can pin one phrase
  // and leave the rest of the message free.
  struct row {
    std::vector<std::string> words;
    int status;
    const char* in_err;
  };
  const std::string tiny = test_file("pngsuite/s04n3p01.png");
  const row rows[] = {
      {{"-?"}, 0, "usage: tessimeter-report [options] FILE.png ..."},
      {{"--help"}, 0, "--part k/n"},
      {{"-V"}, 0, "tessimeter-report 0."},
      {{}, 2, "tessimeter-report: error: no input files given\nusage:"},
      {{"--bogus", tiny}, 2, "usage:"},
      {{"-j", "x", tiny}, 2, "error: bad number of jobs (1 to 4096): 'x'"},
      {{"-r", "3", "-R", "2", tiny}, 2, "usage:"},
      {{"--part", "3/2", tiny}, 2, "error: bad part"},
      {{"--memory", "1X", tiny}, 2, "error: bad memory budget"},
  };
  for (const row& r : rows) {
    // The brackets keep the words apart in the trace and make one with a space or nothing in it
    // visible.
    std::string words;
    for (const std::string& w : r.words) words += " [" + w + "]";
    SCOPED_TRACE(words);
    const program_result result = report(r.words);
    EXPECT_EQ(result.status, r.status);
    // Holds for help and version too: they leave with status 0 but write to the error stream, so
    // the output stays free for results.
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(r.in_err), std::string::npos) << result.err;
  }
}

// The two bad files stand between good ones, so the rows after them show that the batch went on.
TEST(ReportProgram, BatchKeepsOrderAndGoesOnPastBrokenAndMissingFiles) {
  const std::string dir = make_temp_dir();
  const std::string broken = test_file("pngsuite/xcrn0g04.png");
  const std::string missing = dir + "/missing.png";
  const std::vector<std::string> names = {example("koch.png"), broken, example("line.png"), missing,
                                          example("sierpinski.png")};
  std::vector<std::string> words = {"--csv", "-j", "1"};
  words.insert(words.end(), names.begin(), names.end());
  const program_result one = report(words);
  // Replaces the "1" after "-j", so the second run differs from the first only in its number of
  // jobs.
  words[2] = "8";
  const program_result many = report(words);
  // Files that failed make the status 1 even though the others were measured. Status 2 is for bad
  // command lines, as in the test above.
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(many.status, 1);
  EXPECT_EQ(many.out, one.out);
  // One header and one row a name, in order; the broken and missing ones say why on both streams.
  std::vector<std::string> lines;
  // Takes only lines that end in a newline, so an unfinished last row would be missing from the
  // count below.
  for (std::size_t start = 0, end; (end = one.out.find('\n', start)) != std::string::npos;
       start = end + 1)
    lines.push_back(one.out.substr(start, end - start));
  ASSERT_EQ(lines.size(), names.size() + 1) << one.out;
  EXPECT_EQ(lines[0].rfind("file,width,height,levels,start,end,dimension,", 0), 0u);
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(lines[i + 1].rfind(names[i] + ",", 0), 0u) << lines[i + 1];
    const bool failed = names[i] == broken || names[i] == missing;
    // A failed row has its name, then empty width, height and levels, then the range 1 to 3 from
    // the settings, then empty cells again. The pattern must start right where the name ends, and
    // must not occur in a good row.
    EXPECT_EQ(lines[i + 1].find(",,,,1,3,,,,,,,,,,,"),
              failed ? names[i].size() : std::string::npos);
    // Only the failed names may appear in the error stream.
    EXPECT_EQ(one.err.find(names[i]) != std::string::npos, failed) << one.err;
  }
  EXPECT_NE(lines[5].find(",1.584962500721156,"), std::string::npos) << lines[5];
}

TEST(ReportProgram, APictureTooSmallIsNoFailureAndPlotsAreWritten) {
  const std::string dir = make_temp_dir();
  // The names expected below show the pattern at work: %n becomes the file's place in the list,
  // counted from 1, and %s its name without folder and ending.
  const program_result small = report(
      {"--plot", dir + "/%n-%s.svg", test_file("pngsuite/s04n3p01.png"), example("square.png")});
  // Too small is a remark in the output and not a failure, unlike the unreadable files of the
  // batch above.
  EXPECT_EQ(small.status, 0) << small.err;
  EXPECT_NE(small.out.find("too-small"), std::string::npos) << small.out;
  // The picture that is too small gets its plot file all the same.
  EXPECT_EQ(read_file(dir + "/1-s04n3p01.svg").rfind("<?xml", 0), 0u);
  const std::string plot = read_file(dir + "/2-square.svg");
  // The fit must be drawn for the picture that could be measured, and the closing tag shows that
  // the file was written to its end.
  EXPECT_NE(plot.find("class=\"fit\""), std::string::npos);
  EXPECT_NE(plot.find("</svg>\n"), std::string::npos);
}

// A noisy grey picture, 40 x 40: light ground, a dark rectangle of 10 x 6 = 60 pixels.
std::string write_grey_picture(const std::string& dir) {
  image* picture = try_alloc_image(40, 40, 3, false);
  std::mt19937 random(11);
  // The exact noise may differ between standard libraries, but its bounds can't, and the tests
  // rest on the bounds alone.
  std::uniform_int_distribution<int> jitter(-20, 20);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      // Columns 12 to 21 and rows 20 to 25 make the 10 x 6 = 60 pixels.
      const bool ink = x >= 12 && x < 22 && y >= 20 && y < 26;
      // Ink falls in 60 to 100 and ground in 170 to 210, so the two never meet and no value leaves
      // the range of a byte. A threshold from 100 to 169 parts them whatever the noise.
      const auto v = static_cast<std::uint8_t>((ink ? 80 : 190) + jitter(random));
      // Three equal channels make a grey, so the luminance is the value itself.
      std::fill_n(picture->data + 3 * (y * 40 + x), 3, v);
    }
  const std::string path = dir + "/grey.png";
  write_image(picture, path.c_str());
  free_image(picture);
  return path;
}

// The cell of the CSV's first row under `column`.
std::string first_row_cell(const std::string& csv, const std::string& column) {
  std::istringstream lines(csv);
  std::string header, row;
  std::getline(lines, header);
  std::getline(lines, row);
  const auto split = [](const std::string& line) {
    std::vector<std::string> cells;
    std::istringstream in(line);
    // Splits at each comma and knows no quotes, so it suits only rows whose cells have no comma
    // inside.
    for (std::string cell; std::getline(in, cell, ',');) cells.push_back(cell);
    // getline gives no empty cell after a last comma: "a,b," would yield two cells where the
    // header has three names.
    if (!line.empty() && line.back() == ',') cells.emplace_back();
    return cells;
  };
  const std::vector<std::string> names = split(header), cells = split(row);
  const auto at = std::find(names.begin(), names.end(), column);
  // With a different number of cells the columns can't be matched up. The text returned equals
  // none of the values the tests expect, so the check fails and shows it.
  if (at == names.end() || cells.size() != names.size()) return "(no such cell)";
  return cells[static_cast<std::size_t>(at - names.begin())];
}

}  // namespace

// A grey picture of known area by its luminance: the shape is the side of the threshold the
// background colour is not on; the threshold used is a setting column right after grids.
TEST(ReportProgram, LuminanceThresholds) {
  const std::string dir = make_temp_dir();
  const std::string grey = write_grey_picture(dir);
  struct row {
    std::vector<std::string> words;
    const char* area;       // level 0's count
    const char* threshold;  // the column; empty: any value from 100 to 169
  };
  // The picture has 40 x 40 = 1600 pixels. With a black background the light ground is the shape,
  // 1600 - 60 = 1540. A threshold of 50 lies below the darkest possible ink, 60, so nothing is
  // left to count.
  const row rows[] = {
      {{"--threshold", "128"}, "60;", "128"},
      {{"--threshold", "otsu"}, "60;", ""},
      {{"--threshold=otsu", "-m", "#000"}, "1540;", ""},
      {{"--threshold", "128", "-m", "#000"}, "1540;", "128"},
      {{"--threshold", "50"}, "0;", "50"},
  };
  for (const row& r : rows) {
    std::vector<std::string> words = {"--csv"};
    words.insert(words.end(), r.words.begin(), r.words.end());
    words.push_back(grey);
    SCOPED_TRACE(r.words[0] + " " + r.words[1]);
    const program_result result = report(words);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find(",grids,threshold,"), std::string::npos);
    // The semicolon closes the first count, so "60;" can't match a cell that starts with 600.
    EXPECT_EQ(first_row_cell(result.out, "counts").rfind(r.area, 0), 0u) << result.out;
    const std::string used = first_row_cell(result.out, "threshold");
    if (*r.threshold != 0) {
      EXPECT_EQ(used, r.threshold);
    } else {
      // Text of three digits sorts like the numbers. Without the check of the length "16" would
      // pass, as it sorts between "100" and "169".
      EXPECT_TRUE(used >= "100" && used <= "169" && used.size() == 3) << used;
    }
  }

  const program_result text = report({"--threshold", "otsu", grey});
  EXPECT_NE(text.out.find("(Otsu's threshold)"), std::string::npos) << text.out;
  // The threshold is a setting, so the row of a file that couldn't be read still shows the 90
  // asked for.
  const program_result missing = report({"--csv", "--threshold", "90", dir + "/none.png"});
  EXPECT_EQ(first_row_cell(missing.out, "threshold"), "90");
  // One step past each end of the range, the right word in the wrong case, and an empty word, all
  // refused as a bad command line.
  for (const char* bad : {"256", "-1", "Otsu", ""}) {
    const program_result wrong = report({"--threshold", bad, grey});
    EXPECT_EQ(wrong.status, 2) << bad;
    EXPECT_NE(wrong.err.find("bad threshold (0 to 255 or otsu)"), std::string::npos) << wrong.err;
  }
}
