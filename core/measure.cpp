// One measurement as a call: mask with tolerance and alpha, crop, outline, pyramid, counts.
#include "core/measure.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "core/clones.h"
#include "core/edge.h"
#include "core/grids.h"
#include "core/png.h"
#include "core/progress.h"
#include "core/pyramid.h"
#include "core/threshold.h"
#ifdef __wasm_simd128__
#include "core/mask_rows-wasm.h"
#endif

void fail_measurement(measurement& result, error_kind kind, std::string text) {
  result.kind = kind;
  result.error = std::move(text);
}

namespace {

// The kind of a failed read.
error_kind read_error_kind(const read_report& report) {
  switch (report.why) {
    case read_failure::too_large:
      return error_kind::too_large;
    case read_failure::out_of_memory:
      return error_kind::out_of_memory;
    case read_failure::cannot_open:
      return error_kind::cannot_open;
    case read_failure::not_png:
      return error_kind::not_png;
    case read_failure::unreadable:
      break;
  }
  return error_kind::damaged;
}

struct image_deleter {
  void operator()(image* im) const {
    if (im != nullptr) free_image(im);
  }
};
using owned_image = std::unique_ptr<image, image_deleter>;

constexpr const char* out_of_memory = "out of memory";

// "Many distinct colours near the background": a shape pixel is near when no channel differs
// from the background by more than near_distance; the warning needs near_colours distinct such
// colours. A clean drawing has one or two; anti-aliasing, scans and off-white paper have dozens.
// A tolerance of near_distance or more leaves no such pixel, so the warning goes.
constexpr int near_distance = 64;
constexpr std::size_t near_colours = 8;

struct pixel_notes {
  std::array<std::uint32_t, near_colours> near{};
  std::size_t near_found = 0;
  int near_most = 0;                // the largest distance of any shape pixel within near_distance
  bool transparent_colour = false;  // alpha 0 but counted as shape by its colour
  luminance_counts luminance;       // with Otsu's threshold: the rectangle's luminances so far
};

void note_near(pixel_notes& notes, std::uint32_t colour) {
  if (notes.near_found == near_colours) return;
  for (std::size_t i = 0; i < notes.near_found; ++i)
    if (notes.near[i] == colour) return;
  notes.near[notes.near_found++] = colour;
}

// What one row of packed pixels held, beside its mask.
constexpr unsigned row_has_near = 1;         // a shape pixel within near_distance
constexpr unsigned row_has_transparent = 2;  // a transparent pixel counted as shape

// How far a packed pixel's colour lies from the background: the largest channel difference.
[[gnu::always_inline]] inline std::uint8_t distance_of(const std::uint8_t* q, std::uint8_t br,
                                                       std::uint8_t bg, std::uint8_t bb) {
  const std::uint8_t r = q[0], g = q[1], b = q[2];
  const std::uint8_t dr = static_cast<std::uint8_t>(r > br ? r - br : br - r);
  const std::uint8_t dg = static_cast<std::uint8_t>(g > bg ? g - bg : bg - g);
  const std::uint8_t db = static_cast<std::uint8_t>(b > bb ? b - bb : bb - b);
  return std::max(dr, std::max(dg, db));
}

// The mask of one row of packed pixels (pixel stride = channels, channel stride 1): branch-free
// byte arithmetic that the compiler vectorises.
template <int channels>
[[gnu::always_inline]] inline unsigned mask_packed_row(const std::uint8_t* p, std::uint8_t* out,
                                                       std::int32_t width,
                                                       const std::uint8_t background_colour[3],
                                                       std::uint8_t tolerance, bool alpha) {
  const std::uint8_t br = background_colour[0], bg = background_colour[1],
                     bb = background_colour[2];
  unsigned near = 0, transparent = 0;
  std::int32_t x = 0;
#ifdef __wasm_simd128__
  x = mask_rows_wasm::mask_pixels<channels>(p, out, width, background_colour, tolerance, alpha,
                                            near_distance, near, transparent);
#endif
  for (; x < width; ++x) {
    const std::uint8_t* q = p + channels * x;
    const std::uint8_t a = channels == 4 ? q[3] : std::uint8_t{255};
    const std::uint8_t d = distance_of(q, br, bg, bb);
    const unsigned is_background = (d <= tolerance) | (alpha & (a == 0));
    out[x] = is_background ? background : shape;
    near |= !is_background & (d <= near_distance);
    transparent |= !is_background & (a == 0);
  }
  return (near ? row_has_near : 0) | (transparent ? row_has_transparent : 0);
}

// Notes the colours near the background among the shape pixels of a packed row already masked
// into `mask`. Such pixels are few in most rows: blocks without any are passed over in vector
// arithmetic, and only the rest are looked at pixel by pixel.
template <int channels>
[[gnu::always_inline]] inline void note_near_packed_row(const std::uint8_t* p,
                                                        const std::uint8_t* mask,
                                                        std::int32_t width,
                                                        const std::uint8_t background_colour[3],
                                                        pixel_notes& notes) {
  constexpr std::int32_t block = 32;
  const std::uint8_t br = background_colour[0], bg = background_colour[1],
                     bb = background_colour[2];
  // The largest distance within near_distance of pixels x0 .. x1 - 1, 0 for none (shape pixels
  // differ by more than the tolerance, so by at least 1).
  const auto most_of = [&](std::int32_t x0, std::int32_t x1) {
    std::uint8_t most = 0;
    for (std::int32_t x = x0; x < x1; ++x) {
      const std::uint8_t d = distance_of(p + channels * x, br, bg, bb);
      most = std::max(most, ((mask[x] == shape) & (d <= near_distance)) ? d : std::uint8_t{0});
    }
    return most;
  };
  // With the colours all found, only the largest distance is left to find: in one pass.
  if (notes.near_found == near_colours) {
    notes.near_most = std::max<int>(notes.near_most, most_of(0, width));
    return;
  }
  for (std::int32_t x0 = 0; x0 < width; x0 += block) {
    const std::int32_t n = std::min(block, width - x0);
    const std::uint8_t most = most_of(x0, x0 + n);
    if (most == 0) continue;
    notes.near_most = std::max<int>(notes.near_most, most);
    if (notes.near_found == near_colours) continue;
    for (std::int32_t x = x0; x < x0 + n; ++x) {
      const std::uint8_t* q = p + channels * x;
      if (mask[x] != shape || distance_of(q, br, bg, bb) > near_distance) continue;
      note_near(notes, std::uint32_t{q[0]} << 16 | std::uint32_t{q[1]} << 8 | q[2]);
      if (notes.near_found == near_colours) break;
    }
  }
}

// Built in several vector variants, like tessimeter's mask.
TM_VECTOR_CLONES unsigned mask_row3(const std::uint8_t* p, std::uint8_t* out, std::int32_t width,
                                    const std::uint8_t colour[3], std::uint8_t tolerance,
                                    bool alpha) {
  return mask_packed_row<3>(p, out, width, colour, tolerance, alpha);
}
TM_VECTOR_CLONES unsigned mask_row4(const std::uint8_t* p, std::uint8_t* out, std::int32_t width,
                                    const std::uint8_t colour[3], std::uint8_t tolerance,
                                    bool alpha) {
  return mask_packed_row<4>(p, out, width, colour, tolerance, alpha);
}
TM_VECTOR_CLONES void note_near_row3(const std::uint8_t* p, const std::uint8_t* mask,
                                     std::int32_t width, const std::uint8_t colour[3],
                                     pixel_notes& notes) {
  note_near_packed_row<3>(p, mask, width, colour, notes);
}
TM_VECTOR_CLONES void note_near_row4(const std::uint8_t* p, const std::uint8_t* mask,
                                     std::int32_t width, const std::uint8_t colour[3],
                                     pixel_notes& notes) {
  note_near_packed_row<4>(p, mask, width, colour, notes);
}

// The grey levels v whose colour (v, v, v) lies within `limit` of the background in every
// channel: max(b) - limit <= v <= min(b) + limit. None when low > high (a coloured background
// with a small limit).
struct grey_range {
  std::uint8_t low = 0, high = 0;
};

grey_range grey_within(const std::uint8_t b[3], int limit) {
  const int low = std::max({b[0], b[1], b[2]}) - limit;
  const int high = std::min({b[0], b[1], b[2]}) + limit;
  return {static_cast<std::uint8_t>(std::max(low, 0)),
          static_cast<std::uint8_t>(std::min(high, 255))};
}

// mask_packed_row for grey (1 channel) or grey and alpha (2): the grey level is compared with
// the ranges, which is the RGB comparison of (v, v, v) without widening it.
template <int channels>
[[gnu::always_inline]] inline unsigned mask_grey_row(const std::uint8_t* p, std::uint8_t* out,
                                                     std::int32_t width, grey_range within,
                                                     grey_range near_range, bool alpha) {
  unsigned near = 0, transparent = 0;
  std::int32_t x = 0;
#ifdef __wasm_simd128__
  x = mask_rows_wasm::mask_grey_pixels<channels>(p, out, width, within.low, within.high,
                                                 near_range.low, near_range.high, alpha, near,
                                                 transparent);
#endif
  for (; x < width; ++x) {
    const std::uint8_t v = p[channels * x];
    const std::uint8_t a = channels == 2 ? p[2 * x + 1] : std::uint8_t{255};
    const unsigned is_background = ((v >= within.low) & (v <= within.high)) | (alpha & (a == 0));
    out[x] = is_background ? background : shape;
    near |= !is_background & (v >= near_range.low) & (v <= near_range.high);
    transparent |= !is_background & (a == 0);
  }
  return (near ? row_has_near : 0) | (transparent ? row_has_transparent : 0);
}

TM_VECTOR_CLONES unsigned mask_row1(const std::uint8_t* p, std::uint8_t* out, std::int32_t width,
                                    grey_range within, grey_range near_range, bool alpha) {
  return mask_grey_row<1>(p, out, width, within, near_range, alpha);
}
TM_VECTOR_CLONES unsigned mask_row2(const std::uint8_t* p, std::uint8_t* out, std::int32_t width,
                                    grey_range within, grey_range near_range, bool alpha) {
  return mask_grey_row<2>(p, out, width, within, near_range, alpha);
}

// Notes the grey levels near the background among a masked grey row's shape pixels, and the
// largest distance among them.
template <int channels>
void note_near_grey_row(const std::uint8_t* p, const std::uint8_t* mask, std::int32_t width,
                        grey_range near_range, const std::uint8_t background_colour[3],
                        pixel_notes& notes) {
  for (std::int32_t x = 0; x < width; ++x) {
    const std::uint8_t v = p[channels * x];
    if (mask[x] != shape || v < near_range.low || v > near_range.high) continue;
    const std::uint8_t grey[3] = {v, v, v};
    notes.near_most = std::max<int>(
        notes.near_most,
        distance_of(grey, background_colour[0], background_colour[1], background_colour[2]));
    note_near(notes, std::uint32_t{v} << 16 | std::uint32_t{v} << 8 | v);
  }
}

// Rows of packed indices (1, 2, 4 or 8 bits) into a table of colours, masked through the mask
// byte and the notes of each entry, worked out once; with fewer than 8 bits also through each
// byte's pixels at once.
struct index_masks {
  std::int32_t bits = 8;
  std::uint8_t mask[256] = {};
  std::uint8_t seen[256] = {};  // row_has_near and row_has_transparent of the entry
  std::uint32_t colour[256] = {};
  std::uint8_t byte_mask[256][8] = {};  // the mask bytes of a byte's pixels, leftmost first
  std::uint8_t byte_seen[256] = {};
  // With a luminance threshold the table holds each entry's luminance instead of its mask
  // byte, and whether Otsu's method counts it (a transparent pixel under alpha does not).
  bool luminances = false;
  bool counted[256] = {};
};

void make_index_masks(const row_layout& layout, const measure_settings& s, index_masks& m) {
  m.bits = layout.index_bits;
  m.luminances = s.threshold != threshold_none;
  const std::uint8_t background_luminance =
      luminance_of(s.background[0], s.background[1], s.background[2]);
  for (int i = 0; m.luminances && i < 256; ++i) {
    const std::uint8_t* c = layout.colours[i];
    const bool transparent = s.alpha && c[3] == 0;
    m.mask[i] = transparent ? background_luminance : luminance_of(c[0], c[1], c[2]);
    m.counted[i] = !transparent;
  }
  for (int i = 0; !m.luminances && i < 256; ++i) {
    const std::uint8_t* c = layout.colours[i];
    const std::uint8_t d = distance_of(c, s.background[0], s.background[1], s.background[2]);
    const bool is_background = d <= s.tolerance || (s.alpha && c[3] == 0);
    m.mask[i] = is_background ? background : shape;
    m.seen[i] =
        static_cast<std::uint8_t>((!is_background && d <= near_distance ? row_has_near : 0) |
                                  (!is_background && c[3] == 0 ? row_has_transparent : 0));
    m.colour[i] = std::uint32_t{c[0]} << 16 | std::uint32_t{c[1]} << 8 | c[2];
  }
  if (m.bits == 8) return;
  const int per_byte = 8 / m.bits;
  const int top = (1 << m.bits) - 1;
  for (int b = 0; b < 256; ++b)
    for (int k = 0; k < per_byte; ++k) {
      const int index = (b >> (8 - m.bits * (k + 1))) & top;
      m.byte_mask[b][k] = m.mask[index];
      m.byte_seen[b] |= m.seen[index];
    }
}

[[gnu::always_inline]] inline std::uint8_t index_at(const std::uint8_t* p, std::int32_t x,
                                                    std::int32_t bits) {
  const std::int32_t bit = x * bits;
  return static_cast<std::uint8_t>((p[bit >> 3] >> (8 - bits - (bit & 7))) & ((1 << bits) - 1));
}

// The mask of pixels x0 .. x0 + width - 1 of a row of indices of `bits` bits.
template <int bits>
unsigned mask_index_row(const std::uint8_t* p, std::int32_t x0, std::uint8_t* out,
                        std::int32_t width, const index_masks& m) {
  unsigned seen = 0;
  std::int32_t x = 0;
  if constexpr (bits == 8) {
    for (; x < width; ++x) {
      const std::uint8_t index = p[x0 + x];
      out[x] = m.mask[index];
      seen |= m.seen[index];
    }
  } else {
    constexpr std::int32_t per_byte = 8 / bits;
    for (; x < width && (x0 + x) % per_byte != 0; ++x) {
      const std::uint8_t index = index_at(p, x0 + x, bits);
      out[x] = m.mask[index];
      seen |= m.seen[index];
    }
    const std::uint8_t* from = p + (x0 + x) / per_byte;
#ifdef __wasm_simd128__
    // Byte by byte through the table is slow in WebAssembly: the bits are spread by shuffles.
    if constexpr (bits == 1) {
      bool zeros = false, ones = false;
      const std::int32_t done =
          mask_rows_wasm::mask_bits(from, out + x, width - x, m.mask[0], m.mask[1], zeros, ones);
      seen |= (zeros ? m.seen[0] : 0u) | (ones ? m.seen[1] : 0u);
      x += done;
      from += done / 8;
    }
#endif
    for (; x + per_byte <= width; x += per_byte, ++from) {
      std::memcpy(out + x, m.byte_mask[*from], per_byte);
      seen |= m.byte_seen[*from];
    }
    for (; x < width; ++x) {
      const std::uint8_t index = index_at(p, x0 + x, bits);
      out[x] = m.mask[index];
      seen |= m.seen[index];
    }
  }
  return seen;
}

// Pixel (x, y) of the view as RGB and alpha; grey stands for equal RGB.
void pixel_at(const picture_view& v, std::int32_t x, std::int32_t y, int rgba[4]) {
  const std::uint8_t* p = v.data + y * v.row_stride + x * v.pixel_stride;
  const std::ptrdiff_t cs = v.channel_stride;
  if (v.channels <= 2) {
    rgba[0] = rgba[1] = rgba[2] = p[0];
    rgba[3] = v.channels == 2 ? p[cs] : 255;
  } else {
    rgba[0] = p[0];
    rgba[1] = p[cs];
    rgba[2] = p[2 * cs];
    rgba[3] = v.channels == 4 ? p[3 * cs] : 255;
  }
}

// The mask of the rectangle x0, y0 of the size of `out` in the picture.
void mask_view(const picture_view& v, std::int32_t x0, std::int32_t y0, const measure_settings& s,
               image* out, pixel_notes& notes) {
  if (s.threshold != threshold_none) return luminance_into(v, x0, y0, s, out, notes.luminance);
  const bool packed = v.pixel_stride == v.channels && (v.channel_stride == 1 || v.channels == 1);
  const int br = s.background[0], bg = s.background[1], bb = s.background[2];
  const grey_range within = grey_within(s.background, s.tolerance);
  const grey_range near_range = grey_within(s.background, near_distance);
  for (std::int32_t y = 0; y < out->height; ++y) {
    std::uint8_t* to =
        out->data + static_cast<std::size_t>(y) * static_cast<std::size_t>(out->width);
    if (packed && v.channels <= 2) {
      const std::uint8_t* p = v.data + (y0 + y) * v.row_stride + x0 * v.pixel_stride;
      const unsigned seen = v.channels == 1
                                ? mask_row1(p, to, out->width, within, near_range, s.alpha)
                                : mask_row2(p, to, out->width, within, near_range, s.alpha);
      if (seen & row_has_transparent) notes.transparent_colour = true;
      if ((seen & row_has_near) &&
          (notes.near_found < near_colours || notes.near_most < near_distance)) {
        if (v.channels == 1)
          note_near_grey_row<1>(p, to, out->width, near_range, s.background, notes);
        else
          note_near_grey_row<2>(p, to, out->width, near_range, s.background, notes);
      }
      continue;
    }
    if (packed) {
      const std::uint8_t* p = v.data + (y0 + y) * v.row_stride + x0 * v.pixel_stride;
      const auto tolerance = static_cast<std::uint8_t>(s.tolerance);
      const unsigned seen = v.channels == 3
                                ? mask_row3(p, to, out->width, s.background, tolerance, s.alpha)
                                : mask_row4(p, to, out->width, s.background, tolerance, s.alpha);
      if (seen & row_has_transparent) notes.transparent_colour = true;
      // The mask stands: a row with colours near the background is only searched for them.
      if ((seen & row_has_near) &&
          (notes.near_found < near_colours || notes.near_most < near_distance)) {
        if (v.channels == 3)
          note_near_row3(p, to, out->width, s.background, notes);
        else
          note_near_row4(p, to, out->width, s.background, notes);
      }
      continue;
    }
    // Views of other layouts pixel by pixel.
    for (std::int32_t x = 0; x < out->width; ++x) {
      int c[4];
      pixel_at(v, x0 + x, y0 + y, c);
      const int d = std::max({std::abs(c[0] - br), std::abs(c[1] - bg), std::abs(c[2] - bb)});
      const bool is_background = d <= s.tolerance || (s.alpha && c[3] == 0);
      to[x] = is_background ? background : shape;
      if (is_background) continue;
      if (c[3] == 0) notes.transparent_colour = true;
      if (d <= near_distance) {
        note_near(notes, static_cast<std::uint32_t>(c[0] << 16 | c[1] << 8 | c[2]));
        notes.near_most = std::max(notes.near_most, d);
      }
    }
  }
}

// Any shape pixel in the first or last row or column.
bool shape_on_border(const image* mask) {
  const std::size_t w = static_cast<std::size_t>(mask->width);
  const std::size_t h = static_cast<std::size_t>(mask->height);
  for (std::size_t x = 0; x < w; ++x)
    if (mask->data[x] == shape || mask->data[(h - 1) * w + x] == shape) return true;
  for (std::size_t y = 0; y < h; ++y)
    if (mask->data[y * w] == shape || mask->data[y * w + w - 1] == shape) return true;
  return false;
}

// Outline, padding, pyramid and counts of a mask of the measured rectangle, which it takes.
// A failed measurement holds its error alone, not what was found before the failure.
void out_of_memory_in(measurement& result) {
  result = measurement{};
  fail_measurement(result, error_kind::out_of_memory, out_of_memory);
}

void measure_levels(pyramid_level first, const measure_settings& settings, measurement& result,
                    box_pyramid* keep = nullptr, const measure_control& control = {});

void measure_rectangle(owned_image mask, const measure_settings& settings, measurement& result,
                       box_pyramid* keep = nullptr, const measure_control& control = {}) {
  result.width = mask->width;
  result.height = mask->height;
  if (settings.edge) {
    // The outline filter sees nothing beyond the picture: a shape cut by the border has no
    // outline along it.
    if (shape_on_border(mask.get())) result.warnings.push_back(warning_edge_border);
    owned_image edges(try_alloc_image(mask->width, mask->height, 1, false));
    if (!edges) {
      return out_of_memory_in(result);
    }
    edge_into(mask.get(), edges.get());
    mask = std::move(edges);
  }
  pyramid_level first = pad_level(mask.get());
  if (!first.cells) {
    return out_of_memory_in(result);
  }
  mask.reset();
  measure_levels(std::move(first), settings, result, keep, control);
}

// The pyramid, counts and grid positions from level 0, the padded mask of a rectangle whose
// size `result` holds; handed to `keep` when given.
void measure_levels(pyramid_level first, const measure_settings& settings, measurement& result,
                    box_pyramid* keep, const measure_control& control) {
  box_pyramid pyramid;
  pyramid.levels.push_back(std::move(first));
  if (!add_levels(pyramid)) {
    return out_of_memory_in(result);
  }
  result.counts = count_levels(pyramid);

  if (settings.grids > 1) {
    std::vector<image> views;
    for (const pyramid_level& level : pyramid.levels) views.push_back(view_level(level));
    std::vector<const image*> masks;
    for (const image& view : views) masks.push_back(&view);
    if (!count_grid_positions(masks, result.width, result.height, settings, result, control)) {
      result = measurement{};
      fail_measurement(result, error_kind::cancelled, error_cancelled);
      return;
    }
  }
  if (keep != nullptr) *keep = std::move(pyramid);
}

// The warnings the mask's pixels gave.
void add_pixel_warnings(const pixel_notes& notes, measurement& result) {
  if (notes.near_found >= near_colours) {
    result.warnings.push_back(warning_near_background);
    // As background, every colour near it is gone, and with them the warning.
    result.near_background_tolerance = notes.near_most;
  }
  if (notes.transparent_colour) result.warnings.push_back(warning_transparent);
}

// measure_file's mask, made row by row as the file is decoded, as mask_of makes it.
class mask_rows final : public picture_rows {
 public:
  mask_rows(const measure_settings& settings, const measure_control& control, bool may_pad = true)
      : settings_(settings), control_(control), may_pad_(may_pad) {}

  bool begin(const row_layout& layout) override {
    const std::int32_t picture_width = layout.width, picture_height = layout.height;
    width_ = picture_width;
    rows_ = picture_height;
    channels_ = layout.channels;
    if (layout.index_bits > 0) {
      indices_.emplace();
      make_index_masks(layout, settings_, *indices_);
    }
    const measured_rectangle measured = resolve_crop(settings_, picture_width, picture_height);
    if (!measured.error.empty()) {
      // The file is still read to its end: a damaged file says so before a crop outside it.
      crop_error = measured.error;
      return true;
    }
    x0_ = measured.x;
    y0_ = measured.y;
    const std::int32_t w = measured.width, h = measured.height;
    width = w;
    height = h;
    // Without an outline the rows go straight into level 0, padded afterwards: no mask to copy.
    padded = may_pad_ && !settings_.edge;
    const std::int32_t side = std::max(roundup2(w), roundup2(h));
    mask.reset(padded ? try_alloc_image(side, side, 1, false) : try_alloc_image(w, h, 1, false));
    no_memory = !mask;
    return !no_memory;
  }

  bool row(std::int32_t y, const std::uint8_t* samples) override {
    if (y % 256 == 0) {
      tell_progress(control_, static_cast<double>(y) / rows_);
      // The rest of the file is not even decoded.
      if (control_.cancelled()) {
        cancelled = true;
        return false;
      }
    }
    if (!mask || y < y0_ || y - y0_ >= height) return true;
    if (indices_) {
      std::uint8_t* to =
          mask->data + static_cast<std::size_t>(y - y0_) * static_cast<std::size_t>(mask->width);
      mask_indices(samples, to);
      if (settings_.threshold == threshold_otsu) count_luminances(samples, to);
      return true;
    }
    picture_view v;
    v.data = samples;
    v.width = width_;
    v.height = 1;
    v.channels = channels_;
    v.pixel_stride = channels_;
    v.row_stride = std::ptrdiff_t{width_} * channels_;
    image out = {
        width, 1, 1,
        mask->data + static_cast<std::size_t>(y - y0_) * static_cast<std::size_t>(mask->width)};
    mask_view(v, x0_, 0, settings_, &out, notes);
    return true;
  }

  owned_image mask;                    // the mask, or level 0 when padded
  std::int32_t width = 0, height = 0;  // the measured rectangle's
  bool padded = false;
  pixel_notes notes;
  std::string crop_error;
  bool no_memory = false;
  bool cancelled = false;

 private:
  // Counts the luminances of a row of indices written by mask_indices, for Otsu's method.
  void count_luminances(const std::uint8_t* samples, const std::uint8_t* to) {
    const index_masks& m = *indices_;
    for (std::int32_t x = 0; x < width; ++x)
      if (m.counted[index_at(samples, x0_ + x, m.bits)]) ++notes.luminance.tables[x & 3][to[x]];
  }

  void mask_indices(const std::uint8_t* samples, std::uint8_t* to) {
    const index_masks& m = *indices_;
    unsigned seen = 0;
    switch (m.bits) {
      case 1:
        seen = mask_index_row<1>(samples, x0_, to, width, m);
        break;
      case 2:
        seen = mask_index_row<2>(samples, x0_, to, width, m);
        break;
      case 4:
        seen = mask_index_row<4>(samples, x0_, to, width, m);
        break;
      default:
        seen = mask_index_row<8>(samples, x0_, to, width, m);
        break;
    }
    if (seen & row_has_transparent) notes.transparent_colour = true;
    if (!(seen & row_has_near)) return;
    if (notes.near_found == near_colours && notes.near_most == near_distance) return;
    for (std::int32_t x = 0; x < width; ++x) {
      const std::uint8_t index = index_at(samples, x0_ + x, m.bits);
      if (!(m.seen[index] & row_has_near)) continue;
      const std::uint32_t c = m.colour[index];
      const std::uint8_t rgb[3] = {static_cast<std::uint8_t>(c >> 16),
                                   static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c)};
      notes.near_most = std::max<int>(
          notes.near_most, distance_of(rgb, settings_.background[0], settings_.background[1],
                                       settings_.background[2]));
      note_near(notes, c);
    }
  }

  const measure_settings& settings_;
  const measure_control control_;
  bool may_pad_ = true;
  std::int32_t width_ = 0, rows_ = 1, channels_ = 3, x0_ = 0, y0_ = 0;
  std::optional<index_masks> indices_;  // for rows of indices
};

// Everything but reading.
owned_image mask_of(const picture_view& picture, const measure_settings& settings,
                    const measure_control& control, measurement& result) {
  const measured_rectangle measured = resolve_crop(settings, picture.width, picture.height);
  if (!measured.error.empty()) {
    fail_measurement(result, error_kind::crop_outside, measured.error);
    return nullptr;
  }
  const std::int32_t w = measured.width, h = measured.height;
  owned_image mask(try_alloc_image(w, h, 1, false));
  if (!mask) {
    fail_measurement(result, error_kind::out_of_memory, out_of_memory);
    return nullptr;
  }
  pixel_notes notes;
  // In bands of a few million pixels, between which the control is looked at.
  const std::int32_t band = std::max<std::int32_t>(1, (std::int32_t{1} << 22) / w);
  for (std::int32_t y = 0; y < h; y += band) {
    if (control.cancelled()) {
      fail_measurement(result, error_kind::cancelled, error_cancelled);
      return nullptr;
    }
    tell_progress(control, static_cast<double>(y) / h);
    image rows = {w, std::min(band, h - y), 1,
                  mask->data + static_cast<std::size_t>(y) * static_cast<std::size_t>(w)};
    mask_view(picture, measured.x, measured.y + y, settings, &rows, notes);
  }
  if (settings.threshold != threshold_none)
    result.threshold =
        apply_threshold(mask->data, w, h, static_cast<std::size_t>(w), settings, notes.luminance);
  add_pixel_warnings(notes, result);
  return mask;
}

bool check_view(const picture_view& picture, measurement& result) {
  if (picture.data == nullptr || picture.width <= 0 || picture.height <= 0 ||
      picture.channels < 1 || picture.channels > 4) {
    fail_measurement(result, error_kind::no_picture,
                     "no picture: an empty view or not 1 to 4 channels");
    return false;
  }
  if (std::max(picture.width, picture.height) > max_picture_side) {
    fail_measurement(result, error_kind::too_large, picture_too_large);
    return false;
  }
  return true;
}

constexpr std::array<const char*, 9> warning_order = {
    warning_near_background, warning_transparent,   warning_blank,
    warning_too_small,       warning_edge_border,   warning_full,
    warning_two_regimes,     warning_range_differs, warning_common_outside};

void add_warning(measurement& result, const char* code) {
  if (std::find(result.warnings.begin(), result.warnings.end(), code) == result.warnings.end())
    result.warnings.push_back(code);
}

}  // namespace

std::string check_settings(const measure_settings& s, const level_names& names) {
  char text[160];
  if (s.start < 0) {
    std::snprintf(text, sizeof text, "%s %d is negative", names.start, s.start);
    return text;
  }
  if (s.start >= s.end) {
    std::snprintf(text, sizeof text, "%s must be less than %s", names.start, names.end);
    return text;
  }
  if (s.tolerance < 0 || s.tolerance > 255) {
    std::snprintf(text, sizeof text, "tolerance %d is not 0 to 255", s.tolerance);
    return text;
  }
  if (s.threshold != threshold_none && s.threshold != threshold_otsu &&
      (s.threshold < 0 || s.threshold > 255)) {
    std::snprintf(text, sizeof text, "threshold %d is not 0 to 255", s.threshold);
    return text;
  }
  if (s.threshold != threshold_none && s.tolerance != 0)
    return "a threshold compares luminances and a tolerance colours: give one of them";
  if (s.grids < 1) {
    std::snprintf(text, sizeof text, "grid positions %d: at least 1", s.grids);
    return text;
  }
  if (s.common_start >= 0 && s.common_end <= s.common_start)
    return "common range start must be less than its end";
  if (s.crop && (s.crop_width <= 0 || s.crop_height <= 0)) {
    std::snprintf(text, sizeof text, "crop %d,%d,%d,%d is empty", s.crop_x, s.crop_y, s.crop_width,
                  s.crop_height);
    return text;
  }
  return {};
}

measured_rectangle resolve_crop(const measure_settings& settings, std::int32_t width,
                                std::int32_t height) {
  if (!settings.crop) return {0, 0, width, height, {}};
  measured_rectangle measured{
      settings.crop_x, settings.crop_y, settings.crop_width, settings.crop_height, {}};
  const bool inside = measured.x >= 0 && measured.y >= 0 &&
                      std::int64_t{measured.x} + measured.width <= width &&
                      std::int64_t{measured.y} + measured.height <= height;
  if (!inside) {
    char text[160];
    std::snprintf(text, sizeof text, "crop %d,%d,%d,%d lies outside the picture (%d x %d)",
                  measured.x, measured.y, measured.width, measured.height, width, height);
    measured.error = text;
  }
  return measured;
}

picture_view view_of(const image* picture) {
  picture_view v;
  v.data = picture->data;
  v.width = picture->width;
  v.height = picture->height;
  v.channels = picture->channels;
  v.pixel_stride = picture->channels;
  v.row_stride = std::ptrdiff_t{picture->width} * picture->channels;
  v.channel_stride = 1;
  return v;
}

void complete_measurement(measurement& result, const measure_settings& settings) {
  if (!result.error.empty()) return;
  const std::int64_t levels = static_cast<std::int64_t>(result.counts.size());
  if (levels == 0 || result.counts[0] == 0) add_warning(result, warning_blank);
  result.fitted = range_fits(settings.start, settings.end, levels);
  if (result.fitted) {
    result.fit = fit_counts(result.counts, settings.start, settings.end);
  } else {
    result.fit = line_fit{};
    result.fit.start = settings.start;
    result.fit.end = settings.end;
    add_warning(result, warning_too_small);
  }
  if (result.fitted && !result.min_counts.empty())
    result.grid_dimension = fit_counts(result.min_counts, settings.start, settings.end).dimension;
  suggest_for(result);
  apply_common_range(result, settings);
  std::stable_sort(result.warnings.begin(), result.warnings.end(),
                   [](const std::string& a, const std::string& b) {
                     auto rank = [](const std::string& code) {
                       return std::find(warning_order.begin(), warning_order.end(), code) -
                              warning_order.begin();
                     };
                     return rank(a) < rank(b);
                   });
}

namespace {

// What every entry point shares: the settings checked first, `measure` filling in the counts
// (it leaves an error in the result to stop), the fit and the suggestion after it, and running
// out of memory anywhere as the result's only content.
template <typename Measure>
measurement run_measurement(const measure_settings& settings, Measure measure) {
  measurement result;
  try {
    const std::string problem = check_settings(settings);
    if (!problem.empty()) {
      fail_measurement(result, error_kind::bad_settings, problem);
      return result;
    }
    measure(result);
    if (!result.error.empty()) return result;
    complete_measurement(result, settings);
  } catch (const std::bad_alloc&) {
    result = measurement{};
    fail_measurement(result, error_kind::out_of_memory, out_of_memory);
  }
  return result;
}

// The share of a call's progress that reading and masking the picture make: all but the
// pyramid and counts, which take little beside it, unless grid positions are counted too.
double masking_share(const measure_settings& settings) {
  return settings.grids > 1 ? 0.5 : 0.9;
}

measurement told_done(measurement result, const measure_control& control) {
  if (result.error.empty()) tell_progress(control, 1);
  return result;
}

// run_measurement for a call that may hand its pyramid over: `levels` holds it after a success
// only, whatever it held before.
template <typename Measure>
measurement run_keeping_levels(const measure_settings& settings, box_pyramid* levels,
                               Measure measure) {
  if (levels != nullptr) *levels = box_pyramid{};
  measurement result = run_measurement(settings, measure);
  // A failure after the pyramid was built hands nothing over.
  if (levels != nullptr && !result.error.empty()) *levels = box_pyramid{};
  return result;
}

}  // namespace

measurement measure_picture(const picture_view& picture, const measure_settings& settings,
                            const measure_control& control, box_pyramid* levels) {
  const double masking = masking_share(settings);
  measurement result = run_keeping_levels(settings, levels, [&](measurement& into) {
    if (!check_view(picture, into)) return;
    owned_image mask = mask_of(picture, settings, step_of(control, 0, masking), into);
    if (mask)
      measure_rectangle(std::move(mask), settings, into, levels, step_of(control, masking, 1));
  });
  return told_done(std::move(result), control);
}

measurement measure_mask(const image* mask, const measure_settings& settings,
                         const measure_control& control, box_pyramid* levels) {
  measurement done = run_keeping_levels(settings, levels, [&](measurement& result) {
    if (mask == nullptr || mask->channels != 1 || mask->width <= 0 || mask->height <= 0) {
      fail_measurement(result, error_kind::no_picture, "no mask: an empty record or not 1 channel");
      return;
    }
    const measured_rectangle measured = resolve_crop(settings, mask->width, mask->height);
    if (!measured.error.empty()) {
      fail_measurement(result, error_kind::crop_outside, measured.error);
      return;
    }
    const std::int32_t x0 = measured.x, y0 = measured.y, w = measured.width, h = measured.height;
    if (std::max(w, h) > max_picture_side) {
      fail_measurement(result, error_kind::too_large, picture_too_large);
      return;
    }
    owned_image copy(try_alloc_image(w, h, 1, false));
    if (!copy) {
      fail_measurement(result, error_kind::out_of_memory, out_of_memory);
      return;
    }
    for (std::int32_t y = 0; y < h; ++y) {
      const std::uint8_t* from =
          mask->data + (std::size_t(y0 + y) * std::size_t(mask->width)) + std::size_t(x0);
      std::uint8_t* to = copy->data + std::size_t(y) * std::size_t(w);
      for (std::int32_t x = 0; x < w; ++x) to[x] = from[x] == shape ? shape : background;
    }
    measure_rectangle(std::move(copy), settings, result, levels, control);
  });
  return told_done(std::move(done), control);
}

struct picture_file {
  opened_png* png = nullptr;  // null when there was no memory to open it
};

void picture_file_closer::operator()(picture_file* file) const {
  if (file->png != nullptr) close_png(file->png);
  delete file;
}

opened_picture open_picture_file(const char* path) {
  opened_picture file(new (std::nothrow) picture_file);
  if (file) file->png = open_png(path);
  return file;
}

bool read_picture_size(const picture_file* file, std::int32_t* width, std::int32_t* height,
                       std::string* error) {
  read_report report;
  const bool opened = file != nullptr && file->png != nullptr;
  if (opened && png_size(file->png, width, height, &report)) return true;
  if (error != nullptr) *error = opened ? report.message : out_of_memory;
  return false;
}

measurement measure_opened_file(opened_picture file, const measure_settings& settings,
                                const measure_control& control, box_pyramid* levels) {
  const double reading = masking_share(settings);
  measurement measured = run_keeping_levels(settings, levels, [&](measurement& result) {
    if (!file || file->png == nullptr) {
      fail_measurement(result, error_kind::out_of_memory, out_of_memory);
      return;
    }
    // Each row is masked as it is decoded: the picture itself is never held.
    read_report report;
    mask_rows rows(settings, step_of(control, 0, reading));
    const bool read = read_png_rows(file->png, &report, rows);
    file.reset();  // the file is closed before the counting
    if (!read) {
      if (rows.cancelled)
        fail_measurement(result, error_kind::cancelled, error_cancelled);
      else if (rows.no_memory)
        fail_measurement(result, error_kind::out_of_memory, out_of_memory);
      else
        fail_measurement(result, read_error_kind(report),
                         report.from_library
                             ? std::string("couldn't read the PNG file: ") + report.message
                             : std::string(report.message));
      return;
    }
    if (!rows.crop_error.empty()) {
      fail_measurement(result, error_kind::crop_outside, rows.crop_error);
      return;
    }
    if (rows.cancelled || control.cancelled()) {
      fail_measurement(result, error_kind::cancelled, error_cancelled);
      return;
    }
    if (settings.threshold != threshold_none)
      result.threshold = apply_threshold(rows.mask->data, rows.width, rows.height,
                                         static_cast<std::size_t>(rows.mask->width), settings,
                                         rows.notes.luminance);
    add_pixel_warnings(rows.notes, result);
    if (rows.padded) {
      result.width = rows.width;
      result.height = rows.height;
      fill_padding(rows.mask.get(), rows.width, rows.height);
      measure_levels(adopt_level(rows.mask.get()), settings, result, levels,
                     step_of(control, reading, 1));
    } else {
      measure_rectangle(std::move(rows.mask), settings, result, levels,
                        step_of(control, reading, 1));
    }
  });
  return told_done(std::move(measured), control);
}

measurement measure_file(const char* path, const measure_settings& settings,
                         const measure_control& control, box_pyramid* levels) {
  // The settings are checked before the file is opened.
  const std::string problem = check_settings(settings);
  if (!problem.empty()) {
    if (levels != nullptr) *levels = box_pyramid{};
    measurement result;
    fail_measurement(result, error_kind::bad_settings, problem);
    return result;
  }
  return measure_opened_file(open_picture_file(path), settings, control, levels);
}

image* read_mask(const char* path, const measure_settings& settings, measurement* found,
                 std::string* error) {
  return read_mask(open_picture_file(path), settings, found, error);
}

image* read_mask(opened_picture file, const measure_settings& settings, measurement* found,
                 std::string* error) {
  try {
    if (!file || file->png == nullptr) {
      *error = out_of_memory;
      return nullptr;
    }
    read_report report;
    mask_rows rows(settings, {}, false);
    const bool read = read_png_rows(file->png, &report, rows);
    file.reset();
    if (!read) {
      *error = rows.no_memory        ? std::string(out_of_memory)
               : report.from_library ? std::string("couldn't read the PNG file: ") + report.message
                                     : std::string(report.message);
      return nullptr;
    }
    if (!rows.crop_error.empty()) {
      *error = rows.crop_error;
      return nullptr;
    }
    if (settings.threshold != threshold_none)
      found->threshold = apply_threshold(rows.mask->data, rows.width, rows.height,
                                         static_cast<std::size_t>(rows.mask->width), settings,
                                         rows.notes.luminance);
    add_pixel_warnings(rows.notes, *found);
    return rows.mask.release();
  } catch (const std::bad_alloc&) {
    *error = out_of_memory;
    return nullptr;
  }
}

bool read_picture_size(const char* path, std::int32_t* width, std::int32_t* height,
                       std::string* error) {
  read_report report;
  if (read_picture_header(path, width, height, &report)) return true;
  if (error != nullptr) *error = report.message;
  return false;
}

std::int64_t estimate_peak_bytes(std::int32_t width, std::int32_t height,
                                 const measure_settings& settings) {
  // A crop reaching past the picture fails before any mask is made: the picture bounds it.
  const measured_rectangle measured = resolve_crop(settings, width, height);
  const std::int64_t w = std::min(width, measured.width), h = std::min(height, measured.height);
  const std::int64_t side = std::max<std::int64_t>(
      roundup2(static_cast<std::int32_t>(std::min<std::int64_t>(w, 1 << 30))),
      roundup2(static_cast<std::int32_t>(std::min<std::int64_t>(h, 1 << 30))));
  const std::int64_t picture = std::int64_t{width} * height * 4 + std::int64_t{height} * 8;
  const std::int64_t mask = w * h;
  // While masking: the picture and the mask; with the outline the mask and its outline; then
  // the outline and level 0; then all levels (a third more than level 0).
  const std::int64_t masking = picture + mask;
  const std::int64_t outlining = settings.edge ? 2 * mask : 0;
  const std::int64_t padding = mask + side * side;
  const std::int64_t pyramid = side * side + side * side / 3 + 1;
  // Grid positions read the levels as bits, an eighth of their bytes, kept while they count.
  const std::int64_t grids = settings.grids > 1 ? side * side / 6 + 2 * side * 8 : 0;
  return std::max({masking, outlining, padding, pyramid}) + grids + (1 << 20);
}
