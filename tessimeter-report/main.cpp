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

// The list a run measures: the names given and, with --volume, the volumes they make (each
// named by its first slice); the items are one or the other, and this run measures its part.
struct run_list {
  std::vector<std::string> names;
  std::vector<volume_item> volumes;
  std::vector<std::string> volume_names;
  bool of_volumes = false;
  list_part part{};

  const std::vector<std::string>& items() const { return of_volumes ? volume_names : names; }
  std::size_t size() const { return part.end - part.first; }
};

run_list read_list(const report_arguments& arguments) {
  run_list list;
  if (arguments.null_names) use_binary_mode(stdin);
  list.names = expand_names(arguments.words, stdin, arguments.null_names);
  list.of_volumes = arguments.volume;
  if (list.of_volumes) list.volumes = group_volumes(list.names);
  for (const volume_item& volume : list.volumes) list.volume_names.push_back(volume.name);
  list.part = select_part(list.items().size(), arguments.part_index, arguments.part_count);
  return list;
}

// Nothing is written before the outputs are known to replace no picture and no other plot: ends
// the run with status 2 when one would.
void check_outputs(const report_arguments& arguments, const run_list& list) {
  const std::vector<std::string>& items = list.items();
  std::vector<std::string> outputs;
  if (arguments.plot != nullptr) {
    bool distinguishes = false;
    if (check_plot_pattern(arguments.plot, distinguishes) && !distinguishes && items.size() > 1)
      usage_error("a plot pattern for several pictures needs %s or %n");
    std::vector<std::string> plotted;  // the items that plots are named after
    for (const std::string& name : items)
      if (!holds_nul(name)) plotted.push_back(name);
    // The whole list, so that the parts of a split run stay apart too.
    if (const std::optional<name_clash> clash = find_plot_clash(arguments.plot, plotted))
      refuse("the plots of " + plotted[clash->first] + " and " + plotted[clash->second] +
             " would both be " +
             plot_file_name(arguments.plot, plotted[clash->second], clash->second + 1) +
             ": give a pattern that keeps them apart (%n numbers them)");
    for (std::size_t i = list.part.first; i < list.part.end; ++i)
      if (!holds_nul(items[i])) outputs.push_back(plot_file_name(arguments.plot, items[i], i + 1));
  }
  if (arguments.counts_csv != nullptr) outputs.push_back(arguments.counts_csv);
  std::vector<std::string> openable;  // the names that can be opened at all
  for (const std::string& name : list.names)
    if (!holds_nul(name)) openable.push_back(name);
  if (const std::optional<std::string> output = find_output_among_inputs(outputs, openable))
    refuse(*output + " is one of the pictures: writing it would destroy the picture");
}

// How the run shares out its threads and memory.
struct run_resources {
  std::int32_t jobs = 1;
  std::uint64_t budget = 0;
  unsigned inner_threads = 1;  // for a lone item's lacunarity or volume
};

run_resources plan_resources(const report_arguments& arguments, const run_list& list) {
  run_resources plan;
  plan.jobs = arguments.jobs > 0 ? arguments.jobs
                                 : static_cast<std::int32_t>(std::thread::hardware_concurrency());
  plan.budget = arguments.memory > 0 ? arguments.memory : default_memory_budget();
  // A lone item's lacunarity takes the threads that the batch leaves idle.
  plan.inner_threads = static_cast<unsigned>(list.size() == 1 ? plan.jobs : 1);
  return plan;
}

// The estimate and the measurement of each item of the run's part, for the scheduler. Each file
// is opened once, its header judged, then measured from the same stream.
class item_measurer {
 public:
  item_measurer(const report_arguments& arguments, const run_list& list, unsigned inner_threads)
      : arguments_(arguments), list_(list), inner_threads_(inner_threads), opened_(list.size()) {}

  std::uint64_t estimate(std::size_t i) {
    const std::size_t at = list_.part.first + i;
    const measure_settings& settings = arguments_.settings;
    if (list_.of_volumes)
      return estimate_slices_peak_bytes(list_.volumes[at], settings, arguments_.lacunarity,
                                        inner_threads_);
    const std::string& name = list_.names[at];
    if (holds_nul(name)) return 0;
    opened_[i] = open_picture_file(name.c_str());
    if (arguments_.lacunarity) return estimate_lacunarity_peak_bytes(opened_[i].get(), settings);
    return estimate_listed_file_bytes(opened_[i].get(), settings);
  }

  measurement measure(std::size_t i) {
    const std::size_t at = list_.part.first + i;
    const measure_settings& settings = arguments_.settings;
    if (list_.of_volumes)
      return measure_slices(list_.volumes[at], settings, arguments_.lacunarity, inner_threads_);
    const std::string& name = list_.names[at];
    if (holds_nul(name)) {
      measurement refused;
      fail_measurement(refused, error_kind::bad_name, "the name holds a NUL byte");
      return refused;
    }
    if (arguments_.lacunarity)
      return measure_with_lacunarity(std::move(opened_[i]), settings, inner_threads_);
    return measure_listed_file(std::move(opened_[i]), name, settings);
  }

 private:
  const report_arguments& arguments_;
  const run_list& list_;
  unsigned inner_threads_;
  std::vector<opened_picture> opened_;
};

// The run's outputs: standard output, the counts file and the plots, each item's written in the
// list's order as it is delivered. Once one cannot be written nothing more is delivered.
class report_writer {
 public:
  report_writer(const report_arguments& arguments, const run_list& list)
      : arguments_(arguments), list_(list) {
    shown_.total = list.size();
  }

  // Opens the counts file and writes the headers; false when the counts file cannot be made.
  bool open() {
    if (arguments_.counts_csv != nullptr) {
      counts_.emplace(arguments_.counts_csv);
      if (!counts_->open()) {
        report_write_failure(arguments_.counts_csv);
        return false;
      }
    }
    if (arguments_.csv) use_binary_mode(stdout);
    text_.clear();
    if (arguments_.csv && arguments_.header) append_csv_header(text_);
    output_good_ = write_text(stdout, text_);
    if (counts_ && arguments_.header) {
      text_.clear();
      append_counts_header(text_, arguments_.lacunarity);
      counts_good_ = counts_->write(text_);
      if (!counts_good_) report_write_failure(arguments_.counts_csv);
    }
    return true;
  }

  bool writable() const { return output_good_ && counts_good_; }
  void note_failure() { any_failed_ = true; }

  // Writes item i of the run's part; false when an output failed.
  bool deliver(std::size_t i, const measurement& result) {
    const std::string name = printable_name(list_.items()[list_.part.first + i]);
    if (!result.error.empty()) {
      shown_.clear();
      any_failed_ = true;
      std::fprintf(stderr, "%s: error: %s: %s\n", program, name.c_str(), result.error.c_str());
    }
    if (!write_result(i, name, result) || !write_counts(name, result) ||
        !write_plot(i, name, result))
      return false;
    if (arguments_.settings.common_start >= 0 && result.error.empty())
      study_.push_back({name, result.common_dimension});
    shown_.update(i + 1);
    return true;
  }

  // The summary after the last item, then the counts file committed; the run's exit status.
  int finish() {
    if (!arguments_.csv && !study_.empty() && output_good_) {
      text_.clear();
      append_group_summary(text_, study_, path_separators());
      output_good_ = write_text(stdout, text_);
    }
    shown_.clear();
    // A run that stopped early leaves the counts file as it was.
    if (counts_ && counts_good_ && output_good_ && plots_good_ && !counts_->commit()) {
      counts_good_ = false;
      report_write_failure(arguments_.counts_csv);
    }
    if (!output_good_ || std::fflush(stdout) != 0 || std::ferror(stdout)) {
      std::fprintf(stderr, "%s: error: couldn't write the results\n", program);
      return 1;
    }
    return any_failed_ || !counts_good_ || !plots_good_ ? 1 : 0;
  }

 private:
  // The CSV row or the text report on standard output.
  bool write_result(std::size_t i, const std::string& name, const measurement& result) {
    text_.clear();
    if (arguments_.csv) {
      append_csv_row(text_, name, arguments_.settings, result);
    } else {
      if (i > 0) text_ += '\n';
      append_text_report(text_, name, arguments_.settings, result);
    }
    output_good_ = write_text(stdout, text_);
    return output_good_;
  }

  bool write_counts(const std::string& name, const measurement& result) {
    if (!counts_) return true;
    text_.clear();
    append_counts_rows(text_, name, result, arguments_.lacunarity);
    counts_good_ = counts_->write(text_);
    return counts_good_;
  }

  // A measured item's plot, written whole or not at all.
  bool write_plot(std::size_t i, const std::string& name, const measurement& result) {
    if (arguments_.plot == nullptr || !result.error.empty()) return true;
    text_.clear();
    append_svg_plot(text_, name, arguments_.settings, result, arguments_.title);
    const std::string path = plot_file_name(arguments_.plot, name, list_.part.first + i + 1);
    atomic_file plot(path);
    if (!plot.open() || !plot.write(text_) || !plot.commit()) {
      shown_.clear();
      report_write_failure(path);
      plots_good_ = false;
      return false;
    }
    return true;
  }

  const report_arguments& arguments_;
  const run_list& list_;
  std::optional<atomic_file> counts_;
  std::string text_;
  bool output_good_ = true;
  bool counts_good_ = true;
  bool plots_good_ = true;
  bool any_failed_ = false;
  progress shown_;
  std::vector<study_entry> study_;
};

// With --common-range auto: every item first, then the range they share, then the report.
void measure_with_common_range(measure_settings& settings, const run_resources& plan,
                               std::size_t count, item_measurer& items, report_writer& writer) {
  std::vector<measurement> results(count);
  run_batch(
      count, plan.jobs, plan.budget, [&](std::size_t i) { return items.estimate(i); },
      [&](std::size_t i) { return items.measure(i); },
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
    writer.note_failure();
  }
  for (std::size_t i = 0; i < results.size(); ++i) {
    apply_common_range(results[i], settings);
    if (!writer.deliver(i, results[i])) break;
  }
}

void measure_and_deliver(report_arguments& arguments, const run_list& list, report_writer& writer) {
  const run_resources plan = plan_resources(arguments, list);
  // Keeping freed pages for the next stage saves faulting them in again; with several pictures
  // at a time the budget relies on freed memory going back to the system instead.
  if (plan.jobs == 1 || list.size() == 1) tune_memory();
  item_measurer items(arguments, list, plan.inner_threads);
  if (arguments.common_auto) {
    measure_with_common_range(arguments.settings, plan, list.size(), items, writer);
    return;
  }
  run_batch(
      list.size(), plan.jobs, plan.budget, [&](std::size_t i) { return items.estimate(i); },
      [&](std::size_t i) { return items.measure(i); },
      [&](std::size_t i, measurement& result) { return writer.deliver(i, result); });
}

// The words as UTF-8 on every system, in argv's form for the parser.
std::vector<char*> word_pointers(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words = program_words(argc, argv);
  std::vector<char*> pointers = word_pointers(words);
  argc = static_cast<int>(words.size());
  argv = pointers.data();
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

  const run_list list = read_list(arguments);
  check_outputs(arguments, list);
  report_writer writer(arguments, list);
  if (!writer.open()) return 1;
  if (writer.writable()) measure_and_deliver(arguments, list, writer);
  return writer.finish();
}
