/* libpng's Paeth, Avg and Sub row filters for the page's WebAssembly build, installed through
 * libpng's PNG_FILTER_OPTIMIZATIONS hook (web/build.sh compiles libpng with it naming
 * tm_png_init_filters). Each gives exactly the bytes of libpng's plain C filter.
 *
 * These filters are chains: each byte needs the decoded byte one pixel to its left. libpng's C
 * code reads that byte back from the row it has just stored, and picks Paeth's predictor by
 * branches; both put many cycles on the chain. Here the byte to the left stays in a register,
 * and for Paeth all that does not depend on it is worked out first, 16 bytes at a time, so that
 * the chain is one subtraction, two comparisons and two selects a byte (a pixel for pixels of
 * 2 to 8 bytes, its bytes in the lanes of a vector). Where the row above does not change from
 * one pixel to the next (b = c, a picture's background), Paeth predicts from the left alone and
 * 16 bytes are decoded at once as a running sum. */
#include <wasm_simd128.h>

#include "pngpriv.h"

#define FORCE_INLINE static inline __attribute__((always_inline))

/* Paeth's choice as a function of a, the decoded byte to the left, given b above and c above
 * left. With d = b - c and D = |d|, a is chosen outside the open interval between b and c - 2d
 * (always when d = 0); inside it, the part nearer to b takes b and the rest c. So per byte:
 *   a + x   when (unsigned)(a - lo) >= wide  (the interval is lo .. lo + wide - 1)
 *   hi      when a >= split, else low        (hi and low are b + x and c + x in some order)
 * x being the filtered byte. This is libpng's choice with its ties (a before b before c). */
FORCE_INLINE int paeth_choose(int a, int x, int lo, int wide, int split, int hi, int low) {
  /* Keeps hi and low loaded ahead of the choice: the compiler would otherwise choose their
   * address and load after it, a load on the chain. */
  __asm__("" : "+r"(hi), "+r"(low));
  const int from_bc = a >= split ? hi : low;
  return (unsigned)(a - lo) >= (unsigned)wide ? (a + x) & 0xff : from_bc;
}

/* libpng's predictor itself, for the few bytes at the end of a row. */
FORCE_INLINE int paeth_predict(int a, int b, int c) {
  const int p = b - c, q = a - c;
  const int pa = p < 0 ? -p : p, pb = q < 0 ? -q : q, pc = p + q < 0 ? -(p + q) : p + q;
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

/* The plan of 16 bytes in byte lanes, for 1-byte pixels: lo, wide, split, hi and low above all
 * fit in a byte once clamped to 0 .. 255 (a byte outside that range chooses the same). */
struct byte_plan {
  unsigned char lo[16], wide[16], split[16], hi[16], low[16];
};

FORCE_INLINE void plan_16_bytes(struct byte_plan* p, v128_t b, v128_t c, v128_t x) {
  const v128_t one = wasm_i8x16_splat(1);
  const v128_t negative = wasm_u8x16_gt(c, b); /* d < 0 */
  const v128_t D = wasm_v128_or(wasm_u8x16_sub_sat(b, c), wasm_u8x16_sub_sat(c, b));
  const v128_t half = wasm_u8x16_shr(D, 1);
  const v128_t bx = wasm_i8x16_add(b, x), cx = wasm_i8x16_add(c, x);
  /* d > 0: the interval is max(c - 2D + 1, 0) .. b - 1; d < 0: b + 1 .. min(c + 2D - 1, 255). */
  const v128_t lo_up = wasm_u8x16_sub_sat(wasm_u8x16_sub_sat(wasm_i8x16_add(c, one), D), D);
  const v128_t lo_down = wasm_i8x16_add(b, one);
  const v128_t last_down = wasm_u8x16_add_sat(wasm_u8x16_add_sat(c, D), wasm_i8x16_sub(D, one));
  const v128_t wide =
      wasm_v128_bitselect(wasm_i8x16_sub(last_down, b), wasm_i8x16_sub(b, lo_up), negative);
  /* d > 0: b from c - D / 2 up; d < 0: b up to c + D / 2, so the split is one above, and
   * past 255 every byte of the interval takes b. */
  const v128_t split_down = wasm_u8x16_add_sat(c, half);
  const v128_t all_b = wasm_v128_and(negative, wasm_i8x16_eq(split_down, wasm_i8x16_splat(-1)));
  wasm_v128_store(p->lo, wasm_v128_bitselect(lo_down, lo_up, negative));
  wasm_v128_store(p->wide, wasm_v128_andnot(wide, wasm_i8x16_eq(D, wasm_i8x16_splat(0))));
  wasm_v128_store(p->split, wasm_v128_bitselect(wasm_i8x16_add(split_down, one),
                                                wasm_u8x16_sub_sat(c, half), negative));
  wasm_v128_store(p->hi, wasm_v128_bitselect(wasm_v128_bitselect(bx, cx, all_b), bx, negative));
  wasm_v128_store(p->low, wasm_v128_bitselect(bx, cx, negative));
}

/* Bytes v shifted up by n lanes, zeros coming in. */
FORCE_INLINE v128_t shift_up(v128_t v, int n) {
  const v128_t z = wasm_i8x16_splat(0);
  switch (n) {
    case 1:
      return wasm_i8x16_shuffle(z, v, 0, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29,
                                30);
    case 2:
      return wasm_i8x16_shuffle(z, v, 0, 1, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29);
    case 3:
      return wasm_i8x16_shuffle(z, v, 0, 1, 2, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28);
    case 4:
      return wasm_i8x16_shuffle(z, v, 0, 1, 2, 3, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27);
    case 6:
      return wasm_i8x16_shuffle(z, v, 0, 1, 2, 3, 4, 5, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25);
    case 8:
      return wasm_i8x16_shuffle(z, v, 0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23);
    default:
      return wasm_i8x16_shuffle(z, v, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 16, 17, 18, 19);
  }
}

/* The running sums of bytes bpp apart over one block of whole pixels: the decoded row where
 * every byte is predicted from the one to its left. */
FORCE_INLINE v128_t running_sums(v128_t x, int bpp, int block) {
  for (int step = bpp; step < block; step *= 2) x = wasm_i8x16_add(x, shift_up(x, step));
  return x;
}

static void paeth1(png_row_infop info, png_bytep row, png_const_bytep prev) {
  const size_t end = info->rowbytes;
  struct byte_plan p;
  row[0] = (png_byte)(row[0] + prev[0]);
  int a = row[0];
  size_t i = 1;
  for (; i + 16 <= end; i += 16) {
    const v128_t b = wasm_v128_load(prev + i), c = wasm_v128_load(prev + i - 1);
    const v128_t x = wasm_v128_load(row + i);
    if (!wasm_v128_any_true(wasm_v128_xor(b, c))) {
      const v128_t out = wasm_i8x16_add(running_sums(x, 1, 16), wasm_i8x16_splat((signed char)a));
      wasm_v128_store(row + i, out);
      a = wasm_u8x16_extract_lane(out, 15);
      continue;
    }
    plan_16_bytes(&p, b, c, x);
    for (int j = 0; j < 16; ++j)
      row[i + j] = (png_byte)(a = paeth_choose(a, row[i + j], p.lo[j], p.wide[j], p.split[j],
                                               p.hi[j], p.low[j]));
  }
  for (; i < end; ++i)
    row[i] = (png_byte)(a = (row[i] + paeth_predict(a, prev[i], prev[i - 1])) & 0xff);
}

/* For wider pixels the plan is kept in 16-bit lanes, where lo, wide and split need no clamping;
 * 8 lanes more than a block, since a pixel's lanes are read as one vector of 8. */
struct lane_plan {
  short lo[24], wide[24], split[24], hi[24], low[24], x[24];
};

FORCE_INLINE void plan_8_lanes(struct lane_plan* p, int j, v128_t b, v128_t c, v128_t x) {
  const v128_t one = wasm_i16x8_splat(1), zero = wasm_i16x8_splat(0);
  const v128_t byte = wasm_i16x8_splat(0xff);
  const v128_t d = wasm_i16x8_sub(b, c);
  const v128_t negative = wasm_i16x8_shr(d, 15);
  const v128_t D = wasm_i16x8_abs(d);
  const v128_t half = wasm_u16x8_shr(D, 1);
  const v128_t bx = wasm_v128_and(wasm_i16x8_add(b, x), byte);
  const v128_t cx = wasm_v128_and(wasm_i16x8_add(c, x), byte);
  const v128_t far = wasm_i16x8_sub(c, wasm_i16x8_add(D, D));
  const v128_t wide = wasm_i16x8_sub(wasm_i16x8_add(D, wasm_i16x8_add(D, D)), one);
  wasm_v128_store(p->lo + j, wasm_i16x8_add(wasm_v128_bitselect(b, far, negative), one));
  wasm_v128_store(p->wide + j, wasm_i16x8_max(wide, zero));
  wasm_v128_store(p->split + j, wasm_v128_bitselect(wasm_i16x8_add(wasm_i16x8_add(c, half), one),
                                                    wasm_i16x8_sub(c, half), negative));
  wasm_v128_store(p->hi + j, wasm_v128_bitselect(cx, bx, negative));
  wasm_v128_store(p->low + j, wasm_v128_bitselect(bx, cx, negative));
  wasm_v128_store(p->x + j, x);
}

/* One pixel of the chain: a holds the decoded pixel to the left in its first bpp lanes. */
FORCE_INLINE v128_t paeth_pixel(const struct lane_plan* p, int j, v128_t a) {
  const v128_t byte = wasm_i16x8_splat(0xff);
  const v128_t from_a = wasm_v128_and(wasm_i16x8_add(a, wasm_v128_load(p->x + j)), byte);
  const v128_t from_bc = wasm_v128_bitselect(wasm_v128_load(p->hi + j), wasm_v128_load(p->low + j),
                                             wasm_i16x8_ge(a, wasm_v128_load(p->split + j)));
  const v128_t takes_a =
      wasm_u16x8_ge(wasm_i16x8_sub(a, wasm_v128_load(p->lo + j)), wasm_v128_load(p->wide + j));
  return wasm_v128_bitselect(from_a, from_bc, takes_a);
}

FORCE_INLINE void store_pixel(png_bytep r, v128_t a, int bpp) {
  const v128_t bytes = wasm_u8x16_narrow_i16x8(a, a);
  switch (bpp) {
    case 2:
      wasm_v128_store16_lane(r, bytes, 0);
      break;
    case 3:
      wasm_v128_store16_lane(r, bytes, 0);
      wasm_v128_store8_lane(r + 2, bytes, 2);
      break;
    case 4:
      wasm_v128_store32_lane(r, bytes, 0);
      break;
    case 6:
      wasm_v128_store32_lane(r, bytes, 0);
      wasm_v128_store16_lane(r + 4, bytes, 2);
      break;
    default:
      wasm_v128_store64_lane(r, bytes, 0);
      break;
  }
}

/* The pixel's bytes repeated over a vector, and the last pixel of a block in 16-bit lanes. */
FORCE_INLINE v128_t repeat_pixel(v128_t a, int bpp) {
  const v128_t bytes = wasm_u8x16_narrow_i16x8(a, a);
  switch (bpp) {
    case 2:
      return wasm_i8x16_shuffle(bytes, bytes, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1);
    case 3:
      return wasm_i8x16_shuffle(bytes, bytes, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0);
    case 4:
      return wasm_i8x16_shuffle(bytes, bytes, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3);
    case 6:
      return wasm_i8x16_shuffle(bytes, bytes, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3);
    default:
      return wasm_i8x16_shuffle(bytes, bytes, 0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7);
  }
}
FORCE_INLINE v128_t last_pixel(v128_t out, int bpp) {
  switch (bpp) {
    case 2:
      return wasm_u16x8_extend_high_u8x16(
          wasm_i8x16_shuffle(out, out, 0, 0, 0, 0, 0, 0, 0, 0, 14, 15, 0, 0, 0, 0, 0, 0));
    case 3:
      return wasm_u16x8_extend_high_u8x16(
          wasm_i8x16_shuffle(out, out, 0, 0, 0, 0, 0, 0, 0, 0, 12, 13, 14, 0, 0, 0, 0, 0));
    case 4:
      return wasm_u16x8_extend_high_u8x16(
          wasm_i8x16_shuffle(out, out, 0, 0, 0, 0, 0, 0, 0, 0, 12, 13, 14, 15, 0, 0, 0, 0));
    case 6:
      return wasm_u16x8_extend_high_u8x16(
          wasm_i8x16_shuffle(out, out, 0, 0, 0, 0, 0, 0, 0, 0, 6, 7, 8, 9, 10, 11, 0, 0));
    default:
      return wasm_u16x8_extend_high_u8x16(out);
  }
}

FORCE_INLINE void paeth_pixels(png_row_infop info, png_bytep row, png_const_bytep prev, int bpp) {
  /* Whole pixels in 16 bytes. */
  const int block = bpp == 3 ? 15 : bpp == 6 ? 12 : 16;
  const unsigned block_lanes = (1u << block) - 1;
  const size_t end = info->rowbytes;
  struct lane_plan p;
  /* The lanes past a block's last pixel are read, never used. */
  wasm_v128_store(p.lo + 16, wasm_i16x8_splat(0));
  wasm_v128_store(p.wide + 16, wasm_i16x8_splat(0));
  wasm_v128_store(p.split + 16, wasm_i16x8_splat(0));
  wasm_v128_store(p.hi + 16, wasm_i16x8_splat(0));
  wasm_v128_store(p.low + 16, wasm_i16x8_splat(0));
  wasm_v128_store(p.x + 16, wasm_i16x8_splat(0));
  short first[8] = {0};
  for (int k = 0; k < bpp; ++k) first[k] = row[k] = (png_byte)(row[k] + prev[k]);
  v128_t a = wasm_v128_load(first);
  size_t i = bpp;
  for (; i + 16 <= end; i += block) {
    const v128_t b = wasm_v128_load(prev + i), c = wasm_v128_load(prev + i - bpp);
    const v128_t x = wasm_v128_load(row + i);
    if ((wasm_i8x16_bitmask(wasm_i8x16_eq(b, c)) & block_lanes) == block_lanes) {
      v128_t out = wasm_i8x16_add(running_sums(x, bpp, block), repeat_pixel(a, bpp));
      /* A block of 15 or 12 bytes leaves the bytes after it as they are. */
      if (block < 16)
        out = wasm_v128_bitselect(
            x, out,
            wasm_i8x16_gt(wasm_i8x16_make(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                          wasm_i8x16_splat((signed char)(block - 1))));
      wasm_v128_store(row + i, out);
      a = last_pixel(out, bpp);
      continue;
    }
    plan_8_lanes(&p, 0, wasm_u16x8_extend_low_u8x16(b), wasm_u16x8_extend_low_u8x16(c),
                 wasm_u16x8_extend_low_u8x16(x));
    plan_8_lanes(&p, 8, wasm_u16x8_extend_high_u8x16(b), wasm_u16x8_extend_high_u8x16(c),
                 wasm_u16x8_extend_high_u8x16(x));
    for (int j = 0; j < block; j += bpp) {
      a = paeth_pixel(&p, j, a);
      store_pixel(row + i + j, a, bpp);
    }
  }
  for (; i < end; ++i)
    row[i] = (png_byte)(row[i] + paeth_predict(row[i - bpp], prev[i], prev[i - bpp]));
}

static void paeth2(png_row_infop info, png_bytep row, png_const_bytep prev) {
  paeth_pixels(info, row, prev, 2);
}
static void paeth3(png_row_infop info, png_bytep row, png_const_bytep prev) {
  paeth_pixels(info, row, prev, 3);
}
static void paeth4(png_row_infop info, png_bytep row, png_const_bytep prev) {
  paeth_pixels(info, row, prev, 4);
}
static void paeth6(png_row_infop info, png_bytep row, png_const_bytep prev) {
  paeth_pixels(info, row, prev, 6);
}
static void paeth8(png_row_infop info, png_bytep row, png_const_bytep prev) {
  paeth_pixels(info, row, prev, 8);
}

/* Avg and Sub of 1-byte pixels, the byte to the left kept in a register. */
static void avg1(png_row_infop info, png_bytep row, png_const_bytep prev) {
  const size_t end = info->rowbytes;
  unsigned a = (png_byte)(row[0] + (prev[0] >> 1));
  row[0] = (png_byte)a;
  for (size_t i = 1; i < end; ++i) row[i] = (png_byte)(a = (row[i] + ((a + prev[i]) >> 1)) & 0xff);
}

static void sub1(png_row_infop info, png_bytep row, png_const_bytep prev) {
  (void)prev;
  const size_t end = info->rowbytes;
  unsigned a = row[0];
  for (size_t i = 1; i < end; ++i) row[i] = (png_byte)(a = (a + row[i]) & 0xff);
}

/* libpng's SSE filters (intel/filter_sse2_intrinsics.c), kept where they are as fast. */
void png_read_filter_row_sub3_sse2(png_row_infop, png_bytep, png_const_bytep);
void png_read_filter_row_sub4_sse2(png_row_infop, png_bytep, png_const_bytep);
void png_read_filter_row_avg3_sse2(png_row_infop, png_bytep, png_const_bytep);
void png_read_filter_row_avg4_sse2(png_row_infop, png_bytep, png_const_bytep);

void tm_png_init_filters(png_structp pp, unsigned int bpp) {
  void (*const paeth[])(png_row_infop, png_bytep, png_const_bytep) = {
      NULL, paeth1, paeth2, paeth3, paeth4, NULL, paeth6, NULL, paeth8};
  pp->read_filter[PNG_FILTER_VALUE_PAETH - 1] = paeth[bpp];
  if (bpp == 1) {
    pp->read_filter[PNG_FILTER_VALUE_SUB - 1] = sub1;
    pp->read_filter[PNG_FILTER_VALUE_AVG - 1] = avg1;
  } else if (bpp == 3) {
    pp->read_filter[PNG_FILTER_VALUE_SUB - 1] = png_read_filter_row_sub3_sse2;
    pp->read_filter[PNG_FILTER_VALUE_AVG - 1] = png_read_filter_row_avg3_sse2;
  } else if (bpp == 4) {
    pp->read_filter[PNG_FILTER_VALUE_SUB - 1] = png_read_filter_row_sub4_sse2;
    pp->read_filter[PNG_FILTER_VALUE_AVG - 1] = png_read_filter_row_avg4_sse2;
  }
}
