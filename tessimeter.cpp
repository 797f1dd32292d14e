// tessimeter: the box-counting dimension of the shape drawn in a PNG picture.
#include <cstdio>
#include <new>

#include "analysis/box_counting.h"
#include "analysis/edge.h"
#include "cli/errors.h"
#include "cli/options.h"
#include "cli/settings.h"
#include "core/memory.h"
#include "images/png_io.h"
#include "overlay/overlay.h"

namespace {

image* read_input(const char* path) {
  read_failure why;
  image* in = read_image(path, &why);
  if (in != nullptr) return in;
  if (why == read_failure::too_large) fail("%s", picture_too_large);
  if (why == read_failure::out_of_memory) fail_out_of_memory();
  fail("couldn't read input");
}

// Results must not silently vanish, on a full disk say.
void check_results_written() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    fail("couldn't write the results to standard output");
}

}  // namespace

int main(int argc, char** argv) {
  set_program_name(argv[0]);
  std::set_new_handler(fail_out_of_memory);
  tune_memory();
  parse_arguments(argc, argv);
  if (args.show_help) help(argv[0]);
  if (args.show_version) version(argv[0]);
  if (args.input == nullptr) fail("no input file given");

  image* in = read_input(args.input);
  image* mask = mask_image(in, args.mask_colour);
  if (args.edge) {
    image* edges = edge_image(mask);
    free_image(mask);
    mask = edges;
  }
  image* padded = pad_image(mask);
  free_image(mask);
  mipmap* levels = generate_mipmaps(padded);
  count_boxes(levels);

  if (args.verbose) {
    for (const mipmap* node = levels; node != nullptr; node = node->next)
      std::printf("%d %ld\n", node->level, static_cast<long>(node->count));
  } else {
    std::printf("%g\n", compute_dimension(levels));
  }
  check_results_written();

  if (args.output != nullptr) write_overlays(in, levels, args.output);
  // The input and the level list serve the overlays to the last; released here, a leak checker
  // sees the run end with nothing held.
  free_mipmaps(levels);
  free_image(in);
  return 0;
}
