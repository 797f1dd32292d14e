// tessimeter-report's own parts: its command line, its list of names and plot names, the files
// it writes, volumes given as folders of slices, and the system calls these need; the core's
// scheduler measures the list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/batch.h"
#include "core/measure.h"
#include "core/system.h"

struct report_arguments {
  measure_settings settings;
  bool csv = false;
  bool header = true;
  bool null_names = false;           // names on standard input end in NUL, not newline
  const char* counts_csv = nullptr;  // file of the counts in long form
  const char* plot = nullptr;        // pattern of the plots' file names
  std::int32_t jobs = 0;             // 0: one per core
  std::uint64_t memory = 0;          // 0: the default share of physical memory
  std::int64_t part_index = 1;       // --part K/N, K counted from 1
  std::int64_t part_count = 1;
  bool common_auto = false;     // --common-range auto: one range chosen from every picture
  bool show_methods = false;    // --methods: the paragraph for a paper's methods section
  const char* title = nullptr;  // --title: the plots' title instead of the file name
  bool volume = false;          // the pictures named are the slices of one volume, a folder's too
  bool lacunarity = false;      // measure the gliding-box lacunarity beside the counts
  bool show_help = false;
  bool show_version = false;
  std::vector<std::string> words;  // the names as given; "-" reads more from standard input
};

// Scans the command line. On a usage error returns false with `error` set; prints nothing but
// the parser's own diagnostics.
bool parse_report_arguments(int argc, char** argv, report_arguments& arguments, std::string& error);

// The usage text, with the invocation name, on standard error.
void print_report_usage(const char* name);

// The words with every "-" replaced by the names read from `in`: one a line, or NUL-terminated
// with `null_separated`; empty names are skipped. A line may hold a NUL byte: the name keeps it
// (see printable_name) and is measured by nobody.
std::vector<std::string> expand_names(const std::vector<std::string>& words, std::FILE* in,
                                      bool null_separated);

// Part K of N of a list of n names, K from 1: items floor((K - 1) n / N) to floor(K n / N) - 1.
struct list_part {
  std::size_t first;
  std::size_t end;  // one past the last
};
list_part select_part(std::size_t n, std::int64_t index, std::int64_t count);

// A name as the report prints it: a NUL byte in it written as the two characters "\0".
std::string printable_name(const std::string& name);

// The plot file of a picture: "%s" is its base name without a final ".png" (any letter case),
// "%n" its position in the whole list from 1, "%%" a percent sign. "%s" never gives "." or "..":
// the ".png" stays on a base name that would, and dots alone become underscores.
std::string plot_file_name(const char* pattern, const std::string& picture, std::size_t position);
// Whether the pattern uses only those, and whether it names pictures apart (holds %s or %n).
bool check_plot_pattern(const char* pattern, bool& distinguishes);

// Items i < j of `names` (names holding NUL left out) whose plot files coincide (letter case folded
// where the file system folds it) although they are different names; nullopt when all stay apart.
struct name_clash {
  std::size_t first;
  std::size_t second;
};
std::optional<name_clash> find_plot_clash(const char* pattern,
                                          const std::vector<std::string>& names);

// The first of `outputs` that is one of the files `inputs` names (the same file by the system's
// identity, whatever the spelling); nullopt when none is.
std::optional<std::string> find_output_among_inputs(const std::vector<std::string>& outputs,
                                                    const std::vector<std::string>& inputs);

// A file written whole or not at all: the bytes go to a new temporary file in the same folder,
// which commit() renames to the name (replacing what was there) and which is removed otherwise,
// on an error, at destruction, and on SIGINT or SIGTERM.
class atomic_file {
 public:
  explicit atomic_file(std::string path);
  ~atomic_file();
  atomic_file(const atomic_file&) = delete;
  atomic_file& operator=(const atomic_file&) = delete;
  // Creates the temporary file; false with errno set when the folder does not allow it.
  bool open();
  // Writes all of `bytes` (and flushes them); false with errno set on a failure.
  bool write(std::string_view bytes);
  // Closes and renames; false with errno set on a failure (the temporary file is then gone).
  bool commit();

 private:
  void discard();
  std::string path_;
  std::string temporary_;
  std::FILE* file_ = nullptr;
  int slot_ = -1;  // in the table of files that a signal removes
};

// The command line as UTF-8 words, argv[0] first. On Windows read as Unicode from the system, and
// a word with * or ? in its last part that is no option replaced by the files it matches, in
// name order, or kept when none does (cmd and PowerShell expand no wildcards for a program);
// elsewhere the words as given.
std::vector<std::string> program_words(int argc, char** argv);

// A name spelt so that two names the file system takes as one (letter case on Windows) are
// equal; a platform file.
std::string fold_file_name(const std::string& name);
// The system's identity of an existing file; false when it cannot be found. A platform file.
struct file_identity {
  std::uint64_t device = 0;
  std::uint64_t number = 0;
};
bool identify_file(const std::string& name, file_identity& identity);
// The platform's parts of atomic_file, called from one thread: a new file beside `path` (its name
// in `temporary`), which SIGINT and SIGTERM remove until forget_on_signal(slot) (slot -1: too
// many at once to keep), and the rename over `path`.
std::FILE* create_temporary_beside(const std::string& path, std::string& temporary, int& slot);
void forget_on_signal(int slot);
bool rename_over(const std::string& temporary, const std::string& path);

// One volume of --volume: its slices in order, and the name its rows carry (the first slice's).
struct volume_item {
  std::string name;
  std::vector<std::string> slices;
  std::string error;  // a folder that cannot be listed or holds no PNG file
};

// The volumes of a list of names: each folder gives one, of its PNG files in natural order;
// the files named make one more, in the order given, in the place of the first of them.
std::vector<volume_item> group_volumes(const std::vector<std::string>& names);

// Names in the order a person reads them: runs of digits compared as numbers (slice2 before
// slice10), the rest byte by byte.
bool natural_less(const std::string& a, const std::string& b);

// Measures a volume's slices as measure_volume_planes measures planes, decoding up to `threads`
// slices at once; a slice that cannot be read or has another size is the result's error, naming
// it (the first such slice in order). With `lacunarity`, the slices are read a second time for
// it, and its sums shared out among the threads.
measurement measure_slices(const volume_item& volume, const measure_settings& settings,
                           bool lacunarity, unsigned threads = 1);

// The peak memory of measure_slices on `threads` threads, judged from the first slice's header;
// 0 when it cannot be read.
std::uint64_t estimate_slices_peak_bytes(const volume_item& volume,
                                         const measure_settings& settings, bool lacunarity,
                                         unsigned threads = 1);

// Measures the picture as measure_file does, and the lacunarity of its mask on up to `threads`
// threads: the picture is read and masked once for both, from the file as opened for
// estimate_lacunarity_peak_bytes, which reads its header.
measurement measure_with_lacunarity(opened_picture file, const measure_settings& settings,
                                    unsigned threads);
std::uint64_t estimate_lacunarity_peak_bytes(const picture_file* file,
                                             const measure_settings& settings);

// Standard streams that carry exact bytes (Windows would turn "\n" into "\r\n"); a platform file.
void use_binary_mode(std::FILE* stream);
// Whether standard error is a terminal, for the progress line; a platform file.
bool error_stream_is_terminal();
