// The report's list without pictures: its parts, names, plot names and the files it writes.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "tessimeter-report/program.h"
#include "testing/test_support.h"

namespace {

// Checks the steps that turn the command line into a list of pictures and output names, by calling
// them directly instead of running the program. Most tests compare small tables or literal lists
// with the results; the ones that need real files put them in a temporary folder of their own. The
// last two cover what protects files on disk: finding an output that is also an input, and
// replacing a file only at the commit.
TEST(ReportList, PartsOfAListJoinIntoTheWholeList) {
  // Part k ends at 10 k / 3 rounded down, so the bounds are 0, 3, 6 and 10 and the last part takes
  // the extra name.
  EXPECT_EQ(select_part(10, 1, 3).first, 0u);
  EXPECT_EQ(select_part(10, 1, 3).end, 3u);
  EXPECT_EQ(select_part(10, 2, 3).first, 3u);
  EXPECT_EQ(select_part(10, 2, 3).end, 6u);
  EXPECT_EQ(select_part(10, 3, 3).end, 10u);
  // Includes an empty list and more parts than names, where some parts are empty but must still
  // join.
  for (std::size_t n : {0u, 1u, 2u, 7u, 50u, 101u}) {
    for (std::int64_t parts : {1, 2, 3, 7, 20, 150}) {
      SCOPED_TRACE(std::to_string(n) + " in " + std::to_string(parts));
      // Where the part before ended. Each part must begin exactly there, so no name is lost or
      // measured twice.
      std::size_t next = 0;
      for (std::int64_t k = 1; k <= parts; ++k) {
        const list_part p = select_part(n, k, parts);
        EXPECT_EQ(p.first, next);
        EXPECT_LE(p.first, p.end);
        next = p.end;
      }
      EXPECT_EQ(next, n);
    }
  }
}

TEST(ReportList, NamesFromStandardInput) {
  const std::string dir = make_temp_dir();
  const auto names_of = [&](const std::string& input, bool nul,
                            const std::vector<std::string>& words) {
    write_file(dir + "/in", input);
    // Opened as binary, so that no system changes the line ends or stops early at a special byte.
    std::FILE* in = std::fopen((dir + "/in").c_str(), "rb");
    std::vector<std::string> names = expand_names(words, in, nul);
    // expand_names reads the stream but leaves it open; closing it is up to the caller.
    std::fclose(in);
    return names;
  };
  using list = std::vector<std::string>;
  // The names read take the place of the "-" between the other words. The empty line is dropped,
  // the space is kept, and the last name needs no newline.
  EXPECT_EQ(names_of("b.png\n\nc d.png\ne", false, {"a.png", "-", "z.png"}),
            (list{"a.png", "b.png", "c d.png", "e", "z.png"}));
  // The length is given because the text holds NULs, at which a plain literal would end: 12 + 1 +
  // 7 + 1 = 21. The second "-" adds nothing.
  EXPECT_EQ(names_of(std::string("new\nline.png\0x,y.png\0", 21), true, {"-", "-"}),
            (list{"new\nline.png", "x,y.png"}));
  EXPECT_EQ(names_of("ignored\n", false, {"only.png"}), (list{"only.png"}));
}

TEST(ReportList, PlotFileNames) {
  struct row {
    const char* pattern;
    const char* picture;
    const char* expected;
  };
  // ".png" alone is kept since nothing would remain of it, and "x.png.png" loses only its last
  // suffix.
  const row rows[] = {
      {"%s.svg", "dir/koch.png", "koch.svg"},
      {"plots/%s-%n.svg", "a/b/C.PNG", "plots/C-12.svg"},
      {"%s.svg", "noext", "noext.svg"},
      {"%s.svg", ".png", ".png.svg"},
      {"100%%-%s", "x.png.png", "100%-x.png"},
      // %s is never a folder's name: "." and ".." keep their ".png", dots alone become "_".
      {"p/%s/plot.svg", "...png", "p/...png/plot.svg"},
      {"p/%s.svg", "d/..png", "p/..png.svg"},
      {"p/%s/x.svg", "d/..", "p/__/x.svg"},
      {"p/%s.svg", "a..png", "p/a..svg"},
  };
  for (const row& r : rows) EXPECT_EQ(plot_file_name(r.pattern, r.picture, 12), r.expected);
  // Starts as true so that the next check shows the function resets it.
  bool distinguishes = true;
  EXPECT_TRUE(check_plot_pattern("one.svg", distinguishes));
  EXPECT_FALSE(distinguishes);
  EXPECT_TRUE(check_plot_pattern("%%%n", distinguishes));
  EXPECT_TRUE(distinguishes);
  EXPECT_FALSE(check_plot_pattern("%d.svg", distinguishes));
  // A lone "%" at the end is refused, just like an unknown letter after it.
  EXPECT_FALSE(check_plot_pattern("end%", distinguishes));
}

TEST(ReportList, FindsPlotsThatWouldReplaceEachOther) {
  struct row {
    const char* pattern;
    std::vector<std::string> names;
    std::optional<std::pair<std::size_t, std::size_t>> clash;
  };
  // Asks the program's own folding whether case matters here, so the last row expects the right
  // answer on each system.
  const bool folds = fold_file_name("A") == fold_file_name("a");
  // The pairs are indices from 0, the earlier name first. x.png and x.PNG clash everywhere, as the
  // suffix goes before any folding.
  const row rows[] = {
      {"plots/%s.svg", {"a/x.png", "c.png", "b/x.png"}, std::pair<std::size_t, std::size_t>{0, 2}},
      {"plots/%n-%s.svg", {"a/x.png", "b/x.png"}, std::nullopt},
      {"%s.svg", {"x.png", "x"}, std::pair<std::size_t, std::size_t>{0, 1}},
      // The same picture twice writes the same plot twice.
      {"%s.svg", {"a/x.png", "a/x.png"}, std::nullopt},
      {"%s.svg", {"x.png", "x.PNG"}, std::pair<std::size_t, std::size_t>{0, 1}},
      {"%s.svg",
       {"X.png", "x.png"},
       folds ? std::optional(std::pair<std::size_t, std::size_t>{0, 1}) : std::nullopt},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.pattern + (" " + r.names.back()));
    const std::optional<name_clash> clash = find_plot_clash(r.pattern, r.names);
    // Must stop the test on a mismatch, since r.clash is read below whenever a clash was found.
    ASSERT_EQ(clash.has_value(), r.clash.has_value());
    if (clash) {
      EXPECT_EQ(clash->first, r.clash->first);
      EXPECT_EQ(clash->second, r.clash->second);
    }
  }
}

TEST(ReportList, NamesAsPrinted) {
  // 5 + 1 + 5 = 11 bytes with the NUL, which is shown as a backslash and a zero.
  EXPECT_EQ(printable_name(std::string("k.png\0x.png", 11)), "k.png\\0x.png");
  EXPECT_EQ(printable_name("plain.png"), "plain.png");
}

TEST(ReportList, OutputsThatAreInputsAreFoundByTheFileNotTheSpelling) {
  const std::string dir = make_temp_dir();
  write_file(dir + "/k.png", "picture");
  write_file(dir + "/other.png", "picture");
  const std::vector<std::string> inputs = {dir + "/other.png", dir + "/./k.png", dir + "/gone.png"};
  // The answer is the output as the caller spelled it, not the input's "/./k.png".
  EXPECT_EQ(find_output_among_inputs({dir + "/new.svg", dir + "/k.png"}, inputs), dir + "/k.png");
  // The texts are equal, but no such file exists, so there is no picture to lose.
  EXPECT_EQ(find_output_among_inputs({dir + "/new.svg", dir + "/gone.png"}, inputs), std::nullopt);
  EXPECT_EQ(find_output_among_inputs({}, inputs), std::nullopt);
}

TEST(ReportList, AnAtomicFileAppearsWholeOrNotAtAll) {
  const std::string dir = make_temp_dir();
  const std::string path = dir + "/plot.svg";
  write_file(path, "old");
  const auto files_in_dir = [&] {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      files.push_back(entry.path().filename().string());
    return files;
  };
  {
    // The block ends without a commit, so the destructor has to clean up.
    atomic_file file(path);
    ASSERT_TRUE(file.open());
    ASSERT_TRUE(file.write("new "));
    ASSERT_TRUE(file.write("whole"));
    EXPECT_EQ(read_file(path), "old");  // nothing shows before the commit
    // The old plot and the temporary file, which lies in the same folder.
    EXPECT_EQ(files_in_dir().size(), 2u);
  }
  // Not committed: the old file stands and the temporary one is gone.
  EXPECT_EQ(read_file(path), "old");
  EXPECT_EQ(files_in_dir(), std::vector<std::string>{"plot.svg"});
  atomic_file file(path);
  ASSERT_TRUE(file.open());
  ASSERT_TRUE(file.write("new whole"));
  ASSERT_TRUE(file.commit());
  EXPECT_EQ(read_file(path), "new whole");
  EXPECT_EQ(files_in_dir(), std::vector<std::string>{"plot.svg"});
  // A folder that does not exist: no file, and the system's reason.
  atomic_file nowhere(dir + "/missing/plot.svg");
  // Cleared first, so that the ENOENT below can only come from this open.
  errno = 0;
  EXPECT_FALSE(nowhere.open());
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
