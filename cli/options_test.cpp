// Colour and radius arguments; the whole option scan is tested through the program itself.
#include <gtest/gtest.h>

#include <climits>

#include "cli/options.h"

// Checks the hex digit readers first, then whole colours and radii through tables of arguments and
// expected results. Good colours are parsed in the test's own process; a bad one ends its process,
// so it runs in a death test's child, which must exit with 1 and print exactly the expected
// message.
TEST(Hex, DigitsAndPairs) {
  EXPECT_EQ(hex1('0'), 0);
  EXPECT_EQ(hex1('9'), 9);
  EXPECT_EQ(hex1('a'), 10);
  EXPECT_EQ(hex1('F'), 15);
  // Mostly the ASCII neighbours of the digit and letter ranges; 0xe9 and -23 are the same byte
  // read as unsigned and as signed char.
  for (int c : std::initializer_list<int>{'g', 'G', '/', ':', '@', '`', ' ', '#', 0, 0xe9, -23})
    EXPECT_EQ(hex1(c), -1) << c;
  EXPECT_EQ(hex2('f', 'F'), 255);
  EXPECT_EQ(hex2('1', '2'), 0x12);
  EXPECT_LT(hex2('x', '0'), 0);
  EXPECT_LT(hex2('0', 'x'), 0);
}

TEST(ParseColour, GoodForms) {
  struct row {
    const char* text;
    int alpha;
    std::uint8_t expected[4];
  };
  const row rows[] = {
      {"#FfF", 0, {0xff, 0xff, 0xff}},    {"#f80", 0, {0xff, 0x88, 0x00}},
      {"#123456", 0, {0x12, 0x34, 0x56}}, {"#1234", 1, {0x11, 0x22, 0x33, 0x44}},
      {"#00000080", 1, {0, 0, 0, 0x80}},  {"#12345678", 1, {0x12, 0x34, 0x56, 0x78}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    // One byte longer than the longest form, so the byte after the last stored one exists for
    // both.
    std::uint8_t colour[5] = {9, 9, 9, 9, 9};
    parse_colour(colour, r.text, r.alpha, "tm");
    const int bytes = r.alpha ? 4 : 3;
    for (int i = 0; i < bytes; ++i) EXPECT_EQ(colour[i], r.expected[i]) << i;
    // The RGB form stores exactly three bytes.
    EXPECT_EQ(colour[bytes], 9);
  }
}

TEST(ParseColourDeathTest, BadFormsEndTheRun) {
  struct row {
    const char* text;
    int alpha;
  };
  // The last literal is split because a hex escape takes in every hex digit that follows, and
  // would swallow the f.
  const row rows[] = {
      {"#ffff", 0},
      {"fff", 0},
      {"#fff ", 0},
      {"#ff", 0},
      {"#fffff", 0},
      {"#fffffff", 0},
      {"", 0},
      {"#", 0},
      {"##fff", 0},
      {"#ggg", 0},
      {"#fff", 1},
      {"#ffffff", 1},
      {"#fffff", 1},
      {"#fffffffff", 1},
      {"# fff", 0},
      {"#+ff", 0},
      {"#f\xe9"
       "f",
       0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    std::uint8_t colour[4] = {};
    EXPECT_EXIT(parse_colour(colour, r.text, r.alpha, "tm"), testing::ExitedWithCode(1),
                testing::Eq("tm: error: bad colour: '" + std::string(r.text) + "'\n"));
  }
}

TEST(ParseRadius, ReadsLikeDecimalConversionAndSaturates) {
  // With a 64-bit long, 2147483648 fits and parse_radius clamps it; the rows of many nines already
  // saturate inside strtol.
  const std::pair<const char*, std::int32_t> rows[] = {
      {"3", 3},
      {"-4", -4},
      {"+2", 2},
      {"abc", 0},
      {" 7x", 7},
      {"\t\n12", 12},
      {"", 0},
      {"- 3", 0},
      {"2147483647", INT32_MAX},
      {"2147483648", INT32_MAX},
      {"99999999999999999999999", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"-2147483649", INT32_MIN},
      {"-99999999999999999999999", INT32_MIN},
  };
  for (const auto& [text, expected] : rows) EXPECT_EQ(parse_radius(text), expected) << text;
}
