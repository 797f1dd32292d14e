// The list of pictures: names from standard input, a part of the list, plot file names, the
// memory each picture will take.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <unordered_map>

#include "batch/batch.h"

// Turns the words of a command into a list of work, then helps to split it, measure it and name
// its plots. A pattern has to pass check_plot_pattern before find_plot_clash or plot_file_name
// reads it, because plot_file_name takes whatever follows a '%' that isn't s or n as a second '%'.
// Positions in plot names count from 1, while the indexes in a clash count from 0. No state is
// kept between calls.
std::vector<std::string> expand_names(const std::vector<std::string>& words, std::FILE* in,
                                      bool null_separated) {
  std::vector<std::string> names;
  bool read_input = false;
  for (const std::string& word : words) {
    if (word != "-") {
      names.push_back(word);
      continue;
    }
    // Standard input holds one list; a second "-" finds it empty.
    if (read_input) continue;
    read_input = true;
    const int separator = null_separated ? '\0' : '\n';
    std::string name;
    // An int, so that EOF stays distinct from a byte 255.
    for (int c; (c = std::fgetc(in)) != EOF;) {
      if (c != separator) {
        // With newlines as separators a NUL byte lands in the name; find_plot_clash skips such
        // names.
        name += static_cast<char>(c);
        continue;
      }
      // Blank entries add nothing, and a last name without its separator is picked up after the
      // loop.
      if (!name.empty()) names.push_back(name);
      name.clear();
    }
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

// A C string would end at a NUL, so it is spelled out; other bytes pass unchanged.
std::string printable_name(const std::string& name) {
  std::string shown;
  for (const char c : name) {
    if (c == '\0')
      shown += "\\0";
    else
      shown += c;
  }
  return shown;
}

std::string folder_error(const std::string& name) {
  // "pics/" and "pics" alike give "pics/*.png".
  std::string folder = name;
  while (folder.size() > 1 && std::strchr(path_separators(), folder.back()) != nullptr &&
         folder.back() != ':')
    folder.pop_back();
  const bool ends_in_separator = std::strchr(path_separators(), folder.back()) != nullptr;
  return "is a folder: give its pictures (" + folder + (ends_in_separator ? "" : "/") +
         "*.png) or a list (find " + folder + " -name '*.png' -print0 | tessimeter-report -0 -)";
}

measurement measure_listed_file(opened_picture file, const std::string& name,
                                const measure_settings& settings, const measure_control& control) {
  measurement result = measure_opened_file(std::move(file), settings, control);
  // The folder test costs nothing on success. It goes by name, since the opened file was handed
  // over above.
  if (!result.error.empty() && is_folder(name))
    fail_measurement(result, error_kind::folder, folder_error(name));
  return result;
}

// The index counts from 1. Each part ends where the next begins, so no name is lost or doubled: 10
// names in 3 parts give 0-3, 3-6 and 6-10, ends excluded. With fewer names than parts, some parts
// are empty.
list_part select_part(std::size_t n, std::int64_t index, std::int64_t count) {
  // k <= count < 2^31 and a list held in memory has n < 2^32 names: n k fits in 64 bits.
  const auto bound = [&](std::int64_t k) {
    return static_cast<std::size_t>(static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(k) /
                                    static_cast<std::uint64_t>(count));
  };
  return {bound(index - 1), bound(index)};
}

// Takes a whole number and at most one suffix letter in either case: "512M" is 512 << 20 =
// 536870912. The result is written only on success.
bool parse_bytes(const char* text, std::uint64_t& bytes) {
  const char* end = text + std::strlen(text);
  std::uint64_t value = 0;
  const std::from_chars_result r = std::from_chars(text, end, value);
  if (r.ec != std::errc() || r.ptr == text) return false;
  int shift = 0;
  if (r.ptr != end) {
    if (end - r.ptr != 1) return false;
    switch (std::toupper(static_cast<unsigned char>(*r.ptr))) {
      case 'K':
        shift = 10;
        break;
      case 'M':
        shift = 20;
        break;
      case 'G':
        shift = 30;
        break;
      case 'T':
        shift = 40;
        break;
      default:
        return false;
    }
  }
  // Tested before the shift, which would drop high bits: 16777215T fits, 16777216T is 2^64 and
  // fails.
  if (value == 0 || value > (UINT64_MAX >> shift)) return false;
  bytes = value << shift;
  return true;
}

// The flag counts only when the result is true: "%s%d" sets it and then fails.
bool check_plot_pattern(const char* pattern, bool& distinguishes) {
  distinguishes = false;
  for (const char* p = pattern; *p != '\0'; ++p) {
    if (*p != '%') continue;
    // A '%' at the end lands on the terminator and fails below, before the loop could step past
    // it.
    ++p;
    if (*p == 's' || *p == 'n') {
      distinguishes = true;
    } else if (*p != '%') {
      return false;
    }
  }
  return true;
}

// Pattern "%n-%s.svg", picture "pics/a.PNG" and position 3 give "3-a.svg".
std::string plot_file_name(const char* pattern, const std::string& picture, std::size_t position) {
  const std::size_t start = picture.find_last_of(path_separators());
  std::string base = start == std::string::npos ? picture : picture.substr(start + 1);
  if (base.size() > 4) {
    std::string suffix = base.substr(base.size() - 4);
    std::transform(suffix.begin(), suffix.end(), suffix.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // "..png" would give "." and "...png" "..": a folder, not a name.
    if (suffix == ".png" && base.find_first_not_of('.') < base.size() - 4)
      base.resize(base.size() - 4);
  }
  if (base.find_first_not_of('.') == std::string::npos) base.assign(base.size(), '_');
  std::string name;
  for (const char* p = pattern; *p != '\0'; ++p) {
    if (*p != '%') {
      name += *p;
      continue;
    }
    ++p;
    if (*p == 's') {
      name += base;
    } else if (*p == 'n') {
      name += std::to_string(position);
    } else {
      name += '%';
    }
  }
  return name;
}

std::optional<name_clash> find_plot_clash(const char* pattern,
                                          const std::vector<std::string>& names) {
  std::unordered_map<std::string, std::size_t> first_of;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i].find('\0') != std::string::npos) continue;  // never measured, never plotted
    // Finished names are compared, because even %n doesn't rule out a clash: with "%s%n", "x1" at
    // 1 and "x" at 11 both give "x11".
    const std::string plot = fold_file_name(plot_file_name(pattern, names[i], i + 1));
    // An existing entry stays as it is, so a clash names the earliest picture with this plot.
    const auto [seen, added] = first_of.emplace(plot, i);
    // The same picture twice gives the same plot twice: nothing is lost.
    if (!added && names[seen->second] != names[i]) return name_clash{seen->second, i};
  }
  return std::nullopt;
}

std::uint64_t default_memory_budget() {
  std::uint64_t budget = physical_memory() / 2;
  // Physical memory reads as 0 when the system call fails; 1 GiB stands in for it.
  if (budget == 0) budget = std::uint64_t{1} << 30;
  // A 32-bit process has at most 2 to 4 GiB of addresses, whatever the machine holds.
  if (sizeof(void*) == 4) budget = std::min(budget, std::uint64_t{3} << 29);
  return budget;
}

// Gives 0 when the size can't be read or the estimate isn't positive; the error text is dropped
// here.
std::uint64_t judge_peak_bytes(const picture_file* file, const measure_settings& settings) {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::string error;
  if (!read_picture_size(file, &width, &height, &error)) return 0;
  const std::int64_t bytes = estimate_peak_bytes(width, height, settings);
  return bytes > 0 ? static_cast<std::uint64_t>(bytes) : 0;
}
