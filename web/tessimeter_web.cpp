// The page's way into the core: measure a PNG file held in the module's memory file system, and
// draw the boxes of one level over the picture shown. Results go back as JSON.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "core/defaults.h"
#include "core/measure.h"
#include "core/overlay.h"
#include "core/png.h"
#include "core/threshold.h"
#include "report/json.h"
#include "report/report.h"

namespace {

struct release_image {
  void operator()(image* picture) const { free_image(picture); }
};
using owned_image = std::unique_ptr<image, release_image>;

// The picture shown in the level view and the pyramid its measurement built: one picture at a
// time, so memory holds the levels of one picture only. The view keeps the file, not the decoded
// picture: the measurement masks the file's rows as they are decoded, and the picture is decoded
// to RGB, as tessimeter -o draws over it, only when a level is first drawn.
struct level_view {
  bool kept = false;  // the file is kept under kept_file
  std::int32_t width = 0;
  std::int32_t height = 0;
  box_pyramid pyramid;
  owned_image picture;  // decoded on the first draw
  owned_image drawn;    // the last level drawn, kept until the next draw or close
};
level_view view;
constexpr const char* kept_file = "/view.png";

std::string reply;  // the last JSON answer; valid until the next call

// Hands the share of a measurement done to the Worker, which passes it on to the page.
EM_JS(void, tell_worker_progress, (double done), {
  if (Module["onProgress"]) Module["onProgress"](done);
});

// The control of the page's measurements: their progress, in whole percents.
measure_control page_control() {
  measure_control control;
  control.progress = [told = -1](double done) mutable {
    const int percent = static_cast<int>(done * 100);
    if (percent == told) return;
    told = percent;
    tell_worker_progress(done);
  };
  return control;
}

// The luminance threshold of the measurements that follow (tm_set_threshold).
std::int32_t threshold_setting = threshold_none;

measure_settings settings_of(std::uint32_t background_rgb, int alpha, int edge, int start, int end,
                             int tolerance, int grids) {
  measure_settings settings;
  settings.threshold = threshold_setting;
  settings.background[0] = static_cast<std::uint8_t>(background_rgb >> 16);
  settings.background[1] = static_cast<std::uint8_t>(background_rgb >> 8);
  settings.background[2] = static_cast<std::uint8_t>(background_rgb);
  settings.alpha = alpha != 0;
  settings.edge = edge != 0;
  settings.start = start;
  settings.end = end;
  settings.tolerance = tolerance;
  settings.grids = grids;
  return settings;
}

// Alpha dropped in place, as tessimeter's reader drops it for the picture it draws over.
void drop_alpha(image& picture) {
  if (picture.channels != 4) return;
  const std::size_t pixels =
      static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
  for (std::size_t i = 0; i < pixels; ++i)
    for (std::size_t c = 0; c < 3; ++c) picture.data[3 * i + c] = picture.data[4 * i + c];
  picture.channels = 3;
}

void close_view() {
  if (view.kept) std::remove(kept_file);
  view = level_view{};
}

// The measurement of the picture to be shown, whose file and pyramid the view keeps: the file
// at `path` is moved to kept_file. A file that cannot be measured leaves the view empty.
measurement measure_for_view(const char* path, const measure_settings& settings,
                             const measure_control& control) {
  measurement result = measure_file(path, settings, control, &view.pyramid);
  if (!result.error.empty() || std::rename(path, kept_file) != 0) {
    view.pyramid = box_pyramid{};
    return result;
  }
  view.kept = true;
  view.width = result.width;
  view.height = result.height;
  return result;
}

// The kept file decoded as tessimeter -o draws over it; false when it cannot be (memory).
bool decode_view_picture() {
  if (view.picture) return true;
  read_report report;
  view.picture.reset(read_picture(kept_file, true, &report));
  if (!view.picture) return false;
  drop_alpha(*view.picture);
  return true;
}

void unpack_colour(std::uint32_t rgba, std::uint8_t out[4]) {
  out[0] = static_cast<std::uint8_t>(rgba >> 24);
  out[1] = static_cast<std::uint8_t>(rgba >> 16);
  out[2] = static_cast<std::uint8_t>(rgba >> 8);
  out[3] = static_cast<std::uint8_t>(rgba);
}

}  // namespace

extern "C" {

// The luminance threshold of the measurements and views that follow: -1 (colours are compared),
// 0 to 255, or 256 for Otsu's choice.
EMSCRIPTEN_KEEPALIVE void tm_set_threshold(int threshold) {
  threshold_setting = threshold;
}

// The report's CSV header line.
// The settings the page's controls start from, as JSON.
EMSCRIPTEN_KEEPALIVE const char* tm_defaults() {
  reply.clear();
  append_json_settings(reply, default_settings());
  return reply.c_str();
}

EMSCRIPTEN_KEEPALIVE const char* tm_csv_header() {
  reply.clear();
  append_csv_header(reply);
  return reply.c_str();
}

// Measures the PNG at `path` as the core does for every program: background 0xRRGGBB, alpha 0
// as background, outline, fitted levels start..end, colour tolerance and grid positions. With
// `keep_view` the picture and its levels stay for the level view in place of the last ones: the
// module then moves the file at `path` away, to be decoded when a level is drawn.
// The answer: {"measurement": the report's JSON, "csv", "report", "svg": the report's CSV row,
// text and plot for the file called `name`, "view": whether the level view now holds this
// picture (only with keep_view)}.
EMSCRIPTEN_KEEPALIVE const char* tm_measure(const char* path, const char* name,
                                            std::uint32_t background_rgb, int alpha, int edge,
                                            int start, int end, int tolerance, int grids,
                                            int keep_view) {
  const measure_settings settings =
      settings_of(background_rgb, alpha, edge, start, end, tolerance, grids);
  if (keep_view) close_view();
  const measure_control control = page_control();
  const measurement result =
      keep_view ? measure_for_view(path, settings, control) : measure_file(path, settings, control);
  reply = "{\"measurement\":";
  append_json(reply, name, settings, result);
  std::string printed;
  append_csv_row(printed, name, settings, result);
  reply += ",\"csv\":";
  append_json_string(reply, printed);
  printed.clear();
  append_text_report(printed, name, settings, result);
  reply += ",\"report\":";
  append_json_string(reply, printed);
  printed.clear();
  append_svg_plot(printed, name, settings, result);
  reply += ",\"svg\":";
  append_json_string(reply, printed);
  reply += ",\"view\":";
  reply += keep_view && view.kept ? "true" : "false";
  reply += '}';
  return reply.c_str();
}

// The number of levels the view holds, 0 without a picture.
EMSCRIPTEN_KEEPALIVE int tm_view_levels() {
  return static_cast<int>(view.pyramid.levels.size());
}

EMSCRIPTEN_KEEPALIVE int tm_view_width() {
  return view.width;
}

EMSCRIPTEN_KEEPALIVE int tm_view_height() {
  return view.height;
}

// The picture with the occupied boxes of `level` drawn as tessimeter -o draws them, with fill
// and outline 0xRRGGBBAA, as width x height RGB pixels; null when the level does not exist or
// memory runs out.
EMSCRIPTEN_KEEPALIVE std::uint8_t* tm_draw_level(int level, std::uint32_t fill,
                                                 std::uint32_t outline) {
  view.drawn.reset();
  if (!view.kept || level < 0 || level >= tm_view_levels() || !decode_view_picture())
    return nullptr;
  std::uint8_t fill_colour[4], border_colour[4];
  unpack_colour(fill, fill_colour);
  unpack_colour(outline, border_colour);
  const image mask = view_level(view.pyramid.levels[static_cast<std::size_t>(level)]);
  view.drawn.reset(render_overlay(view.picture.get(), &mask, level, fill_colour, border_colour));
  return view.drawn ? view.drawn->data : nullptr;
}

EMSCRIPTEN_KEEPALIVE void tm_close_view() {
  close_view();
}

}  // extern "C"
