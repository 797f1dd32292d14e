// Draws the benchmark pictures.
//
//   make_pictures SIDE DIR
//
// writes DIR/{lines,noise}-{rgb,rgba,grey,bit}-SIDE.png: a sparse line drawing and a noisy fill in
// each colour type that takes its own path through the reader.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/pictures.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SIDE DIR\n", argv[0]);
    return 2;
  }
  const std::int64_t side = std::atoll(argv[1]);
  if (side < 1 || side > 32768) {
    std::fprintf(stderr, "%s: SIDE must be 1 to 32768\n", argv[0]);
    return 2;
  }
  const struct {
    const char* name;
    kind k;
  } kinds[] = {{"rgb", kind::rgb}, {"rgba", kind::rgba}, {"grey", kind::grey}, {"bit", kind::bit}};
  const struct {
    const char* name;
    canvas (*draw)(std::int64_t);
  } drawings[] = {{"lines", draw_lines}, {"noise", draw_noise}};
  for (const auto& drawing : drawings) {
    const canvas c = drawing.draw(side);
    for (const auto& k : kinds) {
      const std::string path = std::string(argv[2]) + "/" + drawing.name + "-" + k.name + "-" +
                               std::to_string(side) + ".png";
      if (!write_picture(c, k.k, path.c_str())) {
        std::fprintf(stderr, "%s: couldn't write %s\n", argv[0], path.c_str());
        return 1;
      }
    }
  }
  return 0;
}
