// Area shrink in two separable passes (rows first, over whole picture rows, then columns), with
// the cell weights of cv::resize's INTER_AREA, so the network sees the same averages unrounded.
#include "engine/input_scaler.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/conv_kernels.h"
#include "engine/row_bands.h"

namespace vmo::ml {

namespace {

constexpr float kByteToUnitScale = 1.0f / 255.0f;

}  // namespace

void InputScaler::BuildAxis(int in, int out, AxisTable& table) {
  // The cell of output position d covers [d * scale, (d + 1) * scale) of the source; partly
  // covered source cells weigh by their covered fraction (the same thresholds as cv::resize).
  const double scale = static_cast<double>(in) / out;
  std::vector<std::vector<std::pair<int, float>>> cells(static_cast<size_t>(out));
  for (int d = 0; d < out; ++d) {
    const double f1 = d * scale, f2 = f1 + scale;
    const double cell = std::min(scale, in - f1);
    int s2 = static_cast<int>(std::floor(f2));
    int s1 = static_cast<int>(std::ceil(f1));
    s2 = std::min(s2, in - 1);
    s1 = std::min(s1, s2);
    auto& c = cells[static_cast<size_t>(d)];
    if (s1 - f1 > 1e-3) c.emplace_back(s1 - 1, static_cast<float>((s1 - f1) / cell));
    for (int s = s1; s < s2; ++s) c.emplace_back(s, static_cast<float>(1.0 / cell));
    if (f2 - s2 > 1e-3) c.emplace_back(s2, static_cast<float>(std::min(std::min(f2 - s2, 1.0), cell) / cell));
  }
  table.taps = 1;
  for (const auto& c : cells) table.taps = std::max(table.taps, static_cast<int>(c.size()));
  table.first.assign(static_cast<size_t>(out), 0);
  table.weights.assign(static_cast<size_t>(out) * table.taps, 0.0f);
  for (int d = 0; d < out; ++d) {
    const auto& c = cells[static_cast<size_t>(d)];
    // Entries are consecutive source cells; unused trailing taps keep weight 0 and point inside.
    const int first = c.empty() ? 0 : std::min(c.front().first, in - table.taps);
    table.first[static_cast<size_t>(d)] = std::max(first, 0);
    for (const auto& [s, w] : c) {
      const int k = s - table.first[static_cast<size_t>(d)];
      CV_Assert(k >= 0 && k < table.taps);
      table.weights[static_cast<size_t>(d) * table.taps + k] = w;
    }
  }
}

void InputScaler::Run(const cv::Mat& bgr, cv::Size size, float* out, bool interleaved) {
  CV_Assert(bgr.type() == CV_8UC3 && !bgr.empty() && size.width > 0 && size.height > 0);
  if (bgr.cols >= size.width && bgr.rows >= size.height) {
    shrink(bgr, size, out, interleaved);
    return;
  }
  cv::resize(bgr, resized_, size, 0, 0, cv::INTER_AREA);
  const size_t plane = static_cast<size_t>(size.area());
  const size_t step = interleaved ? 3 : 1;
  float* r = out;
  float* g = r + (interleaved ? 1 : plane);
  float* b = r + (interleaved ? 2 : 2 * plane);
  for (int y = 0; y < size.height; ++y) {
    const uint8_t* p = resized_.ptr<uint8_t>(y);
    const size_t row = static_cast<size_t>(y) * size.width;
    for (int x = 0; x < size.width; ++x, p += 3) {
      const size_t at = (row + x) * step;
      b[at] = p[0] * kByteToUnitScale;
      g[at] = p[1] * kByteToUnitScale;
      r[at] = p[2] * kByteToUnitScale;
    }
  }
}

void InputScaler::shrink(const cv::Mat& bgr, cv::Size size, float* out, bool interleaved) {
  if (from_ != bgr.size() || to_ != size) {
    BuildAxis(bgr.cols, size.width, x_);
    BuildAxis(bgr.rows, size.height, y_);
    from_ = bgr.size();
    to_ = size;
  }
  const size_t plane = static_cast<size_t>(size.area());
  const size_t step = interleaved ? 3 : 1;
  const size_t rowValues = static_cast<size_t>(bgr.cols) * 3;
  const int tx = x_.taps, ty = y_.taps;
  auto rows = [&](int y0, int y1, RowWork& work) {
    work.acc.resize(rowValues + 1);  // one picture row of cell sums (and the column pass's slack); grows once
    work.sums.resize(static_cast<size_t>(size.width) * 4);
    std::vector<float>& acc = work.acc;
    for (int oy = y0; oy < y1; ++oy) {
      const float* wy = &y_.weights[static_cast<size_t>(oy) * ty];
      bool first = true;
      for (int k = 0; k < ty; ++k) {
        if (wy[k] == 0.0f) continue;
        kernels::WeightBytes(acc.data(), bgr.ptr<uint8_t>(y_.first[static_cast<size_t>(oy)] + k), rowValues, wy[k], first);
        first = false;
      }
      float* r = out + static_cast<size_t>(oy) * size.width * step;
      float* g = r + (interleaved ? 1 : plane);
      float* b = r + (interleaved ? 2 : 2 * plane);
      kernels::WeighPixelTriples(work.sums.data(), static_cast<size_t>(size.width), acc.data(), x_.first.data(), x_.weights.data(), tx);
      for (int ox = 0; ox < size.width; ++ox) {
        const float* s = &work.sums[static_cast<size_t>(ox) * 4];
        b[ox * step] = s[0] * kByteToUnitScale;
        g[ox * step] = s[1] * kByteToUnitScale;
        r[ox * step] = s[2] * kByteToUnitScale;
      }
    }
  };
  // A camera picture takes a few hundred microseconds on one thread: bands of output rows on the
  // task pool where each has about a quarter million source pixels to read, else this thread.
  const int bands = RowBands(size.height, 8, int64_t(bgr.cols) * bgr.rows, int64_t(1) << 18);
  if (work_.size() < static_cast<size_t>(bands)) work_.resize(static_cast<size_t>(bands));
  ForRowBands(size.height, bands, [&](int y0, int y1, int band) { rows(y0, y1, work_[static_cast<size_t>(band)]); });
}

}  // namespace vmo::ml
