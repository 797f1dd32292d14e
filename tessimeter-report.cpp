// tessimeter-report: counts, fit, uncertainty, suggested range and plots for many pictures.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "batch/batch.h"
#include "core/measure.h"
#include "core/memory.h"
#include "report/report.h"

namespace {

// Replaced by argv[0] at the start of main, so that messages name the command as it was called.
const char* program = "tessimeter-report";

// Ends the process with status 2, apart from the status 1 that main returns for failed pictures or
// output. An empty message prints the usage alone.
[[noreturn]] void usage_error(const std::string& message) {
  if (!message.empty()) std::fprintf(stderr, "%s: error: %s\n", program, message.c_str());
  print_report_usage(program);
  std::exit(2);
}

// Writes all of `text`; false when the stream fails.
bool write_text(std::FILE* stream, const std::string& text) {
  // The flush brings out errors that buffering would hide until later, such as a full disk. An
  // empty text succeeds if the flush does, since zero bytes are asked for and written.
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
         std::fflush(stream) == 0;
}

bool write_file_bytes(const std::string& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // fclose stands first so that the file is closed even after a short write. Its result counts
  // too, because buffered bytes may fail only when it flushes them.
  return std::fclose(file) == 0 && written;
}

// The progress line, on a terminal only: it would be noise in a log file.
struct progress {
  bool shown = error_stream_is_terminal();
  std::size_t total = 0;
  int width = 0;  // of the line on the terminal now
  // The carriage return makes each update overwrite the last one in place. fprintf returns the
  // number of characters written, which clear needs to blank the line.
  void update(std::size_t done) {
    if (shown) width = std::fprintf(stderr, "\r%s: %zu of %zu pictures", program, done, total);
  }
  // Overwrites the line with width spaces. Call it before printing a message, or the message would
  // run on from the progress line; a second call in a row does nothing.
  void clear() {
    if (shown && width > 0) std::fprintf(stderr, "\r%*s\r", width, "");
    width = 0;
  }
};

}  // namespace

// Builds the list of items, opens the outputs and writes their headers, then lets run_batch
// estimate, measure and deliver each item. A picture that fails is reported and the run goes on,
// but the exit status becomes 1.
int main(int argc, char** argv) {
  program = argv[0];
  report_arguments arguments;
  std::string problem;
  if (!parse_report_arguments(argc, argv, arguments, problem)) usage_error(problem);
  if (arguments.show_help) {
    print_report_usage(program);
    return 0;
  }
  if (arguments.show_version) {
    std::fprintf(stderr, "%s %s (c) the tessimeter developers\n", program, report_version());
    return 0;
  }
  const measure_settings& settings = arguments.settings;

  // The list, then this run's part of it.
  if (arguments.null_names) use_binary_mode(stdin);
  const std::vector<std::string> names = expand_names(arguments.words, stdin, arguments.null_names);
  // With --volume an item is a volume, named by its first slice.
  const std::vector<volume_item> volumes =
      arguments.volume ? group_volumes(names) : std::vector<volume_item>{};
  // Filled in the order of volumes, so that items[at] and volumes[at] are the same item.
  std::vector<std::string> volume_names;
  for (const volume_item& volume : volumes) volume_names.push_back(volume.name);
  const std::vector<std::string>& items = arguments.volume ? volume_names : names;
  // The part is the half-open range from first to end. The callbacks below count from 0 inside it:
  // with first = 10, their item 3 is items[13].
  const list_part part = select_part(items.size(), arguments.part_index, arguments.part_count);
  // The test looks at the whole list and not just this part, since two pictures measured by two
  // split runs would otherwise share one plot file.
  bool distinguishes = false;
  if (arguments.plot != nullptr && check_plot_pattern(arguments.plot, distinguishes) &&
      !distinguishes && items.size() > 1)
    usage_error("a plot pattern for several pictures needs %s or %n");

  std::FILE* counts = nullptr;
  if (arguments.counts_csv != nullptr) {
    counts = std::fopen(arguments.counts_csv, "wb");
    if (counts == nullptr) {
      std::fprintf(stderr, "%s: error: couldn't write %s\n", program, arguments.counts_csv);
      return 1;
    }
  }
  if (arguments.csv) use_binary_mode(stdout);
  std::string text;
  if (arguments.csv && arguments.header) append_csv_header(text);
  // Without a header the text is empty and this only flushes. Later writes stand before "&&
  // output_good", so they are still tried after a failure, and one failure is remembered to the
  // end.
  bool output_good = write_text(stdout, text);
  if (counts != nullptr && arguments.header) {
    text.clear();
    append_counts_header(text, arguments.lacunarity);
    output_good = write_text(counts, text) && output_good;
  }

  const std::int32_t jobs = arguments.jobs > 0
                                ? arguments.jobs
                                : static_cast<std::int32_t>(std::thread::hardware_concurrency());
  const std::uint64_t budget = arguments.memory > 0 ? arguments.memory : default_memory_budget();
  // Keeping freed pages for the next stage saves faulting them in again; with several pictures
  // at a time the budget relies on freed memory going back to the system instead.
  if (jobs == 1 || part.end - part.first == 1) tune_memory();
  // A lone item's lacunarity takes the threads that the batch leaves idle.
  const auto inner_threads = static_cast<unsigned>(part.end - part.first == 1 ? jobs : 1);
  progress shown;
  shown.total = part.end - part.first;
  bool any_failed = false;
  // The first callback estimates an item's peak memory in bytes, to be held against the budget,
  // the second measures it and the third writes it out. The third shares text, counts and the
  // flags without a lock, so its calls must not overlap, and they must come in list order for the
  // output and the progress count to be right.
  run_batch(
      part.end - part.first, jobs, budget,
      [&](std::size_t i) {
        const std::size_t at = part.first + i;
        if (arguments.volume)
          return judge_volume_bytes(volumes[at], settings, arguments.lacunarity, inner_threads);
        return arguments.lacunarity ? judge_lacunarity_bytes(names[at].c_str(), settings)
                                    : judge_peak_bytes(names[at].c_str(), settings);
      },
      [&](std::size_t i) {
        const std::size_t at = part.first + i;
        if (arguments.volume)
          return measure_slices(volumes[at], settings, arguments.lacunarity, inner_threads);
        if (arguments.lacunarity)
          return measure_with_lacunarity(names[at].c_str(), settings, inner_threads);
        return measure_file(names[at].c_str(), settings);
      },
      [&](std::size_t i, measurement& result) {
        const std::string& name = items[part.first + i];
        if (!result.error.empty()) {
          shown.clear();
          any_failed = true;
          std::fprintf(stderr, "%s: error: %s: %s\n", program, name.c_str(), result.error.c_str());
        }
        text.clear();
        if (arguments.csv) {
          append_csv_row(text, name, settings, result);
        } else {
          // The blank line goes between reports, so the first one of this run has none before it.
          if (i > 0) text += '\n';
          append_text_report(text, name, settings, result);
        }
        output_good = write_text(stdout, text) && output_good;
        if (counts != nullptr) {
          text.clear();
          append_counts_rows(text, name, result, arguments.lacunarity);
          output_good = write_text(counts, text) && output_good;
        }
        if (arguments.plot != nullptr && result.error.empty()) {
          text.clear();
          append_svg_plot(text, name, settings, result);
          // The number is the place in the whole list, counted from 1: with part.first = 10 the
          // first plot gets 11, so split runs do not reuse numbers.
          const std::string path = plot_file_name(arguments.plot, name, part.first + i + 1);
          if (!write_file_bytes(path, text)) {
            shown.clear();
            any_failed = true;
            std::fprintf(stderr, "%s: error: couldn't write %s\n", program, path.c_str());
          }
        }
        shown.update(i + 1);
      });
  shown.clear();

  // Closing writes out what is still buffered, so its failure counts as a failed output.
  if (counts != nullptr && std::fclose(counts) != 0) output_good = false;
  if (!output_good || std::ferror(stdout)) {
    std::fprintf(stderr, "%s: error: couldn't write the results\n", program);
    return 1;
  }
  return any_failed ? 1 : 0;
}
