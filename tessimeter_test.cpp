// The whole program: options, outcomes in their order, streams and exit statuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "core/version.h"
#include "images/png_io.h"
#include "testing/test_support.h"

namespace {

const char usage[] =
    "usage: tm [options]\n"
    "where options include:\n"
    "  -? --help              show this help\n"
    "  -V --version           print program version\n"
    "  -i --input in.png      source image (required)\n"
    "  -o --output out.png    output images (out.00.png out.01.png etc)\n"
    "  -e --edge              detect edges\n"
    "  -E --no-edge           don't detect edges (default)\n"
    "  -r --start-radius n    regression start is 2^n pixels (default 1)\n"
    "  -R --end-radius n      regression end is 2^n pixels (default 3)\n"
    "  -m --mask-colour c     background RGB (#rgb or #rrggbb in hex)\n"
    "  -b --box-colour c      draw boxes RGBA (#rgba or #rrggbbaa in hex)\n"
    "  -B --border-colour c   box border RGBA (#rgba or #rrggbbaa in hex)\n"
    "  -v --verbose           output table of box size with counts\n";

std::vector<std::string> square(int side, int from, int to) {
  std::vector<std::string> rows(std::size_t(side), std::string(std::size_t(side), '.'));
  for (int y = from; y < to; ++y)
    for (int x = from; x < to; ++x) rows[std::size_t(y)][std::size_t(x)] = '#';
  return rows;
}

// Pictures shared by the cases, made once.
struct pictures {
  std::string dir, full, diagonal, blank, dot, small, single, block, not_png;
  pictures() : dir(make_temp_dir()) {
    full = write_picture(dir, "full.png", square(16, 0, 16));
    auto rows = square(16, 0, 0);
    for (std::size_t i = 0; i < 16; ++i) rows[i][i] = '#';
    diagonal = write_picture(dir, "diagonal.png", rows);
    blank = write_picture(dir, "blank.png", square(16, 0, 0));
    rows = square(20, 0, 0);
    rows[13][5] = '#';
    dot = write_picture(dir, "dot.png", rows);
    small = write_picture(dir, "small.png", square(8, 2, 5));
    single = write_picture(dir, "single.png", {"#"});
    block = write_picture(dir, "block.png", square(16, 4, 10));
    not_png = dir + "/not.png";
    write_file(not_png, "GIF89a");
  }
};

const pictures& files() {
  static const pictures p;
  return p;
}

struct cli_case {
  std::vector<std::string> words;
  int status;
  std::string out;
  std::string err;             // exact standard error, unless...
  bool err_ends_with = false;  // ...only its end is fixed (the parser's diagnostic comes first)
};

void check(const cli_case& c, const std::string& name = "tm") {
  SCOPED_TRACE(testing::PrintToString(c.words));
  const program_result r = run_program(name, c.words);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, c.out);
  if (c.err_ends_with) {
    ASSERT_GE(r.err.size(), c.err.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - c.err.size()), c.err);
    EXPECT_GT(r.err.size(), c.err.size()) << "the parser's own diagnostic is missing";
  } else {
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace

TEST(CommandLine, OutcomesInOrder) {
  const pictures& f = files();
  const std::string extra = "tm: error: extra arguments supplied\n";
  const std::string order = "tm: error: start radius must be less than end radius\n";
  const std::string none = "tm: error: no input file given\n";
  const std::string unreadable = "tm: error: couldn't read input\n";
  const std::string version_line = "tm " TESSIMETER_VERSION " (c) the tessimeter developers\n";
  const cli_case cases[] = {
      {{}, 1, "", none},
      {{"-?"}, 0, "", usage},
      {{"--help"}, 0, "", usage},
      {{"--he"}, 0, "", usage},
      {{"-V", "-?"}, 0, "", usage},
      // -? inside a group, and after option arguments that look like long options.
      {{"-e?v"}, 0, "", usage},
      {{"-?e"}, 0, "", usage},
      {{"-o", "--x", "-?e"}, 0, "", usage},
      {{"-o", "--x", "-e?"}, 0, "", usage},
      {{"-i", "--he", "-v?", "-o", "--", "-?E"}, 0, "", usage},
      {{"-v", "-e", "-o", "x"}, 1, "", none},
      // Option errors: the parser's diagnostic, the usage text, and a failing status.
      {{"-x"}, 1, "", usage, true},
      {{"-i"}, 1, "", usage, true},
      {{"--ver"}, 1, "", usage, true},
      {{"--verbose=3"}, 1, "", usage, true},
      {{"--input"}, 1, "", usage, true},
      {{"--nonsense", "-V"}, 1, "", usage, true},
      {{"-?", "-x"}, 1, "", usage, true},
      {{"-?x"}, 1, "", usage, true},
      {{"--x", "-?e"}, 1, "", usage, true},
      {{"-?e", "--he=1"}, 1, "", usage, true},
      // Bad colours end the scan where they stand, before every other check.
      {{"-m", "#ffff"}, 1, "", "tm: error: bad colour: '#ffff'\n"},
      {{"-m", "fff"}, 1, "", "tm: error: bad colour: 'fff'\n"},
      {{"-m", "#fff "}, 1, "", "tm: error: bad colour: '#fff '\n"},
      {{"-b", "#fff"}, 1, "", "tm: error: bad colour: '#fff'\n"},
      {{"--border-colour=#12345"}, 1, "", "tm: error: bad colour: '#12345'\n"},
      {{"-?", "-m", "#zzz"}, 1, "", "tm: error: bad colour: '#zzz'\n"},
      {{"-r", "3", "stray", "-m", "#zzz", "-x"}, 1, "", "tm: error: bad colour: '#zzz'\n"},
      {{"-x", "-b", "#00"}, 1, "", "tm: error: bad colour: '#00'\n", true},
      // Words left over, then the radius order, then help.
      {{"-?", "stray"}, 1, "", extra},
      {{f.full}, 1, "", extra},
      {{"-i", f.full, "--", "-v"}, 1, "", extra},
      {{"--", "-?"}, 1, "", extra},
      {{"stray", "-?e"}, 1, "", extra},
      {{"-r", "3", "stray"}, 1, "", extra},
      {{"-x", "stray"}, 1, "", extra, true},
      {{"-r", "3"}, 1, "", order},
      {{"-R", "1"}, 1, "", order},
      {{"-r", "2", "-R", "2", "-?"}, 1, "", order},
      {{"-r", "-4", "-R", "0", "-V"}, 0, "", version_line},
      {{"-R", " 7x", "-r", "abc", "-?"}, 0, "", usage},
      {{"-R", "abc"}, 1, "", order},
      // Version, then the input.
      {{"-V"}, 0, "", version_line},
      {{"--vers"}, 0, "", version_line},
      {{"-i", ""}, 1, "", unreadable},
      {{"-i", f.dir + "/missing.png"}, 1, "", unreadable},
      {{"-i", f.not_png}, 1, "", unreadable},
      {{"-i", f.dir}, 1, "", unreadable},
  };
  for (const cli_case& c : cases) check(c);
}

TEST(CommandLine, Measurements) {
  const pictures& f = files();
  const cli_case cases[] = {
      {{"-i", f.full}, 0, "2\n", ""},
      {{"--input=" + f.diagonal}, 0, "1\n", ""},
      {{"-i" + f.dot}, 0, "0\n", ""},
      {{"-i", f.blank}, 0, "nan\n", ""},
      {{"-i", f.block}, 0, "0.584963\n", ""},
      {{"-r", "abc", "-i", f.full}, 0, "2\n", ""},
      {{"-m", "#FfF", "-i", f.full}, 0, "2\n", ""},
      // Black as the background: the full picture is blank, the blank one full.
      {{"-m", "#000", "-i", f.full}, 0, "nan\n", ""},
      {{"--mask-colour", "#000000", "-i", f.blank}, 0, "2\n", ""},
      {{"-i", f.dir + "/missing.png", "-i", f.full}, 0, "2\n", ""},
      {{"-v", "-i", f.full}, 0, "0 256\n1 64\n2 16\n3 4\n4 1\n", ""},
      {{"--verb", "-r", "0", "-R", "99", "-i", f.full}, 0, "0 256\n1 64\n2 16\n3 4\n4 1\n", ""},
      {{"-v", "-i", f.single}, 0, "0 1\n", ""},
      {{"-vi", f.block}, 0, "0 36\n1 9\n2 4\n3 4\n4 1\n", ""},
      {{"-ve", "-i", f.block}, 0, "0 20\n1 8\n2 4\n3 4\n4 1\n", ""},
      {{"-e", "-E", "-v", "-i", f.block}, 0, "0 36\n1 9\n2 4\n3 4\n4 1\n", ""},
      {{"-E", "--edge", "-v", "-i", f.block}, 0, "0 20\n1 8\n2 4\n3 4\n4 1\n", ""},
      // A shape covering the whole picture has no outline.
      {{"-e", "-i", f.full}, 0, "nan\n", ""},
      // Radii outside the pyramid: nothing on standard output.
      {{"-i", f.small},
       1,
       "",
       "tm: error: end radius 3 is out of range (at most 2 for this picture)\n"},
      {{"-i", f.single},
       1,
       "",
       "tm: error: picture too small for a fit: any fit needs one at least 3 pixels wide or high, "
       "end radius 3 at least 9\n"},
      {{"-r", "0", "-R", "1", "-i", f.single},
       1,
       "",
       "tm: error: picture too small for a fit: any fit needs one at least 3 pixels wide or high, "
       "end radius 1 at least 3\n"},
      {{"-r", "-4", "-R", "0", "-i", f.full},
       1,
       "",
       "tm: error: start radius -4 is out of range (0 to 2 for this picture)\n"},
      {{"-R", " 7x", "-i", f.full},
       1,
       "",
       "tm: error: end radius 7 is out of range (at most 3 for this picture)\n"},
      {{"-r", "-99999999999", "-R", "99999999999", "-i", f.full},
       1,
       "",
       "tm: error: start radius -2147483648 is out of range (0 to 2 for this picture)\n"},
      {{"-r", "0", "-R", "99999999999", "-i", f.full},
       1,
       "",
       "tm: error: end radius 2147483647 is out of range (at most 3 for this picture)\n"},
  };
  for (const cli_case& c : cases) check(c);
}

TEST(CommandLine, TheInvocationNameIsUsedAsTyped) {
  const program_result r = run_program("./odd dir/Tessi Meter", {"-r", "5"});
  EXPECT_EQ(r.err, "./odd dir/Tessi Meter: error: start radius must be less than end radius\n");
  const program_result h = run_program("x", {"-?"});
  EXPECT_EQ(h.err.substr(0, 18), "usage: x [options]");
  // A name that looks like a long option is no option.
  const program_result g = run_program("--x", {"-?e"});
  EXPECT_EQ(g.status, 0);
  EXPECT_EQ(g.err.substr(0, 20), "usage: --x [options]");
}

TEST(CommandLine, ResultsThatCannotBeWrittenFail) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"-i", files().full}, {"-v", "-i", files().full}}) {
    const program_result r = run_program("tm", words, "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("tm: error: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// Sets an environment variable for the programs the test runs, and puts it back afterwards.
// putenv may keep the strings it is given, so they stay, unmoved, as long as the process.
struct scoped_environment {
  std::string name;
  std::string old;
  scoped_environment(const char* n, const std::string& value) : name(n) {
    const char* was = std::getenv(n);
    old = was != nullptr ? was : "";
    put(value);
  }
  ~scoped_environment() { put(old); }
  void put(const std::string& value) {
    static std::deque<std::string> kept;
    kept.push_back(name + "=" + value);
    putenv(kept.back().data());
  }
};

TEST(CommandLine, TooLargePicturesAreRefusedNamingTheLimit) {
  const std::string dir = make_temp_dir();
  // Under the sanitizers any allocation above 64 MB fails, so refusing these tiny files must not
  // allocate what they claim; elsewhere the variable does nothing.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const scoped_environment capped("ASAN_OPTIONS",
                                  std::string(asan != nullptr ? asan : "") +
                                      ":max_allocation_size_mb=64:allocator_may_return_null=1");
  // A 1-bit strip within libpng's limit, and a decompression bomb of 1.6 gigapixels.
  for (const auto& [width, height] : {std::pair{1000000u, 1u}, {40000u, 40000u}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    write_file(dir + "/hostile.png", png_claiming_size(width, height, 1, 0));
    const program_result r = run_program("tm", {"-i", dir + "/hostile.png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "tm: error: picture too large: at most 32768 pixels wide and high can be measured\n");
  }
}

TEST(CommandLine, OverlaysThatCannotBeWrittenFail) {
  const std::string dir = make_temp_dir();
  // 100 x 100 pads to 128: levels 0 to 7. An aligned 64 x 64 block measures exactly 2.
  const std::string input = write_picture(dir, "in.png", square(100, 0, 64));
  // A prefix under a regular file: no overlay can be created there, even by root.
  write_file(dir + "/plain", "");
  program_result r = run_program("tm", {"-i", input, "-o", dir + "/plain/out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "2\n");
  EXPECT_EQ(r.err, "tm: error: failed writing " + dir + "/plain/out.00.png\n");

  // Level 3 of 8 blocked by a directory of its name: the first three stay as a clean run
  // writes them, nothing follows.
  std::filesystem::create_directories(dir + "/clean");
  std::filesystem::create_directories(dir + "/blocked/out.03.png");
  ASSERT_EQ(run_program("tm", {"-i", input, "-o", dir + "/clean/out"}).status, 0);
  r = run_program("tm", {"-i", input, "-o", dir + "/blocked/out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "2\n");
  EXPECT_EQ(r.err, "tm: error: failed writing " + dir + "/blocked/out.03.png\n");
  for (int level = 0; level < 8; ++level) {
    SCOPED_TRACE(level);
    const std::string name = "/out.0" + std::to_string(level) + ".png";
    ASSERT_TRUE(std::filesystem::is_regular_file(dir + "/clean" + name));
    if (level < 3) {
      EXPECT_EQ(read_file(dir + "/blocked" + name), read_file(dir + "/clean" + name));
    } else if (level > 3) {
      EXPECT_FALSE(std::filesystem::exists(dir + "/blocked" + name));
    }
  }
}

TEST(CommandLine, OverlaysOnePerLevelAfterTheResults) {
  const pictures& f = files();
  const std::string dir = make_temp_dir();
  const program_result r = run_program("tm", {"-e", "-o", dir + "/block", "-v", "-i", f.block});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "0 20\n1 8\n2 4\n3 4\n4 1\n");
  EXPECT_EQ(r.err, "");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"block.00.png", "block.01.png", "block.02.png",
                                             "block.03.png", "block.04.png"}));
  // Level 0 with -e: only the outline of the block is marked; its inside keeps the picture.
  image* level0 = read_image((dir + "/block.00.png").c_str());
  ASSERT_NE(level0, nullptr);
  const auto pixel = [&](int x, int y) {
    const std::uint8_t* p = level0->data + (y * 16 + x) * 3;
    return unsigned(p[0]) << 16 | unsigned(p[1]) << 8 | p[2];
  };
  EXPECT_EQ(pixel(4, 4), 0x800000u);
  EXPECT_EQ(pixel(9, 6), 0x800000u);
  EXPECT_EQ(pixel(6, 6), 0x000000u);
  EXPECT_EQ(pixel(0, 0), 0xffffffu);
  free_image(level0);

  // A 1 x 1 picture has one level and one file; the whole long prefix is kept.
  std::string prefix = dir + "/";
  prefix += std::string(200 - prefix.size(), 'p');
  ASSERT_EQ(prefix.size(), 200u);
  EXPECT_EQ(run_program("tm", {"-v", "-o", prefix, "-i", f.single}).status, 0);
  EXPECT_TRUE(std::filesystem::exists(prefix + ".00.png"));
  EXPECT_FALSE(std::filesystem::exists(prefix + ".01.png"));
}

TEST(CommandLine, AFailedOverlayWriteEndsTheRunAfterTheResults) {
  const std::string dir = make_temp_dir();
  const std::string prefix = dir + "/missing/out";
  const program_result r = run_program("tm", {"-i", files().full, "-o", prefix});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "2\n");
  EXPECT_EQ(r.err, "tm: error: failed writing " + prefix + ".00.png\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir));

  // A level that cannot be written midway leaves the earlier levels' files written.
  std::filesystem::create_directory(dir + "/mid.02.png");
  const program_result mid = run_program("tm", {"-i", files().full, "-o", dir + "/mid"});
  EXPECT_EQ(mid.status, 1);
  EXPECT_EQ(mid.out, "2\n");
  EXPECT_EQ(mid.err, "tm: error: failed writing " + dir + "/mid.02.png\n");
  for (const char* level : {"00", "01"}) {
    image* written = read_image((dir + "/mid." + level + ".png").c_str());
    EXPECT_NE(written, nullptr) << level;
    if (written) free_image(written);
  }
  EXPECT_FALSE(std::filesystem::exists(dir + "/mid.03.png"));
}
