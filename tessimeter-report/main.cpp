// tessimeter-report: counts, fit, uncertainty, suggested range and plots for many pictures.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/measure.h"
#include "core/memory.h"
#include "report/report.h"
#include "tessimeter-report/program.h"

namespace {

const char* program = "tessimeter-report";

[[noreturn]] void usage_error(const std::string& message) {
  if (!message.empty()) std::fprintf(stderr, "%s: error: %s\n", program, message.c_str());
  print_report_usage(program);
  std::exit(2);
}

// A run refused before anything is written: the reason alone, without the usage.
[[noreturn]] void refuse(const std::string& message) {
  std::fprintf(stderr, "%s: error: %s\n", program, message.c_str());
  std::exit(2);
}

// Writes all of `text`; false when the stream fails.
bool write_text(std::FILE* stream, const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
         std::fflush(stream) == 0;
}

void report_write_failure(const std::string& path) {
  std::fprintf(stderr, "%s: error: couldn't write %s: %s\n", program, path.c_str(),
               std::strerror(errno));
}

bool holds_nul(const std::string& name) {
  return name.find('\0') != std::string::npos;
}

// The progress line, on a terminal only: it would be noise in a log file.
struct progress {
  bool shown = error_stream_is_terminal();
  std::size_t total = 0;
  int width = 0;  // of the line on the terminal now
  void update(std::size_t done) {
    if (shown) width = std::fprintf(stderr, "\r%s: %zu of %zu pictures", program, done, total);
  }
  void clear() {
    if (shown && width > 0) std::fprintf(stderr, "\r%*s\r", width, "");
    width = 0;
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words = program_words(argc, argv);
  std::vector<char*> word_pointers;
  for (std::string& word : words) word_pointers.push_back(word.data());
  word_pointers.push_back(nullptr);
  argc = static_cast<int>(words.size());
  argv = word_pointers.data();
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
  if (arguments.show_methods) {
    std::string paragraph;
    append_methods(paragraph, arguments.settings, arguments.common_auto);
    return write_text(stdout, paragraph) ? 0 : 1;
  }
  measure_settings& settings = arguments.settings;

  // The list, then this run's part of it.
  if (arguments.null_names) use_binary_mode(stdin);
  const std::vector<std::string> names = expand_names(arguments.words, stdin, arguments.null_names);
  // With --volume an item is a volume, named by its first slice.
  const std::vector<volume_item> volumes =
      arguments.volume ? group_volumes(names) : std::vector<volume_item>{};
  std::vector<std::string> volume_names;
  for (const volume_item& volume : volumes) volume_names.push_back(volume.name);
  const std::vector<std::string>& items = arguments.volume ? volume_names : names;
  const list_part part = select_part(items.size(), arguments.part_index, arguments.part_count);
  std::vector<std::string> openable;  // the names that can be opened at all
  for (const std::string& name : names)
    if (!holds_nul(name)) openable.push_back(name);
  std::vector<std::string> plotted;  // the items that plots are named after
  for (const std::string& name : items)
    if (!holds_nul(name)) plotted.push_back(name);

  // Nothing is written before the outputs are known to replace no picture and no other plot.
  std::vector<std::string> outputs;
  if (arguments.plot != nullptr) {
    bool distinguishes = false;
    if (check_plot_pattern(arguments.plot, distinguishes) && !distinguishes && items.size() > 1)
      usage_error("a plot pattern for several pictures needs %s or %n");
    // The whole list, so that the parts of a split run stay apart too.
    if (const std::optional<name_clash> clash = find_plot_clash(arguments.plot, plotted))
      refuse("the plots of " + plotted[clash->first] + " and " + plotted[clash->second] +
             " would both be " +
             plot_file_name(arguments.plot, plotted[clash->second], clash->second + 1) +
             ": give a pattern that keeps them apart (%n numbers them)");
    for (std::size_t i = part.first; i < part.end; ++i)
      if (!holds_nul(items[i])) outputs.push_back(plot_file_name(arguments.plot, items[i], i + 1));
  }
  if (arguments.counts_csv != nullptr) outputs.push_back(arguments.counts_csv);
  if (const std::optional<std::string> output = find_output_among_inputs(outputs, openable))
    refuse(*output + " is one of the pictures: writing it would destroy the picture");

  std::optional<atomic_file> counts;
  if (arguments.counts_csv != nullptr) {
    counts.emplace(arguments.counts_csv);
    if (!counts->open()) {
      report_write_failure(arguments.counts_csv);
      return 1;
    }
  }
  if (arguments.csv) use_binary_mode(stdout);
  std::string text;
  if (arguments.csv && arguments.header) append_csv_header(text);
  bool output_good = write_text(stdout, text);
  bool counts_good = true;
  if (counts && arguments.header) {
    text.clear();
    append_counts_header(text, arguments.lacunarity);
    counts_good = counts->write(text);
    if (!counts_good) report_write_failure(arguments.counts_csv);
  }
  bool plots_good = true;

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
  // Each file is opened once, its header judged, then measured from the same stream.
  std::vector<opened_picture> opened(part.end - part.first);
  const auto estimate = [&](std::size_t i) -> std::uint64_t {
    const std::size_t at = part.first + i;
    if (arguments.volume)
      return judge_volume_bytes(volumes[at], settings, arguments.lacunarity, inner_threads);
    const std::string& name = names[at];
    if (holds_nul(name)) return 0;
    if (arguments.lacunarity) return judge_lacunarity_bytes(name.c_str(), settings);
    opened[i] = open_picture_file(name.c_str());
    std::int32_t width = 0, height = 0;
    if (!read_picture_size(opened[i].get(), &width, &height, nullptr)) return 0;
    return static_cast<std::uint64_t>(estimate_peak_bytes(width, height, settings));
  };
  const auto measure = [&](std::size_t i) {
    const std::size_t at = part.first + i;
    if (arguments.volume)
      return measure_slices(volumes[at], settings, arguments.lacunarity, inner_threads);
    const std::string& name = names[at];
    if (holds_nul(name)) {
      measurement refused;
      fail_measurement(refused, error_kind::bad_name, "the name holds a NUL byte");
      return refused;
    }
    if (arguments.lacunarity) return measure_with_lacunarity(name.c_str(), settings, inner_threads);
    return measure_listed_file(std::move(opened[i]), name, settings);
  };
  std::vector<study_entry> study;
  const auto deliver = [&](std::size_t i, measurement& result) {
    const std::string name = printable_name(items[part.first + i]);
    if (!result.error.empty()) {
      shown.clear();
      any_failed = true;
      std::fprintf(stderr, "%s: error: %s: %s\n", program, name.c_str(), result.error.c_str());
    }
    text.clear();
    if (arguments.csv) {
      append_csv_row(text, name, settings, result);
    } else {
      if (i > 0) text += '\n';
      append_text_report(text, name, settings, result);
    }
    output_good = write_text(stdout, text);
    if (!output_good) return false;
    if (counts) {
      text.clear();
      append_counts_rows(text, name, result, arguments.lacunarity);
      counts_good = counts->write(text);
      if (!counts_good) return false;
    }
    if (arguments.plot != nullptr && result.error.empty()) {
      text.clear();
      append_svg_plot(text, name, settings, result, arguments.title);
      const std::string path = plot_file_name(arguments.plot, name, part.first + i + 1);
      atomic_file plot(path);
      if (!plot.open() || !plot.write(text) || !plot.commit()) {
        shown.clear();
        report_write_failure(path);
        plots_good = false;
        return false;
      }
    }
    if (settings.common_start >= 0 && result.error.empty())
      study.push_back({name, result.common_dimension});
    shown.update(i + 1);
    return true;
  };
  // Once an output cannot be written nothing more is measured.
  if (output_good && counts_good) {
    if (arguments.common_auto) {
      // Every picture first, then the range they share, then the report.
      std::vector<measurement> results(part.end - part.first);
      run_batch(part.end - part.first, jobs, budget, estimate, measure,
                [&](std::size_t i, measurement& result) {
                  results[i] = std::move(result);
                  return true;
                });
      const std::optional<level_range> common = choose_common_range(results);
      if (common) {
        settings.common_start = common->start;
        settings.common_end = common->end;
      } else {
        std::fprintf(stderr, "%s: error: no range of 4 levels suits any picture\n", program);
        any_failed = true;
      }
      for (std::size_t i = 0; i < results.size(); ++i) {
        apply_common_range(results[i], settings);
        if (!deliver(i, results[i])) break;
      }
    } else {
      run_batch(part.end - part.first, jobs, budget, estimate, measure, deliver);
    }
  }
  if (!arguments.csv && !study.empty() && output_good) {
    text.clear();
    append_group_summary(text, study, path_separators());
    output_good = write_text(stdout, text);
  }
  shown.clear();

  // A run that stopped early leaves the counts file as it was.
  if (counts && counts_good && output_good && plots_good && !counts->commit()) {
    counts_good = false;
    report_write_failure(arguments.counts_csv);
  }
  if (!output_good || std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "%s: error: couldn't write the results\n", program);
    return 1;
  }
  return any_failed || !counts_good || !plots_good ? 1 : 0;
}
