// The bash completion, run in a real bash over a folder of a few files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testing/test_support.h"

namespace {

// The completions bash offers for `words` after "tessimeter", the last word being completed,
// with the working directory `dir`; sorted.
std::vector<std::string> complete(const std::string& dir, const std::vector<std::string>& words) {
  std::string script =
      "cd '" + dir + "' && source '" TESSIMETER_COMPLETION "' && COMP_WORDS=(tessimeter";
  for (const std::string& w : words) script += " '" + w + "'";
  script += ") && COMP_CWORD=" + std::to_string(words.size()) +
            "; _tessimeter; printf '%s\\n' \"${COMPREPLY[@]}\"";
  const std::string path = make_temp_dir() + "/script";
  write_file(path, script);
  FILE* pipe = popen(("bash --norc --noprofile '" + path + "'").c_str(), "r");
  std::vector<std::string> lines;
  if (pipe == nullptr) return lines;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    std::string line = buffer;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  if (pclose(pipe) != 0) lines.push_back("(bash failed)");
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Where no bash can be started (under Windows, say) the completion has nothing to run in.
bool bash_runs() {
  return std::system("bash --norc --noprofile -c true") == 0;
}

std::string folder_of_files() {
  const std::string dir = make_temp_dir();
  for (const char* name : {"a.png", "B.PNG", "notes.txt", "-x"}) write_file(dir + "/" + name, "");
  std::filesystem::create_directory(dir + "/sub");
  return dir;
}

TEST(Completion, OffersEveryOptionOfTheUsageText) {
  if (!bash_runs()) GTEST_SKIP() << "no bash";
  // Short letters as written, long names with "=" when they take an argument.
  const program_result help = run_program("tessimeter", {"-?"});
  static const std::regex line(R"(^  (-.) --([a-z-]+)( [^ ]+)?  +\S.*$)");
  std::vector<std::string> expected;
  std::istringstream in(help.err);
  std::smatch m;
  for (std::string text; std::getline(in, text);) {
    if (!std::regex_match(text, m, line)) continue;
    expected.push_back(m[1].str());
    expected.push_back("--" + m[2].str() + (m[3].matched ? "=" : ""));
  }
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(expected.size(), 24u) << help.err;
  // The folder holds a file named "-x": "-?" must not be globbed into it.
  EXPECT_EQ(complete(folder_of_files(), {"-"}), expected);
}

TEST(Completion, OffersWhatEachPlaceTakes) {
  if (!bash_runs()) GTEST_SKIP() << "no bash";
  const std::string dir = folder_of_files();
  const std::vector<std::string> pictures = {"B.PNG", "a.png", "sub"};
  const std::vector<std::string> everything = {"-x", "B.PNG", "a.png", "notes.txt", "sub"};
  const std::vector<std::string> nothing;
  struct row {
    std::vector<std::string> words;
    std::vector<std::string> expected;
  };
  const row rows[] = {
      {{"--ver"}, {"--verbose", "--version"}},
      {{"--in"}, {"--input="}},
      {{"-e"}, {"-e"}},
      {{"-i", ""}, pictures},
      {{"--inp", "a"}, {"a.png"}},
      {{"--input", "=", ""}, pictures},
      {{"-v", "-i", "B"}, {"B.PNG"}},
      {{"-o", ""}, everything},
      {{"--output", "=", "n"}, {"notes.txt"}},
      {{"-r", ""}, nothing},
      {{"--mask-colour", ""}, nothing},
      {{"-B", "#"}, nothing},
      {{"-i", "a.png", ""}, nothing},
  };
  for (const row& r : rows) {
    std::string words;
    for (const std::string& w : r.words) words += " [" + w + "]";
    SCOPED_TRACE(words);
    EXPECT_EQ(complete(dir, r.words), r.expected);
  }
}

}  // namespace
