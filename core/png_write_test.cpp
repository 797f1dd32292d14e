// PNG output: round trip, the exact chunk list and header, failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "images/png_io.h"
#include "testing/test_support.h"

namespace {

std::uint32_t be32_at(const std::string& s, std::size_t at) {
  return (std::uint32_t(std::uint8_t(s[at])) << 24) |
         (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint32_t(std::uint8_t(s[at + 3]));
}

std::vector<std::string> chunk_types(const std::string& file) {
  std::vector<std::string> types;
  for (std::size_t at = 8; at + 8 <= file.size();) {
    const std::uint32_t length = be32_at(file, at);
    types.push_back(file.substr(at + 4, 4));
    at += 12 + length;
  }
  return types;
}

image* gradient(std::int32_t width, std::int32_t height) {
  image* im = alloc_image(width, height, 3);
  for (std::int32_t i = 0; i < width * height * 3; ++i)
    im->data[i] = static_cast<std::uint8_t>((i * 37) ^ (i >> 5));
  return im;
}

}  // namespace

TEST(WriteImage, RoundTripsSampleForSample) {
  const std::string dir = make_temp_dir();
  for (const auto& [w, h] : {std::pair{1, 1}, {7, 3}, {64, 65}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    image* im = gradient(w, h);
    const std::string path = dir + "/round.png";
    ASSERT_EQ(write_image(im, path.c_str()), 0);
    image* back = read_image(path.c_str());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->width, w);
    EXPECT_EQ(back->height, h);
    EXPECT_EQ(0, std::memcmp(back->data, im->data, std::size_t(w * h * 3)));
    free_image(back);
    free_image(im);
  }
}

TEST(WriteImage, WritesOnlyHeaderDataAndEnd) {
  const std::string dir = make_temp_dir();
  image* im = gradient(300, 200);
  const std::string path = dir + "/chunks.png";
  write_file(path, "an older file that must be replaced");
  ASSERT_EQ(write_image(im, path.c_str()), 0);
  const std::string file = read_file(path);
  ASSERT_EQ(file.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  const auto types = chunk_types(file);
  ASSERT_GE(types.size(), 3u);
  EXPECT_EQ(types.front(), "IHDR");
  EXPECT_EQ(types.back(), "IEND");
  for (std::size_t i = 1; i + 1 < types.size(); ++i) EXPECT_EQ(types[i], "IDAT");
  // IHDR: width, height, depth 8, truecolour, compression 0, filter 0, no interlace.
  EXPECT_EQ(be32_at(file, 16), 300u);
  EXPECT_EQ(be32_at(file, 20), 200u);
  EXPECT_EQ(file.substr(24, 5), std::string("\x08\x02\x00\x00\x00", 5));
  free_image(im);
}

TEST(WriteImage, FailuresReturnOne) {
  const std::string dir = make_temp_dir();
  image* im = gradient(2, 2);
  // A missing directory: nothing is created and libpng says nothing.
  testing::internal::CaptureStderr();
  EXPECT_EQ(write_image(im, (dir + "/missing/x.png").c_str()), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(std::filesystem::exists(dir + "/missing"));
  // A path under a regular file cannot be created, even by root.
  write_file(dir + "/plain", "");
  EXPECT_EQ(write_image(im, (dir + "/plain/x.png").c_str()), 1);
  EXPECT_EQ(read_file(dir + "/plain"), "");
  // A full device: a small picture fails when the file is closed, a larger one midway, inside
  // libpng, once its first buffer of data cannot be written.
  if (std::filesystem::exists("/dev/full")) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(write_image(im, "/dev/full"), 1);
    testing::internal::GetCapturedStderr();
    image* noisy = gradient(300, 300);
    testing::internal::CaptureStderr();
    EXPECT_EQ(write_image(noisy, "/dev/full"), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("libpng error: Write Error"),
              std::string::npos);
    free_image(noisy);
  }
  // A record of width 0: libpng rejects the header and leaves an empty file.
  image empty = {0, 2, 3, im->data};
  testing::internal::CaptureStderr();
  EXPECT_EQ(write_image(&empty, (dir + "/empty.png").c_str()), 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("libpng error"), std::string::npos);
  EXPECT_EQ(read_file(dir + "/empty.png"), "");
  free_image(im);
}
