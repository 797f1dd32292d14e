// Luminance masks: the luminance of every pixel first, the threshold (fixed or Otsu's) once the
// whole rectangle is known, then the mask in place.
#include "core/threshold.h"

#include "core/clones.h"
#include "core/pyramid.h"

namespace {

// Turns a rectangle of a picture into a shape mask in two passes. luminance_into writes one byte
// per pixel and, for Otsu's method, adds to the caller's counts; apply_threshold needs those
// counts finished to settle the threshold, then overwrites the luminances with background or
// shape. The background colour's luminance links the passes: it stands in for hidden pixels in the
// first and decides which side is background in the second, so both calls need the same settings.
std::uint8_t background_luminance_of(const measure_settings& s) {
  return luminance_of(s.background[0], s.background[1], s.background[2]);
}

// One row of packed pixels (pixel stride = channels, channel stride 1): plain arithmetic that the
// compiler vectorises.
template <int channels>
[[gnu::always_inline]] inline void luminance_packed_row(const std::uint8_t* p, std::uint8_t* out,
                                                        std::int32_t width, bool alpha,
                                                        std::uint8_t background_luminance) {
  for (std::int32_t x = 0; x < width; ++x) {
    const std::uint8_t* q = p + channels * x;
    const std::uint8_t y = luminance_of(q[0], q[1], q[2]);
    // The channel test comes first, so a 3-channel row never reads q[3], which belongs to the next
    // pixel or lies past the row.
    out[x] = channels == 4 && alpha && q[3] == 0 ? background_luminance : y;
  }
}

TM_VECTOR_CLONES void luminance_row3(const std::uint8_t* p, std::uint8_t* out, std::int32_t width) {
  luminance_packed_row<3>(p, out, width, false, 0);
}

// Counts a row's luminances, the pixels in turn in each table.
void count_row(const std::uint8_t* luminances, std::int32_t width, bool alpha,
               const std::uint8_t* p, luminance_counts& counts) {
  auto& t = counts.tables;
  std::int32_t x = 0;
  if (!alpha) {
    for (; x + 4 <= width; x += 4) {
      ++t[0][luminances[x]];
      ++t[1][luminances[x + 1]];
      ++t[2][luminances[x + 2]];
      ++t[3][luminances[x + 3]];
    }
    // Up to three pixels are left over; any table may take them, as apply_threshold adds the four
    // together.
    for (; x < width; ++x) ++t[0][luminances[x]];
  } else {
    // Only 4-channel rows take alpha into account; their hidden pixels take no part.
    for (; x < width; ++x)
      if (p[4 * x + 3] != 0) ++t[x & 3][luminances[x]];
  }
}

void luminance_row(const std::uint8_t* p, std::uint8_t* out, std::int32_t width, int channels,
                   bool count, bool alpha, std::uint8_t background_luminance,
                   luminance_counts& counts) {
  if (channels == 3)
    luminance_row3(p, out, width);
  else
    luminance_packed_row<4>(p, out, width, alpha, background_luminance);
  // Counting reads the luminances just written to out, so it has to follow the conversion; p
  // supplies only the alpha bytes.
  if (count) count_row(out, width, channels == 4 && alpha, p, counts);
}

}  // namespace

// Adds to counts without clearing them, so they must start at zero for a new picture. Rows of out
// are packed at its width, which is therefore their stride in apply_threshold.
void luminance_into(const picture_view& v, std::int32_t x0, std::int32_t y0,
                    const measure_settings& s, image* out, luminance_counts& counts) {
  const std::uint8_t background_luminance = background_luminance_of(s);
  const bool packed =
      (v.channels == 3 || v.channels == 4) && v.pixel_stride == v.channels && v.channel_stride == 1;
  const std::ptrdiff_t cs = v.channel_stride;
  for (std::int32_t y = 0; y < out->height; ++y) {
    std::uint8_t* to =
        out->data + static_cast<std::size_t>(y) * static_cast<std::size_t>(out->width);
    const std::uint8_t* row = v.data + (y0 + y) * v.row_stride + x0 * v.pixel_stride;
    if (packed) {
      luminance_row(row, to, out->width, v.channels, s.threshold == threshold_otsu, s.alpha,
                    background_luminance, counts);
      continue;
    }
    // Grey, grey with alpha and views of other layouts pixel by pixel.
    const bool has_alpha = v.channels == 2 || v.channels == 4;
    for (std::int32_t x = 0; x < out->width; ++x) {
      const std::uint8_t* q = row + x * v.pixel_stride;
      // Alpha is the last channel; leaving the loop body here also keeps the hidden pixel out of
      // the counts.
      if (s.alpha && has_alpha && q[(v.channels - 1) * cs] == 0) {
        to[x] = background_luminance;
        continue;
      }
      const std::uint8_t lum = v.channels <= 2 ? q[0] : luminance_of(q[0], q[cs], q[2 * cs]);
      to[x] = lum;
      if (s.threshold == threshold_otsu) ++counts.tables[0][lum];
    }
  }
}

std::int32_t otsu_threshold(const luminance_histogram& histogram,
                            std::uint8_t background_luminance) {
  double total = 0, total_sum = 0;
  for (int i = 0; i < 256; ++i) {
    total += static_cast<double>(histogram[static_cast<std::size_t>(i)]);
    total_sum +=
        static_cast<double>(i) * static_cast<double>(histogram[static_cast<std::size_t>(i)]);
  }
  // Between-class variance times total^2: w0 w1 (mu0 - mu1)^2 = (s0 w1 - s1 w0)^2 / (w0 w1).
  double best = 0;
  int first = -1, last = -1;
  double w0 = 0, s0 = 0;
  for (int t = 0; t < 255; ++t) {
    w0 += static_cast<double>(histogram[static_cast<std::size_t>(t)]);
    s0 += static_cast<double>(t) * static_cast<double>(histogram[static_cast<std::size_t>(t)]);
    const double w1 = total - w0;
    // An empty class has no mean and would make the division below 0 / 0.
    if (w0 == 0 || w1 == 0) continue;
    const double d = s0 * w1 - (total_sum - s0) * w0;
    const double between = d * d / (w0 * w1);
    // While t crosses luminances that no pixel has, the sums and so the variance stay equal, and
    // the run of ties grows. With only 60 and 200 present it spans 60 to 199 and gives (60 + 199)
    // / 2 = 129.
    if (between > best) {
      best = between;
      first = last = t;
    } else if (between == best && last == t - 1) {
      last = t;
    }
  }
  if (first >= 0) return (first + last) / 2;
  // One luminance or none at all.
  int only = background_luminance;
  for (int i = 0; i < 256; ++i)
    if (histogram[static_cast<std::size_t>(i)] != 0) only = i;
  // A lone 60 against a background of 255 gives 157, which parts the two; an empty histogram gives
  // the background's own luminance.
  return (only + background_luminance) / 2;
}

std::int32_t apply_threshold(std::uint8_t* data, std::int32_t width, std::int32_t height,
                             std::size_t stride, const measure_settings& s,
                             const luminance_counts& counts) {
  const std::uint8_t background_luminance = background_luminance_of(s);
  std::int32_t t = s.threshold;
  if (t == threshold_otsu) {
    luminance_histogram histogram{};
    for (const auto& table : counts.tables)
      for (std::size_t i = 0; i < 256; ++i) histogram[i] += table[i];
    t = otsu_threshold(histogram, background_luminance);
  }
  // With t = 128 and a white background this is false: a luminance of 60 is dark and becomes
  // shape, while 200 stays background.
  const bool background_dark = background_luminance <= t;
  // t has to be 0 to 255 by now, as the cast would wrap threshold_none to 255.
  const auto limit = static_cast<std::uint8_t>(t);
  for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
    std::uint8_t* row = data + y * stride;
    for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x)
      row[x] = (row[x] <= limit) == background_dark ? background : shape;
  }
  return t;
}
