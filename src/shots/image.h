// The picture work of a screenshot: 8-bit RGB images, the triangle-filter
// resize, blur and the thumbnail sampler (the JPEG codec is shots/jpeg.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "util/unfilled.h"

namespace shots {

// Every pixel is written by whatever makes the picture: no zeroing first.
using Pixels = util::UnfilledBytes;

// Three bytes per pixel (red, green, blue), rows top to bottom, no padding.
struct RgbImage {
  int width = 0;
  int height = 0;
  Pixels px;
};

// Four bytes per pixel (blue, green, red, unused) to three (red, green, blue).
RgbImage rgb_from_bgrx(int width, int height, const uint8_t* bgrx);

// Separable resize with a triangle (linear) kernel; when shrinking, the kernel
// is widened by the scale factor so every source pixel counts. Sizes below 1
// are taken as 1. Rows and columns are resized in the order that costs less
// (decided by the sizes alone), each pass rounded to 8 bits.
RgbImage resize_triangle(const RgbImage& image, int width, int height);

// The same result as resize_triangle(rgb_from_bgrx(...), to_width, to_height),
// read straight from the BGRX pixels (rows row_bytes apart) without a
// full-size RGB copy.
RgbImage rgb_resized_from_bgrx(int width, int height, size_t row_bytes, const uint8_t* bgrx, int to_width,
                               int to_height);

// resize_triangle without vector instructions: what the fast code is checked
// against (and the code on machines without them).
RgbImage resize_triangle_scalar(const RgbImage& image, int width, int height);

// The largest picture a capture keeps: full width on the widest common
// screens, and room for a portrait screen twice as tall as it is wide. What
// bounds the size of a screenshot file.
constexpr int kShotWidthMax = 1920;
constexpr int kShotHeightMax = 2 * kShotWidthMax;

// The size a capture is limited to: within kShotWidthMax x kShotHeightMax,
// the other side scaled with the limited one (truncating, at least 1).
std::pair<int, int> capped_size(int width, int height);

// Down to (w / 14, h / 14), each at least 1, and back up: detail finer than
// about 14 pixels is gone.
RgbImage blur(const RgbImage& image);

// The thumbnail size: scaled to fit 360 x 240, halves rounded up, at least 1.
std::pair<int, int> thumbnail_size(int width, int height);

// Area-averaging sampler: every source pixel counts towards the one target
// pixel it falls into (enlarging repeats source pixels).
RgbImage thumbnail(const RgbImage& image, int width, int height);

}  // namespace shots
