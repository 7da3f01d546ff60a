// The picture pipeline: triangle resize, size caps, blur, JPEG headers,
// decoding under the size limit, thumbnails.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "shots/image.h"
#include "shots/jpeg.h"

namespace {

using shots::RgbImage;

// A one-row (or one-column) grey picture from its values.
RgbImage grey_row(const std::vector<int>& values, bool column = false) {
  RgbImage img{column ? 1 : static_cast<int>(values.size()), column ? static_cast<int>(values.size()) : 1, {}};
  for (int v : values) img.px.insert(img.px.end(), 3, static_cast<uint8_t>(v));
  return img;
}

std::vector<int> reds(const RgbImage& img) {
  std::vector<int> out;
  for (size_t i = 0; i < img.px.size(); i += 3) out.push_back(img.px[i]);
  return out;
}

RgbImage pattern(int w, int h) {
  RgbImage img{w, h, shots::Pixels(static_cast<size_t>(w) * h * 3)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = img.px.data() + (static_cast<size_t>(y) * w + x) * 3;
      p[0] = static_cast<uint8_t>(((x / 2 + y / 2) % 2) * 255);
      p[1] = static_cast<uint8_t>(x * 255 / std::max(w - 1, 1));
      p[2] = static_cast<uint8_t>(y * 255 / std::max(h - 1, 1));
    }
  return img;
}

TEST(TriangleResize, MatchesHandComputedWeights) {
  // Shrinking 4 -> 2: the kernel spans 2 source pixels either side; the
  // weights of the first target pixel are 3/7, 3/7, 1/7 over pixels 0..2.
  EXPECT_EQ(reds(shots::resize_triangle(grey_row({0, 70, 140, 210}), 2, 1)), (std::vector<int>{50, 160}));
  // Enlarging 2 -> 4: plain linear interpolation between pixel centres.
  EXPECT_EQ(reds(shots::resize_triangle(grey_row({0, 200}), 4, 1)), (std::vector<int>{0, 50, 150, 200}));
  // The same along the other axis.
  EXPECT_EQ(reds(shots::resize_triangle(grey_row({0, 70, 140, 210}, true), 1, 2)), (std::vector<int>{50, 160}));
  // Flat stays flat, whatever the ratio.
  const RgbImage flat = shots::resize_triangle(grey_row(std::vector<int>(37, 201)), 5, 3);
  EXPECT_EQ(reds(flat), std::vector<int>(15, 201));
}

// The vector code and the read straight from BGRX give exactly the bytes of
// the plain code, at sizes that reach every edge case of the kernels: shorter
// than the kernel, odd lengths, one side unchanged, shrinking and enlarging.
TEST(TriangleResize, FastPathsMatchThePlainCodeByteForByte) {
  uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  struct Size {
    int w, h, ow, oh;
  };
  std::vector<Size> sizes = {{1, 1, 7, 5}, {2, 3, 1, 1}, {5, 4, 5, 9}, {9, 7, 3, 7}, {33, 20, 2, 2}, {200, 3, 14, 1},
                             {3, 200, 1, 14}, {3840, 8, 1920, 4}, {2560, 6, 1920, 4}, {137, 77, 1920, 1080},
                             {8, 2, 4, 1}, {10, 4, 5, 2}, {22, 4, 11, 2}, {64, 6, 32, 3}, {4, 2, 2, 1}};
  for (int i = 0; i < 60; ++i) {
    sizes.push_back({1 + static_cast<int>(next() % 90), 1 + static_cast<int>(next() % 40), 1 + static_cast<int>(next() % 120),
                     1 + static_cast<int>(next() % 50)});
  }
  for (const Size& s : sizes) {
    std::vector<uint8_t> bgrx(static_cast<size_t>(s.w) * s.h * 4);
    for (auto& b : bgrx) b = static_cast<uint8_t>(next());
    const RgbImage rgb = shots::rgb_from_bgrx(s.w, s.h, bgrx.data());
    const RgbImage plain = shots::resize_triangle_scalar(rgb, s.ow, s.oh);
    ASSERT_EQ(plain.width, s.ow);
    ASSERT_EQ(plain.height, s.oh);
    const auto where = testing::Message() << s.w << "x" << s.h << " -> " << s.ow << "x" << s.oh;
    EXPECT_EQ(shots::resize_triangle(rgb, s.ow, s.oh).px, plain.px) << where;
    const RgbImage direct = shots::rgb_resized_from_bgrx(s.w, s.h, static_cast<size_t>(s.w) * 4, bgrx.data(), s.ow, s.oh);
    EXPECT_EQ(direct.width, s.ow) << where;
    EXPECT_EQ(direct.px, plain.px) << where;
    // Rows with padding after their pixels, as an X server hands them out.
    const size_t padded = static_cast<size_t>(s.w) * 4 + 12;
    std::vector<uint8_t> rows(padded * static_cast<size_t>(s.h), 0xEE);
    for (int y = 0; y < s.h; ++y) {
      std::copy_n(bgrx.data() + static_cast<size_t>(y) * s.w * 4, s.w * 4, rows.data() + y * padded);
    }
    EXPECT_EQ(shots::rgb_resized_from_bgrx(s.w, s.h, padded, rows.data(), s.ow, s.oh).px, plain.px) << where;
    EXPECT_EQ(shots::rgb_resized_from_bgrx(s.w, s.h, padded, rows.data(), s.w, s.h).px, rgb.px) << where;
  }
}

TEST(TriangleResize, CapAndBlurSizes) {
  struct Case {
    int w, h, cw, ch;
  };
  const Case cases[] = {{3840, 2160, 1920, 1080}, {1920, 1200, 1920, 1200}, {2560, 1440, 1920, 1080},
                        {2561, 1440, 1920, 1079},  // 1079.5 truncates
                        {100000, 10, 1920, 1}, {1921, 1, 1920, 1}, {640, 0, 640, 0},
                        // Portrait screens up to twice as tall as wide keep their size or
                        // are limited by their width; taller ones by their height.
                        {1080, 1920, 1080, 1920}, {2160, 3840, 1920, 3413}, {1920, 3840, 1920, 3840},
                        {1440, 5120, 1080, 3840}, {1920, 3841, 1919, 3840}, {10, 100000, 1, 3840},
                        {3840, 7681, 1919, 3840}};
  for (const auto& c : cases) {
    EXPECT_EQ(shots::capped_size(c.w, c.h), std::make_pair(c.cw, c.ch)) << c.w << "x" << c.h;
  }

  // Blur keeps the size and leaves no fine detail: the 2-pixel checker of the
  // red channel becomes nearly even grey.
  const RgbImage b = shots::blur(pattern(1920, 1080));
  ASSERT_EQ(b.width, 1920);
  ASSERT_EQ(b.height, 1080);
  int lo = 255, hi = 0;
  for (int y = 300; y < 700; ++y)
    for (int x = 300; x < 1500; ++x) {
      const int r = b.px[(static_cast<size_t>(y) * 1920 + x) * 3];
      lo = std::min(lo, r);
      hi = std::max(hi, r);
    }
  EXPECT_GE(lo, 110);
  EXPECT_LE(hi, 145);
  // Its strength: stripes of a 16-pixel period (8 light, 8 dark) come out
  // flat, as they pass through 137 x 77; a blur half as strong keeps them.
  RgbImage stripes{1920, 1080, shots::Pixels(1920u * 1080u * 3)};
  for (size_t i = 0; i < stripes.px.size(); i += 3) {
    const size_t x = i / 3 % 1920;
    std::fill_n(stripes.px.begin() + static_cast<std::ptrdiff_t>(i), 3, static_cast<uint8_t>(x / 8 % 2 ? 255 : 0));
  }
  const RgbImage flat = shots::blur(stripes);
  lo = 255;
  hi = 0;
  for (int x = 300; x < 1600; ++x) {
    const int r = flat.px[(540u * 1920 + static_cast<size_t>(x)) * 3];
    lo = std::min(lo, r);
    hi = std::max(hi, r);
  }
  EXPECT_LE(hi - lo, 8) << lo << ".." << hi;
  // A picture narrower than 14 pixels passes through a width of 1.
  const RgbImage thin = shots::blur(pattern(20, 3));
  EXPECT_EQ(thin.width, 20);
  EXPECT_EQ(thin.height, 3);
}

// The standard tables of the JPEG standard, in natural order.
const int kLuma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                       14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                       18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                       49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const int kChroma[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
                         99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                         99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
const int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                         41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                         30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

struct Header {
  bool jfif = false;
  int sof = -1;  // marker byte of the frame
  int width = 0, height = 0;
  std::vector<int> sampling;  // one byte per component
  std::map<int, std::vector<int>> tables;  // table id -> 64 entries, natural order
};

Header parse(const std::string& jpeg) {
  Header h;
  const auto byte = [&](size_t i) { return static_cast<int>(static_cast<uint8_t>(jpeg.at(i))); };
  EXPECT_EQ(byte(0), 0xFF);
  EXPECT_EQ(byte(1), 0xD8);
  size_t i = 2;
  while (i + 4 <= jpeg.size() && byte(i) == 0xFF) {
    const int marker = byte(i + 1);
    const size_t len = static_cast<size_t>(byte(i + 2) << 8 | byte(i + 3));
    const size_t body = i + 4;
    if (marker == 0xE0) h.jfif = jpeg.compare(body, 5, std::string("JFIF\0", 5)) == 0;
    if (marker == 0xDB) {
      for (size_t p = body; p < i + 2 + len; p += 65) {
        EXPECT_EQ(byte(p) >> 4, 0) << "8-bit tables";
        std::vector<int> t(64);
        for (int k = 0; k < 64; ++k) t[static_cast<size_t>(kZigzag[k])] = byte(p + 1 + static_cast<size_t>(k));
        h.tables[byte(p) & 15] = t;
      }
    }
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      h.sof = marker;
      h.height = byte(body + 1) << 8 | byte(body + 2);
      h.width = byte(body + 3) << 8 | byte(body + 4);
      for (int c = 0; c < byte(body + 5); ++c) h.sampling.push_back(byte(body + 7 + static_cast<size_t>(c) * 3));
    }
    if (marker == 0xDA) break;
    i += 2 + len;
  }
  return h;
}

std::vector<int> scaled(const int* base, int q) {
  const int scale = q < 50 ? 5000 / q : 200 - 2 * q;
  std::vector<int> t;
  for (int k = 0; k < 64; ++k) t.push_back(std::clamp((base[k] * scale + 50) / 100, 1, 255));
  return t;
}

TEST(JpegEncode, BaselineJfifWithScaledTablesAndFullColour) {
  const RgbImage img = pattern(33, 17);
  struct Case {
    int asked, used;
  };
  for (const Case c : {Case{60, 60}, Case{20, 20}, Case{95, 95}, Case{5, 20}, Case{0, 20}, Case{100, 95}, Case{255, 95}}) {
    const auto jpeg = shots::jpeg_encode(img, c.asked);
    ASSERT_TRUE(jpeg) << c.asked;
    const Header h = parse(*jpeg);
    EXPECT_TRUE(h.jfif);
    EXPECT_EQ(h.sof, 0xC0) << "baseline";
    EXPECT_EQ(h.width, 33);
    EXPECT_EQ(h.height, 17);
    EXPECT_EQ(h.sampling, (std::vector<int>{0x11, 0x11, 0x11})) << "no chroma subsampling";
    EXPECT_EQ(h.tables.at(0), scaled(kLuma, c.used)) << "quality " << c.asked;
    EXPECT_EQ(h.tables.at(1), scaled(kChroma, c.used)) << "quality " << c.asked;
  }
  EXPECT_FALSE(shots::jpeg_encode(RgbImage{0, 5, {}}, 60));
  EXPECT_FALSE(shots::jpeg_encode(RgbImage{65536, 1, shots::Pixels(65536 * 3)}, 60));
  // The encoder's own limit is 65500: a refusal comes back as none, never an exit.
  EXPECT_FALSE(shots::jpeg_encode(RgbImage{65501, 1, shots::Pixels(65501 * 3)}, 60));
  EXPECT_TRUE(shots::jpeg_encode(RgbImage{65500, 1, shots::Pixels(65500 * 3)}, 60));
}

TEST(JpegDecode, RoundTripAndBadInput) {
  const auto jpeg = shots::jpeg_encode(pattern(40, 30), 95);
  ASSERT_TRUE(jpeg);
  const auto back = shots::jpeg_decode(*jpeg);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 40);
  EXPECT_EQ(back->height, 30);
  EXPECT_NEAR(back->px[(10 * 40 + 39) * 3 + 1], 255, 8);

  // A header that claims 60000 x 60000 pixels (10 GB) is refused before decoding.
  std::string huge = *jpeg;
  const size_t sof = huge.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  huge[sof + 5] = huge[sof + 7] = static_cast<char>(0xEA);
  huge[sof + 6] = huge[sof + 8] = static_cast<char>(0x60);
  EXPECT_FALSE(shots::jpeg_decode(huge));
  // The limit is on the decoded pixels: 40 x 30 x 3 bytes.
  EXPECT_FALSE(shots::jpeg_decode(*jpeg, 40 * 30 * 3 - 1));
  EXPECT_TRUE(shots::jpeg_decode(*jpeg, 40 * 30 * 3));

  for (const std::string& bad : {std::string(), std::string("abc"), std::string("\xFF\xD8\xFF\xE0garbage", 11),
                                 std::string(2000, '\x42'), jpeg->substr(0, 200)}) {
    (void)shots::jpeg_decode(bad);  // none, or a grey-filled picture for a cut-off one: never a crash
  }
  EXPECT_FALSE(shots::jpeg_decode("abc"));
}

TEST(Thumbnail, SizesAndAreaAverage) {
  struct Case {
    int w, h, tw, th;
  };
  const Case cases[] = {{1920, 1080, 360, 203}, {1080, 1920, 135, 240}, {3600, 2400, 360, 240},
                        {100, 50, 360, 180},    {1, 10000, 1, 240},     {10000, 1, 360, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(shots::thumbnail_size(c.w, c.h), std::make_pair(c.tw, c.th)) << c.w << "x" << c.h;
  }
  // Each target pixel is the mean of the source pixels that fall into it.
  const RgbImage t = shots::thumbnail(grey_row({0, 10, 20, 30, 40, 50}), 2, 1);
  EXPECT_EQ(reds(t), (std::vector<int>{10, 40}));
  // The mean rounds to the nearest value: 10.5 gives 11, 0.33 gives 0.
  EXPECT_EQ(reds(shots::thumbnail(grey_row({10, 11, 0, 0, 1}), 2, 1)), (std::vector<int>{11, 0}));
  // Enlarging repeats pixels.
  EXPECT_EQ(reds(shots::thumbnail(grey_row({7, 9}), 4, 1)), (std::vector<int>{7, 7, 9, 9}));
}

}  // namespace
