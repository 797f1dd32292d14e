// Rendering and writing the box overlays.
#include "overlay/overlay.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cli/errors.h"
#include "cli/settings.h"
#include "core/overlay.h"
#include "images/png_io.h"

// Turns the levels of a box pyramid into PNG pictures one by one: draw, name, write, free. Drawing
// needs a three-channel picture and a one-channel mask whose boxes together cover it, and takes
// its colours from the shared args. Running out of memory, in drawing or in writing, is reported
// apart from other write failures.
image* draw_boxes(const image* in, const image* mask, std::int32_t level) {
  TM_ASSERT(in->channels == 3);
  TM_ASSERT(mask->channels == 1);
  TM_ASSERT(level >= 0 && level <= 30);
  // Widened before the shift: a mask 2 wide at level 30 spans 2^31, too much for 32 bits.
  TM_ASSERT((std::int64_t{mask->width} << level) >= in->width);
  TM_ASSERT((std::int64_t{mask->height} << level) >= in->height);
  image* out = render_overlay(in, mask, level, args.box_colour, args.border_colour);
  if (out == nullptr) fail_out_of_memory();
  return out;
}

std::string output_filename(const char* prefix, std::int32_t level) {
  const int length = std::snprintf(nullptr, 0, "%s.%02d.png", prefix, level);
  TM_ASSERT(length >= 0);
  std::string name(static_cast<std::size_t>(length), '\0');
  // The extra byte is the terminator, which lands on the string's own.
  std::snprintf(name.data(), name.size() + 1, "%s.%02d.png", prefix, level);
  return name;
}

void write_overlays(const image* in, const mipmap* list, const char* prefix) {
  for (const mipmap* node = list; node != nullptr; node = node->next) {
    image* overlay = draw_boxes(in, node->image, node->level);
    const std::string name = output_filename(prefix, node->level);
    const int written = write_image(overlay, name.c_str());
    if (written == 2) fail_out_of_memory();
    if (written != 0) fail("failed writing %s", name.c_str());
    free_image(overlay);
  }
}
