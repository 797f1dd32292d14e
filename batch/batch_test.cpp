// The batch without pictures: order of results, the memory budget, list parts, names, options.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "batch/batch.h"
#include "testing/test_support.h"

namespace {

// Each measurement carries its item's index in width, so a result handed over under the wrong
// index shows up as well as a wrong order. The fixed seed gives the same delays, 0 to 2999
// microseconds, on every run.
TEST(Batch, DeliversInInputOrderWhateverFinishesFirst) {
  constexpr std::size_t count = 60;
  std::vector<int> delays(count);
  std::mt19937 random(7);
  for (int& d : delays) d = static_cast<int>(random() % 3000);
  for (const std::int32_t jobs : {1, 4, 32}) {
    SCOPED_TRACE(jobs);
    std::vector<std::size_t> order;
    // An estimate of 1 against a budget of 1000 takes the budget out of play: even 32 items at
    // once need 32.
    run_batch(
        count, jobs, 1000, [](std::size_t) { return 1; },
        [&](std::size_t i) {
          std::this_thread::sleep_for(std::chrono::microseconds(delays[i]));
          measurement m;
          m.width = static_cast<std::int32_t>(i);
          return m;
        },
        [&](std::size_t i, measurement& m) {
          EXPECT_EQ(m.width, static_cast<std::int32_t>(i));
          // No lock is needed here, since deliveries run on the thread that called run_batch.
          order.push_back(i);
          return true;
        });
    ASSERT_EQ(order.size(), count);
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(order[i], i);
  }
}

// The measurements themselves keep the books: each adds its size on entry and takes it off before
// returning, so room that the batch hands on after an item is done has already been given back
// here.
TEST(Batch, KeepsWithinTheMemoryBudgetAndRunsAHugePictureAlone) {
  // Item sizes against a budget of 10: the 25 exceeds it and must run with nothing beside it.
  const std::vector<std::uint64_t> sizes = {4, 4, 4, 25, 3, 3, 3, 3, 6, 6, 1, 1, 1, 1, 9, 2};
  std::atomic<std::uint64_t> in_use{0};
  std::atomic<int> running{0};
  std::atomic<bool> over{false};
  std::atomic<bool> not_alone{false};
  std::atomic<int> most{0};
  run_batch(
      sizes.size(), 8, 10, [&](std::size_t i) { return sizes[i]; },
      [&](std::size_t i) {
        // The sum is taken from the atomic addition itself, so it includes this item and whatever
        // ran at that moment; a separate read could already show another thread's change.
        const std::uint64_t now = in_use += sizes[i];
        const int together = ++running;
        // This also catches a small item started beside the huge one: a 4 joining the 25 sees 29.
        // The next check covers the other direction, the 25 starting while something else runs.
        if (sizes[i] <= 10 && now > 10) over = true;
        if (sizes[i] > 10 && together != 1) not_alone = true;
        int seen = most;
        // Raises the maximum without a lock. A failed exchange reloads seen: with together 2 and
        // seen 1, if another thread has stored 3 meanwhile, seen becomes 3 and the loop ends
        // without lowering it.
        while (together > seen && !most.compare_exchange_weak(seen, together)) {
        }
        // The pause keeps items running long enough to overlap; without it they could finish one
        // by one and the last check would fail for no fault of the batch.
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        --running;
        in_use -= sizes[i];
        return measurement{};
      },
      [](std::size_t, measurement&) { return true; });
  EXPECT_FALSE(over);
  EXPECT_FALSE(not_alone);
  // Two of the 4s, for example, take 8 of the 10.
  EXPECT_GT(most, 1);  // the budget still lets small ones run side by side
}

// Item 2's delivery is refused, and measurements are counted separately by whether they began
// before or after that moment. The mutex guards both counters and the flag.
TEST(Batch, StopsStartingItemsOnceADeliveryFails) {
  for (const std::int32_t jobs : {1, 4}) {
    SCOPED_TRACE(jobs);
    std::mutex lock;
    std::condition_variable changed;
    bool refused = false;
    std::size_t before_refusal = 0, after_refusal = 0;
    std::vector<std::size_t> delivered;
    run_batch(
        1000, jobs, 1000, [](std::size_t) { return 1; },
        [&](std::size_t i) {
          std::unique_lock<std::mutex> hold(lock);
          ++(refused ? after_refusal : before_refusal);
          // Items after the refused delivery are held until it has happened, whatever the
          // machine's load; those that start while the refusal is on its way take a while, so
          // that the batch's own lock is free for the refusal to be taken in (some systems'
          // locks let a thread that takes them again and again go first).
          if (i > 2) changed.wait_for(hold, std::chrono::seconds(20), [&] { return refused; });
          // The lock is released before the pause, or the sleeping threads would hold up one
          // another and the delivery that needs the same lock to refuse.
          hold.unlock();
          if (i > 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
          return measurement{};
        },
        [&](std::size_t i, measurement&) {
          delivered.push_back(i);
          if (i < 2) return true;
          const std::lock_guard<std::mutex> hold(lock);
          // The flag changes under the lock, so a measurement cannot test it, find it false and
          // then miss the notification before it starts to wait.
          refused = true;
          changed.notify_all();
          return false;
        });
    // Item 2 is in the list because it is recorded before its delivery returns false.
    EXPECT_EQ(delivered, (std::vector<std::size_t>{0, 1, 2}));
    // Those already running finish, one a thread; without the stop all 1000 would be measured.
    EXPECT_LE(before_refusal, 3u + static_cast<std::size_t>(jobs));
    // The bound is loose on purpose: between setting the flag and the batch taking in the false
    // result, other threads may still start a few items.
    EXPECT_LT(after_refusal, 100u);
  }
}

// An estimate that waits (a FIFO's header before its writer comes) holds back no item behind it:
// here item 0's estimate can only return once item 3 has been measured.
TEST(Batch, AnEstimateThatWaitsHoldsBackNoOther) {
  std::mutex lock;
  std::condition_variable changed;
  bool third_measured = false;
  bool waited_in_vain = false;
  std::vector<std::size_t> order;
  // With two threads, item 0's estimate occupies one, so the other has to take items 1, 2 and 3
  // through to the end. Two estimates of 4 fit in the budget of 10, so memory does not stand in
  // the way.
  run_batch(
      6, 2, 10,
      [&](std::size_t i) -> std::uint64_t {
        if (i != 0) return 4;
        std::unique_lock<std::mutex> hold(lock);
        // A bound only so that a stalled batch fails instead of hanging.
        waited_in_vain =
            !changed.wait_for(hold, std::chrono::seconds(20), [&] { return third_measured; });
        return 4;
      },
      [&](std::size_t i) {
        if (i == 3) {
          const std::lock_guard<std::mutex> hold(lock);
          third_measured = true;
          changed.notify_all();
        }
        return measurement{};
      },
      [&](std::size_t i, measurement&) {
        order.push_back(i);
        return true;
      });
  EXPECT_FALSE(waited_in_vain);
  // Item 3 was measured before item 0, yet the deliveries still follow the list.
  EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
}

// Ten items in three parts are cut at floor(10/3) = 3 and floor(20/3) = 6, giving sizes 3, 3 and
// 4.
TEST(Batch, PartsOfAListJoinIntoTheWholeList) {
  EXPECT_EQ(select_part(10, 1, 3).first, 0u);
  EXPECT_EQ(select_part(10, 1, 3).end, 3u);
  EXPECT_EQ(select_part(10, 2, 3).first, 3u);
  EXPECT_EQ(select_part(10, 2, 3).end, 6u);
  EXPECT_EQ(select_part(10, 3, 3).end, 10u);
  // The sizes include an empty list and lists shorter than the number of parts, where some parts
  // are empty: 2 items in 3 parts give 0 to 0, 0 to 1 and 1 to 2.
  for (std::size_t n : {0u, 1u, 2u, 7u, 50u, 101u}) {
    for (std::int64_t parts : {1, 2, 3, 7, 20, 150}) {
      SCOPED_TRACE(std::to_string(n) + " in " + std::to_string(parts));
      std::size_t next = 0;
      for (std::int64_t k = 1; k <= parts; ++k) {
        const list_part p = select_part(n, k, parts);
        // Starting where the previous part ended rules out both gaps and overlaps; the check after
        // the loop makes the last part reach the end of the list.
        EXPECT_EQ(p.first, next);
        EXPECT_LE(p.first, p.end);
        next = p.end;
      }
      EXPECT_EQ(next, n);
    }
  }
}

// Suffixes count in powers of 1024 and may be in either letter case.
TEST(Batch, ReadsSizesOfMemory) {
  const std::pair<const char*, std::uint64_t> good[] = {{"1", 1},           {"1000", 1000},
                                                        {"64K", 65536},     {"3m", 3u << 20},
                                                        {"2G", 2ull << 30}, {"1T", 1ull << 40}};
  for (const auto& [text, bytes] : good) {
    std::uint64_t value = 0;
    EXPECT_TRUE(parse_bytes(text, value)) << text;
    EXPECT_EQ(value, bytes) << text;
  }
  // The last two overflow 64 bits: the first in its digits alone, the second through its suffix,
  // as 17179869184 is 2^34 and G multiplies by 2^30, giving 2^64, which would wrap to 0.
  for (const char* text :
       {"", "0", "0K", "-1", "1.5G", "1KB", "K", "2 G", "99999999999999999999", "17179869184G"}) {
    std::uint64_t value = 0;
    EXPECT_FALSE(parse_bytes(text, value)) << text;
  }
}

TEST(Batch, NamesFromStandardInput) {
  const std::string dir = make_temp_dir();
  const auto names_of = [&](const std::string& input, bool nul,
                            const std::vector<std::string>& words) {
    write_file(dir + "/in", input);
    // Binary mode hands the bytes over unchanged, so the separators are exactly those in the
    // test's string.
    std::FILE* in = std::fopen((dir + "/in").c_str(), "rb");
    std::vector<std::string> names = expand_names(words, in, nul);
    std::fclose(in);
    return names;
  };
  using list = std::vector<std::string>;
  // The names read take the place of "-" between its neighbours; the blank line is skipped, and
  // the last name counts although no newline ends it.
  EXPECT_EQ(names_of("b.png\n\nc d.png\ne", false, {"a.png", "-", "z.png"}),
            (list{"a.png", "b.png", "c d.png", "e", "z.png"}));
  // The length 21 is given because the string would otherwise stop at its first NUL. The second
  // "-" finds the input already at its end and adds nothing.
  EXPECT_EQ(names_of(std::string("new\nline.png\0x,y.png\0", 21), true, {"-", "-"}),
            (list{"new\nline.png", "x,y.png"}));
  EXPECT_EQ(names_of("ignored\n", false, {"only.png"}), (list{"only.png"}));
}

TEST(Batch, PlotFileNames) {
  struct row {
    const char* pattern;
    const char* picture;
    const char* expected;
  };
  // One ".png" at most is dropped, so "x.png.png" keeps "x.png". A name that is nothing but ".png"
  // keeps it, as nothing would be left.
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
  // Starting from true makes sure the call itself clears the flag for a pattern that gives every
  // picture the same file.
  bool distinguishes = true;
  EXPECT_TRUE(check_plot_pattern("one.svg", distinguishes));
  EXPECT_FALSE(distinguishes);
  // Read from the left this is "%%" and then "%n", so the position is in the name.
  EXPECT_TRUE(check_plot_pattern("%%%n", distinguishes));
  EXPECT_TRUE(distinguishes);
  EXPECT_FALSE(check_plot_pattern("%d.svg", distinguishes));
  EXPECT_FALSE(check_plot_pattern("end%", distinguishes));
}

TEST(Batch, FindsPlotsThatWouldReplaceEachOther) {
  struct row {
    const char* pattern;
    std::vector<std::string> names;
    std::optional<std::pair<std::size_t, std::size_t>> clash;
  };
  // The expected result of the last row depends on the platform, so it is asked how it treats
  // letter case. The row with "x.PNG" clashes everywhere, because the ending is dropped in either
  // case and both give "x.svg".
  const bool folds = fold_file_name("A") == fold_file_name("a");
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
    // The parentheses make a std::string first; without them two plain character pointers would be
    // added, which does not compile.
    SCOPED_TRACE(r.pattern + (" " + r.names.back()));
    const std::optional<name_clash> clash = find_plot_clash(r.pattern, r.names);
    // Stops the test on a mismatch, so both optionals hold a value when they are read below.
    ASSERT_EQ(clash.has_value(), r.clash.has_value());
    if (clash) {
      EXPECT_EQ(clash->first, r.clash->first);
      EXPECT_EQ(clash->second, r.clash->second);
    }
  }
}

TEST(Batch, NamesAsPrintedAndFolderAdvice) {
  // The length 11 is 5 characters, the NUL and 5 more; the expected text has a backslash and a
  // zero in the NUL's place.
  EXPECT_EQ(printable_name(std::string("k.png\0x.png", 11)), "k.png\\0x.png");
  EXPECT_EQ(printable_name("plain.png"), "plain.png");
  const std::string advice = " -name '*.png' -print0 | tessimeter-report -0 -)";
  EXPECT_EQ(folder_error("pics"),
            "is a folder: give its pictures (pics/*.png) or a list (find pics" + advice);
  // Trailing slashes are dropped before the advice is put together, but the root folder below
  // keeps its single one, or its name would be empty.
  EXPECT_EQ(folder_error("a/pics//"),
            "is a folder: give its pictures (a/pics/*.png) or a list (find a/pics" + advice);
  EXPECT_EQ(folder_error("/"),
            "is a folder: give its pictures (/*.png) or a list (find /" + advice);
}

TEST(Batch, OutputsThatAreInputsAreFoundByTheFileNotTheSpelling) {
  const std::string dir = make_temp_dir();
  write_file(dir + "/k.png", "picture");
  write_file(dir + "/other.png", "picture");
  const std::vector<std::string> inputs = {dir + "/other.png", dir + "/./k.png", dir + "/gone.png"};
  // The input is spelt with "/./" yet is the same file; the answer comes back in the output's
  // spelling.
  EXPECT_EQ(find_output_among_inputs({dir + "/new.svg", dir + "/k.png"}, inputs), dir + "/k.png");
  // The spelling is the same on both sides here, but no such file exists, so there is no identity
  // to match and nothing to be overwritten.
  EXPECT_EQ(find_output_among_inputs({dir + "/new.svg", dir + "/gone.png"}, inputs), std::nullopt);
  EXPECT_EQ(find_output_among_inputs({}, inputs), std::nullopt);
}

TEST(Batch, AnAtomicFileAppearsWholeOrNotAtAll) {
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
    // The inner block ends without a commit, so the destructor has to remove the temporary file.
    atomic_file file(path);
    ASSERT_TRUE(file.open());
    ASSERT_TRUE(file.write("new "));
    ASSERT_TRUE(file.write("whole"));
    EXPECT_EQ(read_file(path), "old");  // nothing shows before the commit
    // The old plot and the temporary file, which lies in the same folder so that it can be renamed
    // over the plot.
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
  // Cleared first, so that the value checked below comes from open() and not from an earlier call.
  errno = 0;
  EXPECT_FALSE(nowhere.open());
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
