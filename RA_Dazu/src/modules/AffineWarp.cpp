// AffineWarp: nearest and bilinear affine warps with a constant border, free of allocations.
#include "modules/AffineWarp.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace {

// Destination-to-source mapping: the inverse of the given source-to-destination matrix.
struct Inverse {
  // A destination pixel (x, y) reads the source at column a * x + b * y + c and row d * x + e * y
  // + f.
  double a, b, c, d, e, f;
  // Must be tested before the coefficients are used: they are all 0 then, which would send every
  // destination pixel to source pixel (0, 0) instead of the border.
  bool singular;
};

// Inverts the 2 x 2 part through its determinant, then derives the shift from it. Doubling with a
// shift of 10 in x (2 0 10 / 0 2 0) has determinant 4, so a = 0.5 and c = -5, and destination
// column 10 reads source column 0.
Inverse Invert(const cv::Mat& m) {
  if (m.rows != 2 || m.cols != 3 || (m.type() != CV_32FC1 && m.type() != CV_64FC1)) {
    throw std::invalid_argument("AffineWarp: the matrix must be 2 x 3 floating point");
  }
  const auto at = [&](int r, int c) { return m.type() == CV_32FC1 ? double(m.at<float>(r, c)) : m.at<double>(r, c); };
  const double m0 = at(0, 0), m1 = at(0, 1), m2 = at(0, 2), m3 = at(1, 0), m4 = at(1, 1), m5 = at(1, 2);
  const double det = m0 * m4 - m1 * m3;
  if (det == 0.0 || !std::isfinite(det)) return {0, 0, 0, 0, 0, 0, true};
  const double k = 1.0 / det;
  Inverse inv{m4 * k, -m1 * k, 0, -m3 * k, m0 * k, 0, false};
  // The shift uses the inverted coefficients, so a and b, d and e must be final here; it makes
  // destination point (m2, m5) map back to the source origin.
  inv.c = -inv.a * m2 - inv.b * m5;
  inv.f = -inv.d * m2 - inv.e * m5;
  return inv;
}

// One pixel of src's type holding `value` in every channel.
std::array<uint8_t, 32> BorderPixel(int type, double value) {
  std::array<uint8_t, 32> raw{};
  const int channels = CV_MAT_CN(type);
  for (int ch = 0; ch < channels; ++ch) {
    switch (CV_MAT_DEPTH(type)) {
      case CV_8U: raw[size_t(ch)] = cv::saturate_cast<uint8_t>(value); break;
      case CV_8S: reinterpret_cast<int8_t*>(raw.data())[ch] = cv::saturate_cast<int8_t>(value); break;
      case CV_16U: reinterpret_cast<uint16_t*>(raw.data())[ch] = cv::saturate_cast<uint16_t>(value); break;
      case CV_16S: reinterpret_cast<int16_t*>(raw.data())[ch] = cv::saturate_cast<int16_t>(value); break;
      case CV_32S: reinterpret_cast<int32_t*>(raw.data())[ch] = cv::saturate_cast<int32_t>(value); break;
      case CV_32F: reinterpret_cast<float*>(raw.data())[ch] = static_cast<float>(value); break;
      default: reinterpret_cast<double*>(raw.data())[ch] = value; break;
    }
  }
  return raw;
}

void Prepare(const cv::Mat& src, cv::Mat& dst, cv::Size size) {
  if (src.elemSize() > 32) throw std::invalid_argument("AffineWarp: pixel type too wide");
  // The loops read the source at arbitrary positions while they write, so working in place would
  // pick up pixels already overwritten.
  if (!dst.empty() && dst.data == src.data) throw std::invalid_argument("AffineWarp: destination shares the source");
  dst.create(size, src.type());
}

// Pixels are copied as raw bytes, so only their size matters: CV_8UC4 and CV_32FC1 share the
// 4-byte version.
template <size_t kBytes>
void NearestRows(const cv::Mat& src, cv::Mat& dst, const Inverse& inv, const uint8_t* border) {
  for (int y = 0; y < dst.rows; ++y) {
    uint8_t* out = dst.ptr<uint8_t>(y);
    const double rowX = inv.b * y + inv.c, rowY = inv.e * y + inv.f;
    for (int x = 0; x < dst.cols; ++x) {
      // Adding 0.5 before floor rounds halves upwards on both sides of zero: 2.5 gives 3, -0.5
      // gives 0 and -0.6 gives -1, which is outside.
      const double sx = std::floor(inv.a * x + rowX + 0.5), sy = std::floor(inv.d * x + rowY + 0.5);
      // The range is tested on the doubles, because converting a NaN or a value too large for int
      // is undefined; a NaN fails the comparisons and takes the border.
      const bool inside = !inv.singular && sx >= 0 && sy >= 0 && sx < src.cols && sy < src.rows;
      const uint8_t* from = inside ? src.ptr<uint8_t>(static_cast<int>(sy)) + kBytes * size_t(sx) : border;
      std::memcpy(out + kBytes * size_t(x), from, kBytes);
    }
  }
}

}  // namespace

void WarpAffineNearest(const cv::Mat& src, cv::Mat& dst, const cv::Mat& m, cv::Size size, double border) {
  const Inverse inv = Invert(m);
  // Runs before BorderPixel because its width limit matches that function's 32-byte array.
  Prepare(src, dst, size);
  const std::array<uint8_t, 32> pixel = BorderPixel(src.type(), border);
  switch (src.elemSize()) {
    case 1: NearestRows<1>(src, dst, inv, pixel.data()); break;
    case 2: NearestRows<2>(src, dst, inv, pixel.data()); break;
    case 3: NearestRows<3>(src, dst, inv, pixel.data()); break;
    case 4: NearestRows<4>(src, dst, inv, pixel.data()); break;
    case 8: NearestRows<8>(src, dst, inv, pixel.data()); break;
    case 12: NearestRows<12>(src, dst, inv, pixel.data()); break;
    case 16: NearestRows<16>(src, dst, inv, pixel.data()); break;
    default: throw std::invalid_argument("AffineWarp: unsupported pixel size");
  }
}

void WarpAffineLinear(const cv::Mat& src, cv::Mat& dst, const cv::Mat& m, cv::Size size, double border) {
  if (src.depth() != CV_8U || src.channels() > 4) {
    throw std::invalid_argument("AffineWarp: bilinear warps take 8-bit images of up to 4 channels");
  }
  const Inverse inv = Invert(m);
  Prepare(src, dst, size);
  const int cn = src.channels();
  // Saturated first, so that blended edges and pixels wholly outside use the same border: 300
  // counts as 255 in both.
  const float fill = static_cast<float>(cv::saturate_cast<uint8_t>(border));
  for (int y = 0; y < dst.rows; ++y) {
    uint8_t* out = dst.ptr<uint8_t>(y);
    const double rowX = inv.b * y + inv.c, rowY = inv.e * y + inv.f;
    // The output pointer advances in the loop header, so the early continue below still moves on
    // to the next pixel.
    for (int x = 0; x < dst.cols; ++x, out += cn) {
      const double sx = inv.a * x + rowX, sy = inv.d * x + rowY;
      // Floor, not truncation, keeps the weights within 0 to 1 left of the image: -0.25 gives
      // column -1 and wx = 0.75, so column 0 counts three quarters and the border one quarter.
      const double fx0 = std::floor(sx), fy0 = std::floor(sy);
      // Beyond a pixel outside on every side only the border remains.
      if (inv.singular || !(fx0 >= -1 && fy0 >= -1 && fx0 < src.cols && fy0 < src.rows)) {
        for (int ch = 0; ch < cn; ++ch) out[ch] = static_cast<uint8_t>(fill);
        continue;
      }
      const int x0 = static_cast<int>(fx0), y0 = static_cast<int>(fy0);
      const float wx = static_cast<float>(sx - fx0), wy = static_cast<float>(sy - fy0);
      // Order is upper left, upper right, lower left, lower right, summing to 1 up to rounding; wx
      // = 0.25 and wy = 0.5 give 0.375, 0.125, 0.375, 0.125.
      const float w[4] = {(1 - wx) * (1 - wy), wx * (1 - wy), (1 - wx) * wy, wx * wy};
      const uint8_t* p[4];
      for (int k = 0; k < 4; ++k) {
        // Bit 0 of k picks the column and bit 1 the row, matching the order of w.
        const int px = x0 + (k & 1), py = y0 + (k >> 1);
        // Null marks a neighbour outside the source, which the blend replaces with the border
        // value.
        p[k] = px >= 0 && py >= 0 && px < src.cols && py < src.rows ? src.ptr<uint8_t>(py) + cn * px : nullptr;
      }
      for (int ch = 0; ch < cn; ++ch) {
        float v = 0.0f;
        for (int k = 0; k < 4; ++k) v += w[k] * (p[k] ? float(p[k][ch]) : fill);
        out[ch] = cv::saturate_cast<uint8_t>(v);
      }
    }
  }
}
