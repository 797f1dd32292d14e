// The floor of tessimeter-report --volume: the program's row-by-row decode of every slice named,
// in order, the rows thrown away.
//
//   decode_slices FILE ...
//
// Exit status 1 if a file can't be read.
#include <cstdio>

#include "images/png_io.h"

namespace {

class discard_rows final : public picture_rows {
 public:
  bool begin(const row_layout&) override { return true; }
  void row(std::int32_t, const std::uint8_t* samples) override { last = samples[0]; }
  std::uint8_t last = 0;
};

}  // namespace

int main(int argc, char** argv) {
  discard_rows rows;
  for (int i = 1; i < argc; ++i) {
    read_report report;
    if (!read_picture_rows(argv[i], &report, rows)) {
      std::fprintf(stderr, "decode_slices: %s: %s\n", argv[i], report.message);
      return 1;
    }
  }
  return 0;
}
