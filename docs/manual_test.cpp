// The manual page against the program: the same options, the same version, clean roff.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "testing/test_support.h"

namespace {

// One option as both texts describe it: short letter, long name, argument or not.
struct option_entry {
  char letter;
  std::string name;
  bool takes_argument;
  auto operator<=>(const option_entry&) const = default;
};

std::string describe(const std::set<option_entry>& entries) {
  std::string text;
  for (const option_entry& e : entries)
    text += std::string("-") + e.letter + " --" + e.name + (e.takes_argument ? " ARG" : "") + "\n";
  return text;
}

// The option lines of the usage text: "  -i --input in.png      source image (required)".
std::set<option_entry> options_of_usage(const std::string& usage) {
  static const std::regex line(R"(^  -(.) --([a-z-]+)( [^ ]+)?  +\S.*$)");
  std::set<option_entry> entries;
  std::istringstream in(usage);
  std::string text;
  std::smatch m;
  while (std::getline(in, text)) {
    if (text.rfind("  -", 0) != 0) continue;
    EXPECT_TRUE(std::regex_match(text, m, line)) << "usage line not understood: " << text;
    if (m.empty()) continue;
    entries.insert({m[1].str()[0], m[2].str(), m[3].matched});
  }
  return entries;
}

// The tags of the .TP entries of the OPTIONS section: "\fB\-i\fR, \fB\-\-input\fR \fIfile\fR".
std::set<option_entry> options_of_manual(const std::string& roff) {
  static const std::regex tag(R"(^\\fB\\-(.)\\fR, \\fB\\-\\-([a-z\\-]+)\\fR( \\fI[a-z.]+\\fR)?$)");
  std::set<option_entry> entries;
  std::istringstream in(roff);
  std::string text;
  bool in_options = false;
  bool tag_next = false;
  std::smatch m;
  while (std::getline(in, text)) {
    if (text.rfind(".SH", 0) == 0) in_options = text == ".SH OPTIONS";
    if (!in_options) continue;
    if (tag_next) {
      tag_next = false;
      EXPECT_TRUE(std::regex_match(text, m, tag)) << "option tag not understood: " << text;
      if (m.empty()) continue;
      std::string name = std::regex_replace(m[2].str(), std::regex(R"(\\-)"), "-");
      entries.insert({m[1].str()[0], name, m[3].matched});
    }
    tag_next = text == ".TP";
  }
  return entries;
}

TEST(Manual, ListsTheOptionsOfTheUsageText) {
  const program_result help = run_program("tessimeter", {"-?"});
  ASSERT_EQ(help.status, 0);
  const std::set<option_entry> usage = options_of_usage(help.err);
  const std::set<option_entry> manual = options_of_manual(read_file(TESSIMETER_MANUAL));
  ASSERT_EQ(usage.size(), 12u) << help.err;
  EXPECT_EQ(describe(manual), describe(usage));
}

TEST(Manual, NamesTheProgramVersion) {
  const program_result version = run_program("tessimeter", {"-V"});
  ASSERT_EQ(version.status, 0);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(version.err, m, std::regex(R"(^tessimeter (\S+) )")));
  const std::string header = "\"tessimeter " + m[1].str() + "\"";
  EXPECT_NE(read_file(TESSIMETER_MANUAL).find(header), std::string::npos) << header;
}

TEST(Manual, FormatsWithoutWarnings) {
  // groff comes with man-db on Debian; elsewhere there is nothing to check with.
  if (std::system("command -v groff >/dev/null 2>&1") != 0) GTEST_SKIP() << "no groff";
  const std::string command = std::string("groff -man -ww -z '") + TESSIMETER_MANUAL + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string warnings;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) warnings += buffer;
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(warnings, "");
}

}  // namespace
