// WebAssembly's 128-bit SIMD for the measurement's row mask: 16 packed RGB or RGBA pixels at a
// time, split into one vector per channel by byte shuffles. The compiler's own vectoriser gathers
// strided bytes lane by lane here, several times slower than the scalar loop it replaces.
#pragma once

#include <wasm_simd128.h>

#include <cstdint>

#include "core/pyramid.h"

namespace mask_rows_wasm {

struct planes {
  v128_t r, g, b, a;
};

// Splits 16 pixels starting at p into their channels; alpha is 255 for RGB.
template <int channels>
[[gnu::always_inline]] inline planes split(const std::uint8_t* p) {
  const v128_t v0 = wasm_v128_load(p);
  const v128_t v1 = wasm_v128_load(p + 16);
  const v128_t v2 = wasm_v128_load(p + 32);
  planes out;
  if constexpr (channels == 3) {
    // Channel c of pixel i is byte 3i + c: 5 or 6 from each of the three vectors.
    const v128_t r =
        wasm_i8x16_shuffle(v0, v1, 0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 0, 0, 0, 0, 0);
    out.r = wasm_i8x16_shuffle(r, v2, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 17, 20, 23, 26, 29);
    const v128_t g =
        wasm_i8x16_shuffle(v0, v1, 1, 4, 7, 10, 13, 16, 19, 22, 25, 28, 31, 0, 0, 0, 0, 0);
    out.g = wasm_i8x16_shuffle(g, v2, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 18, 21, 24, 27, 30);
    const v128_t b =
        wasm_i8x16_shuffle(v0, v1, 2, 5, 8, 11, 14, 17, 20, 23, 26, 29, 0, 0, 0, 0, 0, 0);
    out.b = wasm_i8x16_shuffle(b, v2, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 19, 22, 25, 28, 31);
    out.a = wasm_u8x16_splat(255);
  } else {
    const v128_t v3 = wasm_v128_load(p + 48);
    // Channel c of pixel i is byte 4i + c: 8 pixels from each pair of vectors.
    const v128_t lo_r =
        wasm_i8x16_shuffle(v0, v1, 0, 4, 8, 12, 16, 20, 24, 28, 0, 0, 0, 0, 0, 0, 0, 0);
    const v128_t hi_r =
        wasm_i8x16_shuffle(v2, v3, 0, 4, 8, 12, 16, 20, 24, 28, 0, 0, 0, 0, 0, 0, 0, 0);
    const v128_t lo_g =
        wasm_i8x16_shuffle(v0, v1, 1, 5, 9, 13, 17, 21, 25, 29, 0, 0, 0, 0, 0, 0, 0, 0);
    const v128_t hi_g =
        wasm_i8x16_shuffle(v2, v3, 1, 5, 9, 13, 17, 21, 25, 29, 0, 0, 0, 0, 0, 0, 0, 0);
    const v128_t lo_b =
        wasm_i8x16_shuffle(v0, v1, 2, 6, 10, 14, 18, 22, 26, 30, 0, 0, 0, 0, 0, 0, 0, 0);
    const v128_t hi_b =
        wasm_i8x16_shuffle(v2, v3, 2, 6, 10, 14, 18, 22, 26, 30, 0, 0, 0, 0, 0, 0, 0, 0);
    const v128_t lo_a =
        wasm_i8x16_shuffle(v0, v1, 3, 7, 11, 15, 19, 23, 27, 31, 0, 0, 0, 0, 0, 0, 0, 0);
    const v128_t hi_a =
        wasm_i8x16_shuffle(v2, v3, 3, 7, 11, 15, 19, 23, 27, 31, 0, 0, 0, 0, 0, 0, 0, 0);
    out.r = wasm_i64x2_shuffle(lo_r, hi_r, 0, 2);
    out.g = wasm_i64x2_shuffle(lo_g, hi_g, 0, 2);
    out.b = wasm_i64x2_shuffle(lo_b, hi_b, 0, 2);
    out.a = wasm_i64x2_shuffle(lo_a, hi_a, 0, 2);
  }
  return out;
}

[[gnu::always_inline]] inline v128_t distance(v128_t value, v128_t reference) {
  return wasm_v128_or(wasm_u8x16_sub_sat(value, reference), wasm_u8x16_sub_sat(reference, value));
}

// The mask of the first pixels of a row, 16 at a time, exactly as the scalar loop makes it;
// returns how many pixels it did. `near` and `transparent` become nonzero when some pixel is
// a shape pixel within near_limit of the background, or a transparent shape pixel.
template <int channels>
inline std::int32_t mask_pixels(const std::uint8_t* p, std::uint8_t* out, std::int32_t width,
                                const std::uint8_t colour[3], std::uint8_t tolerance, bool alpha,
                                std::uint8_t near_limit, unsigned& near, unsigned& transparent) {
  const v128_t br = wasm_u8x16_splat(colour[0]);
  const v128_t bg = wasm_u8x16_splat(colour[1]);
  const v128_t bb = wasm_u8x16_splat(colour[2]);
  const v128_t limit = wasm_u8x16_splat(tolerance);
  const v128_t near_at = wasm_u8x16_splat(near_limit);
  const v128_t zero = wasm_u8x16_splat(0);
  const v128_t alpha_counts = alpha ? wasm_u8x16_splat(255) : zero;
  const v128_t background_bytes = wasm_u8x16_splat(background);
  const v128_t shape_bytes = wasm_u8x16_splat(shape);
  v128_t near_any = zero, transparent_any = zero;
  std::int32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const planes c = split<channels>(p + channels * x);
    const v128_t d =
        wasm_u8x16_max(distance(c.r, br), wasm_u8x16_max(distance(c.g, bg), distance(c.b, bb)));
    const v128_t clear = wasm_i8x16_eq(c.a, zero);
    const v128_t is_background =
        wasm_v128_or(wasm_u8x16_le(d, limit), wasm_v128_and(clear, alpha_counts));
    wasm_v128_store(out + x, wasm_v128_bitselect(background_bytes, shape_bytes, is_background));
    near_any = wasm_v128_or(near_any, wasm_v128_andnot(wasm_u8x16_le(d, near_at), is_background));
    transparent_any = wasm_v128_or(transparent_any, wasm_v128_andnot(clear, is_background));
  }
  near |= wasm_v128_any_true(near_any) ? 1u : 0u;
  transparent |= wasm_v128_any_true(transparent_any) ? 1u : 0u;
  return x;
}

// mask_pixels for grey (1 channel) or grey and alpha (2): background when the level lies in
// low..high (none when low > high), near when a shape pixel's level lies in near_low..near_high.
template <int channels>
inline std::int32_t mask_grey_pixels(const std::uint8_t* p, std::uint8_t* out, std::int32_t width,
                                     std::uint8_t low, std::uint8_t high, std::uint8_t near_low,
                                     std::uint8_t near_high, bool alpha, unsigned& near,
                                     unsigned& transparent) {
  const v128_t lo = wasm_u8x16_splat(low), hi = wasm_u8x16_splat(high);
  const v128_t near_lo = wasm_u8x16_splat(near_low), near_hi = wasm_u8x16_splat(near_high);
  const v128_t zero = wasm_u8x16_splat(0);
  const v128_t alpha_counts = alpha ? wasm_u8x16_splat(255) : zero;
  const v128_t background_bytes = wasm_u8x16_splat(background);
  const v128_t shape_bytes = wasm_u8x16_splat(shape);
  v128_t near_any = zero, transparent_any = zero;
  std::int32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    v128_t v, clear = zero;
    if constexpr (channels == 1) {
      v = wasm_v128_load(p + x);
    } else {
      const v128_t v0 = wasm_v128_load(p + 2 * x);
      const v128_t v1 = wasm_v128_load(p + 2 * x + 16);
      v = wasm_i8x16_shuffle(v0, v1, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
      const v128_t a =
          wasm_i8x16_shuffle(v0, v1, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
      clear = wasm_i8x16_eq(a, zero);
    }
    const v128_t within = wasm_v128_and(wasm_u8x16_ge(v, lo), wasm_u8x16_le(v, hi));
    const v128_t is_background = wasm_v128_or(within, wasm_v128_and(clear, alpha_counts));
    wasm_v128_store(out + x, wasm_v128_bitselect(background_bytes, shape_bytes, is_background));
    const v128_t in_near = wasm_v128_and(wasm_u8x16_ge(v, near_lo), wasm_u8x16_le(v, near_hi));
    near_any = wasm_v128_or(near_any, wasm_v128_andnot(in_near, is_background));
    transparent_any = wasm_v128_or(transparent_any, wasm_v128_andnot(clear, is_background));
  }
  near |= wasm_v128_any_true(near_any) ? 1u : 0u;
  transparent |= wasm_v128_any_true(transparent_any) ? 1u : 0u;
  return x;
}

// The mask bytes of whole bytes of 1-bit indices, 16 pixels at a time: `zero` and `one` are the
// mask bytes of the two entries. Returns how many pixels it did; `zeros` and `ones` become true
// when some pixel took that entry.
inline std::int32_t mask_bits(const std::uint8_t* p, std::uint8_t* out, std::int32_t width,
                              std::uint8_t zero, std::uint8_t one, bool& zeros, bool& ones) {
  const v128_t bits = wasm_i8x16_make(static_cast<std::int8_t>(0x80), 0x40, 0x20, 0x10, 8, 4, 2, 1,
                                      static_cast<std::int8_t>(0x80), 0x40, 0x20, 0x10, 8, 4, 2, 1);
  const v128_t zero_bytes = wasm_u8x16_splat(zero), one_bytes = wasm_u8x16_splat(one);
  const v128_t none = wasm_u8x16_splat(0);
  v128_t any_one = none, all_one = wasm_u8x16_splat(255);
  std::int32_t x = 0;
  for (; x + 16 <= width; x += 16, p += 2) {
    const v128_t pair = wasm_v128_load16_splat(p);
    const v128_t spread =
        wasm_i8x16_shuffle(pair, pair, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1);
    const v128_t set = wasm_i8x16_ne(wasm_v128_and(spread, bits), none);
    wasm_v128_store(out + x, wasm_v128_bitselect(one_bytes, zero_bytes, set));
    any_one = wasm_v128_or(any_one, set);
    all_one = wasm_v128_and(all_one, set);
  }
  if (x > 0) {
    ones |= wasm_v128_any_true(any_one);
    zeros |= !wasm_i8x16_all_true(all_one);
  }
  return x;
}

}  // namespace mask_rows_wasm
