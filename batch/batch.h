// Many pictures in one run: the command line, the list of names, the memory budget and the
// scheduler that measures on several threads and hands results back in the list's order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/measure.h"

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

// The error of a picture that is a folder: what to give instead.
std::string folder_error(const std::string& name);

// measure_opened_file for a name of the list: a folder's failure says what to give instead.
measurement measure_listed_file(opened_picture file, const std::string& name,
                                const measure_settings& settings,
                                const measure_control& control = {});

// "2G", "512M", "64K" or a plain number of bytes; false for anything else or for 0.
bool parse_bytes(const char* text, std::uint64_t& bytes);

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

// Physical memory of the machine in bytes, 0 when the system does not tell (platform file).
std::uint64_t physical_memory();
// The default budget: half of physical memory (at most 1.5 GiB in a 32-bit process).
std::uint64_t default_memory_budget();

// The peak memory of measuring an opened picture, judged from its PNG header; 0 when the header
// could not be read (the measurement then fails at once).
std::uint64_t judge_peak_bytes(const picture_file* file, const measure_settings& settings);

// Measures items 0 .. count - 1 on up to `jobs` threads, starting them in the order their
// estimates come back (an item whose estimate waits, a FIFO for its writer, holds back no other)
// and each only when its estimated peak fits in what the running ones leave of `budget` (alone
// when it exceeds the budget itself), and calls `deliver` on the calling thread for each item in
// order, as soon as it and every item before it are done. An item's estimate and measurement
// run on one thread, one after the other. When `deliver` returns false no further item starts
// or is delivered. A thread that the system cannot start leaves the work to those that started,
// and to the calling thread when none did.
void run_batch(std::size_t count, std::int32_t jobs, std::uint64_t budget,
               const std::function<std::uint64_t(std::size_t)>& estimate,
               const std::function<measurement(std::size_t)>& measure,
               const std::function<bool(std::size_t, measurement&)>& deliver);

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

// Whether the name is a folder; a platform file.
bool is_folder(const std::string& name);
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
std::uint64_t judge_volume_bytes(const volume_item& volume, const measure_settings& settings,
                                 bool lacunarity, unsigned threads = 1);

// Measures the picture as measure_file does, and the lacunarity of its mask on up to `threads`
// threads: the picture is read and masked once for both, from the file as opened for
// judge_lacunarity_bytes, which reads its header.
measurement measure_with_lacunarity(opened_picture file, const measure_settings& settings,
                                    unsigned threads);
std::uint64_t judge_lacunarity_bytes(const picture_file* file, const measure_settings& settings);

// Standard streams that carry exact bytes (Windows would turn "\n" into "\r\n"); a platform file.
void use_binary_mode(std::FILE* stream);
// The characters that end a directory part of a path ("/", or "/\\:" on Windows); a platform file.
const char* path_separators();
// Whether standard error is a terminal, for the progress line; a platform file.
bool error_stream_is_terminal();
