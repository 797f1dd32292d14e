// The report's command line: the option table, its checks, the usage text.
#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "core/colour.h"
#include "core/defaults.h"
#include "core/threshold.h"
#include "tessimeter-report/program.h"

namespace {

// Turns the command line into a report_arguments, or into an error text for the caller to show.
// parse_report_arguments loads the default settings, then lets getopt_long walk argv by the option
// table and hands each value to a small parser that stores it only when the whole word is valid.
// Checks that need the finished settings wait until the loop has ended. An empty error with a
// false result means that the message is already on standard error. getopt_long keeps its place in
// global variables, so a scan is not reentrant.
constexpr char usage_text[] =
    "usage: %s [options] FILE.png ...\n"
    "Measures each picture: counts, fit, suggested range, grid positions, warnings.\n"
    "A FILE of - reads more names from standard input, one a line.\n"
    "where options include:\n"
    "  -? --help              show this help\n"
    "  -V --version           print program version\n"
    "  -m --mask-colour c     background RGB (#rgb or #rrggbb in hex, default #fff)\n"
    "     --tolerance n       colours within n of the background are background (default %d)\n"
    "     --alpha             fully transparent pixels are background\n"
    "     --threshold t       grey pictures: luminance t (0 to 255 or otsu) parts shape\n"
    "  -e --edge              measure the outline of the shape\n"
    "  -E --no-edge           measure the area of the shape (default)\n"
    "  -r --start-radius n    fit from boxes of 2^n pixels (default %d)\n"
    "  -R --end-radius n      fit up to boxes of 2^n pixels (default %d)\n"
    "     --grids n           count every level at n grid positions (default %d)\n"
    "     --common-range r    measure every picture over one range: auto, or levels a,b\n"
    "     --crop x,y,w,h      measure only this rectangle of each picture\n"
    "     --volume            the files named are the slices of one volume; each folder named\n"
    "                         is a volume of its PNG files in natural order\n"
    "     --lacunarity        measure the gliding-box lacunarity at every box side too\n"
    "     --csv               print a CSV table instead of the text report\n"
    "     --counts-csv file   write the counts of every level to file as CSV\n"
    "     --plot pattern      write one SVG plot a picture (%%s: name without .png, %%n: number)\n"
    "     --title text        the plots' title (default: the picture's file name)\n"
    "     --methods           print a paragraph on the method for a paper and exit\n"
    "     --no-header         leave out the header line of CSV output\n"
    "     --part k/n          measure only part k of n of the list of pictures\n"
    "  -j --jobs n            measure n pictures at a time (default: one per core)\n"
    "     --memory bytes      memory budget, K, M or G allowed (default: half the memory)\n"
    "  -0 --null              names on standard input end in NUL bytes, not newlines\n";

// Numbered from 256, above the code of every short option letter, so that one switch can tell both
// kinds apart.
enum long_only : int {
  option_tolerance = 256,
  option_alpha,
  option_grids,
  option_crop,
  option_csv,
  option_counts_csv,
  option_plot,
  option_no_header,
  option_part,
  option_memory,
  option_common_range,
  option_title,
  option_methods,
  option_volume,
  option_lacunarity,
  option_threshold,
};

// With a null third field getopt_long returns the fourth, so a long option and its letter reach
// the same case. The entry of zeros ends the table for getopt_long and for names_no_long_option
// alike. "help" returns '?', which is also the parser's error code; the '?' case separates the
// two.
constexpr option long_options[] = {
    {"help", no_argument, nullptr, '?'},
    {"version", no_argument, nullptr, 'V'},
    {"mask-colour", required_argument, nullptr, 'm'},
    {"tolerance", required_argument, nullptr, option_tolerance},
    {"alpha", no_argument, nullptr, option_alpha},
    {"threshold", required_argument, nullptr, option_threshold},
    {"edge", no_argument, nullptr, 'e'},
    {"no-edge", no_argument, nullptr, 'E'},
    {"start-radius", required_argument, nullptr, 'r'},
    {"end-radius", required_argument, nullptr, 'R'},
    {"grids", required_argument, nullptr, option_grids},
    {"crop", required_argument, nullptr, option_crop},
    {"csv", no_argument, nullptr, option_csv},
    {"counts-csv", required_argument, nullptr, option_counts_csv},
    {"plot", required_argument, nullptr, option_plot},
    {"no-header", no_argument, nullptr, option_no_header},
    {"part", required_argument, nullptr, option_part},
    {"jobs", required_argument, nullptr, 'j'},
    {"memory", required_argument, nullptr, option_memory},
    {"null", no_argument, nullptr, '0'},
    {"common-range", required_argument, nullptr, option_common_range},
    {"title", required_argument, nullptr, option_title},
    {"methods", no_argument, nullptr, option_methods},
    {"volume", no_argument, nullptr, option_volume},
    {"lacunarity", no_argument, nullptr, option_lacunarity},
    {nullptr, 0, nullptr, 0},
};

// A whole word of decimal digits (and a sign) within [low, high].
template <typename number>
bool parse_whole(std::string_view text, number low, number high, number& value) {
  number parsed{};
  const std::from_chars_result r = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // from_chars stops at the first character that does not fit, so "12px" parses as 12 with the
  // pointer at "p" and is refused here. A number too large for the type sets ec. Leading blanks
  // and a plus sign are refused too.
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || text.empty()) return false;
  if (parsed < low || parsed > high) return false;
  // Written only after both checks: a refused word leaves the caller's value as it was.
  value = parsed;
  return true;
}

bool parse_colour_word(const char* text, std::uint8_t colour[3]) {
  const auto parsed = read_colour(text, 3);
  if (parsed) std::copy_n(parsed->begin(), 3, colour);
  return parsed.has_value();
}

// Collects the four numbers in a local array and touches the settings only when all are good.
// "10,20,300,400" gives x 10, y 20, width 300, height 400.
bool parse_crop(const char* text, measure_settings& settings) {
  std::int32_t values[4];
  std::string_view rest = text;
  for (int i = 0; i < 4; ++i) {
    // The fourth number takes all that is left, so for "1,2,3,4,5" the last piece is "4,5", which
    // parse_whole refuses at the comma.
    const std::size_t comma = i < 3 ? rest.find(',') : rest.size();
    if (comma == std::string_view::npos) return false;
    // A corner may lie at 0, but a width or height of 0 would be an empty rectangle, so those
    // start at 1.
    if (!parse_whole<std::int32_t>(rest.substr(0, comma), i < 2 ? 0 : 1, INT32_MAX, values[i]))
      return false;
    // No comma follows the last number; removing one character more than the view holds would be
    // undefined.
    rest.remove_prefix(i < 3 ? comma + 1 : comma);
  }
  settings.crop = true;
  settings.crop_x = values[0];
  settings.crop_y = values[1];
  settings.crop_width = values[2];
  settings.crop_height = values[3];
  return true;
}

// "auto", or "A,B" with 0 <= A < B <= 30.
bool parse_common_range(const char* text, report_arguments& arguments) {
  const std::string_view word = text;
  if (word == "auto") {
    arguments.common_auto = true;
    // Clears levels that an earlier --common-range set, as levels clear common_auto below: the
    // last one given wins.
    arguments.settings.common_start = arguments.settings.common_end = -1;
    return true;
  }
  const std::size_t comma = word.find(',');
  std::int32_t start = 0, end = 0;
  // The missing comma is tested first because npos + 1 wraps to 0, and the second substr would
  // then read the whole word. "2,7" passes; "3,3" does not, as the end must lie above the start.
  if (comma == std::string_view::npos ||
      !parse_whole<std::int32_t>(word.substr(0, comma), 0, 30, start) ||
      !parse_whole<std::int32_t>(word.substr(comma + 1), 0, 30, end) || end <= start)
    return false;
  arguments.common_auto = false;
  arguments.settings.common_start = start;
  arguments.settings.common_end = end;
  return true;
}

bool parse_part(const char* text, report_arguments& arguments) {
  const std::string_view word = text;
  const std::size_t slash = word.find('/');
  if (slash == std::string_view::npos) return false;
  std::int64_t index = 0;
  std::int64_t count = 0;
  // The count is read first because it bounds the index: "3/8" reads 8, then accepts 3 within 1 to
  // 8, while "9/8" fails.
  if (!parse_whole<std::int64_t>(word.substr(slash + 1), 1, INT32_MAX, count) ||
      !parse_whole<std::int64_t>(word.substr(0, slash), 1, count, index))
    return false;
  arguments.part_index = index;
  arguments.part_count = count;
  return true;
}

// Whether the word the parser stopped at is a long option that names no entry (unknown or
// ambiguous), as opposed to a "-?" that asks for help.
bool names_no_long_option(const char* word) {
  if (std::strncmp(word, "--", 2) != 0 || word[2] == '\0') return false;
  // Cuts the name at "=", so "--tol=5" is looked up as "tol"; without a "=" strcspn runs to the
  // end of the word.
  const std::string_view name(word + 2, std::strcspn(word + 2, "="));
  int prefixes = 0;
  for (const option& entry : long_options) {
    if (entry.name == nullptr) break;
    const std::string_view candidate = entry.name;
    // An exact name settles it, however many longer names it also begins.
    if (candidate == name) return false;
    if (candidate.substr(0, name.size()) == name) ++prefixes;
  }
  // getopt_long accepts an abbreviation that fits one entry. "--he" fits only "help" and gives
  // false; "--no" fits "no-edge" and "no-header", and a name that fits nothing counts 0, so both
  // give true.
  return prefixes != 1;
}

}  // namespace

void print_report_usage(const char* name) {
  // The same defaults that parsing starts from, so the help text cannot disagree with them. The
  // arguments below must keep the order of the %s and %d in usage_text.
  const measure_settings defaults = default_settings();
  std::fprintf(stderr, usage_text, name, defaults.tolerance, defaults.start, defaults.end,
               defaults.grids);
}

bool parse_report_arguments(int argc, char** argv, report_arguments& arguments,
                            std::string& error) {
  measure_settings& settings = arguments.settings;
  // Replaces whatever settings the caller passed in; the options then change single fields.
  settings = default_settings();
  // Quotes optarg, so it may be called only for an option that takes an argument. Its false is the
  // result of the whole scan.
  const auto bad = [&](const char* what) {
    error = std::string("bad ") + what + ": '" + optarg + "'";
    return false;
  };
  for (;;) {
    // getopt_long sets optopt only on an error, and its initial value need not be 0; a leftover
    // value would make "-?" look like a mistake.
    optopt = 0;
    // Stays -1 unless a long option is matched, which the '?' case relies on.
    int long_index = -1;
    const int c = getopt_long(argc, argv, "m:eEr:R:j:0V?", long_options, &long_index);
    if (c == -1) break;
    switch (c) {
      case 'm':
        if (!parse_colour_word(optarg, settings.background)) return bad("colour");
        break;
      case option_tolerance:
        if (!parse_whole<std::int32_t>(optarg, 0, 255, settings.tolerance))
          return bad("tolerance (0 to 255)");
        break;
      case option_threshold:
        if (std::strcmp(optarg, "otsu") == 0)
          settings.threshold = threshold_otsu;
        else if (!parse_whole<std::int32_t>(optarg, 0, 255, settings.threshold))
          return bad("threshold (0 to 255 or otsu)");
        break;
      case option_alpha:
        settings.alpha = true;
        break;
      case 'e':
        settings.edge = true;
        break;
      case 'E':
        settings.edge = false;
        break;
      case 'r':
        // Bounds this radius alone: -R may still follow, so the settings are checked together
        // after the loop.
        if (!parse_whole<std::int32_t>(optarg, 0, 30, settings.start))
          return bad("start radius (0 to 30)");
        break;
      case 'R':
        if (!parse_whole<std::int32_t>(optarg, 0, 30, settings.end))
          return bad("end radius (0 to 30)");
        break;
      case option_grids:
        if (!parse_whole<std::int32_t>(optarg, 1, 1024, settings.grids))
          return bad("number of grids (1 to 1024)");
        break;
      case option_crop:
        if (!parse_crop(optarg, settings)) return bad("crop (x,y,width,height)");
        break;
      case option_csv:
        arguments.csv = true;
        break;
      case option_counts_csv:
        if (std::strcmp(optarg, "-") == 0) {
          error = "--counts-csv needs a file name: standard output holds the results";
          return false;
        }
        // Keeps a pointer into argv, not a copy, as plot and title do; the words of argv must
        // outlive the arguments.
        arguments.counts_csv = optarg;
        break;
      case option_plot: {
        bool distinguishes = false;
        if (!check_plot_pattern(optarg, distinguishes))
          return bad("plot pattern (only %s, %n and %% may follow a %)");
        arguments.plot = optarg;
        break;
      }
      case option_no_header:
        arguments.header = false;
        break;
      case option_part:
        if (!parse_part(optarg, arguments)) return bad("part (k/n with 1 <= k <= n)");
        break;
      case 'j':
        if (!parse_whole<std::int32_t>(optarg, 1, 4096, arguments.jobs))
          return bad("number of jobs (1 to 4096)");
        break;
      case option_memory:
        if (!parse_bytes(optarg, arguments.memory)) return bad("memory budget");
        break;
      case '0':
        arguments.null_names = true;
        break;
      case option_common_range:
        if (!parse_common_range(optarg, arguments))
          return bad("common range (auto, or levels a,b with 0 <= a < b <= 30)");
        break;
      case option_title:
        arguments.title = optarg;
        break;
      case option_methods:
        arguments.show_methods = true;
        break;
      case option_volume:
        arguments.volume = true;
        break;
      case option_lacunarity:
        arguments.lacunarity = true;
        break;
      case 'V':
        arguments.show_version = true;
        break;
      case '?':
        // A matched --help has set long_index. Otherwise a non-zero optopt marks an unknown letter
        // or a bad argument, and the name test finds unknown or ambiguous long options. A plain
        // "-?" passes all three and asks for help.
        if (long_index < 0 && (optopt != 0 || names_no_long_option(argv[optind - 1]))) {
          error = "";  // the parser has said what is wrong
          return false;
        }
        // The scan goes on, so a bad option after --help is still an error.
        arguments.show_help = true;
        break;
      default:
        error = "";
        return false;
    }
  }
  // GNU getopt_long moves the names behind the options, so names given between options are all
  // found from optind on, in their order.
  for (int i = optind; i < argc; ++i) arguments.words.push_back(argv[i]);
  // Help and version need neither consistent settings nor a file name.
  if (arguments.show_help || arguments.show_version) return true;
  error = check_settings(settings, {"start radius", "end radius"});
  if (!error.empty()) return false;
  // Comes after the settings check but before the names: --methods needs valid settings and no
  // pictures.
  if (arguments.show_methods) return true;
  if (arguments.words.empty()) {
    error = "no input files given";
    return false;
  }
  return true;
}
