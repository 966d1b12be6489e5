// Colour adjustment of 24-bit frames: hue, saturation, luminance, gamma, contrast and grey.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "zorvid/video_frame_private.h"

namespace Zorvid {
namespace {

// Applies colour changes pixel by pixel to a copy of a 24-bit frame, leaving the source as it was.
// The public operations choose a function for one pixel and hand it to eachPixel, which checks the
// frame and walks its rows. Gamma and contrast read byte tables that are built on first use and
// shared by later calls; hue, saturation, luminance and grey are computed for each pixel. The
// combined operation does its steps in one pass, in the order HSL, gamma, contrast, grey.
constexpr int kRows = 511;  // values -255 .. 255

std::vector<uint8_t> buildGamma() {
  std::vector<uint8_t> table(kRows * 256);
  for (int g = -255; g <= 255; ++g) {
    // The lowest row takes 255 outright because the formula would divide by zero there. Gamma 0
    // gives exponent 1, and gamma 255 gives 0.5, which lifts byte 64 to 127.
    double e = g > -255 ? 255.0 / (g + 255) : 255.0;
    for (int v = 0; v < 256; ++v)
      table[(g + 255) * 256 + v] = static_cast<uint8_t>(std::trunc(255.0 * std::pow(v / 255.0, e)));
  }
  return table;
}

std::vector<uint8_t> buildContrast() {
  std::vector<uint8_t> table(kRows * 256);
  for (int c = -255; c <= 255; ++c) {
    // The divisor is at least 4 * 255, so it cannot be zero. The factor is 0 at -255, turning
    // every byte into 128; 1 at 0; and 129.5 at 255, sending 127 to 0 and 129 to 255.
    double f = (double(c + 255) * 259.0) / (double(259 - c) * 255.0);
    for (int v = 0; v < 256; ++v) {
      double out = std::trunc((v - 128) * f + 128.0);
      table[(c + 255) * 256 + v] = static_cast<uint8_t>(std::clamp(out, 0.0, 255.0));
    }
  }
  return table;
}

const uint8_t* row(const uint8_t* table, int value) { return table + (std::clamp(value, -255, 255) + 255) * 256; }

// Byte 2 red, byte 1 green, byte 0 blue; integer HSL with truncating division.
void hsl(uint8_t* p, int hue, int saturation, int luminance) {
  const int b0 = p[0], b1 = p[1], b2 = p[2];
  const int mx = std::max({b0, b1, b2});
  const int mn = std::min({b0, b1, b2});
  const int sum = mx + mn;
  const int l = sum >> 1;
  int h = 0, s = 0;
  if (mx != mn) {
    const int c = mx - mn;
    int hp;
    // A full hue circle is 6 * c here, so no fraction is lost before the division below. Red 200,
    // green 100, blue 50 gives c 150, hp 50, s 153 and h 20.
    if (b2 < std::max(b0, b1))
      hp = b1 == mx ? 2 * c + (b0 - b2) : 4 * c + (b2 - b1);
    else
      hp = ((b1 - b0) % (6 * c) + 6 * c) % (6 * c);
    // The divisor would be zero only for sums 0 and 510, where all bytes are equal and this branch
    // is not entered.
    s = c * 255 / (255 - std::abs(sum - 255));
    h = hp * 60 / c;
  }
  // Reduced first so large arguments cannot overflow; the results are the same.
  const int h2 = ((h + hue % 360) % 360 + 360) % 360;
  const int s2 = static_cast<int>(std::clamp<int64_t>(int64_t(s) + saturation, 0, 255));
  const int l2 = static_cast<int>(std::clamp<int64_t>(int64_t(l) + luminance, 0, 255));
  const int c2 = s2 * (255 - std::abs(2 * l2 - 255)) / 255;
  const int x = c2 * (60 - std::abs(h2 % 120 - 60)) / 60;
  // This is twice the smallest channel, which is why the sums below are halved. In the example
  // above c2 is 150, x is 50 and m is 100, giving back 200, 100 and 50.
  const int m = 2 * l2 - c2;
  int r, g, b;
  switch (h2 / 60) {
    case 0: r = c2, g = x, b = 0; break;
    case 1: r = x, g = c2, b = 0; break;
    case 2: r = 0, g = c2, b = x; break;
    case 3: r = 0, g = x, b = c2; break;
    case 4: r = x, g = 0, b = c2; break;
    default: r = c2, g = 0, b = x; break;
  }
  p[2] = static_cast<uint8_t>(std::clamp((m + 2 * r) / 2, 0, 255));
  p[1] = static_cast<uint8_t>(std::clamp((m + 2 * g) / 2, 0, 255));
  p[0] = static_cast<uint8_t>(std::clamp((m + 2 * b) / 2, 0, 255));
}

void gray(uint8_t* p) {
  // The weights add up to 32, so the shift by 5 keeps white at 255.
  auto v = static_cast<uint8_t>((11 * p[2] + 16 * p[1] + 5 * p[0]) >> 5);
  p[0] = p[1] = p[2] = v;
}

// A new frame with every pixel passed through `op`.
template <typename Op>
VideoFrame eachPixel(const VideoFrame& src, Op op) {
  if (!VideoFramePrivate::canAdjust(src)) return VideoFrame();
  VideoFrame dst = src;
  const auto width = static_cast<size_t>(src.format().width());
  const auto height = static_cast<size_t>(src.format().height());
  for (size_t y = 0; y < height; ++y) {
    uint8_t* p = dst.line(0, y);
    for (size_t x = 0; x < width; ++x, p += 3) op(p);
  }
  return dst;
}

}  // namespace

const uint8_t* VideoFramePrivate::gammaTable() {
  static const std::vector<uint8_t> table = buildGamma();
  return table.data();
}

const uint8_t* VideoFramePrivate::contrastTable() {
  static const std::vector<uint8_t> table = buildContrast();
  return table.data();
}

VideoFrame VideoFrame::adjustHsl(int hue, int saturation, int luminance) const {
  // Without a change the copy is returned before the format check in eachPixel, so this also holds
  // for frames of other codes.
  if (hue == 0 && saturation == 0 && luminance == 0) return *this;
  return eachPixel(*this, [=](uint8_t* p) { hsl(p, hue, saturation, luminance); });
}

VideoFrame VideoFrame::adjustGamma(int gamma) const {
  if (gamma == 0) return *this;
  const uint8_t* t = row(VideoFramePrivate::gammaTable(), gamma);
  return eachPixel(*this, [t](uint8_t* p) {
    p[0] = t[p[0]];
    p[1] = t[p[1]];
    p[2] = t[p[2]];
  });
}

VideoFrame VideoFrame::adjustContrast(int contrast) const {
  if (contrast == 0) return *this;
  const uint8_t* t = row(VideoFramePrivate::contrastTable(), contrast);
  return eachPixel(*this, [t](uint8_t* p) {
    p[0] = t[p[0]];
    p[1] = t[p[1]];
    p[2] = t[p[2]];
  });
}

VideoFrame VideoFrame::toGrayScale() const { return eachPixel(*this, gray); }

VideoFrame VideoFrame::adjust(int hue, int saturation, int luminance, int gamma, int contrast, bool grayScale) const {
  if (hue == 0 && saturation == 0 && luminance == 0 && gamma == 0 && contrast == 0 && !grayScale) return *this;
  const bool doHsl = hue != 0 || saturation != 0 || luminance != 0;
  const uint8_t* g = gamma != 0 ? row(VideoFramePrivate::gammaTable(), gamma) : nullptr;
  const uint8_t* c = contrast != 0 ? row(VideoFramePrivate::contrastTable(), contrast) : nullptr;
  // The table pointers are null for a zero value, which skips that step; the captured ones stay
  // valid because the tables are static.
  return eachPixel(*this, [=](uint8_t* p) {
    if (doHsl) hsl(p, hue, saturation, luminance);
    if (g) p[0] = g[p[0]], p[1] = g[p[1]], p[2] = g[p[2]];
    if (c) p[0] = c[p[0]], p[1] = c[p[1]], p[2] = c[p[2]];
    if (grayScale) gray(p);
  });
}

}  // namespace Zorvid
