// The page's way into the core: measure a PNG file held in the module's memory file system, and
// draw the boxes of one level over the picture as RGBA for a canvas. Results go back as JSON.
#include <emscripten/emscripten.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "analysis/box_counting.h"
#include "analysis/edge.h"
#include "cli/settings.h"
#include "images/png_io.h"
#include "overlay/overlay.h"

namespace {

// The picture whose levels the page is looking at; one at a time, so memory holds one picture.
struct level_view {
  image* picture = nullptr;
  mipmap* levels = nullptr;
  image* rgba = nullptr;  // the last level drawn, kept until the next draw or close
};
level_view view;

std::string reply;  // the last JSON answer; valid until the next call

void append_number(std::string& out, const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  out += text;
}

void append_string(std::string& out, const std::string& text) {
  out += '"';
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  out += '"';
}

// The level list of the file's mask (its outline with `edge`), or null with `error` set.
mipmap* build_levels(const char* path, const std::uint8_t colour[3], bool edge, image** picture,
                     std::string& error) {
  read_failure why = read_failure::unreadable;
  image* in = read_image(path, &why);
  if (in == nullptr) {
    if (why == read_failure::too_large) {
      char text[128];
      std::snprintf(text, sizeof text,
                    "picture too large: at most %d pixels wide and high can be measured",
                    max_picture_side);
      error = text;
    } else {
      error = "couldn't read input";
    }
    return nullptr;
  }
  image* mask = mask_image(in, colour);
  if (edge) {
    image* edges = edge_image(mask);
    free_image(mask);
    mask = edges;
  }
  image* padded = pad_image(mask);
  free_image(mask);
  mipmap* levels = generate_mipmaps(padded);
  *picture = in;
  return levels;
}

void close_view() {
  if (view.rgba != nullptr) free_image(view.rgba);
  if (view.levels != nullptr) free_mipmaps(view.levels);
  if (view.picture != nullptr) free_image(view.picture);
  view = level_view{};
}

void unpack_colour(std::uint32_t rgba, std::uint8_t out[4]) {
  out[0] = static_cast<std::uint8_t>(rgba >> 24);
  out[1] = static_cast<std::uint8_t>(rgba >> 16);
  out[2] = static_cast<std::uint8_t>(rgba >> 8);
  out[3] = static_cast<std::uint8_t>(rgba);
}

}  // namespace

extern "C" {
int tm_view_levels();

// Measures the PNG at `path` with background colour 0xRRGGBB, as tessimeter does with -m, -e,
// -r and -R. The answer: {"error": ..., "width", "height", "counts": [...], "dimension": "%g"}.
EMSCRIPTEN_KEEPALIVE const char* tm_measure(const char* path, std::uint32_t background, int edge,
                                            int start, int end, int tolerance, int grids) {
  (void)tolerance;
  (void)grids;
  const std::uint8_t colour[3] = {static_cast<std::uint8_t>(background >> 16),
                                  static_cast<std::uint8_t>(background >> 8),
                                  static_cast<std::uint8_t>(background)};
  std::string error;
  image* picture = nullptr;
  mipmap* levels = build_levels(path, colour, edge != 0, &picture, error);
  reply = "{\"error\":";
  append_string(reply, error);
  if (levels != nullptr) {
    count_boxes(levels);
    reply += ",\"width\":" + std::to_string(picture->width);
    reply += ",\"height\":" + std::to_string(picture->height);
    reply += ",\"counts\":[";
    std::int32_t number = 0;
    for (const mipmap* node = levels; node != nullptr; node = node->next, ++number) {
      if (number > 0) reply += ',';
      reply += std::to_string(node->count);
    }
    reply += "],\"dimension\":";
    if (start >= 0 && start < end && end + 1 < number) {
      args.start_radius = start;
      args.end_radius = end;
      char text[64];
      std::snprintf(text, sizeof text, "%g", compute_dimension(levels));
      append_string(reply, text);
    } else {
      reply += "null";
    }
    free_mipmaps(levels);
    free_image(picture);
  }
  reply += '}';
  return reply.c_str();
}

// Reads the picture and builds its levels for the level view; the number of levels, or 0 with
// the reason in tm_view_error().
EMSCRIPTEN_KEEPALIVE int tm_open_view(const char* path, std::uint32_t background, int edge,
                                       int tolerance) {
  (void)tolerance;
  close_view();
  const std::uint8_t colour[3] = {static_cast<std::uint8_t>(background >> 16),
                                  static_cast<std::uint8_t>(background >> 8),
                                  static_cast<std::uint8_t>(background)};
  reply.clear();
  view.levels = build_levels(path, colour, edge != 0, &view.picture, reply);
  if (view.levels == nullptr) return 0;
  return tm_view_levels();
}

EMSCRIPTEN_KEEPALIVE int tm_view_levels() {
  int number = 0;
  for (const mipmap* node = view.levels; node != nullptr; node = node->next) ++number;
  return number;
}

EMSCRIPTEN_KEEPALIVE const char* tm_view_error() {
  return reply.c_str();
}

EMSCRIPTEN_KEEPALIVE int tm_view_width() {
  return view.picture != nullptr ? view.picture->width : 0;
}

EMSCRIPTEN_KEEPALIVE int tm_view_height() {
  return view.picture != nullptr ? view.picture->height : 0;
}

// The picture with the occupied boxes of `level` drawn as tessimeter -o draws them, with fill
// and outline 0xRRGGBBAA, as width x height RGBA pixels (alpha 255) for a canvas; null when the
// level does not exist.
EMSCRIPTEN_KEEPALIVE std::uint8_t* tm_draw_level(int level, std::uint32_t fill,
                                                 std::uint32_t outline) {
  if (view.rgba != nullptr) free_image(view.rgba);
  view.rgba = nullptr;
  const mipmap* node = view.levels;
  while (node != nullptr && node->level != level) node = node->next;
  if (node == nullptr) return nullptr;
  unpack_colour(fill, args.box_colour);
  unpack_colour(outline, args.border_colour);
  image* drawn = draw_boxes(view.picture, node->image, node->level);
  view.rgba = alloc_image_uninitialised(drawn->width, drawn->height, 4);
  const std::size_t pixels =
      static_cast<std::size_t>(drawn->width) * static_cast<std::size_t>(drawn->height);
  for (std::size_t i = 0; i < pixels; ++i) {
    view.rgba->data[4 * i] = drawn->data[3 * i];
    view.rgba->data[4 * i + 1] = drawn->data[3 * i + 1];
    view.rgba->data[4 * i + 2] = drawn->data[3 * i + 2];
    view.rgba->data[4 * i + 3] = 255;
  }
  free_image(drawn);
  return view.rgba->data;
}

EMSCRIPTEN_KEEPALIVE void tm_close_view() {
  close_view();
}

}  // extern "C"
