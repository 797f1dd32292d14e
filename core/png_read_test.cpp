// PNG input against the conformance set, hostile files and hand-made headers.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "images/png_io.h"
#include "testing/test_support.h"

namespace {

// Lets a unique_ptr own a picture, so that a failed ASSERT, which returns from the test at once,
// still releases it through free_image.
struct record_deleter {
  void operator()(image* im) const { free_image(im); }
};
using record = std::unique_ptr<image, record_deleter>;

// Bare names of the .png files in a test directory: those starting with 'x' when `corrupt` is set,
// all the others when it is not. Callers prepend the directory again to open them.
std::vector<std::string> files_in(const std::string& dir, bool corrupt) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(test_file(dir))) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".png") continue;
    if ((name[0] == 'x') == corrupt) names.push_back(name);
  }
  // directory_iterator promises no order; sorting makes each run visit the files in the same
  // sequence.
  std::sort(names.begin(), names.end());
  return names;
}

// An independent reading: libpng's high-level reader with only expansion, 16-bit samples kept,
// mapped to RGB by hand (grey copied to all three, alpha dropped, 16 bits to the high byte).
std::vector<std::uint8_t> oracle_rgb(const std::string& path, std::int32_t* width,
                                     std::int32_t* height) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<std::uint8_t> rgb;
  // An error inside libpng jumps back here with a nonzero value and skips the block. The result is
  // then empty and the caller's width and height keep what they held.
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, f);
    png_read_png(png, info, PNG_TRANSFORM_EXPAND, nullptr);
    const png_uint_32 w = png_get_image_width(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    const int channels = png_get_channels(png, info);
    // Expansion leaves samples of 8 or 16 bits, so this is 1 or 2 bytes.
    const int bytes = png_get_bit_depth(png, info) / 8;
    png_bytepp rows = png_get_rows(png, info);
    for (png_uint_32 y = 0; y < h; ++y)
      for (png_uint_32 x = 0; x < w; ++x) {
        // With 16-bit RGBA a pixel takes 4 x 2 = 8 bytes: pixel 3 starts at byte 24 and its blue
        // sample at byte 28. PNG stores the high byte first, so reading the first byte of a sample
        // is the truncation to 8 bits.
        const png_byte* p = rows[y] + std::size_t(x) * std::size_t(channels * bytes);
        for (int n = 0; n < 3; ++n) {
          const int sample = channels >= 3 ? n : 0;
          rgb.push_back(p[sample * bytes]);
        }
      }
    *width = static_cast<std::int32_t>(w);
    *height = static_cast<std::int32_t>(h);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return rgb;
}

// Counts three bytes a pixel, so it suits 3-channel records only; for records that may carry alpha
// there is rgba_of.
std::vector<std::uint8_t> samples(const image* im) {
  return {im->data, im->data + std::size_t(im->width) * std::size_t(im->height) * 3};
}

// Writes a picture of any colour type and bit depth with libpng itself.
void write_raw_png(const std::string& path, std::uint32_t width, std::uint32_t height, int depth,
                   int type, const std::vector<std::uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, depth, type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Rows are taken as equal shares of `bytes`, so the caller supplies whole packed rows and a
    // height above 0. For example, 40 bytes for a height of 2 make rows of 20 bytes, which is 5
    // RGBA pixels. Samples of 16 bits are given high byte first.
    const std::size_t stride = bytes.size() / height;
    for (std::uint32_t y = 0; y < height; ++y) png_write_row(png, bytes.data() + y * stride);
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

}  // namespace

TEST(ReadImage, EveryValidConformanceFileMatchesAnIndependentReading) {
  const auto names = files_in("pngsuite", false);
  // Without a minimum, an empty or misplaced directory would let the loop run zero times and the
  // test pass.
  ASSERT_GT(names.size(), 100u);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string path = test_file("pngsuite/" + name);
    testing::internal::CaptureStderr();
    record im(read_image(path.c_str()));
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(im, nullptr) << err;
    EXPECT_EQ(im->channels, 3);
    std::int32_t width = 0, height = 0;
    const auto expected = oracle_rgb(path, &width, &height);
    EXPECT_EQ(im->width, width);
    EXPECT_EQ(im->height, height);
    // Compared inside EXPECT_TRUE so that a mismatch does not print the samples of both pictures.
    EXPECT_TRUE(samples(im.get()) == expected);
  }
}

TEST(ReadImage, InterlacedFilesEqualTheirTwins) {
  int pairs = 0;
  for (const std::string& name : files_in("pngsuite", false)) {
    // basi0g01 pairs with basn0g01, s01i3p01 with s01n3p01.
    std::string twin = name;
    // Both naming patterns carry the interlace letter at index 3, so replacing that one character
    // names the twin. Every name here has at least five characters, since a bare ".png" counts as
    // having no extension, so index 3 exists.
    if (name.rfind("basi", 0) == 0 || (name[0] == 's' && name[3] == 'i')) {
      twin[3] = 'n';
    } else {
      continue;
    }
    SCOPED_TRACE(name);
    testing::internal::CaptureStderr();
    record a(read_image(test_file("pngsuite/" + name).c_str()));
    record b(read_image(test_file("pngsuite/" + twin).c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->width, b->width);
    EXPECT_EQ(a->height, b->height);
    EXPECT_TRUE(samples(a.get()) == samples(b.get()));
    ++pairs;
  }
  // Files that match neither pattern are skipped above, so the count shows that the comparison
  // really took place.
  EXPECT_GE(pairs, 30);
}

TEST(ReadImage, LowBitDepthsScaleToFullBytes) {
  // The step between levels is 255 / (2^bits - 1): 255 / 1, 255 / 3 = 85 and 255 / 15 = 17.
  const std::pair<const char*, int> rows[] = {
      {"basn0g01.png", 255}, {"basn0g02.png", 85}, {"basn0g04.png", 17}};
  for (const auto& [name, step] : rows) {
    SCOPED_TRACE(name);
    record im(read_image(test_file(std::string("pngsuite/") + name).c_str()));
    ASSERT_NE(im, nullptr);
    std::vector<bool> seen(256);
    int distinct = 0;
    for (std::int32_t i = 0; i < im->width * im->height; ++i) {
      const std::uint8_t* p = im->data + i * 3;
      EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]);
      EXPECT_EQ(p[0] % step, 0);
      distinct += !seen[p[0]];
      seen[p[0]] = true;
    }
    // Zero is a multiple of every step, so an all-black result would pass the checks above; a
    // second level rules that out.
    EXPECT_GE(distinct, 2);
  }
}

TEST(ReadImage, SixteenBitsKeepTheHighByteAndAlphaIsIgnored) {
  const std::string dir = make_temp_dir();
  // One 16-bit RGB pixel 0x12AB 0xFF80 0x0001: truncated, not rounded.
  write_raw_png(dir + "/16.png", 1, 1, 16, PNG_COLOR_TYPE_RGB,
                {0x12, 0xAB, 0xFF, 0x80, 0x00, 0x01});
  // A fully transparent RGBA pixel keeps the colour stored for it.
  write_raw_png(dir + "/a.png", 2, 1, 8, PNG_COLOR_TYPE_RGB_ALPHA,
                {10, 20, 30, 0, 40, 50, 60, 255});
  // Grey with alpha becomes grey in all three channels.
  write_raw_png(dir + "/ga.png", 1, 1, 16, PNG_COLOR_TYPE_GRAY_ALPHA, {0x7f, 0xff, 0, 0});
  // The samples tell truncation from rounding: 0x12AB is 4779, and 4779 / 257 is about 18.6, which
  // would round to 0x13, while the high byte is 0x12.
  const std::pair<std::string, std::vector<std::uint8_t>> rows[] = {
      {"16.png", {0x12, 0xFF, 0x00}},
      {"a.png", {10, 20, 30, 40, 50, 60}},
      {"ga.png", {0x7f, 0x7f, 0x7f}},
  };
  for (const auto& [name, expected] : rows) {
    SCOPED_TRACE(name);
    record im(read_image((dir + "/" + name).c_str()));
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(samples(im.get()), expected);
  }
}

// Alpha is dropped in place, in blocks with a tail: every width up to a few blocks.
TEST(ReadImage, DropsAlphaAtEveryWidth) {
  const std::string dir = make_temp_dir();
  for (std::uint32_t width = 1; width <= 40; ++width) {
    SCOPED_TRACE(width);
    std::vector<std::uint8_t> rgba;
    std::vector<std::uint8_t> rgb;
    // Two rows make 2 x width pixels. In blocks of 16, width 1 is all tail, width 8 fills one
    // block exactly, width 9 leaves a tail of 2 and width 40 gives five blocks.
    for (std::uint32_t i = 0; i < width * 2; ++i)
      for (std::uint32_t n = 0; n < 4; ++n) {
        // Sample values repeat only after 64 pixels, so a pixel taken from a neighbouring place,
        // or an alpha byte kept by mistake, changes the result.
        const auto sample = static_cast<std::uint8_t>(i * 4 + n);
        rgba.push_back(sample);
        if (n < 3) rgb.push_back(sample);
      }
    const std::string path = dir + "/rgba.png";
    write_raw_png(path, width, 2, 8, PNG_COLOR_TYPE_RGB_ALPHA, rgba);
    record im(read_image(path.c_str()));
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(samples(im.get()), rgb);
  }
}

TEST(ReadImage, RefusesEveryCorruptConformanceFile) {
  const auto names = files_in("pngsuite", true);
  ASSERT_GE(names.size(), 14u);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // Captured to keep the expected complaints out of the test's output; their wording is not
    // checked here.
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_image(test_file("pngsuite/" + name).c_str()), nullptr);
    testing::internal::GetCapturedStderr();
  }
}

TEST(ReadImage, HostileFilesAreReadOrRefusedWithNothingLeftOpen) {
  // The count is taken before the first read and compared after the last, so a file left open on
  // any path, success or refusal, shows as a difference. A negative count means the system cannot
  // tell, and the test is skipped.
  const int before = count_open_files();
  if (before < 0) GTEST_SKIP() << "this system does not tell the open files";
  for (const std::string& name : files_in("png-crashers", false)) {
    SCOPED_TRACE(name);
    testing::internal::CaptureStderr();
    record im(read_image(test_file("png-crashers/" + name).c_str()));
    testing::internal::GetCapturedStderr();
    // Either outcome is accepted for these files; only a picture that was read has a form to
    // check.
    if (im) {
      EXPECT_EQ(im->channels, 3);
    }
  }
  EXPECT_EQ(count_open_files(), before);
}

TEST(ReadImage, NonPngFilesAreRefusedSilently) {
  const std::string dir = make_temp_dir();
  write_file(dir + "/empty", "");
  write_file(dir + "/short", "\x89PNG");
  write_file(dir + "/jpeg", "\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01");
  // "missing" is never written, "short" ends before the 8 signature bytes, and the last entry
  // stands for an empty path.
  for (const char* name : {"missing", "empty", "short", "jpeg", ""}) {
    SCOPED_TRACE(name);
    testing::internal::CaptureStderr();
    const std::string path = *name ? dir + "/" + name : "";
    // Starts at a value the test does not expect, so the check below passes only if read_image
    // stores its own answer. A file that cannot be opened and one that is not a PNG both count as
    // unreadable here.
    read_failure why = read_failure::too_large;
    EXPECT_EQ(read_image(path.c_str(), &why), nullptr);
    EXPECT_EQ(why, read_failure::unreadable);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

TEST(ReadImage, TruncatedFilesAreRefusedWithALibraryMessage) {
  const std::string dir = make_temp_dir();
  const std::string whole = read_file(test_file("pngsuite/basn2c08.png"));
  const std::size_t idat = whole.find("IDAT");
  // This finds the chunk's type, which follows its 4-byte length. Cutting at iend - 4 therefore
  // ends the file on a chunk boundary: the image data is complete, and only reading on to the end
  // of the file notices that IEND is absent.
  const std::size_t iend = whole.find("IEND");
  ASSERT_NE(idat, std::string::npos);
  // Cut inside the image data, and after it but before IEND.
  for (const std::size_t cut : {idat + 40, iend - 4}) {
    SCOPED_TRACE(cut);
    write_file(dir + "/cut.png", whole.substr(0, cut));
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_image((dir + "/cut.png").c_str()), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("libpng error: "), std::string::npos);
  }
}

TEST(ReadImage, OversizedPicturesAreRefusedBeforeDecoding) {
  const std::string dir = make_temp_dir();
  struct row {
    std::uint32_t width, height;
    int depth, type;
    read_failure why;
  };
  // A width of 1000000 is just within libpng's limit, so the header is accepted and the side limit
  // refuses it; 1000001 already fails in the header. For 32768 x 20000 the four decoded channels
  // decide: 2621440000 bytes are beyond the bound, while three channels, 1966080000, would fit.
  const row rows[] = {
      {1000000, 1, 1, 0, read_failure::too_large},
      {40000, 40000, 8, 2, read_failure::too_large},
      {1, 32769, 8, 0, read_failure::too_large},
      // Within the side limit, but the record would exceed 2^31 - 1 bytes.
      {30000, 30000, 8, 2, read_failure::unreadable},
      {32768, 20000, 8, 6, read_failure::unreadable},
      // Beyond libpng's own limit.
      {1000001, 1, 8, 0, read_failure::unreadable},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::to_string(r.width) + "x" + std::to_string(r.height));
    write_file(dir + "/big.png", png_claiming_size(r.width, r.height, r.depth, r.type));
    read_failure why = read_failure::unreadable;
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_image((dir + "/big.png").c_str(), &why), nullptr);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(why, r.why);
  }
}

namespace {

// The rows of read_picture_rows widened to RGBA by the layout's rules.
struct widened_rows final : picture_rows {
  row_layout layout;
  std::vector<std::uint8_t> rgba;
  // Keeps its own copy of the layout, because row() needs the index width and colours and the test
  // reads `rgba` after the reading has ended. Clearing lets one object receive several pictures.
  bool begin(const row_layout& l) override {
    layout = l;
    rgba.clear();
    return true;
  }
  bool row(std::int32_t, const std::uint8_t* p) override {
    for (std::int32_t x = 0; x < layout.width; ++x) {
      std::uint8_t c[4] = {0, 0, 0, 255};
      if (layout.index_bits > 0) {
        // With 2 index bits, pixel 5 starts at bit 10: byte 1, shifted right by 8 - 2 - 2 = 4 and
        // masked with 3. The widths 1, 2, 4 and 8 all divide 8, so an index never crosses a byte.
        const std::int32_t bit = x * layout.index_bits;
        const int index =
            (p[bit / 8] >> (8 - layout.index_bits - bit % 8)) & ((1 << layout.index_bits) - 1);
        std::memcpy(c, layout.colours[index], 4);
      } else {
        const std::uint8_t* q = p + std::size_t(x) * std::size_t(layout.channels);
        const bool grey = layout.channels <= 2;
        c[0] = q[0];
        c[1] = grey ? q[0] : q[1];
        c[2] = grey ? q[0] : q[2];
        // Alpha is the last sample of a pixel in both forms that have it; the others keep the 255
        // set above.
        if (layout.channels == 2 || layout.channels == 4) c[3] = q[layout.channels - 1];
      }
      // Appending is enough to rebuild the picture, since rows arrive once each, from the top.
      rgba.insert(rgba.end(), c, c + 4);
    }
    return true;
  }
};

// Gives 3-channel records an opaque alpha, as widened_rows does, so that both sides compare byte
// for byte whether or not the file had transparency.
std::vector<std::uint8_t> rgba_of(const image* im) {
  std::vector<std::uint8_t> out;
  const std::size_t pixels = std::size_t(im->width) * std::size_t(im->height);
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* p = im->data + i * std::size_t(im->channels);
    out.insert(out.end(), {p[0], p[1], p[2], im->channels == 4 ? p[3] : std::uint8_t{255}});
  }
  return out;
}

std::vector<std::string> whole_suite() {
  std::vector<std::string> names = files_in("pngsuite", false);
  for (const std::string& name : files_in("pngsuite", true)) names.push_back(name);
  return names;
}

}  // namespace

// The core's reader skips the chunks it does not use, yet reads and refuses what tessimeter's
// reader does, sample for sample; its rows, widened, are read_picture's picture.
TEST(CoreReader, ReadsAndRefusesWhatTessimeterDoes) {
  for (const std::string& name : whole_suite()) {
    SCOPED_TRACE(name);
    const std::string path = test_file("pngsuite/" + name);
    testing::internal::CaptureStderr();
    record tessimeters(read_image(path.c_str()));
    testing::internal::GetCapturedStderr();
    read_report report;
    record rgb(read_picture(path.c_str(), false, &report));
    // Agreement on refusal comes first and ends the test when it fails: the sample comparisons
    // below dereference the records.
    ASSERT_EQ(bool(rgb), bool(tessimeters)) << report.message;
    record rgba(read_picture(path.c_str(), true, &report));
    widened_rows rows;
    const bool read = read_picture_rows(path.c_str(), &report, rows);
    ASSERT_EQ(read, bool(tessimeters)) << report.message;
    if (!tessimeters) continue;
    EXPECT_EQ(samples(rgb.get()), samples(tessimeters.get()));
    EXPECT_EQ(rows.rgba, rgba_of(rgba.get()));
  }
}

// A chunk that declares up to 2^31 - 1 bytes in a file of a few hundred costs the core's reader
// no block of that size: the crashers' chunks are skipped unread (tessimeter's reader allocates
// about 1 GB for some of them). Its entry points still agree on which of them they read.
TEST(CoreReader, HugeChunksCostNoLargeBlock) {
  // The bound applies to blocks libpng requests through the report's allocator. The buffers the
  // reader itself allocates for pixels and rows are not counted, so a picture's size does not
  // disturb the check.
  constexpr std::size_t most = std::size_t{1} << 20;
  for (const std::string& name : files_in("png-crashers", false)) {
    SCOPED_TRACE(name);
    const std::string path = test_file("png-crashers/" + name);
    read_report report;
    record im(read_picture(path.c_str(), true, &report));
    EXPECT_LT(report.largest_block, most) << report.message;
    EXPECT_GT(report.largest_block, 0u);  // the blocks are counted at all
    widened_rows rows;
    EXPECT_EQ(read_picture_rows(path.c_str(), &report, rows), bool(im));
    EXPECT_LT(report.largest_block, most) << report.message;
    if (im) {
      EXPECT_EQ(rows.rgba, rgba_of(im.get()));
    }
    std::int32_t width = 0, height = 0;
    // The result is ignored because a header can be sound in a file whose picture is refused; only
    // the block size matters here.
    read_picture_header(path.c_str(), &width, &height, &report);
    EXPECT_LT(report.largest_block, most) << report.message;
  }
}

// What differs between the reader's callers is theirs to give: libpng's default handlers print
// while a report keeps its words, the limits refuse what exceeds them with libpng's message,
// and the unused chunks are read or skipped.
TEST(CoreReader, CallersChooseHandlersLimitsAndChunkHandling) {
  const std::string dir = make_temp_dir();
  const std::string plain = test_file("pngsuite/basn2c08.png");  // 32 x 32
  const std::string whole = read_file(plain);
  // The signature takes 8 bytes and the IHDR chunk 25: 4 of length, 4 of type, 13 of data and 4 of
  // checksum. The text chunk is inserted right behind them, ahead of the image data.
  const std::size_t after_header = 8 + 25;
  const std::string text = dir + "/text.png";
  // The explicit length 8 keeps the zero byte that ends the keyword. With 2097152 letters after it
  // the chunk holds 2097160 bytes, just above `large`, so reading it whole needs a block that the
  // threshold detects.
  write_file(text, whole.substr(0, after_header) +
                       png_chunk("tEXt", std::string("Comment\0", 8) + std::string(2 << 20, 'x')) +
                       whole.substr(after_header));
  constexpr std::size_t large = std::size_t{1} << 21;
  struct row {
    const char* what;
    std::string path;
    bool with_report;
    bool skip;
    png_limits limits;
    bool read;
    const char* printed;  // a part of what reaches standard error, or "" for nothing
    const char* message;  // the report's, with one
    bool large_block;     // with a report: whether libpng asked for a block of `large` bytes
  };
  // A limit equal to the picture's 32 pixels still admits it. The refusals set one side to 16 and
  // leave the other 0, which keeps libpng's own limit for that side, so width and height are each
  // tested alone.
  const row rows[] = {
      {"defaults", plain, false, false, {}, true, "", "", false},
      {"as wide as the limit", plain, false, false, {32, 32}, true, "", "", false},
      {"printed refusal",
       plain,
       false,
       false,
       {16, 0},
       false,
       "libpng error: Invalid IHDR data",
       "",
       false},
      {"reported refusal", plain, true, false, {0, 16}, false, "", "Invalid IHDR data", false},
      {"chunk read", text, true, false, {}, true, "", "", true},
      {"chunk skipped", text, true, true, {}, true, "", "", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    read_report report;
    png_read_settings settings;
    settings.report = r.with_report ? &report : nullptr;
    settings.skip_unused_chunks = r.skip;
    settings.limits = r.limits;
    testing::internal::CaptureStderr();
    record im(read_whole_png(r.path.c_str(), false, settings, nullptr));
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(bool(im), r.read);
    if (*r.printed == '\0')
      EXPECT_EQ(printed, "");
    else
      EXPECT_NE(printed.find(r.printed), std::string::npos) << printed;
    if (!r.with_report) continue;
    EXPECT_STREQ(report.message, r.message);
    // The refusals in this table come from libpng itself, so the flag is set exactly when the
    // picture was not read.
    EXPECT_EQ(report.from_library, !r.read);
    EXPECT_EQ(report.largest_block >= large, r.large_block) << report.largest_block;
  }
}

// A receiver that stops at a row ends the reading there, interlaced or not.
TEST(CoreReader, RowsStopTheReadingWhenTheReceiverSaysSo) {
  struct stopping final : picture_rows {
    std::int32_t calls = 0;
    bool begin(const row_layout&) override { return true; }
    bool row(std::int32_t y, const std::uint8_t*) override {
      ++calls;
      // Rows 0, 1 and 2 are accepted and row 3 is refused, which makes four calls. The interlaced
      // picture is decoded whole before its first row is handed over, yet delivery must end at the
      // same row.
      return y < 3;
    }
  };
  for (const char* name : {"basn0g08.png", "basi0g08.png"}) {
    SCOPED_TRACE(name);
    stopping rows;
    read_report report;
    EXPECT_FALSE(
        read_picture_rows(test_file(std::string("pngsuite/") + name).c_str(), &report, rows));
    EXPECT_EQ(rows.calls, 4);
  }
}
