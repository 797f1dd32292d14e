// tessimeter-report as a user runs it: statuses and streams, a batch with broken and missing
// files in order whatever the threads, a picture too small for the range, a plot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>

#include "core/image.h"
#include "core/png.h"
#include "tessimeter-report/program.h"
#include "testing/test_support.h"

namespace {

// Tests the built program from outside: report() hands the words to run_program_at, and the tests
// read the status and the two streams it gives back, then any files the run left. A test that
// writes files makes its own temporary folder, so the tests share no state and can run in any
// order. The pictures come from the examples, from the test files, or are drawn by the test when
// the size or area must be known. Throughout, status 0 goes with a finished run, 1 with a picture
// or output that failed, and 2 with a refused command line.
program_result report(const std::vector<std::string>& words, const std::string& out = "") {
  return run_program_at(TESSIMETER_REPORT_PROGRAM, "tessimeter-report", words, out);
}

// The examples are read in place from the source tree, so a test whose outputs aim at a picture
// must work on a copy, as the one on refused outputs does.
std::string example(const char* name) {
  return std::string(TESSIMETER_SOURCE_DIR) + "/examples/" + name;
}

TEST(ReportProgram, StatusesAndStreams) {
  struct row {
    std::vector<std::string> words;
    int status;
    const char* in_err;
  };
  // A readable picture stands in the rows that test an option, so that the refusal can only come
  // from the option and not from an empty list.
  const std::string tiny = test_file("pngsuite/s04n3p01.png");
  const row rows[] = {
      {{"-?"}, 0, "usage: tessimeter-report [options] FILE.png ..."},
      {{"--help"}, 0, "--part k/n"},
      {{"-V"}, 0, "tessimeter-report 0."},
      {{}, 2, "tessimeter-report: error: no input files given\nusage:"},
      {{"--bogus", tiny}, 2, "usage:"},
      {{"-j", "x", tiny}, 2, "error: bad number of jobs (1 to 4096): 'x'"},
      {{"-r", "3", "-R", "2", tiny}, 2, "error: start radius must be less than end radius\nusage:"},
      {{"--part", "3/2", tiny}, 2, "error: bad part"},
      {{"--memory", "1X", tiny}, 2, "error: bad memory budget"},
  };
  for (const row& r : rows) {
    std::string words;
    // The brackets keep the bounds of each word visible in the trace, even for a word with spaces.
    for (const std::string& w : r.words) words += " [" + w + "]";
    SCOPED_TRACE(words);
    const program_result result = report(r.words);
    EXPECT_EQ(result.status, r.status);
    // Standard output stays empty even for help and version: both are looked for on the error
    // stream.
    EXPECT_EQ(result.out, "");
    // The text may stand anywhere in the stream. Where the usage must follow the error directly,
    // the row says so with "\nusage:".
    EXPECT_NE(result.err.find(r.in_err), std::string::npos) << result.err;
  }
}

TEST(ReportProgram, BatchKeepsOrderAndGoesOnPastBrokenAndMissingFiles) {
  const std::string dir = make_temp_dir();
  const std::string broken = test_file("pngsuite/xcrn0g04.png");
  const std::string missing = dir + "/missing.png";
  // The bad names stand between good ones, so a run that stopped at the first failure would lose
  // rows that are checked below.
  const std::vector<std::string> names = {example("koch.png"), broken, example("line.png"), missing,
                                          example("sierpinski.png")};
  std::vector<std::string> words = {"--csv", "-j", "1"};
  words.insert(words.end(), names.begin(), names.end());
  const program_result one = report(words);
  // Index 2 is the value after "-j". An option put before it in the list would move it.
  words[2] = "8";
  const program_result many = report(words);
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(many.status, 1);
  EXPECT_EQ(many.out, one.out);
  // One header and one row a name, in order; the broken and missing ones say why on both streams.
  std::vector<std::string> lines;
  // Only text ended by a newline counts as a line, so a last row without its newline makes the
  // count below one short.
  for (std::size_t start = 0, end; (end = one.out.find('\n', start)) != std::string::npos;
       start = end + 1)
    lines.push_back(one.out.substr(start, end - start));
  // This has to stop the test: the loop reads lines[i + 1] and the last check lines[5].
  ASSERT_EQ(lines.size(), names.size() + 1) << one.out;
  // rfind with position 0 can match only at the front, so this is a "starts with" that does not
  // search the rest.
  EXPECT_EQ(lines[0].rfind("file,width,height,levels,start,end,dimension,", 0), 0u);
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(lines[i + 1].rfind(names[i] + ",", 0), 0u) << lines[i + 1];
    const bool failed = names[i] == broken || names[i] == missing;
    // A failed row keeps its settings and leaves the results empty. After the name come empty
    // width, height and levels, then start 1 and end 3, so the match must begin right where the
    // name ends. A good row has its size there, and the pattern is not found at all.
    EXPECT_EQ(lines[i + 1].find(",,,,1,3,,,,,,,,,,,"),
              failed ? names[i].size() : std::string::npos);
    // This works both ways: a failed name must be on the error stream and a measured one must not.
    EXPECT_EQ(one.err.find(names[i]) != std::string::npos, failed) << one.err;
  }
  // The header is lines[0], so lines[5] is the fifth name, sierpinski.png. The number is log 3 /
  // log 2, the dimension of the Sierpinski triangle.
  EXPECT_NE(lines[5].find(",1.584962500721156,"), std::string::npos) << lines[5];
}

TEST(ReportProgram, APictureTooSmallIsNoFailureAndPlotsAreWritten) {
  const std::string dir = make_temp_dir();
  // %n is the position counted from 1 and %s the name without its folder and .png, which gives
  // 1-s04n3p01.svg and 2-square.svg.
  const program_result small = report(
      {"--plot", dir + "/%n-%s.svg", test_file("pngsuite/s04n3p01.png"), example("square.png")});
  EXPECT_EQ(small.status, 0) << small.err;
  EXPECT_NE(small.out.find("too-small"), std::string::npos) << small.out;
  // The picture that is too small still gets its plot file; the fitted line is asked only of the
  // second plot.
  EXPECT_EQ(read_file(dir + "/1-s04n3p01.svg").rfind("<?xml", 0), 0u);
  const std::string plot = read_file(dir + "/2-square.svg");
  EXPECT_NE(plot.find("class=\"fit\""), std::string::npos);
  // The closing tag with its newline shows that the plot was written to its end.
  EXPECT_NE(plot.find("</svg>\n"), std::string::npos);
}

TEST(ReportProgram, RefusesOutputsThatWouldDestroyPicturesOrEachOther) {
  struct row {
    const char* what;
    std::vector<std::string> words;  // DIR stands for a fresh folder holding a/x.png, b/x.png
    const char* in_err;
  };
  // The plot clash does not need a file system that ignores case: .png is dropped in any letter
  // case, so x.png and x.PNG both give x.svg. In the row with --part 1/2 the part holds only the
  // first of the two names, yet the picture of the other part is protected too, and it is found
  // although "/./" spells it differently.
  const row rows[] = {
      {"plots with one name",
       {"--plot", "DIR/%s.svg", "DIR/a/x.png", "DIR/b/x.png"},
       "error: the plots of DIR/a/x.png and DIR/b/x.png would both be DIR/x.svg"},
      {"names apart only by case",
       {"--plot", "DIR/%s.svg", "DIR/a/x.png", "DIR/a/x.PNG"},
       "error: the plots of DIR/a/x.png and DIR/a/x.PNG would both be DIR/x.svg"},
      {"a plot over its picture",
       {"--plot", "DIR/a/%s.png", "DIR/a/x.png"},
       "error: DIR/a/x.png is one of the pictures"},
      {"counts over a picture",
       {"--counts-csv", "DIR/a/x.png", "DIR/a/x.png"},
       "error: DIR/a/x.png is one of the pictures"},
      {"counts over another part's picture",
       {"--part", "1/2", "--counts-csv", "DIR/b/./x.png", "DIR/a/x.png", "DIR/b/x.png"},
       "error: DIR/b/./x.png is one of the pictures"},
      {"counts on standard output",
       {"--counts-csv", "-", "DIR/a/x.png"},
       "error: --counts-csv needs a file name: standard output holds the results"},
  };
  const std::string picture = read_file(example("koch.png"));
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // Each row gets a new folder, so a file left by one row cannot upset the count of the next.
    const std::string dir = make_temp_dir();
    std::filesystem::create_directories(dir + "/a");
    std::filesystem::create_directories(dir + "/b");
    // Both folders hold the same name, which makes %s alone give one plot name for two different
    // files.
    write_file(dir + "/a/x.png", picture);
    write_file(dir + "/b/x.png", picture);
    const auto in_dir = [&](std::string word) {
      // Replaces every DIR, as the expected messages hold up to three. The search begins again at
      // the front each time, so the folder's own path must not contain DIR.
      for (std::size_t at; (at = word.find("DIR")) != std::string::npos;) word.replace(at, 3, dir);
      return word;
    };
    // With --csv a run that got going would print a header, which makes the empty output below a
    // real check that the refusal comes first.
    std::vector<std::string> words = {"--csv"};
    for (const std::string& w : r.words) words.push_back(in_dir(w));
    const program_result result = report(words);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");  // not even the header
    EXPECT_NE(result.err.find(in_dir(r.in_err)), std::string::npos) << result.err;
    EXPECT_EQ(read_file(dir + "/a/x.png"), picture);
    EXPECT_EQ(read_file(dir + "/b/x.png"), picture);
    std::size_t files = 0;
    // The iterator goes into a and b and counts folders as well as files, so a stray plot or
    // temporary file at any depth raises the count.
    for ([[maybe_unused]] const auto& entry : std::filesystem::recursive_directory_iterator(dir))
      ++files;
    EXPECT_EQ(files, 4u);  // a, b and the two pictures: nothing written
  }
}

TEST(ReportProgram, MessagesSayWhatToDo) {
  const std::string dir = make_temp_dir();
  std::filesystem::create_directories(dir + "/pics");
  // The folder figs is never made, so both writes fail with ENOENT. The reason is taken from
  // strerror because its wording differs between systems.
  const struct {
    std::vector<std::string> words;
    std::string in_err;
  } rows[] = {
      {{dir + "/pics"},
       dir + "/pics: is a folder: give its pictures (" + dir + "/pics/*.png) or a list (find " +
           dir + "/pics -name '*.png' -print0 | tessimeter-report -0 -)\n"},
      {{"--plot", dir + "/figs/%s.svg", example("koch.png")},
       "error: couldn't write " + dir + "/figs/koch.svg: " + std::strerror(ENOENT) + "\n"},
      {{"--counts-csv", dir + "/figs/counts.csv", example("koch.png")},
       "error: couldn't write " + dir + "/figs/counts.csv: " + std::strerror(ENOENT) + "\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.words.back());
    const program_result result = report(r.words);
    // These failures turn up while the program works, so the status is 1 and not the 2 of a
    // refused command line.
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find(r.in_err), std::string::npos) << result.err;
  }
}

#ifndef _WIN32
// Standard input, a shell's <(...) (a /dev/fd pipe) and a FIFO whose writer comes late are each
// read once and measured like the file.
TEST(ReportProgram, PipesAndFifosAreMeasuredLikeFiles) {
  const std::string dir = make_temp_dir();
  // The script takes the program, the picture and the folder as $1 to $3. It changes folder, so
  // the first two must be absolute paths. The writer of the FIFO sleeps in the background while
  // the program already waits to read, and the last wait collects it.
  write_file(dir + "/run.sh",
             "r=$1 k=$2\n"
             "cd \"$3\" && mkfifo fifo.png || exit 9\n"
             "\"$r\" --csv --no-header \"$k\" > file.csv\n"
             "cat \"$k\" | \"$r\" --csv --no-header /dev/stdin > stdin.csv\n"
             "\"$r\" --csv --no-header /dev/fd/3 3< \"$k\" > fd.csv\n"
             "\"$r\" --csv --no-header --lacunarity \"$k\" > lac.csv\n"
             "cat \"$k\" | \"$r\" --csv --no-header --lacunarity /dev/stdin > lac-in.csv\n"
             "(sleep 1; cat \"$k\" > fifo.png) &\n"
             "\"$r\" --csv --no-header -j 2 fifo.png \"$k\" > fifo.csv\n"
             "wait\n");
  // The single quotes keep a path with spaces as one argument of the script.
  const std::string command = "sh '" + dir + "/run.sh' '" + TESSIMETER_REPORT_PROGRAM + "' '" +
                              example("koch.png") + "' '" + dir + "'";
  // The script ends with wait, so its status tells of a failed set-up (9) and not of the program's
  // runs; those are judged by the files they wrote.
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string row = read_file(dir + "/file.csv");
  // Everything from the first comma to the newline. The name is cut off because it is the one part
  // that differs between the runs.
  const std::string fields = row.substr(row.find(','));
  // Makes sure that the reference was really measured: failed rows could agree with each other and
  // pass the comparisons below.
  ASSERT_NE(fields.find(",729,729,11,"), std::string::npos) << row;
  EXPECT_EQ(read_file(dir + "/stdin.csv"), "/dev/stdin" + fields);
  EXPECT_EQ(read_file(dir + "/fd.csv"), "/dev/fd/3" + fields);
  // Two jobs, and the second picture is ready long before the FIFO has data, yet the FIFO's row
  // must come first.
  EXPECT_EQ(read_file(dir + "/fifo.csv"), "fifo.png" + fields + row);
  // The runs with --lacunarity are compared with each other, the pipe against the named file, and
  // not with file.csv.
  const std::string lacunarity = read_file(dir + "/lac.csv");
  ASSERT_NE(lacunarity.find(','), std::string::npos);
  EXPECT_EQ(read_file(dir + "/lac-in.csv"), "/dev/stdin" + lacunarity.substr(lacunarity.find(',')));
}
#endif

}  // namespace

namespace {

TEST(ReportProgram, VolumesGiveOneRowEachWithDepthAndLacunarity) {
  const std::string dir = make_temp_dir();
  const std::string other = make_temp_dir();
  // Four pixels wide and three high; with three such slices the first volume is 4 x 3 x 3.
  const std::vector<std::string> slice = {"##..", "#...", "...#"};
  for (const char* name : {"z1.png", "z2.png", "z10.png"}) write_picture(dir, name, slice);
  write_picture(other, "only.png", {"####", "####", "####", "####"});
  // The counts and plots go into the folder of the second volume, so the later run over it also
  // meets files that are not pictures. %n numbers the volumes, so 2.svg belongs to the filled one.
  const program_result csv =
      report({"--volume", "--lacunarity", "--csv", "-r", "0", "-R", "1", "--counts-csv",
              other + "/counts.csv", "--plot", other + "/%n.svg", dir, other});
  EXPECT_EQ(csv.status, 0) << csv.err;
  const std::vector<std::string> lines = [&] {
    std::vector<std::string> out;
    for (std::size_t at = 0, next; at < csv.out.size(); at = next + 1) {
      next = csv.out.find('\n', at);
      out.push_back(csv.out.substr(at, next - at));
    }
    return out;
  }();
  ASSERT_EQ(lines.size(), 3U) << csv.out;
  EXPECT_NE(lines[0].find(",near_background_tolerance,depth,mean_lacunarity,version,"),
            std::string::npos);
  // The rows are named by their first slice: z1 before z10; the filled 4 x 4 x 1 volume has
  // lacunarity 1 at every side.
  EXPECT_EQ(lines[1].rfind(dir + "/z1.png,4,3,", 0), 0U) << lines[1];
  EXPECT_NE(lines[1].find(",,3,"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find(",,1,1,"), std::string::npos) << lines[2];
  const std::string counts = read_file(other + "/counts.csv");
  EXPECT_EQ(counts.rfind("file,level,box_side,count,lacunarity\n", 0), 0U);
  // At box side 1 the filled volume needs 4 x 4 x 1 = 16 boxes.
  EXPECT_NE(counts.find(other + "/only.png,0,1,16,1\n"), std::string::npos) << counts;
  EXPECT_NE(read_file(other + "/2.svg").find("class=\"lacunarity\""), std::string::npos);

  // A slice of another size makes that volume's error, naming the slice; the others go on.
  write_picture(dir, "z3.png", {"#"});
  // The numbers in the names are compared as numbers: z1, z2, z3, z10 puts z3.png at index 2,
  // counted from 0. Sorted as plain text it would come after z10.png, at index 3.
  const program_result failed = report({"--volume", dir, other});
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("slice 2 (" + dir + "/z3.png): 1 x 1, not 4 x 3 as slice 0"),
            std::string::npos)
      << failed.err;
  // The second volume still has depth 1, so the counts file and the plots written into its folder
  // were not taken as slices.
  EXPECT_NE(failed.out.find("4 x 4 x 1 voxels"), std::string::npos) << failed.out;
}

// A UTF-8 name as the file system takes it (on Windows std::string paths are in the ANSI code
// page).
std::filesystem::path path_of(const std::string& utf8) {
  // It is the char8_t type that tells the library the encoding; the bytes themselves are copied
  // unchanged.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

TEST(ReportProgram, NamesAreUtf8AndWildcardsAreExpandedWhereNoShellDoes) {
  // Asked at run time, so the rows for Windows are compiled on every system and only skipped.
  const bool windows = std::string(path_separators()).find('\\') != std::string::npos;
  const std::string dir = make_temp_dir();
  const std::string micro = "a 5 \xc2\xb5m.png";  // "a 5 µm.png"
  for (const std::string& name : {micro, std::string("b.PNG"), std::string("c.png")})
    std::filesystem::copy_file(example("koch.png"), path_of(dir + "/" + name));
  // A file that no pattern below may pick up.
  write_file(dir + "/notes.txt", "not a picture");
  // Each word is expanded by itself, in order, and repeats are kept: "?.png" gives b.PNG and
  // c.png, then "b.*" gives b.PNG once more. The name with µ is longer than one character and does
  // not match "?".
  const struct {
    std::vector<std::string> words;
    std::vector<std::string> files;  // the rows' names, in order
    bool windows_only;
  } rows[] = {
      {{dir + "/" + micro}, {dir + "/" + micro}, false},
      // The letter case of the pattern does not matter, as on the file system.
      {{dir + "/*.png"}, {dir + "/" + micro, dir + "/b.PNG", dir + "/c.png"}, true},
      {{dir + "/?.png", dir + "/b.*"}, {dir + "/b.PNG", dir + "/c.png", dir + "/b.PNG"}, true},
      {{dir + "/*.gif"}, {dir + "/*.gif"}, true},  // no match: the word stays, and fails
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.words.front());
    if (r.windows_only && !windows) continue;
    // The plots land in the folder that the patterns search. The number in front keeps them out of
    // "b.*", which would match a plot called b.svg.
    std::vector<std::string> words = {"--csv", "--no-header", "--plot", dir + "/%n %s.svg"};
    words.insert(words.end(), r.words.begin(), r.words.end());
    const program_result result = report(words);
    std::string expected;
    for (const std::string& file : r.files) expected += file + ",";
    std::string names;
    // Joins the first cell of each row with its comma, the same form as the expected text, so one
    // comparison covers names, order and number of rows.
    for (std::size_t start = 0, end; (end = result.out.find('\n', start)) != std::string::npos;
         start = end + 1)
      names += result.out.substr(start, result.out.find(',', start) + 1 - start);
    EXPECT_EQ(names, expected) << result.err;
    // A star left in the expected name marks the pattern that matched nothing, which then fails as
    // a missing file.
    EXPECT_EQ(result.status, r.files.front().find('*') == std::string::npos ? 0 : 1);
  }
  // The plot of the picture with µ is named in Unicode.
  EXPECT_TRUE(std::filesystem::exists(path_of(dir + "/1 a 5 \xc2\xb5m.svg")));
}

// A noisy grey picture, 40 x 40: light ground, a dark rectangle of 10 x 6 = 60 pixels.
std::string write_grey_picture(const std::string& dir) {
  image* picture = try_alloc_image(40, 40, 3, false);
  // The seed is fixed, but the standard leaves the method of uniform_int_distribution to each
  // library, so the tests may rely on the range of the noise and not on exact pixels.
  std::mt19937 random(11);
  std::uniform_int_distribution<int> jitter(-20, 20);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      const bool ink = x >= 12 && x < 22 && y >= 20 && y < 26;
      // The rectangle lies in 60 to 100 and the ground in 170 to 210. The two never overlap, and
      // no value leaves the range of a byte.
      const auto v = static_cast<std::uint8_t>((ink ? 80 : 190) + jitter(random));
      // The three channels get the same value, which makes the pixel grey.
      std::fill_n(picture->data + 3 * (y * 40 + x), 3, v);
    }
  const std::string path = dir + "/grey.png";
  write_png_file(picture, path.c_str());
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
    for (std::string cell; std::getline(in, cell, ',');) cells.push_back(cell);
    // getline gives no cell after a last comma: "a,b," would yield two cells and not three, and
    // the row would no longer match its header.
    if (!line.empty() && line.back() == ',') cells.emplace_back();
    return cells;
  };
  const std::vector<std::string> names = split(header), cells = split(row);
  const auto at = std::find(names.begin(), names.end(), column);
  // A row with more or fewer cells than the header would give the value of a wrong column. The
  // text returned instead equals no value the tests expect.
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
  // The picture has 1600 pixels. With the light ground as background the count is the dark 60;
  // with a black one it is the rest, 1600 - 60 = 1540. At 50 every pixel is on the ground's side,
  // so nothing is counted. The ";" ends the first count, so 600 would not pass for 60.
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
    EXPECT_NE(result.out.find(",grids,common_range,threshold,"), std::string::npos);
    EXPECT_EQ(first_row_cell(result.out, "counts").rfind(r.area, 0), 0u) << result.out;
    const std::string used = first_row_cell(result.out, "threshold");
    if (*r.threshold != 0) {
      EXPECT_EQ(used, r.threshold);
    } else {
      // The comparison is of text, which agrees with the numbers only for equal lengths: "15" also
      // sorts between "100" and "169", and the size check is what keeps it out.
      EXPECT_TRUE(used >= "100" && used <= "169" && used.size() == 3) << used;
    }
  }

  const program_result text = report({"--threshold", "otsu", grey});
  EXPECT_NE(text.out.find("(Otsu's threshold)"), std::string::npos) << text.out;
  // The threshold is a setting and not a result, so the row of a picture that cannot be read still
  // shows it.
  const program_result missing = report({"--csv", "--threshold", "90", dir + "/none.png"});
  EXPECT_EQ(first_row_cell(missing.out, "threshold"), "90");
  // One past each end of the range, and the word in another letter case.
  for (const char* bad : {"256", "-1", "Otsu", ""}) {
    const program_result wrong = report({"--threshold", bad, grey});
    EXPECT_EQ(wrong.status, 2) << bad;
    EXPECT_NE(wrong.err.find("bad threshold (0 to 255 or otsu)"), std::string::npos) << wrong.err;
  }
}
