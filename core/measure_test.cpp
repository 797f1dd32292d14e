// The measurement as a call: counts and dimensions against boxes counted pixel by pixel, errors
// come back as values.
#include "core/measure.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/fit.h"
#include "core/grids.h"
#include "core/png.h"
#include "examples/drawing.h"
#include "testing/test_support.h"

namespace {

struct record_deleter {
  void operator()(image* im) const { free_image(im); }
};
using record = std::unique_ptr<image, record_deleter>;

// A PNG file as RGB through libpng's simplified API, apart from the program's own reader.
record decode_rgb(const std::string& path) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return nullptr;
  png.format = PNG_FORMAT_RGB;
  record picture(
      alloc_image(static_cast<std::int32_t>(png.width), static_cast<std::int32_t>(png.height), 3));
  if (!png_image_finish_read(&png, nullptr, picture->data, 0, nullptr)) return nullptr;
  return picture;
}

// The counts from the pixels, and for every valid range the least-squares slope through their
// logarithms.
void expect_counts_and_dimensions(const image* picture, bool edge, const std::string& name) {
  record mask(alloc_image(picture->width, picture->height, 1));
  for (std::int32_t p = 0; p < picture->width * picture->height; ++p) {
    const std::uint8_t* rgb = picture->data + 3 * p;
    mask->data[p] = rgb[0] == 255 && rgb[1] == 255 && rgb[2] == 255 ? background : shape;
  }
  const std::vector<std::int64_t> expected = brute_force_counts(mask.get(), edge);
  std::vector<double> logs;
  for (std::int64_t count : expected) logs.push_back(std::log2(static_cast<double>(count)));
  const std::int32_t number = static_cast<std::int32_t>(expected.size());
  for (std::int32_t start = 0; start + 1 < number - 1; ++start)
    for (std::int32_t end = start + 1; end + 1 < number; ++end) {
      measure_settings s;
      s.edge = edge;
      s.start = start;
      s.end = end;
      const measurement m = measure_picture(view_of(picture), s);
      ASSERT_EQ(m.error, "") << name;
      ASSERT_EQ(m.counts, expected) << name;
      ASSERT_TRUE(m.fitted);
      const double d = std::fabs(simple_linear_regression(std::span(logs).subspan(
          static_cast<std::size_t>(start), static_cast<std::size_t>(end - start + 1))));
      // To the last bits (x87 builds keep some intermediates wider): NaN only for a blank
      // picture, where both are NaN.
      if (std::isnan(d))
        EXPECT_TRUE(std::isnan(m.fit.dimension)) << name;
      else
        EXPECT_DOUBLE_EQ(m.fit.dimension, d) << name << " " << start << ".." << end;
    }
}

}  // namespace

TEST(StudentT, KnownQuantiles) {
  struct row {
    double p;
    std::int32_t degrees;
    double t;
  };
  // Published two-sided 95 % and other values, to the digits the tables give.
  const row rows[] = {{0.975, 1, 12.706204736}, {0.975, 2, 4.302652730},
                      {0.975, 3, 3.182446305},  {0.975, 10, 2.228138852},
                      {0.975, 11, 2.200985160}, {0.995, 5, 4.032142984},
                      {0.95, 30, 1.697260887},  {0.5, 4, 0},
                      {0.025, 2, -4.302652730}};
  for (const row& r : rows)
    EXPECT_NEAR(student_t_quantile(r.p, r.degrees), r.t, 1e-8) << r.p << " " << r.degrees;
  EXPECT_TRUE(std::isnan(student_t_quantile(0.975, 0)));
}

TEST(FitCounts, HandWorkedTables) {
  const double nan = not_a_number;
  struct row {
    std::vector<std::int64_t> counts;
    std::int32_t start, end;
    double dimension, intercept, r2, dimension_stderr, ci_low, ci_high;
  };
  // One bent point: log2 counts 6, 4, 3 over levels 0..2 (64, 16, 8). Slope -1.5, mean 13/3,
  // intercept 13/3 + 1.5 = 35/6; residuals 1/6, -1/3, 1/6: SS_res 1/6, SS_tot 14/3, R² 27/28;
  // std error sqrt((1/6) / 1 / 2) = sqrt(1/12); t(0.975, 1) = 12.7062047.
  const double se = std::sqrt(1.0 / 12);
  const double t1 = 12.706204736174707;
  const row rows[] = {
      // A perfect power law: 4^(6-k) over levels 1..4; intercept at level 0 is 12.
      {{4096, 1024, 256, 64, 16, 4, 1}, 1, 4, 2, 12, 1, 0, 2, 2},
      {{64, 16, 8, 1}, 0, 2, 1.5, 35.0 / 6, 27.0 / 28, se, 1.5 - t1 * se, 1.5 + t1 * se},
      // Two levels: the line through both points, no spread.
      {{81, 27, 9, 3, 1},
       2,
       3,
       std::log2(3.0),
       std::log2(9.0) + 2 * std::log2(3.0),
       1,
       nan,
       nan,
       nan},
      // Equal counts: a flat line through every point.
      {{5, 5, 5, 5, 1}, 0, 3, 0, std::log2(5.0), 1, 0, 0, 0},
      // A blank picture: no line at all.
      {{0, 0, 0, 0}, 0, 2, nan, nan, nan, nan, nan, nan},
  };
  auto near = [](double a, double b) {
    return std::isnan(b) ? std::isnan(a) : std::fabs(a - b) < 1e-12;
  };
  for (const row& r : rows) {
    const line_fit f = fit_counts(r.counts, r.start, r.end);
    const std::string where = std::to_string(r.counts[0]) + " " + std::to_string(r.start);
    EXPECT_EQ(f.start, r.start);
    EXPECT_EQ(f.end, r.end);
    EXPECT_TRUE(near(f.dimension, r.dimension)) << where << " " << f.dimension;
    EXPECT_TRUE(near(f.intercept, r.intercept)) << where << " " << f.intercept;
    EXPECT_TRUE(near(f.r2, r.r2)) << where << " " << f.r2;
    EXPECT_TRUE(near(f.dimension_stderr, r.dimension_stderr)) << where << " " << f.dimension_stderr;
    EXPECT_TRUE(near(f.ci_low, r.ci_low)) << where << " " << f.ci_low;
    EXPECT_TRUE(near(f.ci_high, r.ci_high)) << where << " " << f.ci_high;
  }
}

TEST(MeasurePicture, CountsAndDimensionsOnTheExamples) {
  for (const char* name : {"sierpinski", "koch", "carpet", "vicsek", "hilbert", "square", "line"})
    for (bool edge : {false, true}) {
      const std::string path = std::string(TESSIMETER_SOURCE_DIR) + "/examples/" + name + ".png";
      record picture = decode_rgb(path);
      ASSERT_TRUE(picture);
      expect_counts_and_dimensions(picture.get(), edge, name);
      // The file path gives the same counts.
      measure_settings s;
      s.edge = edge;
      EXPECT_EQ(measure_file(path.c_str(), s).counts,
                measure_picture(view_of(picture.get()), s).counts);
    }
}

TEST(MeasurePicture, CountsAndDimensionsOnRandomPictures) {
  std::mt19937 random(12);
  for (int i = 0; i < 40; ++i) {
    const auto width = static_cast<std::int32_t>(1 + random() % 90);
    const auto height = static_cast<std::int32_t>(1 + random() % 90);
    record picture(alloc_image(width, height, 3));
    const auto density = random() % 100;
    for (std::int32_t p = 0; p < width * height; ++p) {
      const std::uint8_t v = random() % 100 < density ? 0 : 255;
      for (int c = 0; c < 3; ++c) picture->data[3 * p + c] = v;
    }
    expect_counts_and_dimensions(picture.get(), i % 2 == 1, "random " + std::to_string(i));
  }
}

TEST(MeasureFile, FailuresComeBackAsValues) {
  measure_settings s;
  const std::string dir = make_temp_dir();
  EXPECT_EQ(measure_file((dir + "/missing.png").c_str(), s).error,
            "couldn't open the file: No such file or directory");
  write_file(dir + "/text.png", "hello, not a picture");
  EXPECT_EQ(measure_file((dir + "/text.png").c_str(), s).error, "not a PNG file");
  write_file(dir + "/huge.png", png_claiming_size(40000, 40000, 8, 2));
  EXPECT_EQ(measure_file((dir + "/huge.png").c_str(), s).error,
            "picture too large: at most 32768 pixels wide and high can be measured");
  // Damaged files give libpng's own message, and nothing is printed.
  struct row {
    const char* file;
    const char* message;
  };
  const row rows[] = {{"xcrn0g04.png", "not a PNG file"},
                      {"xhdn0g08.png", "couldn't read the PNG file: IHDR: CRC error"},
                      {"xd0n2c08.png", "couldn't read the PNG file: Invalid IHDR data"}};
  for (const row& r : rows) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const measurement m = measure_file(test_file(std::string("pngsuite/") + r.file).c_str(), s);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(m.error, r.message) << r.file;
    EXPECT_TRUE(m.counts.empty());
  }
}

TEST(MeasureFile, EveryDamagedFileOfTheSuiteFailsQuietly) {
  measure_settings s;
  for (const char* name :
       {"xc1n0g08", "xc9n2c08", "xcrn0g04", "xcsn0g01", "xd0n2c08", "xd3n2c08", "xd9n2c08",
        "xdtn0g01", "xhdn0g08", "xlfn0g04", "xs1n0g01", "xs2n0g01", "xs4n0g01", "xs7n0g01"}) {
    testing::internal::CaptureStderr();
    const measurement m =
        measure_file(test_file(std::string("pngsuite/") + name + ".png").c_str(), s);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << name;
    EXPECT_NE(m.error, "") << name;
  }
}

// What measure_file says of `path` must be what measuring its RGB or RGBA picture says.
void expect_same_as_whole_picture(const std::string& path, const measure_settings& s,
                                  const std::string& where) {
  read_report report;
  record picture(read_picture(path.c_str(), true, &report));
  ASSERT_TRUE(picture) << where << ": " << report.message;
  const measurement whole = measure_picture(view_of(picture.get()), s);
  const measurement rows = measure_file(path.c_str(), s);
  EXPECT_EQ(rows.error, whole.error) << where;
  EXPECT_EQ(rows.width, whole.width) << where;
  EXPECT_EQ(rows.height, whole.height) << where;
  EXPECT_EQ(rows.counts, whole.counts) << where;
  EXPECT_EQ(rows.warnings, whole.warnings) << where;
  EXPECT_EQ(rows.near_background_tolerance, whole.near_background_tolerance) << where;
  EXPECT_EQ(rows.threshold, whole.threshold) << where;
  EXPECT_EQ(rows.min_counts, whole.min_counts) << where;
  // Bit for bit, NaN (no fit) included.
  EXPECT_EQ(std::memcmp(&rows.fit.dimension, &whole.fit.dimension, sizeof(double)), 0) << where;
}

// measure_file masks the rows as they are decoded, from grey levels and palette indices as they
// are stored; interlaced files are decoded whole first. Either way it must say what measuring the
// whole RGB picture read first says.
TEST(MeasureFile, RowByRowAsTheWholePicture) {
  std::vector<measure_settings> settings(11);
  settings[1].edge = true;
  settings[5].grids = 4;
  settings[2].background[0] = settings[2].background[1] = settings[2].background[2] = 0;
  settings[2].tolerance = 40;
  settings[3].crop = true;
  settings[3].crop_x = 3;
  settings[3].crop_y = 5;
  settings[3].crop_width = 20;
  settings[3].crop_height = 17;
  settings[4] = settings[3];
  settings[4].crop_x = 20;  // beyond the 32 pixels of the suite's pictures
  settings[6].alpha = true;
  settings[7].background[0] = 0x80;  // a grey background and the colours near it
  settings[7].background[1] = settings[7].background[2] = 0x80;
  settings[8].background[0] = 0x40;  // no grey lies within 30 of this one
  settings[8].background[2] = 0xa0;
  settings[8].tolerance = 30;
  settings[9] = settings[3];
  settings[9].threshold = 256;  // Otsu's, over the crop
  settings[10].threshold = 100;
  settings[10].edge = true;
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(test_file("pngsuite"))) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".png" || name[0] == 'x') continue;
    ++files;
    for (std::size_t k = 0; k < settings.size(); ++k)
      expect_same_as_whole_picture(entry.path().string(), settings[k],
                                   name + " settings " + std::to_string(k));
  }
  EXPECT_GT(files, 150u);
}

// A PNG file of any colour type, depth and interlacing, written by libpng from rows of packed
// samples, with a palette (RGB triples) and tRNS (palette alphas, or the transparent colour's
// 16-bit samples) when given.
void write_any_png(const std::string& path, std::uint32_t width, std::uint32_t height, int depth,
                   int type, bool interlaced, const std::vector<std::vector<std::uint8_t>>& rows,
                   const std::vector<std::uint8_t>& palette,
                   const std::vector<std::uint8_t>& alphas,
                   const std::vector<std::uint16_t>& transparent) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_color> colours;
  for (std::size_t i = 0; i + 2 < palette.size(); i += 3)
    colours.push_back({palette[i], palette[i + 1], palette[i + 2]});
  std::vector<png_bytep> pointers;
  for (const auto& row : rows) pointers.push_back(const_cast<png_bytep>(row.data()));
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, depth, type,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!colours.empty()) png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
    if (!alphas.empty())
      png_set_tRNS(png, info, alphas.data(), static_cast<int>(alphas.size()), nullptr);
    if (!transparent.empty()) {
      png_color_16 colour{};
      colour.gray = transparent[0];
      colour.red = transparent[0];
      colour.green = transparent[1];
      colour.blue = transparent[2];
      png_set_tRNS(png, info, nullptr, 0, &colour);
    }
    png_write_info(png, info);
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
  } else {
    ADD_FAILURE() << "libpng could not write " << path;
  }
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

// Random pictures of every colour type, bit depth and interlacing, with and without tRNS, under
// random settings: measure_file from the stored samples says what the RGB picture says. The
// samples come from a few levels near the background, far from it and the transparent one, so
// that background, near colours, transparency and tolerance edges all occur.
TEST(MeasureFile, EveryKindOfPngAsItsRgbPicture) {
  struct kind {
    int type, depth;
  };
  const kind kinds[] = {{0, 1},  {0, 2}, {0, 4},  {0, 8}, {0, 16}, {4, 8}, {4, 16}, {2, 8},
                        {2, 16}, {6, 8}, {6, 16}, {3, 1}, {3, 2},  {3, 4}, {3, 8}};
  const std::string dir = make_temp_dir();
  std::mt19937 random(22);
  const auto pick = [&](std::size_t n) { return static_cast<int>(random() % n); };
  const auto any_of = [&](const std::vector<int>& v) { return v[random() % v.size()]; };
  for (const kind& k : kinds)
    for (const bool interlaced : {false, true})
      for (const bool transparency : {false, true}) {
        if (transparency && (k.type & PNG_COLOR_MASK_ALPHA)) continue;
        for (int picture = 0; picture < 3; ++picture) {
          const std::string where = "type " + std::to_string(k.type) + " depth " +
                                    std::to_string(k.depth) + (interlaced ? " interlaced" : "") +
                                    (transparency ? " tRNS" : "") + " #" + std::to_string(picture);
          const auto width = static_cast<std::uint32_t>(1 + pick(37));
          const auto height = static_cast<std::uint32_t>(1 + pick(37));
          const std::size_t channels =
              k.type == 3 ? 1 : (k.type & 2 ? 3u : 1u) + (k.type & 4 ? 1u : 0u);
          const auto depth = static_cast<std::size_t>(k.depth);
          const int top = (1 << k.depth) - 1;
          // The levels the samples take: the scale's ends, its middle and random ones.
          std::vector<int> levels = {0, top, top / 2, top - 1};
          for (int i = 0; i < 10; ++i) levels.push_back(pick(std::size_t(top) + 1));
          std::vector<std::uint8_t> palette, alphas;
          std::vector<std::uint16_t> transparent;
          if (k.type == 3) {
            const int entries = 1 + pick(std::size_t(top) + 1);
            for (int i = 0; i < 3 * entries; ++i)
              palette.push_back(static_cast<std::uint8_t>(pick(256)));
            if (transparency)
              for (int i = 1 + pick(std::size_t(entries)); i > 0; --i)
                alphas.push_back(static_cast<std::uint8_t>(pick(2) ? 0 : pick(256)));
            levels.assign(1, 0);
            for (int i = 1; i < entries; ++i) levels.push_back(i);
          } else if (transparency) {
            for (int c = 0; c < 3; ++c)
              transparent.push_back(static_cast<std::uint16_t>(any_of(levels)));
            if (channels == 1) transparent[1] = transparent[2] = transparent[0];
          }
          std::vector<std::vector<std::uint8_t>> rows(height);
          for (auto& row : rows) {
            row.assign((width * channels * depth + 7) / 8, 0);
            for (std::uint32_t x = 0; x < width; ++x)
              for (std::size_t c = 0; c < channels; ++c) {
                // Alpha mostly opaque or clear; colours equal to the transparent one often.
                int v = any_of(levels);
                if ((k.type & 4) && c == channels - 1) v = pick(3) == 0 ? 0 : top;
                if (!transparent.empty() && pick(4) == 0) v = transparent[c];
                const std::size_t bit = (x * channels + c) * depth;
                if (k.depth == 16) {
                  row[bit / 8] = static_cast<std::uint8_t>(v >> 8);
                  row[bit / 8 + 1] = static_cast<std::uint8_t>(v);
                } else {
                  row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - depth - bit % 8));
                }
              }
          }
          const std::string path = dir + "/p.png";
          write_any_png(path, width, height, k.depth, k.type, interlaced, rows, palette, alphas,
                        transparent);
          for (int trial = 0; trial < 4; ++trial) {
            measure_settings s;
            // Grey backgrounds at the levels the picture holds, and coloured ones.
            const int grey = any_of(levels) * 255 / std::max(top, 1);
            for (auto& c : s.background)
              c = static_cast<std::uint8_t>(trial < 2 ? std::min(grey, 255) : pick(256));
            const int tolerances[] = {0, 1, 17, 63, 64, 128, 255};
            s.tolerance = tolerances[pick(7)];
            s.alpha = pick(2) == 1;
            s.edge = pick(4) == 0;
            s.grids = pick(4) == 0 ? 3 : 1;
            if (pick(3) == 0) {
              s.crop = true;
              s.crop_x = pick(width);
              s.crop_y = pick(height);
              s.crop_width = 1 + pick(width - std::uint32_t(s.crop_x));
              s.crop_height = 1 + pick(height - std::uint32_t(s.crop_y));
            }
            expect_same_as_whole_picture(path, s, where + " trial " + std::to_string(trial));
          }
        }
      }
}

#ifndef _WIN32
// A FIFO and a pipe (what a shell's <(...) gives) are read once: the header for the size, then
// the measurement from the same stream, with the counts of the file itself.
TEST(MeasureFile, PipesAndFifosAreOpenedOnce) {
  const std::string file = std::string(TESSIMETER_SOURCE_DIR) + "/examples/koch.png";
  const std::string bytes = read_file(file);
  const measurement expected = measure_file(file.c_str(), measure_settings{});
  const std::string fifo = make_temp_dir() + "/fifo.png";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const std::string piped = "/dev/fd/" + std::to_string(ends[0]);
  for (const std::string& path : {fifo, piped}) {
    SCOPED_TRACE(path);
    // The writer comes late, as a FIFO's may, and writes in pieces.
    std::thread writer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const int to = path == fifo ? open(fifo.c_str(), O_WRONLY) : ends[1];
      for (std::size_t at = 0; at < bytes.size(); at += 1000)
        EXPECT_GT(write(to, bytes.data() + at, std::min<std::size_t>(1000, bytes.size() - at)), 0);
      close(to);
    });
    opened_picture opened = open_picture_file(path.c_str());
    std::int32_t width = 0, height = 0;
    std::string error;
    EXPECT_TRUE(read_picture_size(opened.get(), &width, &height, &error)) << error;
    EXPECT_EQ(width, 729);
    const measurement m = measure_opened_file(std::move(opened), measure_settings{});
    writer.join();
    EXPECT_EQ(m.error, "");
    EXPECT_EQ(m.counts, expected.counts);
  }
  close(ends[0]);
}
#endif

// A damaged file's error comes before a crop that lies outside it, as when the picture was
// read first.
TEST(MeasureFile, ADamagedFileSaysSoBeforeItsCrop) {
  measure_settings s;
  s.crop = true;
  s.crop_x = 100;
  s.crop_width = s.crop_height = 4;
  testing::internal::CaptureStderr();
  const measurement damaged = measure_file(test_file("pngsuite/xcsn0g01.png").c_str(), s);
  testing::internal::GetCapturedStderr();
  EXPECT_NE(damaged.error.find("couldn't read the PNG file"), std::string::npos) << damaged.error;
  const measurement whole = measure_file(test_file("pngsuite/basn0g01.png").c_str(), s);
  EXPECT_EQ(whole.error, "crop 100,0,4,4 lies outside the picture (32 x 32)");
}

TEST(MeasurePicture, SettingsThatCannotBeUsed) {
  record picture(picture_from_rows({"#."}));
  struct row {
    void (*change)(measure_settings&);
    const char* error;
  };
  const row rows[] = {
      {[](measure_settings& s) { s.start = 3; }, "start level must be less than end level"},
      {[](measure_settings& s) { s.start = -1; }, "start level -1 is negative"},
      {[](measure_settings& s) { s.tolerance = 256; }, "tolerance 256 is not 0 to 255"},
      {[](measure_settings& s) { s.grids = 0; }, "grid positions 0: at least 1"},
      {[](measure_settings& s) { s.crop = true; }, "crop 0,0,0,0 is empty"},
      {[](measure_settings& s) {
         s.crop = true;
         s.crop_x = 1;
         s.crop_width = 2;
         s.crop_height = 1;
       },
       "crop 1,0,2,1 lies outside the picture (2 x 1)"},
  };
  for (const row& r : rows) {
    measure_settings s;
    r.change(s);
    EXPECT_EQ(measure_picture(view_of(picture.get()), s).error, r.error);
  }
}

TEST(MeasurePicture, TooSmallForTheRangeKeepsItsCounts) {
  record picture(picture_from_rows({"#...", "....", "....", "...."}));
  const measurement m = measure_picture(view_of(picture.get()), measure_settings{});
  EXPECT_EQ(m.error, "");
  EXPECT_EQ(m.counts, (std::vector<std::int64_t>{1, 1, 1}));
  EXPECT_FALSE(m.fitted);
  EXPECT_TRUE(std::isnan(m.fit.dimension));
  EXPECT_EQ(m.warnings, std::vector<std::string>{warning_too_small});
}

namespace {

record read_example(const char* name) {
  return decode_rgb(std::string(TESSIMETER_SOURCE_DIR) + "/examples/" + name + ".png");
}

void koch_points(double x0, double y0, double x1, double y1, int depth,
                 std::vector<std::pair<double, double>>& points) {
  if (depth == 0) {
    points.push_back({x1, y1});
    return;
  }
  const double dx = (x1 - x0) / 3, dy = (y1 - y0) / 3;
  const double px = x0 + 1.5 * dx + dy * std::sqrt(3.0) / 2;
  const double py = y0 + 1.5 * dy - dx * std::sqrt(3.0) / 2;
  koch_points(x0, y0, x0 + dx, y0 + dy, depth - 1, points);
  koch_points(x0 + dx, y0 + dy, px, py, depth - 1, points);
  koch_points(px, py, x0 + 2 * dx, y0 + 2 * dy, depth - 1, points);
  koch_points(x0 + 2 * dx, y0 + 2 * dy, x1, y1, depth - 1, points);
}

// A Koch curve across a white picture of `side` pixels: crisp (drawn pixel by pixel), or
// anti-aliased as a renderer draws a line of about one pixel, each pixel as dark as it is near
// the curve.
record koch_curve(std::int32_t side, bool anti_aliased) {
  record out(alloc_image(side, side, 3));
  std::memset(out->data, 255, std::size_t(side) * std::size_t(side) * 3);
  const double y = side * 0.6;
  if (!anti_aliased) {
    draw_koch(out.get(), 0, y, side - 1, y, 5);
    return out;
  }
  std::vector<std::pair<double, double>> points{{0, y}};
  koch_points(0, y, side - 1, y, 5, points);
  std::vector<double> distance(std::size_t(side) * std::size_t(side), 9);
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const auto [ax, ay] = points[i];
    const auto [bx, by] = points[i + 1];
    const double lx = bx - ax, ly = by - ay, length2 = lx * lx + ly * ly;
    for (auto py = std::int32_t(std::min(ay, by)) - 2; py <= std::int32_t(std::max(ay, by)) + 2;
         ++py)
      for (auto px = std::int32_t(std::min(ax, bx)) - 2; px <= std::int32_t(std::max(ax, bx)) + 2;
           ++px) {
        if (px < 0 || py < 0 || px >= side || py >= side) continue;
        const double t = std::clamp(((px - ax) * lx + (py - ay) * ly) / length2, 0.0, 1.0);
        const double d = std::hypot(px - ax - t * lx, py - ay - t * ly);
        double& kept = distance[std::size_t(py) * std::size_t(side) + std::size_t(px)];
        kept = std::min(kept, d);
      }
  }
  for (std::size_t p = 0; p < distance.size(); ++p)
    std::memset(out->data + 3 * p,
                static_cast<int>(std::lround(255 * std::min(1.0, distance[p] / 1.5))), 3);
  return out;
}

}  // namespace

TEST(SuggestRange, KnownAnswers) {
  // The Sierpinski triangle on the box grid: an exact power law over every level.
  record sierpinski = read_example("sierpinski");
  const measurement s = measure_picture(view_of(sierpinski.get()), measure_settings{});
  ASSERT_TRUE(s.suggested);
  EXPECT_EQ(s.suggested->start, 0);
  EXPECT_EQ(s.suggested->end, static_cast<std::int32_t>(s.counts.size()) - 2);
  EXPECT_NEAR(s.suggested->dimension, std::log2(3.0), 1e-12);
  // The Hilbert drawing: lines below 4 pixels, a filled square above. No one line.
  record hilbert = read_example("hilbert");
  EXPECT_FALSE(measure_picture(view_of(hilbert.get()), measure_settings{}).suggested);
  // Noise of any density: no scaling at all.
  std::mt19937 random(3);
  for (int density : {1, 10, 50, 90})
    for (std::int32_t side : {300, 1000}) {
      record noise(alloc_image(side, side, 3));
      for (std::int32_t p = 0; p < side * side; ++p)
        std::memset(noise->data + 3 * p, random() % 100 < unsigned(density) ? 0 : 255, 3);
      const measurement m = measure_picture(view_of(noise.get()), measure_settings{});
      EXPECT_FALSE(m.suggested) << density << "% of " << side << ": " << m.suggested->start
                                << " to " << m.suggested->end;
    }
  // A table alone: a bend between two straight parts is no line; a blank one has none.
  std::vector<std::int64_t> zigzag{1};
  for (int k = 0; k < 12; ++k) zigzag.insert(zigzag.begin(), zigzag.front() << (1 + k % 2));
  EXPECT_FALSE(suggest_range(zigzag));
  EXPECT_FALSE(suggest_range(std::vector<std::int64_t>{0, 0, 0, 0, 0, 0}));
  // An exact power law on too few levels to judge a line by: 8 x 8 filled, 0..2 below the box.
  EXPECT_FALSE(suggest_range(std::vector<std::int64_t>{64, 16, 4, 1}));
  EXPECT_TRUE(suggest_range(std::vector<std::int64_t>{256, 64, 16, 4, 1}));
}

TEST(GridPositions, SpreadInsideOneBox) {
  using offsets = std::vector<std::pair<std::int32_t, std::int32_t>>;
  auto positions = [](std::int32_t level, std::int32_t grids) {
    offsets out;
    for (const grid_offset& o : grid_positions(level, grids)) out.push_back({o.x, o.y});
    return out;
  };
  EXPECT_EQ(positions(0, 16), (offsets{{0, 0}}));
  EXPECT_EQ(positions(1, 16), (offsets{{0, 0}, {1, 1}, {1, 0}, {0, 1}}));
  EXPECT_EQ(positions(3, 2), (offsets{{0, 0}, {4, 4}}));
  EXPECT_EQ(positions(3, 4), (offsets{{0, 0}, {4, 4}, {4, 0}, {0, 4}}));
  const offsets five = positions(3, 5);
  ASSERT_EQ(five.size(), 5u);
  EXPECT_EQ(five[4], (std::pair<std::int32_t, std::int32_t>{2, 2}));
}

TEST(GridPositions, ShiftedCountsMatchBruteForce) {
  std::mt19937 random(5);
  // Small pictures at the positions of 16 grids; wide ones, whose rows span several words of
  // bits, also at shifts of any number of pixels (boxes of 64 cells and more).
  const struct {
    std::int32_t trials;
    std::uint32_t largest;
    bool any_shift;
  } kinds[] = {{30, 40, false}, {8, 300, true}};
  for (const auto& kind : kinds)
    for (int trial = 0; trial < kind.trials; ++trial) {
      const auto width = static_cast<std::int32_t>(1 + random() % kind.largest);
      const auto height = static_cast<std::int32_t>(1 + random() % kind.largest);
      record mask(alloc_image(width, height, 1));
      const auto density = random() % 30;
      for (std::int32_t p = 0; p < width * height; ++p)
        mask->data[p] = random() % 100 < density ? shape : background;
      box_pyramid pyramid;
      pyramid.levels.push_back(pad_level(mask.get()));
      ASSERT_TRUE(add_levels(pyramid));
      std::vector<image> views;
      for (const pyramid_level& level : pyramid.levels) views.push_back(view_level(level));
      std::vector<const image*> masks;
      for (const image& view : views) masks.push_back(&view);
      for (std::int32_t level = 0; level < static_cast<std::int32_t>(masks.size()); ++level) {
        const std::int32_t side = 1 << level;
        std::vector<grid_offset> offsets = grid_positions(level, 16);
        if (kind.any_shift)
          for (int i = 0; i < 3; ++i)
            offsets.push_back({static_cast<std::int32_t>(random() % std::uint32_t(side)),
                               static_cast<std::int32_t>(random() % std::uint32_t(side))});
        for (const grid_offset& o : offsets) {
          // Boxes [bx * side - o.x, (bx + 1) * side - o.x) across and the same down.
          std::set<std::pair<std::int32_t, std::int32_t>> boxes;
          for (std::int32_t y = 0; y < height; ++y)
            for (std::int32_t x = 0; x < width; ++x)
              if (mask->data[y * width + x] == shape)
                boxes.insert({(x + o.x) / side, (y + o.y) / side});
          EXPECT_EQ(count_shifted(masks, width, height, level, o), std::int64_t(boxes.size()))
              << width << "x" << height << " level " << level << " at " << o.x << "," << o.y;
        }
      }
    }
}

TEST(GridPositions, ASquareAcrossABoxBorder) {
  // Two by two pixels at (3, 3): across the borders of the boxes of 2, 4 and 8 pixels.
  record picture(picture_from_rows({"........", "........", "........", "...##...", "...##...",
                                    "........", "........", "........"}));
  measure_settings s;
  s.start = 0;
  s.end = 2;
  const measurement one = measure_picture(view_of(picture.get()), s);
  EXPECT_EQ(one.counts, (std::vector<std::int64_t>{4, 4, 4, 1}));
  EXPECT_TRUE(one.min_counts.empty());
  EXPECT_TRUE(std::isnan(one.grid_spread));
  s.grids = 2;
  const measurement two = measure_picture(view_of(picture.get()), s);
  EXPECT_EQ(two.counts, one.counts);  // the unshifted grid's counts stay tessimeter's
  EXPECT_EQ(two.min_counts, (std::vector<std::int64_t>{4, 1, 1, 1}));
  EXPECT_DOUBLE_EQ(two.grid_dimension, 1);  // log2 4 over two levels
  EXPECT_EQ(two.fit.dimension, 0);
  // Position 2 (half a box right and down) counts 4, 1, 1: dimension 1; the unshifted 0.
  EXPECT_DOUBLE_EQ(two.grid_spread, 1);
}

TEST(Warnings, AntiAliasedKochCurve) {
  record crisp = koch_curve(486, false);
  record smooth = koch_curve(486, true);
  measure_settings s;
  const measurement c = measure_picture(view_of(crisp.get()), s);
  const measurement a = measure_picture(view_of(smooth.get()), s);
  // The default radii 1 to 3 lie below the curve's scaling range: range-differs says so.
  EXPECT_EQ(c.warnings, std::vector<std::string>{warning_range_differs});
  EXPECT_EQ(a.warnings, (std::vector<std::string>{warning_near_background, warning_range_differs}));
  EXPECT_EQ(c.near_background_tolerance, std::nullopt);
  EXPECT_GT(a.fit.dimension - c.fit.dimension, 0.25);
  // The tolerance it names removes the warning.
  ASSERT_TRUE(a.near_background_tolerance.has_value());
  s.tolerance = *a.near_background_tolerance;
  EXPECT_EQ(measure_picture(view_of(smooth.get()), s).warnings, std::vector<std::string>{});
  // Pale pixels (those more than 0.6 pixels from the curve) count as background: near the crisp
  // curve again (1.48 without, 1.21 with, 1.18 crisp), and no warning.
  s.tolerance = 150;
  const measurement t = measure_picture(view_of(smooth.get()), s);
  EXPECT_EQ(t.warnings, std::vector<std::string>{warning_range_differs});
  EXPECT_NEAR(t.fit.dimension, c.fit.dimension, 0.05);
}

TEST(Warnings, TransparentBlankAndBorder) {
  // RGBA: a black pixel left transparent, one opaque black pixel.
  std::vector<std::uint8_t> rgba(4 * 4 * 4, 255);
  auto set = [&](int x, int y, std::uint8_t v, std::uint8_t alpha) {
    std::uint8_t* p = rgba.data() + 4 * (4 * y + x);
    p[0] = p[1] = p[2] = v;
    p[3] = alpha;
  };
  set(1, 1, 0, 0);
  set(2, 2, 0, 255);
  picture_view view{rgba.data(), 4, 4, 4, 16, 4, 1};
  measure_settings s;
  s.start = 0;
  s.end = 1;
  // Too few levels for a suggested range: range-differs tells the fit's reader.
  const measurement plain = measure_picture(view, s);
  EXPECT_EQ(plain.counts[0], 2);
  EXPECT_EQ(plain.warnings, (std::vector<std::string>{warning_transparent, warning_range_differs}));
  s.alpha = true;
  const measurement alpha = measure_picture(view, s);
  EXPECT_EQ(alpha.counts[0], 1);
  EXPECT_EQ(alpha.warnings, std::vector<std::string>{warning_range_differs});

  record white(picture_from_rows({"....", "....", "....", "...."}));
  const measurement blank = measure_picture(view_of(white.get()), s);
  EXPECT_EQ(blank.counts, (std::vector<std::int64_t>{0, 0, 0}));
  EXPECT_TRUE(blank.fitted);
  EXPECT_TRUE(std::isnan(blank.fit.dimension) && std::isnan(blank.fit.intercept));
  EXPECT_EQ(blank.warnings, std::vector<std::string>{warning_blank});

  s.edge = true;
  record inside(picture_from_rows({"....", ".##.", ".##.", "...."}));
  record along(picture_from_rows({"##..", "##..", "....", "...."}));
  EXPECT_EQ(measure_picture(view_of(inside.get()), s).warnings,
            std::vector<std::string>{warning_range_differs});
  EXPECT_EQ(measure_picture(view_of(along.get()), s).warnings,
            (std::vector<std::string>{warning_edge_border, warning_range_differs}));
}

TEST(Warnings, NearBackgroundColoursWhereverTheyLie) {
  // Eight distinct pale colours, 63 down to 56 from white, on rows 0 and 2 of a picture 70 wide:
  // at either end of a row and on both sides of columns 32 and 64.
  const std::int32_t columns[8] = {0, 5, 31, 32, 33, 63, 64, 69};
  const struct {
    const char* name;
    std::int32_t channels;
    bool repeat_first;  // the last of the eight is the first colour again: seven distinct
    std::int32_t tolerance;
    bool alpha;  // the last of the eight is transparent in RGBA
    int ninth;   // with one more pale pixel in the last row, its distance from white
    std::vector<std::string> warnings;
    std::optional<std::int32_t> tolerance_named;  // that would remove the warning
  } cases[] = {
      {"rgb", 3, false, 0, false, 0, {warning_near_background}, 63},
      {"rgb, seven distinct", 3, true, 0, false, 0, {}, std::nullopt},
      {"rgb, tolerance 55", 3, false, 55, false, 0, {warning_near_background}, 63},
      {"rgb, tolerance 56", 3, false, 56, false, 0, {}, std::nullopt},
      {"rgba", 4, false, 0, false, 0, {warning_near_background, warning_transparent}, 63},
      {"rgba, alpha", 4, false, 0, true, 0, {}, std::nullopt},
      // Colours found after the eighth still count for the tolerance; far ones do not.
      {"rgb, a ninth at 64", 3, false, 0, false, 64, {warning_near_background}, 64},
      {"rgba, a ninth at 64",
       4,
       false,
       0,
       false,
       64,
       {warning_near_background, warning_transparent},
       64},
      {"rgb, a ninth at 65", 3, false, 0, false, 65, {warning_near_background}, 63},
  };
  for (const auto& c : cases) {
    const std::int32_t width = 70, height = 4;
    std::vector<std::uint8_t> pixels(std::size_t(width * height * c.channels), 255);
    for (int i = 0; i < 8; ++i) {
      const int colour = c.repeat_first && i == 7 ? 0 : i;
      std::uint8_t* p =
          pixels.data() + std::size_t(((i % 2) * 2 * width + columns[i]) * c.channels);
      p[0] = 250;
      p[1] = 245;
      p[2] = static_cast<std::uint8_t>(192 + colour);
      if (c.channels == 4 && i == 7) p[3] = 0;
    }
    if (c.ninth > 0) pixels[std::size_t(3 * width * c.channels + 2)] = std::uint8_t(255 - c.ninth);
    const picture_view view{pixels.data(),      width,      height, c.channels,
                            width * c.channels, c.channels, 1};
    measure_settings s;
    s.start = 0;
    s.end = 1;
    s.tolerance = c.tolerance;
    s.alpha = c.alpha;
    // Three rows suggest no range: range-differs follows every pixel warning.
    std::vector<std::string> warnings = c.warnings;
    warnings.push_back(warning_range_differs);
    const measurement m = measure_picture(view, s);
    EXPECT_EQ(m.warnings, warnings) << c.name;
    EXPECT_EQ(m.near_background_tolerance, c.tolerance_named) << c.name;
  }
}

TEST(MeasurePicture, ToleranceCropAndStrides) {
  // Grey levels as a threshold: 200 is within 55 of white, 199 is not.
  std::vector<std::uint8_t> grey = {200, 199, 255, 0};
  measure_settings s;
  s.start = 0;
  s.end = 1;
  s.tolerance = 55;
  const picture_view one_channel{grey.data(), 4, 1, 1, 4, 1, 1};
  EXPECT_EQ(measure_picture(one_channel, s).counts[0], 2);
  s.tolerance = 0;
  EXPECT_EQ(measure_picture(one_channel, s).counts[0], 3);

  // A crop measures the rectangle as a picture of its own, its corner the grid's origin.
  record picture(picture_from_rows({"#.......", ".#..#...", "..##....", "..#.##..", "........"}));
  record part(picture_from_rows({"#..#", ".##.", ".#.#"}));
  measure_settings c;
  c.start = 0;
  c.end = 1;
  c.crop = true;
  c.crop_x = 1;
  c.crop_y = 1;
  c.crop_width = 4;
  c.crop_height = 3;
  const measurement cropped = measure_picture(view_of(picture.get()), c);
  measure_settings whole = c;
  whole.crop = false;
  EXPECT_EQ(cropped.width, 4);
  EXPECT_EQ(cropped.height, 3);
  EXPECT_EQ(cropped.counts, measure_picture(view_of(part.get()), whole).counts);
  // The same picture seen through strides: planar channels, rows upside down.
  std::vector<std::uint8_t> planar(3 * 8 * 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 8; ++x)
      for (int ch = 0; ch < 3; ++ch)
        planar[std::size_t(ch * 40 + (4 - y) * 8 + x)] = picture->data[(y * 8 + x) * 3 + ch];
  const picture_view flipped{planar.data() + 4 * 8, 8, 5, 3, -8, 1, 40};
  EXPECT_EQ(measure_picture(flipped, c).counts, cropped.counts);
}

TEST(MeasureFile, ThreadsShareNothing) {
  std::vector<std::string> paths;
  for (const char* name : {"sierpinski", "koch", "carpet", "hilbert"})
    paths.push_back(std::string(TESSIMETER_SOURCE_DIR) + "/examples/" + name + ".png");
  for (const char* name : {"xhdn0g08", "xd0n2c08", "basn6a08", "tbrn2c08"})
    paths.push_back(test_file(std::string("pngsuite/") + name + ".png"));
  paths.push_back("missing.png");
  measure_settings s;
  s.grids = 4;
  s.edge = true;
  std::vector<measurement> alone;
  for (const std::string& path : paths) alone.push_back(measure_file(path.c_str(), s));
  // Every thread measures every file, each starting at another one.
  std::vector<std::vector<measurement>> together(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < together.size(); ++t)
    threads.emplace_back([&, t] {
      together[t].resize(paths.size());
      for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::size_t k = (i + t) % paths.size();
        together[t][k] = measure_file(paths[k].c_str(), s);
      }
    });
  for (std::thread& thread : threads) thread.join();
  for (const auto& run : together)
    for (std::size_t i = 0; i < paths.size(); ++i) {
      EXPECT_EQ(run[i].error, alone[i].error) << paths[i];
      EXPECT_EQ(run[i].counts, alone[i].counts) << paths[i];
      EXPECT_EQ(run[i].min_counts, alone[i].min_counts) << paths[i];
      EXPECT_EQ(run[i].warnings, alone[i].warnings) << paths[i];
    }
}

// Each way a measurement fails gives its kind, which the faces map to their own terms.
TEST(MeasureErrors, EachFailureHasItsKind) {
  const std::string dir = make_temp_dir();
  write_file(dir + "/text.png", "not a picture at all");
  const std::string large = dir + "/large.png";
  write_file(large, png_claiming_size(40000, 8, 8, PNG_COLOR_TYPE_GRAY));
  measure_settings outside;
  outside.crop = true;
  outside.crop_width = outside.crop_height = 4096;
  measure_settings backwards;
  backwards.start = 3;
  backwards.end = 1;
  const std::string koch = test_file("../examples/koch.png");
  const struct {
    const char* what;
    measurement result;
    error_kind kind;
  } rows[] = {
      {"missing file", measure_file((dir + "/none.png").c_str(), {}), error_kind::cannot_open},
      {"not a PNG file", measure_file((dir + "/text.png").c_str(), {}), error_kind::not_png},
      {"damaged", measure_file(test_file("pngsuite/xcsn0g01.png").c_str(), {}),
       error_kind::damaged},
      {"too large", measure_file(large.c_str(), {}), error_kind::too_large},
      {"crop outside", measure_file(koch.c_str(), outside), error_kind::crop_outside},
      {"bad settings", measure_file(koch.c_str(), backwards), error_kind::bad_settings},
      {"no picture", measure_picture(picture_view{}, {}), error_kind::no_picture},
      {"measured", measure_file(koch.c_str(), {}), error_kind::none},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.result.kind, row.kind) << row.what << ": " << row.result.error;
    EXPECT_EQ(row.result.error.empty(), row.kind == error_kind::none) << row.what;
  }
}

TEST(ResolveCrop, WholePictureCropAtTheBorderAndOutside) {
  const auto crop = [](std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
    measure_settings s;
    s.crop = true;
    s.crop_x = x;
    s.crop_y = y;
    s.crop_width = w;
    s.crop_height = h;
    return s;
  };
  const struct {
    measure_settings settings;
    measured_rectangle want;
  } rows[] = {
      {measure_settings{}, {0, 0, 30, 20, ""}},
      {crop(0, 0, 30, 20), {0, 0, 30, 20, ""}},
      {crop(29, 19, 1, 1), {29, 19, 1, 1, ""}},
      {crop(1, 0, 30, 20), {1, 0, 30, 20, "crop 1,0,30,20 lies outside the picture (30 x 20)"}},
      {crop(0, 19, 1, 2), {0, 19, 1, 2, "crop 0,19,1,2 lies outside the picture (30 x 20)"}},
      {crop(-1, 0, 1, 1), {-1, 0, 1, 1, "crop -1,0,1,1 lies outside the picture (30 x 20)"}},
      // No overflow of x + width.
      {crop(2147483647, 0, 2147483647, 1),
       {2147483647, 0, 2147483647, 1,
        "crop 2147483647,0,2147483647,1 lies outside the picture (30 x 20)"}},
  };
  for (const auto& row : rows) {
    const measured_rectangle got = resolve_crop(row.settings, 30, 20);
    SCOPED_TRACE(row.want.error);
    EXPECT_EQ(got.x, row.want.x);
    EXPECT_EQ(got.y, row.want.y);
    EXPECT_EQ(got.width, row.want.width);
    EXPECT_EQ(got.height, row.want.height);
    EXPECT_EQ(got.error, row.want.error);
  }
}

// The single box, the last level, never takes part in a fit.
TEST(RangeFits, EndsBelowTheSingleBox) {
  const struct {
    std::int32_t start, end;
    std::int64_t levels;
    bool fits;
  } rows[] = {
      {0, 1, 3, true},  {0, 1, 2, false}, {0, 2, 3, false}, {1, 3, 5, true},
      {1, 4, 5, false}, {1, 1, 5, false}, {2, 1, 5, false}, {-1, 1, 5, false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(range_fits(row.start, row.end, row.levels), row.fits)
        << row.start << ".." << row.end << " of " << row.levels;
  EXPECT_EQ(last_fit_level(11), 9);
}
