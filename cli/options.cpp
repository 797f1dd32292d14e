// Option table and command-line checks of tessimeter.
#include "cli/options.h"

#include <getopt.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/errors.h"
#include "cli/settings.h"
#include "core/version.h"
#include "core/colour.h"

namespace {

constexpr char usage_text[] =
    "usage: %s [options]\n"
    "where options include:\n"
    "  -? --help              show this help\n"
    "  -V --version           print program version\n"
    "  -i --input in.png      source image (required)\n"
    "  -o --output out.png    output images (out.00.png out.01.png etc)\n"
    "  -e --edge              detect edges\n"
    "  -E --no-edge           don't detect edges (default)\n"
    "  -r --start-radius n    regression start is 2^n pixels (default 1)\n"
    "  -R --end-radius n      regression end is 2^n pixels (default 3)\n"
    "  -m --mask-colour c     background RGB (#rgb or #rrggbb in hex)\n"
    "  -b --box-colour c      draw boxes RGBA (#rgba or #rrggbbaa in hex)\n"
    "  -B --border-colour c   box border RGBA (#rgba or #rrggbbaa in hex)\n"
    "  -v --verbose           output table of box size with counts\n";

void print_usage(const char* name) {
  std::fprintf(stderr, usage_text, name);
}

// Whether the call to getopt_long that began at `word` consumed a long option: the parser takes
// one whole, so optind moves past it and the word it left begins with "--". A letter that is not
// the last of its group leaves optind on that group; words skipped on the way are not options.
bool left_long_option(char** argv, int word) {
  return optind > word && std::strncmp(argv[optind - 1], "--", 2) == 0;
}

}  // namespace

void parse_colour(std::uint8_t* dest, const char* text, int alpha, const char* name) {
  const auto colour = read_colour(text, alpha ? 4 : 3);
  if (!colour) fail_as(name, "bad colour: '%s'", text);
  // Only a wholly good argument is stored.
  std::memcpy(dest, colour->data(), alpha ? 4 : 3);
}

std::int32_t parse_radius(const char* text) {
  const long value = std::strtol(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

void parse_arguments(int argc, char** argv) {
  static const option long_options[] = {
      {"input", required_argument, nullptr, 'i'},
      {"output", required_argument, nullptr, 'o'},
      {"edge", no_argument, nullptr, 'e'},
      {"no-edge", no_argument, nullptr, 'E'},
      {"start-radius", required_argument, nullptr, 'r'},
      {"end-radius", required_argument, nullptr, 'R'},
      {"mask-colour", required_argument, nullptr, 'm'},
      {"box-colour", required_argument, nullptr, 'b'},
      {"border-colour", required_argument, nullptr, 'B'},
      {"verbose", no_argument, nullptr, 'v'},
      {"version", no_argument, nullptr, 'V'},
      {"help", no_argument, nullptr, '?'},
      {nullptr, 0, nullptr, 0},
  };
  const char* name = argv[0];
  bool option_error = false;
  for (;;) {
    // getopt_long returns '?' for -? and --help, and after reporting an error. A matched --help
    // sets the long index. An error on a letter, or on a long name's argument, puts that letter
    // in optopt; a long name matching no entry or several puts 0 there. A -? leaves optopt
    // alone: 0, unless an earlier error has decided already (some parsers start it at '?').
    optopt = 0;
    int long_index = -1;
    const int word = optind;
    const int c = getopt_long(argc, argv, "i:o:eEr:R:m:b:B:vV?", long_options, &long_index);
    if (c == -1) break;
    switch (c) {
      case 'i':
        args.input = optarg;
        break;
      case 'o':
        args.output = optarg;
        break;
      case 'e':
        args.edge = 1;
        break;
      case 'E':
        args.edge = 0;
        break;
      case 'r':
        args.start_radius = parse_radius(optarg);
        break;
      case 'R':
        args.end_radius = parse_radius(optarg);
        break;
      case 'm':
        parse_colour(args.mask_colour, optarg, 0, name);
        break;
      case 'b':
        parse_colour(args.box_colour, optarg, 1, name);
        break;
      case 'B':
        parse_colour(args.border_colour, optarg, 1, name);
        break;
      case 'v':
        args.verbose = 1;
        break;
      case 'V':
        args.show_version = 1;
        break;
      case '?':
        if (long_index < 0 && (optopt != 0 || left_long_option(argv, word))) option_error = true;
        args.show_help = 1;
        break;
      default:
        break;
    }
  }
  if (optind < argc) fail("extra arguments supplied");
  if (args.start_radius >= args.end_radius) fail("start radius must be less than end radius");
  // An option error is a help request that must not look like success to a script.
  if (option_error) {
    print_usage(name);
    std::exit(1);
  }
}

void help(const char* name) {
  print_usage(name);
  std::exit(0);
}

void version(const char* name) {
  std::fprintf(stderr, "%s " TESSIMETER_VERSION " (c) the tessimeter developers\n", name);
  std::exit(0);
}
