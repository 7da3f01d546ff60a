#include "shots/image.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define HL_SHOTS_SSE2 1
#else
#define HL_SHOTS_SSE2 0
#endif

namespace shots {
namespace {

constexpr int kShift = 22;  // fixed-point weights: the sum of a pixel's weights is 1 << kShift
constexpr int32_t kOne = 1 << kShift;

// For each target position along one axis: the first source position and the
// fixed-point weights of the source positions from there on.
struct Taps {
  std::vector<int> first;
  std::vector<int> count;
  std::vector<int> offset;  // into weights
  std::vector<int32_t> weights;
};

Taps triangle_taps(int in, int out) {
  Taps t;
  t.first.resize(static_cast<size_t>(out));
  t.count.resize(static_cast<size_t>(out));
  t.offset.resize(static_cast<size_t>(out));
  const double ratio = static_cast<double>(in) / out;
  const double scale = std::max(1.0, ratio);  // the kernel widens when shrinking
  const double support = scale;               // the triangle reaches 1 unit either side
  std::vector<double> w;
  for (int o = 0; o < out; ++o) {
    const double center = (o + 0.5) * ratio;
    const int left = std::clamp(static_cast<int>(std::floor(center - support)), 0, in - 1);
    const int right = std::clamp(static_cast<int>(std::ceil(center + support)), left + 1, in);
    const double c = center - 0.5;
    w.clear();
    double sum = 0;
    for (int i = left; i < right; ++i) {
      const double v = std::max(0.0, 1.0 - std::abs((i - c) / scale));
      w.push_back(v);
      sum += v;
    }
    int lo = 0;
    int hi = static_cast<int>(w.size());
    if (sum <= 0) {
      // Cannot happen for a triangle over at least one pixel, but a pixel must come from somewhere.
      const int nearest = std::clamp(static_cast<int>(std::floor(center)), left, right - 1) - left;
      std::fill(w.begin(), w.end(), 0.0);
      w[static_cast<size_t>(nearest)] = 1;
      sum = 1;
    }
    while (lo < hi && w[static_cast<size_t>(lo)] == 0) ++lo;
    while (hi > lo && w[static_cast<size_t>(hi - 1)] == 0) --hi;
    t.first[static_cast<size_t>(o)] = left + lo;
    t.count[static_cast<size_t>(o)] = hi - lo;
    t.offset[static_cast<size_t>(o)] = static_cast<int>(t.weights.size());
    int32_t total = 0;
    size_t biggest = t.weights.size();
    for (int i = lo; i < hi; ++i) {
      const auto q = static_cast<int32_t>(std::lround(w[static_cast<size_t>(i)] / sum * kOne));
      if (biggest == t.weights.size() || q > t.weights[biggest]) biggest = t.weights.size();
      t.weights.push_back(q);
      total += q;
    }
    // Rounding leftovers go to the largest weight, so flat areas stay flat.
    t.weights[biggest] += kOne - total;
  }
  return t;
}

inline uint8_t to_byte(int64_t acc) {
  const int64_t v = (acc + (kOne / 2)) >> kShift;
  return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
}

// The taps of one axis with the same number of taps for every target
// position (padded with zero weights), so the inner loops have a fixed shape.
// Positions start at `first` and run over `taps` consecutive source positions,
// all inside max(in, taps): a source shorter than that is padded by the caller.
struct Kernel {
  int taps = 0;  // even, so the vector loops take source positions in pairs
  std::vector<int> first;
  std::vector<int32_t> w;  // taps per target position
#if HL_SHOTS_SSE2
  // Per target position and pair of taps: the weights split into their high
  // and low 11 bits, as 16-bit lanes (a, b, a, b, ...) for _mm_madd_epi16.
  // The sums of both halves recombine to exactly the sums of the full weights.
  std::vector<int16_t> pairs;  // 16 per pair of taps: high lanes, then low lanes
#endif
};

constexpr int kSplit = 11;

Kernel kernel_make(int in, int out) {
  const Taps t = triangle_taps(in, out);
  Kernel k;
  for (int c : t.count) k.taps = std::max(k.taps, c);
  k.taps = std::max(2, k.taps + (k.taps & 1));
  const int span = std::max(in, k.taps);
  k.first.resize(static_cast<size_t>(out));
  k.w.assign(static_cast<size_t>(out) * k.taps, 0);
  for (size_t o = 0; o < static_cast<size_t>(out); ++o) {
    const int first = std::clamp(t.first[o], 0, span - k.taps);
    k.first[o] = first;
    const int32_t* src = t.weights.data() + t.offset[o];
    int32_t* dst = k.w.data() + o * k.taps + (t.first[o] - first);
    std::copy(src, src + t.count[o], dst);
  }
#if HL_SHOTS_SSE2
  // Weights are at most 1 << kShift, so both halves fit 16 signed bits.
  k.pairs.resize(k.w.size() * 8);
  for (size_t i = 0; i < k.w.size(); i += 2) {
    int16_t* lanes = k.pairs.data() + i * 8;
    for (int l = 0; l < 8; ++l) {
      const int32_t w = k.w[i + static_cast<size_t>(l & 1)];
      lanes[l] = static_cast<int16_t>(w >> kSplit);
      lanes[8 + l] = static_cast<int16_t>(w & ((1 << kSplit) - 1));
    }
  }
#endif
  return k;
}

// One row of source pixels (Stride bytes each; red, green, blue at the byte
// offsets R, G, B) resized along the row: target pixels from..to-1.
template <int Stride, int R, int G, int B>
void hrow_scalar(const uint8_t* src, const Kernel& k, uint8_t* dst, int from, int to) {
  for (int x = from; x < to; ++x) {
    const int32_t* w = k.w.data() + static_cast<size_t>(x) * k.taps;
    const uint8_t* s = src + static_cast<size_t>(k.first[static_cast<size_t>(x)]) * Stride;
    int64_t r = 0, g = 0, b = 0;
    for (int i = 0; i < k.taps; ++i, s += Stride) {
      r += static_cast<int64_t>(w[i]) * s[R];
      g += static_cast<int64_t>(w[i]) * s[G];
      b += static_cast<int64_t>(w[i]) * s[B];
    }
    dst[x * 3] = to_byte(r);
    dst[x * 3 + 1] = to_byte(g);
    dst[x * 3 + 2] = to_byte(b);
  }
}

// One target row as the weighted sum of k.taps source rows, byte by byte.
void vrow_scalar(const uint8_t* const* rows, const int32_t* w, int taps, uint8_t* dst, size_t from, size_t n) {
  for (size_t i = from; i < n; ++i) {
    int64_t acc = 0;
    for (int k = 0; k < taps; ++k) acc += static_cast<int64_t>(w[k]) * rows[k][i];
    dst[i] = to_byte(acc);
  }
}

#if HL_SHOTS_SSE2
inline __m128i lanes(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

inline __m128i fixed_to_int(__m128i hi, __m128i lo) {
  const __m128i sum = _mm_add_epi32(_mm_slli_epi32(hi, kSplit), lo);
  return _mm_srli_epi32(_mm_add_epi32(sum, _mm_set1_epi32(kOne / 2)), kShift);
}

// As hrow_scalar, two taps at a time. The source row must have 8 readable
// bytes from every pair of taps on (the caller pads 3-byte rows).
// Pairs: the number of tap pairs when known at compile time (the common short
// kernels, whose loop then unrolls), else 0.
template <int Stride, int Pairs>
void hrow_sse2(const uint8_t* src, const Kernel& k, uint8_t* dst, int out) {
  const __m128i zero = _mm_setzero_si128();
  const int16_t* wv = k.pairs.data();
  const int pairs = Pairs > 0 ? Pairs : k.taps / 2;
  for (int x = 0; x < out; ++x) {
    const uint8_t* s = src + static_cast<size_t>(k.first[static_cast<size_t>(x)]) * Stride;
    __m128i hi = zero, lo = zero;
#pragma GCC unroll 4
    for (int j = 0; j < pairs; ++j, s += 2 * Stride, wv += 16) {
      __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s));
      v = _mm_unpacklo_epi8(v, _mm_srli_si128(v, Stride));  // the channels of both pixels side by side
      v = _mm_unpacklo_epi8(v, zero);
      hi = _mm_add_epi32(hi, _mm_madd_epi16(v, lanes(wv)));
      lo = _mm_add_epi32(lo, _mm_madd_epi16(v, lanes(wv + 8)));
    }
    __m128i r = fixed_to_int(hi, lo);
    if constexpr (Stride == 4) r = _mm_shuffle_epi32(r, _MM_SHUFFLE(3, 0, 1, 2));  // BGRX -> RGBX
    r = _mm_packs_epi32(r, r);
    r = _mm_packus_epi16(r, r);
    const auto px = static_cast<uint32_t>(_mm_cvtsi128_si32(r));
    // Four bytes at once; the fourth is the next pixel's and is written over by it.
    std::memcpy(dst + x * 3, &px, x + 1 < out ? 4 : 3);
  }
}

// Whether the kernel halves a row exactly: every inner target pixel x takes
// the four source pixels from 2x - 1 with weights (1, 3, 3, 1) / 8.
bool halving(const Kernel& k, int in, int out) {
  if (in != 2 * out || k.taps != 4) return false;
  constexpr int32_t kEighth = kOne / 8;
  for (int x = 1; x + 1 < out; ++x) {
    const int32_t* w = k.w.data() + static_cast<size_t>(x) * 4;
    if (k.first[static_cast<size_t>(x)] != 2 * x - 1 || w[0] != kEighth || w[1] != 3 * kEighth ||
        w[2] != 3 * kEighth || w[3] != kEighth) {
      return false;
    }
  }
  return true;
}

// hrow_scalar for the BGRX row of a halving kernel (a 4K screen to 1920):
// the inner pixels four at a time in 16-bit lanes, where (1, 3, 3, 1) / 8
// rounds exactly as the general weights do; the two edge pixels as usual.
void hrow_half_bgrx(const uint8_t* src, const Kernel& k, uint8_t* dst, int out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i four = _mm_set1_epi16(4);
  // For target x: the outer and the inner pair of its source pixels, summed.
  const auto sums = [&](int x) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + static_cast<size_t>(2 * x - 1) * 4));
    const __m128i first = _mm_unpacklo_epi8(v, zero);   // pixels 0 | 1
    const __m128i second = _mm_unpackhi_epi8(v, zero);  // pixels 2 | 3
    return _mm_add_epi16(first, _mm_shuffle_epi32(second, _MM_SHUFFLE(1, 0, 3, 2)));  // 0 + 3 | 1 + 2
  };
  // Targets x and x + 1 as 16-bit R, G, B, X lanes.
  const auto two = [&](int x) {
    const __m128i a = sums(x), b = sums(x + 1);
    const __m128i outer = _mm_unpacklo_epi64(a, b), inner = _mm_unpackhi_epi64(a, b);
    __m128i r = _mm_add_epi16(_mm_add_epi16(outer, inner), _mm_slli_epi16(inner, 1));
    r = _mm_srli_epi16(_mm_add_epi16(r, four), 3);
    r = _mm_shufflelo_epi16(r, _MM_SHUFFLE(3, 0, 1, 2));  // BGRX -> RGBX
    return _mm_shufflehi_epi16(r, _MM_SHUFFLE(3, 0, 1, 2));
  };
  hrow_scalar<4, 2, 1, 0>(src, k, dst, 0, 1);
  int x = 1;
  for (; x + 4 < out; x += 4) {
    alignas(16) uint8_t px[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(px), _mm_packus_epi16(two(x), two(x + 2)));
    // Four bytes at once; the fourth is the next pixel's and is written over by it.
    uint8_t* d = dst + static_cast<size_t>(x) * 3;
    std::memcpy(d, px, 4);
    std::memcpy(d + 3, px + 4, 4);
    std::memcpy(d + 6, px + 8, 4);
    std::memcpy(d + 9, px + 12, 3);
  }
  hrow_scalar<4, 2, 1, 0>(src, k, dst, x, out);
}

template <int Stride>
void hrow_sse2_any(const uint8_t* src, const Kernel& k, uint8_t* dst, int out) {
  switch (k.taps) {
    case 2: return hrow_sse2<Stride, 1>(src, k, dst, out);
    case 4: return hrow_sse2<Stride, 2>(src, k, dst, out);
    case 6: return hrow_sse2<Stride, 3>(src, k, dst, out);
    default: return hrow_sse2<Stride, 0>(src, k, dst, out);
  }
}

void vrow_sse2(const uint8_t* const* rows, const Kernel& k, size_t y, uint8_t* dst, size_t n) {
  const __m128i zero = _mm_setzero_si128();
  const int16_t* wv = k.pairs.data() + y * k.taps * 8;
  const int pairs = k.taps / 2;
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i h0 = zero, h1 = zero, h2 = zero, h3 = zero, l0 = zero, l1 = zero, l2 = zero, l3 = zero;
    for (int j = 0; j < pairs; ++j) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * j] + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * j + 1] + i));
      const __m128i ab_lo = _mm_unpacklo_epi8(a, b);
      const __m128i ab_hi = _mm_unpackhi_epi8(a, b);
      const __m128i wh = lanes(wv + 16 * j), wl = lanes(wv + 16 * j + 8);
      __m128i v = _mm_unpacklo_epi8(ab_lo, zero);
      h0 = _mm_add_epi32(h0, _mm_madd_epi16(v, wh));
      l0 = _mm_add_epi32(l0, _mm_madd_epi16(v, wl));
      v = _mm_unpackhi_epi8(ab_lo, zero);
      h1 = _mm_add_epi32(h1, _mm_madd_epi16(v, wh));
      l1 = _mm_add_epi32(l1, _mm_madd_epi16(v, wl));
      v = _mm_unpacklo_epi8(ab_hi, zero);
      h2 = _mm_add_epi32(h2, _mm_madd_epi16(v, wh));
      l2 = _mm_add_epi32(l2, _mm_madd_epi16(v, wl));
      v = _mm_unpackhi_epi8(ab_hi, zero);
      h3 = _mm_add_epi32(h3, _mm_madd_epi16(v, wh));
      l3 = _mm_add_epi32(l3, _mm_madd_epi16(v, wl));
    }
    const __m128i a = _mm_packs_epi32(fixed_to_int(h0, l0), fixed_to_int(h1, l1));
    const __m128i b = _mm_packs_epi32(fixed_to_int(h2, l2), fixed_to_int(h3, l3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(a, b));
  }
  vrow_scalar(rows, k.w.data() + y * k.taps, k.taps, dst, i, n);
}

// vrow_sse2 for an inner row of a halving kernel: (1, 3, 3, 1) / 8 of four
// source rows, sixteen bytes at a time in 16-bit lanes, rounded as the
// general weights are.
void vrow_half(const uint8_t* const* rows, const Kernel& k, size_t y, uint8_t* dst, size_t n) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i four = _mm_set1_epi16(4);
  const auto blend = [&](__m128i a, __m128i b, __m128i c, __m128i d) {
    const __m128i inner = _mm_add_epi16(b, c);
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(a, d), _mm_add_epi16(inner, _mm_slli_epi16(inner, 1)));
    return _mm_srli_epi16(_mm_add_epi16(sum, four), 3);
  };
  const auto load = [&](int r, size_t i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[r] + i)); };
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i a = load(0, i), b = load(1, i), c = load(2, i), d = load(3, i);
    const __m128i lo = blend(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero),
                             _mm_unpacklo_epi8(d, zero));
    const __m128i hi = blend(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero),
                             _mm_unpackhi_epi8(d, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(lo, hi));
  }
  vrow_scalar(rows, k.w.data() + y * k.taps, k.taps, dst, i, n);
}
#endif

// The source of a resize: rows of 3-byte RGB or 4-byte BGRX pixels.
struct Source {
  const uint8_t* px;
  int width;
  int height;
  int stride;  // bytes per pixel: 3 or 4
  size_t row_bytes;
};

// Whether to resize along columns first. The pass done first works through
// every source row, the second only through the target's, so a big shrink
// along both axes (a blur's first step) is cheaper columns first. The column
// pass has a large fixed cost per sixteen bytes, though, that only a long
// column kernel amortises: at a 2:1 shrink (a 4K capture), rows first takes
// fewer instructions (counted with callgrind). Decided by the sizes alone,
// so RGB and BGRX sources of one size give the same bytes.
bool columns_first(const Source& src, int width, int height, const Kernel& vk) {
  constexpr int kLongColumnKernel = 8;
  return width < src.width && height < src.height && vk.taps >= kLongColumnKernel;
}

// Resizes along rows and along columns, in the cheaper order (a blur's big
// shrink goes columns first), keeping at most the few row results that the
// column pass still needs (a ring as deep as its kernel), so no full-size
// intermediate picture is ever made.
RgbImage resize(const Source& src, int width, int height, bool vector_code) {
  RgbImage out{width, height, Pixels(static_cast<size_t>(width) * height * 3)};
  const size_t out_row = static_cast<size_t>(width) * 3;
  const size_t in_row = static_cast<size_t>(src.width) * src.stride;  // the pixels of a row
  const bool across = src.width != width;
  const bool down = src.height != height;
  const Kernel hk = across ? kernel_make(src.width, width) : Kernel{};
  const Kernel vk = down ? kernel_make(src.height, height) : Kernel{};
#if HL_SHOTS_SSE2
  const bool half_bgrx = across && src.stride == 4 && halving(hk, src.width, width);
  const bool half_down = down && halving(vk, src.height, height);
#else
  (void)vector_code;
#endif

  // A source row copied with room after it: 3-byte pixels are read 8 bytes at
  // a time, and a row shorter than the kernel is read as if padded with zeros.
  const bool pad = across && (src.stride == 3 || src.width < hk.taps);
  std::vector<uint8_t> padded(pad ? static_cast<size_t>(std::max(src.width, hk.taps)) * src.stride + 8 : 0);

  // Resizes one row that has the room after it the vector code reads.
  const auto across_roomy = [&](const uint8_t* s, uint8_t* dst) {
#if HL_SHOTS_SSE2
    if (vector_code) {
      if (half_bgrx) hrow_half_bgrx(s, hk, dst, width);
      else if (src.stride == 3) hrow_sse2_any<3>(s, hk, dst, width);
      else hrow_sse2_any<4>(s, hk, dst, width);
      return;
    }
#endif
    if (src.stride == 3) hrow_scalar<3, 0, 1, 2>(s, hk, dst, 0, width);
    else hrow_scalar<4, 2, 1, 0>(s, hk, dst, 0, width);
  };

  // Writes source row i, resized along the row, to dst (out_row bytes).
  const auto row_across = [&](int i, uint8_t* dst) {
    const uint8_t* s = src.px + static_cast<size_t>(i) * src.row_bytes;
    if (!across) {
      if (src.stride == 3) {
        std::memcpy(dst, s, in_row);
      } else {
        for (int x = 0; x < width; ++x, s += 4) {
          dst[x * 3] = s[2];
          dst[x * 3 + 1] = s[1];
          dst[x * 3 + 2] = s[0];
        }
      }
      return;
    }
    if (pad) {
      std::memcpy(padded.data(), s, in_row);
      s = padded.data();
    }
    across_roomy(s, dst);
  };

  // Taps past the last row have weight 0; any row will do for them.
  const auto source_row = [&](int y, int k) { return std::min(vk.first[static_cast<size_t>(y)] + k, src.height - 1); };
  std::vector<const uint8_t*> rows(static_cast<size_t>(vk.taps));
  const auto column_pass = [&](size_t y, uint8_t* dst, size_t n) {
#if HL_SHOTS_SSE2
    if (vector_code) {
      if (half_down && y > 0 && y + 1 < static_cast<size_t>(height)) vrow_half(rows.data(), vk, y, dst, n);
      else vrow_sse2(rows.data(), vk, y, dst, n);
      return;
    }
#endif
    vrow_scalar(rows.data(), vk.w.data() + y * vk.taps, vk.taps, dst, 0, n);
  };

  if (across && down && columns_first(src, width, height, vk)) {
    // One source-wide row at a time, with the room the row pass reads after it.
    std::vector<uint8_t> mid(static_cast<size_t>(std::max(src.width, hk.taps)) * src.stride + 8);
    for (int y = 0; y < height; ++y) {
      for (int k = 0; k < vk.taps; ++k) {
        rows[static_cast<size_t>(k)] = src.px + static_cast<size_t>(source_row(y, k)) * src.row_bytes;
      }
      column_pass(static_cast<size_t>(y), mid.data(), in_row);
      across_roomy(mid.data(), out.px.data() + static_cast<size_t>(y) * out_row);
    }
    return out;
  }

  if (!down) {
    for (int y = 0; y < height; ++y) row_across(y, out.px.data() + static_cast<size_t>(y) * out_row);
    return out;
  }

  const int slots = vk.taps;
  Pixels ring(static_cast<size_t>(slots) * out_row);
  std::vector<int> held(static_cast<size_t>(slots), -1);
  const auto row = [&](int i) -> const uint8_t* {
    // A source row that needs no change is read where it is.
    if (!across && src.stride == 3) return src.px + static_cast<size_t>(i) * src.row_bytes;
    const auto slot = static_cast<size_t>(i % slots);
    uint8_t* p = ring.data() + slot * out_row;
    if (held[slot] != i) {
      row_across(i, p);
      held[slot] = i;
    }
    return p;
  };
  for (int y = 0; y < height; ++y) {
    for (int k = 0; k < vk.taps; ++k) rows[static_cast<size_t>(k)] = row(source_row(y, k));
    column_pass(static_cast<size_t>(y), out.px.data() + static_cast<size_t>(y) * out_row, out_row);
  }
  return out;
}

}  // namespace

RgbImage rgb_from_bgrx(int width, int height, const uint8_t* bgrx) {
  const size_t n = static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0));
  RgbImage out{width, height, Pixels(n * 3)};
  uint8_t* d = out.px.data();
  for (size_t i = 0; i < n; ++i, bgrx += 4, d += 3) {
    d[0] = bgrx[2];
    d[1] = bgrx[1];
    d[2] = bgrx[0];
  }
  return out;
}

namespace {

RgbImage resize_rgb(const RgbImage& image, int width, int height, bool vector_code) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  if (image.width < 1 || image.height < 1) return image;
  if (image.width == width && image.height == height) return image;
  return resize({image.px.data(), image.width, image.height, 3, static_cast<size_t>(image.width) * 3}, width, height,
                vector_code);
}

}  // namespace

RgbImage resize_triangle(const RgbImage& image, int width, int height) {
  return resize_rgb(image, width, height, true);
}

RgbImage resize_triangle_scalar(const RgbImage& image, int width, int height) {
  return resize_rgb(image, width, height, false);
}

RgbImage rgb_resized_from_bgrx(int width, int height, size_t row_bytes, const uint8_t* bgrx, int to_width,
                               int to_height) {
  if (width < 1 || height < 1) return RgbImage{std::max(width, 0), std::max(height, 0), {}};
  // Unchanged sizes make both passes plain conversions, row by row.
  return resize({bgrx, width, height, 4, row_bytes}, std::max(to_width, 1), std::max(to_height, 1), true);
}

std::pair<int, int> capped_size(int width, int height) {
  if (width <= kShotWidthMax && height <= kShotHeightMax) return {width, height};
  const auto scaled = [](int side, int limit, int by) {
    return static_cast<int>(std::max<int64_t>(static_cast<int64_t>(side) * limit / by, 1));
  };
  // The side that overshoots its limit more decides the scale.
  if (static_cast<int64_t>(width) * kShotHeightMax >=
      static_cast<int64_t>(height) * kShotWidthMax) {
    return {kShotWidthMax, scaled(height, kShotWidthMax, width)};
  }
  return {scaled(width, kShotHeightMax, height), kShotHeightMax};
}

RgbImage blur(const RgbImage& image) {
  const RgbImage small = resize_triangle(image, std::max(image.width / 14, 1), std::max(image.height / 14, 1));
  return resize_triangle(small, image.width, image.height);
}

std::pair<int, int> thumbnail_size(int width, int height) {
  if (width < 1 || height < 1) return {1, 1};
  const double ratio = std::min(360.0 / width, 240.0 / height);
  const auto side = [ratio](int v) { return std::max(1, static_cast<int>(std::floor(v * ratio + 0.5))); };
  return {side(width), side(height)};
}

RgbImage thumbnail(const RgbImage& image, int width, int height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  RgbImage out{width, height, Pixels(static_cast<size_t>(width) * height * 3)};
  if (image.width < 1 || image.height < 1) return out;
  // The block of source pixels that falls into each target pixel.
  const auto blocks = [](int in, int n) {
    std::vector<std::pair<int, int>> b(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      const int lo = static_cast<int>(static_cast<int64_t>(i) * in / n);
      const int hi = static_cast<int>(static_cast<int64_t>(i + 1) * in / n);
      b[static_cast<size_t>(i)] = {lo, std::max(hi, lo + 1)};
    }
    return b;
  };
  const auto xs = blocks(image.width, width);
  const auto ys = blocks(image.height, height);
  std::vector<uint32_t> sums(static_cast<size_t>(width) * 3);
  for (int ty = 0; ty < height; ++ty) {
    std::fill(sums.begin(), sums.end(), 0);
    const auto [y0, y1] = ys[static_cast<size_t>(ty)];
    for (int y = y0; y < y1; ++y) {
      const uint8_t* row = image.px.data() + static_cast<size_t>(y) * image.width * 3;
      for (int tx = 0; tx < width; ++tx) {
        const auto [x0, x1] = xs[static_cast<size_t>(tx)];
        uint32_t* s = sums.data() + static_cast<size_t>(tx) * 3;
        for (int x = x0; x < x1; ++x) {
          s[0] += row[x * 3];
          s[1] += row[x * 3 + 1];
          s[2] += row[x * 3 + 2];
        }
      }
    }
    uint8_t* dst = out.px.data() + static_cast<size_t>(ty) * width * 3;
    for (int tx = 0; tx < width; ++tx) {
      const auto [x0, x1] = xs[static_cast<size_t>(tx)];
      const uint32_t n = static_cast<uint32_t>((x1 - x0) * (y1 - y0));
      for (int c = 0; c < 3; ++c) dst[tx * 3 + c] = static_cast<uint8_t>((sums[static_cast<size_t>(tx) * 3 + c] + n / 2) / n);
    }
  }
  return out;
}

}  // namespace shots
