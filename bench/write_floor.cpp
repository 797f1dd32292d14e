// The floor of an overlay run: the time the program's own PNG writes of its overlays take.
//
//   write_floor DIR OVERLAY.png...
//
// Reads each overlay that a run with -o wrote (not timed), writes it again with write_image under
// its own name in DIR (timed) and prints the total seconds of the writes.
#include <chrono>
#include <cstdio>
#include <string>

#include "images/png_io.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DIR OVERLAY.png...\n", argv[0]);
    return 2;
  }
  std::chrono::steady_clock::duration total{};
  for (int i = 2; i < argc; ++i) {
    image* overlay = read_image(argv[i]);
    if (overlay == nullptr) {
      std::fprintf(stderr, "%s: couldn't read %s\n", argv[0], argv[i]);
      return 1;
    }
    const std::string name = argv[i];
    const std::string copy = std::string(argv[1]) + "/" + name.substr(name.find_last_of('/') + 1);
    const auto start = std::chrono::steady_clock::now();
    const int failed = write_image(overlay, copy.c_str());
    total += std::chrono::steady_clock::now() - start;
    if (failed != 0) {
      std::fprintf(stderr, "%s: couldn't write %s\n", argv[0], copy.c_str());
      return 1;
    }
    free_image(overlay);
  }
  std::printf("%.6f\n", std::chrono::duration<double>(total).count());
  return 0;
}
