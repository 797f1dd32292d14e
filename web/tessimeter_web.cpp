// The page's way into the core: measure a PNG file held in the module's memory file system, and
// draw the boxes of one level over the picture as RGBA for a canvas. Results go back as JSON.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "analysis/box_counting.h"
#include "analysis/edge.h"
#include "cli/settings.h"
#include "core/measure.h"
#include "core/threshold.h"
#include "images/png_io.h"
#include "overlay/overlay.h"
#include "report/report.h"

namespace {

// The picture whose levels the page is looking at; one at a time, so memory holds one picture.
struct level_view {
  image* picture = nullptr;
  mipmap* levels = nullptr;
  image* rgba = nullptr;  // the last level drawn, kept until the next draw or close
};
level_view view;

std::string reply;  // the last JSON answer; valid until the next call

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

// Numbers as JSON: NaN (a value that does not exist) becomes null; 17 digits keep every bit.
void append_number(std::string& out, double value) {
  if (std::isnan(value) || std::isinf(value)) {
    out += "null";
    return;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", value);
  out += text;
}

// As tessimeter prints a dimension: "nan" for a blank picture.
std::string printed_dimension(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// As the report prints its statistics: "-" for a value that does not exist.
std::string printed_statistic(double value) {
  if (!std::isfinite(value)) return "-";
  char text[64];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

void append_counts(std::string& out, const std::vector<std::int64_t>& counts) {
  out += '[';
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(counts[i]);
  }
  out += ']';
}

void append_fit(std::string& out, const line_fit& fit) {
  out += "{\"start\":" + std::to_string(fit.start) + ",\"end\":" + std::to_string(fit.end);
  const std::pair<const char*, double> values[] = {
      {"dimension", fit.dimension}, {"intercept", fit.intercept}, {"r2", fit.r2},
      {"std_error", fit.std_error}, {"ci_low", fit.ci_low},       {"ci_high", fit.ci_high}};
  for (const auto& [name, value] : values) {
    out += ",\"";
    out += name;
    out += "\":";
    append_number(out, value);
  }
  for (const auto& [name, value] : values) {
    out += ",\"";
    out += name;
    out += "_shown\":";
    append_string(out, printed_statistic(value));
  }
  out += '}';
}

// The luminance threshold of the next measurements and views (tm_set_threshold): -1 none.
std::int32_t threshold_setting = threshold_none;

measure_settings settings_of(std::uint32_t background_rgb, int edge, int start, int end,
                             int tolerance, int grids) {
  measure_settings settings;
  settings.threshold = threshold_setting;
  settings.background[0] = static_cast<std::uint8_t>(background_rgb >> 16);
  settings.background[1] = static_cast<std::uint8_t>(background_rgb >> 8);
  settings.background[2] = static_cast<std::uint8_t>(background_rgb);
  settings.edge = edge != 0;
  settings.start = start;
  settings.end = end;
  settings.tolerance = tolerance;
  settings.grids = grids;
  return settings;
}

// The level list of the file's mask as the measurement makes it (tolerance, outline), or null
// with `error` set. Keeps the RGB picture for drawing.
mipmap* build_levels(const char* path, const measure_settings& settings, image** picture,
                     std::string& error) {
  read_report report;
  image* in = read_picture(path, false, &report);
  if (in == nullptr) {
    error = report.from_library ? std::string("couldn't read the PNG file: ") + report.message
                                : std::string(report.message);
    return nullptr;
  }
  image* mask = alloc_image_uninitialised(in->width, in->height, 1);
  const std::size_t pixels =
      static_cast<std::size_t>(in->width) * static_cast<std::size_t>(in->height);
  if (settings.threshold != threshold_none) {
    luminance_counts counts;
    luminance_into(view_of(in), 0, 0, settings, mask, counts);
    apply_threshold(mask->data, mask->width, mask->height, static_cast<std::size_t>(mask->width),
                    settings, counts);
  } else {
    for (std::size_t i = 0; i < pixels; ++i) {
      int distance = 0;
      for (std::size_t c = 0; c < 3; ++c)
        distance = std::max(distance, std::abs(in->data[3 * i + c] - settings.background[c]));
      mask->data[i] = distance <= settings.tolerance ? background : shape;
    }
  }
  if (settings.edge) {
    image* edges = edge_image(mask);
    free_image(mask);
    mask = edges;
  }
  image* padded = pad_image(mask);
  free_image(mask);
  *picture = in;
  return generate_mipmaps(padded);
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

// The luminance threshold of the measurements and views that follow: -1 (colours are compared),
// 0 to 255, or 256 for Otsu's choice.
EMSCRIPTEN_KEEPALIVE void tm_set_threshold(int threshold) {
  threshold_setting = threshold;
}

// The report's CSV header line.
EMSCRIPTEN_KEEPALIVE const char* tm_csv_header() {
  reply.clear();
  append_csv_header(reply);
  return reply.c_str();
}

// Measures the PNG at `path` as the core does for every program: background 0xRRGGBB, outline,
// fitted levels start..end, colour tolerance and grid positions. The answer is the measurement
// record as JSON, with the dimension as tessimeter prints it, and the report's CSV row, text and
// SVG plot for the file called `name`.
EMSCRIPTEN_KEEPALIVE const char* tm_measure(const char* path, const char* name,
                                            std::uint32_t background_rgb, int edge, int start,
                                            int end, int tolerance, int grids) {
  const measure_settings settings = settings_of(background_rgb, edge, start, end, tolerance, grids);
  const measurement result = measure_file(path, settings);
  std::string printed_text;
  append_csv_row(printed_text, name, settings, result);
  reply = "{\"csv\":";
  append_string(reply, printed_text);
  printed_text.clear();
  append_text_report(printed_text, name, settings, result);
  reply += ",\"report\":";
  append_string(reply, printed_text);
  reply += ",\"error\":";
  append_string(reply, result.error);
  if (result.error.empty()) {
    reply += ",\"width\":" + std::to_string(result.width);
    reply += ",\"height\":" + std::to_string(result.height);
    reply += ",\"counts\":";
    append_counts(reply, result.counts);
    reply += ",\"fitted\":";
    reply += result.fitted ? "true" : "false";
    reply += ",\"dimension\":";
    if (result.fitted) {
      append_string(reply, printed_dimension(result.fit.dimension));
    } else {
      reply += "null";
    }
    reply += ",\"fit\":";
    append_fit(reply, result.fit);
    reply += ",\"suggested\":";
    if (result.suggested) {
      append_fit(reply, *result.suggested);
    } else {
      reply += "null";
    }
    reply += ",\"warnings\":[";
    for (std::size_t i = 0; i < result.warnings.size(); ++i) {
      if (i > 0) reply += ',';
      append_string(reply, result.warnings[i]);
    }
    reply += "],\"min_counts\":";
    append_counts(reply, result.min_counts);
    reply += ",\"min_count_dimension\":";
    append_number(reply, result.min_count_dimension);
    reply += ",\"grid_spread\":";
    append_number(reply, result.grid_spread);
    reply += ",\"threshold\":" + std::to_string(result.threshold);
    reply += ",\"min_count_dimension_shown\":";
    append_string(reply, printed_statistic(result.min_count_dimension));
    reply += ",\"grid_spread_shown\":";
    append_string(reply, printed_statistic(result.grid_spread));
    printed_text.clear();
    append_svg_plot(printed_text, name, settings, result);
    reply += ",\"svg\":";
    append_string(reply, printed_text);
  }
  reply += '}';
  return reply.c_str();
}

// Reads the picture and builds its levels for the level view as tm_measure masks it; the
// number of levels, or 0 with the reason in tm_view_error().
EMSCRIPTEN_KEEPALIVE int tm_open_view(const char* path, std::uint32_t background_rgb, int edge,
                                      int tolerance) {
  close_view();
  reply.clear();
  const measure_settings settings = settings_of(background_rgb, edge, 1, 3, tolerance, 1);
  view.levels = build_levels(path, settings, &view.picture, reply);
  if (view.levels == nullptr) return 0;
  return tm_view_levels();
}

EMSCRIPTEN_KEEPALIVE int tm_view_levels() {
  int number = 0;
  for (const mipmap* node = view.levels; node != nullptr; node = node->next) ++number;
  return number;
}

// The occupied boxes of one level of the view, which are the measurement's counts.
EMSCRIPTEN_KEEPALIVE int tm_view_count(int level) {
  for (const mipmap* node = view.levels; node != nullptr; node = node->next)
    if (node->level == level) return count_shape(node->image);
  return -1;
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
