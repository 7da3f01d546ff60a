#include "shots/image.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <algorithm>
#include <memory>

#include <jpeglib.h>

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

RgbImage resize_rows(const RgbImage& in, int width) {
  const Taps t = triangle_taps(in.width, width);
  RgbImage out{width, in.height, std::vector<uint8_t>(static_cast<size_t>(width) * in.height * 3)};
  for (int y = 0; y < in.height; ++y) {
    const uint8_t* src = in.px.data() + static_cast<size_t>(y) * in.width * 3;
    uint8_t* dst = out.px.data() + static_cast<size_t>(y) * width * 3;
    for (int x = 0; x < width; ++x) {
      const int32_t* w = t.weights.data() + t.offset[static_cast<size_t>(x)];
      const uint8_t* s = src + static_cast<size_t>(t.first[static_cast<size_t>(x)]) * 3;
      int64_t r = 0, g = 0, b = 0;
      for (int k = 0, n = t.count[static_cast<size_t>(x)]; k < n; ++k, s += 3) {
        r += static_cast<int64_t>(w[k]) * s[0];
        g += static_cast<int64_t>(w[k]) * s[1];
        b += static_cast<int64_t>(w[k]) * s[2];
      }
      dst[x * 3] = to_byte(r);
      dst[x * 3 + 1] = to_byte(g);
      dst[x * 3 + 2] = to_byte(b);
    }
  }
  return out;
}

RgbImage resize_columns(const RgbImage& in, int height) {
  const Taps t = triangle_taps(in.height, height);
  const size_t row = static_cast<size_t>(in.width) * 3;
  RgbImage out{in.width, height, std::vector<uint8_t>(row * height)};
  std::vector<int32_t> acc(row);
  for (int y = 0; y < height; ++y) {
    std::fill(acc.begin(), acc.end(), 0);
    const int32_t* w = t.weights.data() + t.offset[static_cast<size_t>(y)];
    for (int k = 0, n = t.count[static_cast<size_t>(y)]; k < n; ++k) {
      const uint8_t* src = in.px.data() + static_cast<size_t>(t.first[static_cast<size_t>(y)] + k) * row;
      const int32_t wk = w[k];
      // Weights sum to 1 << 22 and bytes are below 1 << 8: no 32-bit overflow.
      for (size_t i = 0; i < row; ++i) acc[i] += wk * src[i];
    }
    uint8_t* dst = out.px.data() + static_cast<size_t>(y) * row;
    for (size_t i = 0; i < row; ++i) dst[i] = to_byte(acc[i]);
  }
  return out;
}

// libjpeg reports fatal errors through error_exit; ours jumps back instead of
// ending the process.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void jpeg_error_exit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  std::longjmp(err->jump, 1);
}

void jpeg_quiet(j_common_ptr, int) {}

// Compressed bytes go straight into a string that the caller owns, so that
// an error leaving by longjmp loses nothing that needs freeing.
struct StringDest {
  jpeg_destination_mgr pub;
  std::string* out;
  JOCTET buf[1 << 16];
};

void dest_init(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<StringDest*>(cinfo->dest);
  d->pub.next_output_byte = d->buf;
  d->pub.free_in_buffer = sizeof d->buf;
}

boolean dest_empty(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<StringDest*>(cinfo->dest);
  d->out->append(reinterpret_cast<const char*>(d->buf), sizeof d->buf);
  d->pub.next_output_byte = d->buf;
  d->pub.free_in_buffer = sizeof d->buf;
  return TRUE;
}

void dest_term(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<StringDest*>(cinfo->dest);
  d->out->append(reinterpret_cast<const char*>(d->buf), sizeof d->buf - d->pub.free_in_buffer);
}

// The libjpeg part of encoding, kept free of C++ objects with destructors
// because an error leaves it by longjmp.
bool jpeg_compress(const RgbImage* image, int quality, StringDest* dest) {
  jpeg_compress_struct cinfo{};
  JpegError err{};
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_error_exit;
  err.mgr.emit_message = jpeg_quiet;
  if (setjmp(err.jump) != 0) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  dest->pub.init_destination = dest_init;
  dest->pub.empty_output_buffer = dest_empty;
  dest->pub.term_destination = dest_term;
  cinfo.dest = &dest->pub;
  cinfo.image_width = static_cast<JDIMENSION>(image->width);
  cinfo.image_height = static_cast<JDIMENSION>(image->height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);  // standard tables scaled by the IJG rule, baseline
  cinfo.write_JFIF_header = TRUE;
  for (int c = 0; c < cinfo.num_components; ++c) {
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
  }
  jpeg_start_compress(&cinfo, TRUE);
  const size_t stride = static_cast<size_t>(image->width) * 3;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(image->px.data() + cinfo.next_scanline * stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

// Decoding in two steps so that the limit is checked between them: the
// header, then the pixels into a buffer the caller sized.
struct Decoder {
  jpeg_decompress_struct cinfo{};
  JpegError err{};
};

bool jpeg_read_head(Decoder* d, const std::string_view* data) {
  d->cinfo.err = jpeg_std_error(&d->err.mgr);
  d->err.mgr.error_exit = jpeg_error_exit;
  d->err.mgr.emit_message = jpeg_quiet;
  if (setjmp(d->err.jump) != 0) return false;
  jpeg_create_decompress(&d->cinfo);
  jpeg_mem_src(&d->cinfo, reinterpret_cast<const unsigned char*>(data->data()), static_cast<unsigned long>(data->size()));
  if (jpeg_read_header(&d->cinfo, TRUE) != JPEG_HEADER_OK) return false;
  d->cinfo.out_color_space = JCS_RGB;
  return true;
}

bool jpeg_read_pixels(Decoder* d, uint8_t* px, size_t stride) {
  if (setjmp(d->err.jump) != 0) return false;
  jpeg_start_decompress(&d->cinfo);
  if (d->cinfo.output_components != 3) return false;
  while (d->cinfo.output_scanline < d->cinfo.output_height) {
    JSAMPROW row = px + d->cinfo.output_scanline * stride;
    jpeg_read_scanlines(&d->cinfo, &row, 1);
  }
  jpeg_finish_decompress(&d->cinfo);
  return true;
}

}  // namespace

RgbImage rgb_from_bgrx(int width, int height, const uint8_t* bgrx) {
  const size_t n = static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0));
  RgbImage out{width, height, std::vector<uint8_t>(n * 3)};
  uint8_t* d = out.px.data();
  for (size_t i = 0; i < n; ++i, bgrx += 4, d += 3) {
    d[0] = bgrx[2];
    d[1] = bgrx[1];
    d[2] = bgrx[0];
  }
  return out;
}

RgbImage resize_triangle(const RgbImage& image, int width, int height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  if (image.width < 1 || image.height < 1) return image;
  // A pass whose size does not change would be the identity: skip it.
  RgbImage result = image.width == width ? image : resize_rows(image, width);
  if (result.height != height) result = resize_columns(result, height);
  return result;
}

std::pair<int, int> capped_size(int width, int height) {
  if (width <= 1920) return {width, height};
  const int64_t h = static_cast<int64_t>(height) * 1920 / width;
  return {1920, static_cast<int>(std::max<int64_t>(h, 1))};
}

RgbImage blur(const RgbImage& image) {
  const RgbImage small = resize_triangle(image, std::max(image.width / 14, 1), std::max(image.height / 14, 1));
  return resize_triangle(small, image.width, image.height);
}

std::optional<std::string> jpeg_encode(const RgbImage& image, int quality) {
  if (image.width < 1 || image.height < 1 || image.width > 65535 || image.height > 65535) return std::nullopt;
  if (image.px.size() != static_cast<size_t>(image.width) * image.height * 3) return std::nullopt;
  const int q = std::clamp(quality, 20, 95);
  std::string bytes;
  auto dest = std::make_unique<StringDest>();
  dest->out = &bytes;
  if (!jpeg_compress(&image, q, dest.get())) return std::nullopt;
  return bytes;
}

std::optional<RgbImage> jpeg_decode(std::string_view data, uint64_t max_bytes) {
  if (data.size() < 4) return std::nullopt;
  Decoder d;
  std::optional<RgbImage> result;
  if (jpeg_read_head(&d, &data)) {
    const uint64_t w = d.cinfo.image_width;
    const uint64_t h = d.cinfo.image_height;
    if (w > 0 && h > 0 && w * h * 3 <= max_bytes) {
      RgbImage image{static_cast<int>(w), static_cast<int>(h), {}};
      image.px.resize(w * h * 3);
      if (jpeg_read_pixels(&d, image.px.data(), w * 3) && d.cinfo.output_width == w && d.cinfo.output_height == h) {
        result = std::move(image);
      }
    }
  }
  jpeg_destroy_decompress(&d.cinfo);
  return result;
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
  RgbImage out{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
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
