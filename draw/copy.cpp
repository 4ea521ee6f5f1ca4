// The copies between images: plain and stretched putimage (which honour the clip rectangle
// and origin), the keyed copy, the global and keyed blends (which clip only to the
// destination), the blur, and getimage of a rectangle of the current target.
#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "draw/copy_kernels.h"
#include "draw/image.h"

namespace wf::draw {

// ---- Row kernels ----

void keyed_row(uint32_t* dst, const uint32_t* src, size_t n, uint32_t key) {
  // The index is shared: with SSE2 the vector loop advances it four pixels at a time and the
  // scalar loop below finishes the 0 to 3 left over; without SSE2 the scalar loop does every
  // pixel.
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i k = _mm_set1_epi32(static_cast<int>(key));
  for (; i + 4 <= n; i += 4) {
    __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    // The compare covers the whole 32-bit word, top byte included, so only a source pixel exactly
    // equal to key is skipped, as in the scalar test; the mask then keeps the destination lane for
    // those and takes the source lane for the rest.
    __m128i skip = _mm_cmpeq_epi32(s, k);
    __m128i r = _mm_or_si128(_mm_and_si128(skip, d), _mm_andnot_si128(skip, s));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), r);
  }
#endif
  for (; i < n; ++i)
    if (src[i] != key) dst[i] = src[i];
}

#if defined(__SSE2__)
namespace {

// Blends four pixels; the result's top bytes are 0.
inline __m128i blend4(__m128i d, __m128i s, __m128i wd, __m128i ws, __m128i rgb) {
  const __m128i zero = _mm_setzero_si128();
  // Bytes widen to 16-bit lanes, low pair and high pair of pixels, so each channel can be
  // multiplied by its weight without overflowing.
  __m128i dlo = _mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), wd);
  __m128i dhi = _mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), wd);
  __m128i slo = _mm_mullo_epi16(_mm_unpacklo_epi8(s, zero), ws);
  __m128i shi = _mm_mullo_epi16(_mm_unpackhi_epi8(s, zero), ws);
  // Each product is below 65536, so a logical shift gives the floor of /256.
  __m128i lo = _mm_add_epi16(_mm_srli_epi16(dlo, 8), _mm_srli_epi16(slo, 8));
  __m128i hi = _mm_add_epi16(_mm_srli_epi16(dhi, 8), _mm_srli_epi16(shi, 8));
  // The pack cannot saturate: the two floors add up to at most 255*(255-a)/256 + 255*(a+1)/256 =
  // 255. For a = 128, destination byte 0 and source byte 255 give 0 + 255*129/256 = 128.
  return _mm_and_si128(_mm_packus_epi16(lo, hi), rgb);
}

}  // namespace
#endif

void blend_row(uint32_t* dst, const uint32_t* src, size_t n, uint32_t a) {
  size_t i = 0;
#if defined(__SSE2__)
  // The destination weighs 255 - a and the source a + 1. So a = 255 gives the source alone
  // (byte*256/256), and a = 0 keeps 255/256 of the destination, floored, and adds nothing from the
  // source.
  const __m128i wd = _mm_set1_epi16(static_cast<short>(255 - a));
  // The callers in this file mask a to 0..255, so a + 1 is at most 256 and fits a 16-bit lane.
  const __m128i ws = _mm_set1_epi16(static_cast<short>(a + 1));
  const __m128i rgb = _mm_set1_epi32(0x00FFFFFF);
  for (; i + 4 <= n; i += 4) {
    __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), blend4(d, s, wd, ws, rgb));
  }
#endif
  for (; i < n; ++i) dst[i] = blend_pixel(dst[i], src[i], a);
}

void keyblend_row(uint32_t* dst, const uint32_t* src, size_t n, uint32_t key, uint32_t a) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i wd = _mm_set1_epi16(static_cast<short>(255 - a));
  const __m128i ws = _mm_set1_epi16(static_cast<short>(a + 1));
  const __m128i rgb = _mm_set1_epi32(0x00FFFFFF);
  const __m128i k = _mm_set1_epi32(static_cast<int>(key));
  for (; i + 4 <= n; i += 4) {
    __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    // Every lane is blended first; lanes whose source equals the key then take back the unchanged
    // destination, matching the scalar test below.
    __m128i skip = _mm_cmpeq_epi32(s, k);
    __m128i b = blend4(d, s, wd, ws, rgb);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                     _mm_or_si128(_mm_and_si128(skip, d), _mm_andnot_si128(skip, b)));
  }
#endif
  for (; i < n; ++i)
    if (src[i] != key) dst[i] = blend_pixel(dst[i], src[i], a);
}

// ---- The three pixel copies ----

namespace {

// The part of a whole-source copy at (x, y) that lies inside the destination.
struct Span {
  int src_x, src_y, dst_x, dst_y, width, height;
};

bool clip_to_destination(const IMAGE* dst, const IMAGE* src, int x, int y, Span* out) {
  // Computed in long so that negating a very negative x cannot overflow. Example: x = -10, a
  // source 50 wide and a destination 640 wide give sx = 10, dx = 0 and w = min(40, 640) = 40.
  long sx = x < 0 ? -static_cast<long>(x) : 0;
  long sy = y < 0 ? -static_cast<long>(y) : 0;
  long dx = x < 0 ? 0 : x, dy = y < 0 ? 0 : y;
  long w = std::min<long>(src->width - sx, dst->width - dx);
  long h = std::min<long>(src->height - sy, dst->height - dy);
  // A source placed wholly off the destination (x at or past its width, or further left than the
  // source's own width) gives w or h of 0 or less, and nothing is drawn.
  if (w <= 0 || h <= 0) return false;
  *out = Span{int(sx), int(sy), int(dx), int(dy), int(w), int(h)};
  return true;
}

template <typename RowFn>
void copy_rows(IMAGE* dst, const IMAGE* src, int x, int y, RowFn row) {
  // The destination's clip rectangle and origin play no part here; only the destination's own
  // bounds limit the copy.
  Span sp;
  if (!clip_to_destination(dst, src, x, y, &sp)) return;
  // Copying an image onto itself: work from a snapshot so rows read unchanged pixels.
  std::vector<uint32_t> snapshot;
  const uint32_t* sbase = src->pixels.data();
  // Only a copy onto itself pays for the full snapshot of the pixels.
  if (dst == src) {
    snapshot = src->pixels;
    sbase = snapshot.data();
  }
  for (int r = 0; r < sp.height; ++r) {
    // Row offsets are computed in size_t so that large images do not overflow int.
    uint32_t* d = dst->pixels.data() + static_cast<size_t>(sp.dst_y + r) * dst->width + sp.dst_x;
    const uint32_t* s = sbase + static_cast<size_t>(sp.src_y + r) * src->width + sp.src_x;
    row(d, s, static_cast<size_t>(sp.width));
  }
}

}  // namespace

void putimage_transparent(PIMAGE destination, PIMAGE source, int x, int y, color_t key) {
  IMAGE* dst = resolve(destination, "IMAGE::putimage_transparent");
  IMAGE* src = checked(source, "IMAGE::putimage_transparent");
  copy_rows(dst, src, x, y,
            [key](uint32_t* d, const uint32_t* s, size_t n) { keyed_row(d, s, n, key); });
}

void putimage_alphablend(PIMAGE destination, PIMAGE source, int x, int y, unsigned alpha) {
  IMAGE* dst = resolve(destination, "IMAGE::putimage_alphablend");
  IMAGE* src = checked(source, "IMAGE::putimage_alphablend");
  // Only the low byte counts, so alpha 256 acts as 0 and 300 acts as 44; this keeps a + 1 within
  // the kernels' 16-bit weights.
  uint32_t a = alpha & 0xFF;
  copy_rows(dst, src, x, y,
            [a](uint32_t* d, const uint32_t* s, size_t n) { blend_row(d, s, n, a); });
}

void putimage_keyblend(PIMAGE destination, PIMAGE source, int x, int y, color_t key,
                       unsigned alpha) {
  IMAGE* dst = resolve(destination, "IMAGE::putimage_keyblend");
  IMAGE* src = checked(source, "IMAGE::putimage_keyblend");
  uint32_t a = alpha & 0xFF;
  copy_rows(dst, src, x, y,
            [key, a](uint32_t* d, const uint32_t* s, size_t n) { keyblend_row(d, s, n, key, a); });
}

// ---- Plain and stretched putimage ----

void putimage(int x, int y, PIMAGE source) {
  IMAGE* src = checked(source, "IMAGE::putimage");
  // The whole source is copied at its own size through the general path, so the clip rectangle and
  // origin apply.
  putimage(x, y, src->width, src->height, src, src->width, src->height, PUT_COPY);
}

void putimage(int x, int y, int width, int height, PIMAGE source, int source_width,
              int source_height, int mode) {
  IMAGE* dst = resolve(nullptr, "IMAGE::putimage");
  IMAGE* src = checked(source, "IMAGE::putimage");
  // A size of zero or less draws nothing, which also keeps the divisions below from dividing by
  // zero.
  if (width <= 0 || height <= 0 || source_width <= 0 || source_height <= 0) return;
  // Source sizes larger than the image are cut to it, so every sampled row and column lies inside
  // it.
  source_width = std::min(source_width, src->width);
  source_height = std::min(source_height, src->height);
  const DrawState& st = dst->state;
  // x and y count from the clip rectangle's top-left corner: with clip_left 100, x = 10 starts at
  // column 110. c0..c1 and r0..r1 are the part that lies inside the clip rectangle.
  long left = static_cast<long>(x) + st.clip_left, top = static_cast<long>(y) + st.clip_top;
  long c0 = std::max<long>(left, st.clip_left), c1 = std::min<long>(left + width, st.clip_right);
  long r0 = std::max<long>(top, st.clip_top), r1 = std::min<long>(top + height, st.clip_bottom);
  if (c0 >= c1 || r0 >= r1) return;
  // Only PUT_INVERT changes pixels: it flips the three colour bytes and leaves the top byte. Every
  // other mode copies.
  const uint32_t flip = mode == PUT_INVERT ? 0x00FFFFFFu : 0u;
  std::vector<uint32_t> snapshot;
  const uint32_t* sbase = src->pixels.data();
  if (dst == src) {
    snapshot = src->pixels;
    sbase = snapshot.data();
  }
  // If the source size was cut to the image above, the sizes no longer match and the stretch path
  // runs, even when the caller passed equal sizes.
  const bool same_size = width == source_width && height == source_height;
  std::vector<int> columns;
  if (!same_size) {
    // Each destination column maps once per call to source column (c - left) * source_width /
    // width, floored. For example, width 200 over a source 100 wide sends offset 5 to column 2.
    columns.resize(static_cast<size_t>(c1 - c0));
    for (long c = c0; c < c1; ++c)
      columns[c - c0] = static_cast<int>((c - left) * source_width / width);
  }
  for (long r = r0; r < r1; ++r) {
    long sr = (r - top) * source_height / height;
    const uint32_t* s = sbase + static_cast<size_t>(sr) * src->width;
    uint32_t* d = dst->pixels.data() + static_cast<size_t>(r) * dst->width;
    if (same_size) {
      const uint32_t* from = s + (c0 - left);
      if (flip == 0) {
        std::memcpy(d + c0, from, static_cast<size_t>(c1 - c0) * sizeof(uint32_t));
      } else {
        for (long c = c0; c < c1; ++c) d[c] = from[c - c0] ^ flip;
      }
    } else {
      for (long c = c0; c < c1; ++c) d[c] = s[columns[c - c0]] ^ flip;
    }
  }
}

// ---- getimage of a rectangle ----

void getimage(PIMAGE image, int x, int y, int width, int height) {
  IMAGE* dst = checked(image, "IMAGE::getimage");
  // The current target is read at raw pixel coordinates, without the clip offset that putimage
  // adds.
  IMAGE* src = resolve(nullptr, "IMAGE::getimage");
  std::vector<uint32_t> copy;
  // Sizes below 1 become 1, so the result is never empty.
  width = std::max(width, 1);
  height = std::max(height, 1);
  copy.assign(static_cast<size_t>(width) * height, 0);
  for (int r = 0; r < height; ++r) {
    long sy = static_cast<long>(y) + r;
    // Copy pixels that fall outside the target stay 0.
    if (sy < 0 || sy >= src->height) continue;
    for (int c = 0; c < width; ++c) {
      long sx = static_cast<long>(x) + c;
      if (sx < 0 || sx >= src->width) continue;
      copy[static_cast<size_t>(r) * width + c] =
          src->pixels[static_cast<size_t>(sy) * src->width + sx];
    }
  }
  // The copy is finished before image is resized, so the result is right even when image is the
  // current target itself; the swap then hands the new pixels to it.
  resize_image(dst, width, height);
  dst->pixels.swap(copy);
}

// ---- Blur ----

BlurWeights blur_weights(int intensity, int alpha, int k) {
  // Intensity up to 128 gives 0 and from 256 on gives 255; intensity 150 gives 44.
  uint32_t ap = static_cast<uint32_t>(std::clamp(2 * intensity - 256, 0, 255));
  uint32_t al = static_cast<uint32_t>(std::clamp(alpha, 0, 255));
  BlurWeights w{};
  // With intensity 150 and alpha 255, centre = 211*255/256 = 210. For k = 8, prod = 11220, whole =
  // 11220/8/256 = 5 and frac = (11220 mod 2040)/8 = 127.
  w.centre = (255 - ap) * al / 256;
  // The early return is needed because the modulus below divides by al * k, which would be zero.
  if (al == 0) return w;
  uint32_t prod = ap * al;
  w.whole = prod / static_cast<uint32_t>(k) / 256;
  w.frac = (prod % (al * static_cast<uint32_t>(k))) / static_cast<uint32_t>(k);
  return w;
}

namespace {

inline uint32_t blur_byte(uint32_t c, uint32_t sum, const BlurWeights& w) {
  // With the weights above, a centre byte of 100 and eight neighbours of 100 (sum 800) give (21000
  // + 4000 + 396)/256 = 99.
  return (c * w.centre + sum * w.whole + sum * w.frac / 256) / 256;
}

// One output pixel on the border: its neighbours from the unblurred rows above, at and below
// it (nullptr where the image ends).
uint32_t blur_border_pixel(const uint32_t* up, const uint32_t* mid, const uint32_t* down, int width,
                           int x, const BlurWeights* weights) {
  uint32_t sr = 0, sg = 0, sb = 0;
  // k counts the neighbours that exist (3 at a corner, 5 on an edge, 8 inside, 0 in a 1 x 1 image)
  // and selects the weights made for that count.
  int k = 0;
  const uint32_t* rows[3] = {up, mid, down};
  for (int dy = 0; dy < 3; ++dy) {
    if (!rows[dy]) continue;
    for (int dx = -1; dx <= 1; ++dx) {
      if (dx == 0 && dy == 1) continue;
      int nx = x + dx;
      if (nx < 0 || nx >= width) continue;
      uint32_t p = rows[dy][nx];
      sr += (p >> 16) & 0xFF;
      sg += (p >> 8) & 0xFF;
      sb += p & 0xFF;
      ++k;
    }
  }
  const BlurWeights& w = weights[k];
  // The centre comes from mid, the unblurred copy of the row, not from the row being written.
  uint32_t c = mid[x];
  return (blur_byte((c >> 16) & 0xFF, sr, w) << 16) | (blur_byte((c >> 8) & 0xFF, sg, w) << 8) |
         blur_byte(c & 0xFF, sb, w);
}

// The sums of one column of three pixels: red and blue packed in one word, green alone.
struct ColumnSum {
  uint32_t rb, g;
};
inline ColumnSum column_sum(uint32_t a, uint32_t b, uint32_t c) {
  // Red and blue sit 16 bits apart and each sum is at most 3*255 = 765, so neither carries into
  // the other; green is shifted down to a plain count.
  return {(a & 0x00FF00FFu) + (b & 0x00FF00FFu) + (c & 0x00FF00FFu),
          ((a & 0x0000FF00u) + (b & 0x0000FF00u) + (c & 0x0000FF00u)) >> 8};
}

#if defined(__SSE2__)
// The inside of one row (x from 1 while two pixels fit before the last column), two pixels
// at a time in 16-bit lanes, with the same integer arithmetic as blur_byte. Returns the first
// x left for the plain loop.
int blur_inside_sse2(const uint32_t* up, const uint32_t* mid, const uint32_t* down, uint32_t* row,
                     int width, const BlurWeights& w, uint16_t* columns) {
  const __m128i zero = _mm_setzero_si128();
  // Column sums of every pixel, four 16-bit lanes each.
  int x = 0;
  for (; x + 2 <= width; x += 2) {
    // Each load takes two pixels and widens their four bytes to 16-bit lanes.
    __m128i a = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(up + x)), zero);
    __m128i b = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(mid + x)), zero);
    __m128i c =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(down + x)), zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(columns + 4 * x),
                     _mm_add_epi16(_mm_add_epi16(a, b), c));
  }
  for (; x < width; ++x)
    for (int ch = 0; ch < 4; ++ch) {
      int shift = 8 * ch;
      columns[4 * x + ch] = uint16_t(((up[x] >> shift) & 0xFF) + ((mid[x] >> shift) & 0xFF) +
                                     ((down[x] >> shift) & 0xFF));
    }
  const __m128i wc = _mm_set1_epi16(static_cast<short>(w.centre));
  const __m128i wi = _mm_set1_epi16(static_cast<short>(w.whole));
  // mulhi of sum and frac << 8 gives (sum*frac*256) >> 16, which is the floor of sum*frac/256, as
  // in blur_byte.
  const __m128i wf = _mm_set1_epi16(static_cast<short>(w.frac << 8));
  const __m128i rgb = _mm_set1_epi32(0x00FFFFFF);
  x = 1;
  // Both pixels of a pair stay below width - 1, so the last column is left to the border code.
  for (; x + 2 <= width - 1; x += 2) {
    __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(columns + 4 * (x - 1)));
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(columns + 4 * x));
    __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(columns + 4 * (x + 1)));
    __m128i m = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(mid + x)), zero);
    // The three column sums hold nine pixels; taking away the centre leaves the eight-neighbour
    // sum of each channel.
    __m128i sum = _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(l, c), r), m);
    __m128i v = _mm_add_epi16(_mm_mullo_epi16(m, wc), _mm_mullo_epi16(sum, wi));
    v = _mm_add_epi16(v, _mm_mulhi_epu16(sum, wf));
    v = _mm_srli_epi16(v, 8);
    __m128i out = _mm_and_si128(_mm_packus_epi16(v, zero), rgb);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row + x), out);
  }
  // The caller's scalar loop resumes at this x, which leaves it at most one inside pixel.
  return x;
}
#endif

}  // namespace

// Each output pixel mixes the unblurred pixel with the sum of its unblurred neighbours. The
// rows are walked top to bottom keeping unblurred copies of the row above and the current row
// (the row below is not written yet); inside a row the neighbour sums come from three
// sliding column sums less the centre.
void imagefilter_blurring(PIMAGE image, int intensity, int alpha) {
  IMAGE* im = checked(image, "IMAGE::imagefilter_blurring");
  const int width = im->width, height = im->height;
  BlurWeights weights[9] = {};
  // weights[k] serves a pixel with k neighbours, so border pixels are weighted for the neighbours
  // they really have.
  for (int k = 1; k <= 8; ++k) weights[k] = blur_weights(intensity, alpha, k);
  weights[0].centre = weights[8].centre;  // a 1 x 1 image has no neighbours
  const BlurWeights w8 = weights[8];
  // Two row copies are swapped each row, so the whole image is never copied.
  std::vector<uint32_t> saved(static_cast<size_t>(width) * 2);
#if defined(__SSE2__)
  // Every sum of the 16-bit arithmetic stays below 65536 for the weights of any intensity and
  // alpha; checked here all the same.
  const bool simd = 255u * w8.centre + 2040u * w8.whole + (2040u * w8.frac) / 256u < 65536u;
  std::vector<uint16_t> columns(static_cast<size_t>(width) * 4 + 8);
#endif
  uint32_t* above = saved.data();
  uint32_t* current = saved.data() + width;
  uint32_t* px = im->pixels.data();
  for (int y = 0; y < height; ++y) {
    uint32_t* row = px + static_cast<size_t>(y) * width;
    // The row is saved before it is overwritten, because the next row still needs its unblurred
    // pixels as its row above.
    std::memcpy(current, row, sizeof(uint32_t) * static_cast<size_t>(width));
    const uint32_t* up = y > 0 ? above : nullptr;
    // The row below is read straight from the image, which has not blurred it yet.
    const uint32_t* down = y + 1 < height ? row + width : nullptr;
    // The first and last rows, and any image under three columns wide, go wholly through the
    // border code.
    if (!up || !down || width < 3) {
      for (int x = 0; x < width; ++x)
        row[x] = blur_border_pixel(up, current, down, width, x, weights);
    } else {
      row[0] = blur_border_pixel(up, current, down, width, 0, weights);
      int x = 1;
#if defined(__SSE2__)
      if (simd) x = blur_inside_sse2(up, current, down, row, width, w8, columns.data());
#endif
      // The sliding sums start wherever the vector pass stopped, or at column 1.
      ColumnSum left = column_sum(up[x - 1], current[x - 1], down[x - 1]);
      ColumnSum centre = column_sum(up[x], current[x], down[x]);
      for (; x < width - 1; ++x) {
        ColumnSum right = column_sum(up[x + 1], current[x + 1], down[x + 1]);
        const uint32_t c = current[x];
        const uint32_t rb = left.rb + centre.rb + right.rb - (c & 0x00FF00FFu);
        const uint32_t g = left.g + centre.g + right.g - ((c >> 8) & 0xFF);
        const uint32_t r = blur_byte((c >> 16) & 0xFF, rb >> 16, w8);
        const uint32_t b = blur_byte(c & 0xFF, rb & 0xFFFF, w8);
        const uint32_t gg = blur_byte((c >> 8) & 0xFF, g, w8);
        row[x] = (r << 16) | (gg << 8) | b;
        left = centre;
        centre = right;
      }
      row[width - 1] = blur_border_pixel(up, current, down, width, width - 1, weights);
    }
    // The saved current row becomes the row above, and the old buffer is reused for the next row.
    std::swap(above, current);
  }
}

}  // namespace wf::draw
