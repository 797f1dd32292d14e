// The list of pictures: names from standard input, a part of the list, plot file names.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <unordered_map>

#include "tessimeter-report/program.h"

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
    for (int c; (c = std::fgetc(in)) != EOF;) {
      if (c != separator) {
        name += static_cast<char>(c);
        continue;
      }
      if (!name.empty()) names.push_back(name);
      name.clear();
    }
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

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

list_part select_part(std::size_t n, std::int64_t index, std::int64_t count) {
  // k <= count < 2^31 and a list held in memory has n < 2^32 names: n k fits in 64 bits.
  const auto bound = [&](std::int64_t k) {
    return static_cast<std::size_t>(static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(k) /
                                    static_cast<std::uint64_t>(count));
  };
  return {bound(index - 1), bound(index)};
}

bool check_plot_pattern(const char* pattern, bool& distinguishes) {
  distinguishes = false;
  for (const char* p = pattern; *p != '\0'; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == 's' || *p == 'n') {
      distinguishes = true;
    } else if (*p != '%') {
      return false;
    }
  }
  return true;
}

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
    const std::string plot = fold_file_name(plot_file_name(pattern, names[i], i + 1));
    const auto [seen, added] = first_of.emplace(plot, i);
    // The same picture twice gives the same plot twice: nothing is lost.
    if (!added && names[seen->second] != names[i]) return name_clash{seen->second, i};
  }
  return std::nullopt;
}
