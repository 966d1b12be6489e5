// IntensityHistogram: one pass per frame over B + G + R, then the divergence from the previous frame's histogram.
#include "legacy/IntensityHistogram.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "legacy/PlaneChecks.h"
#include "ue/UE_Config.h"

void IntensityHistogram::Init(int width, int height, const UE_Config* config) {
  // The product is taken in 64 bits so that the limit is tested before the int product below could
  // overflow.
  if (width < 0 || height < 0 || int64_t(width) * height > kMaxPlanePixels)
    throw std::invalid_argument("IntensityHistogram: bad size " + std::to_string(width) + "x" +
                                std::to_string(height));
  if (!config) throw std::invalid_argument("IntensityHistogram: no configuration");
  const int bins = config->intensity_histogram_bins;
  if (bins < 1 || bins > 256)
    throw std::invalid_argument("IntensityHistogram: bin count " + std::to_string(bins) + " outside 1..256");
  binCount_ = bins;
  binWidth_ = 256 / bins;
  current_ = std::make_unique<float[]>(size_t(bins));
  previous_ = std::make_unique<float[]>(size_t(bins));
  // The first picture is therefore compared with a flat distribution, and the previous bins are
  // never zero when divided by.
  std::fill_n(current_.get(), bins, 1.0f / float(bins));
  std::fill_n(previous_.get(), bins, 1.0f / float(bins));
  similarity_ = 1.0f;
  config_ = config;
  width_ = width;
  height_ = height;
  pixelCount_ = width * height;
}

float IntensityHistogram::LightingSimilarity(std::span<const uint8_t> bgr) {
  if (!config_) throw std::logic_error("IntensityHistogram::LightingSimilarity before Init");
  if (bgr.size() != size_t(pixelCount_) * 3)
    throw std::invalid_argument("IntensityHistogram: picture of " + std::to_string(bgr.size()) +
                                " bytes, not " + std::to_string(width_) + "x" + std::to_string(height_) + "x3");
  if (pixelCount_ == 0) {
    similarity_ = 1.0f;
    return similarity_;
  }
  // Last frame's histogram becomes the previous one and the older buffer is reused. This follows
  // the size checks, so a refused picture does not disturb the history.
  std::swap(current_, previous_);
  float* h = current_.get();
  std::fill_n(h, binCount_, 0.0f);
  // When the bin count does not divide 256 the brightest sums would land one past the last bin.
  const int divisor = 3 * binWidth_;
  // With 100 bins the width is 2 and the divisor 6, so white gives 765 / 6 = 127 and is held at
  // 99. With 32 bins it gives 765 / 24 = 31, the last bin anyway.
  const int last = binCount_ - 1;
  const uint8_t* p = bgr.data();
  for (int32_t i = 0; i < pixelCount_; ++i, p += 3) h[std::min((p[0] + p[1] + p[2]) / divisor, last)] += 1.0f;
  const float inverse = 1.0f / float(pixelCount_);
  float sum = 0.0f;
  for (int i = 0; i < binCount_; ++i) {
    // The floor keeps the logarithm finite now and the division finite in the next frame, when
    // this histogram is the previous one.
    const float a = std::max(h[i] * inverse, 0.0000001f);
    h[i] = a;
    sum += a * std::log(a / previous_[i]);
  }
  // Shares of 0.75 and 0.25 after 0.5 and 0.5 sum to about 0.131, which at scale 1 scores about
  // 0.877.
  similarity_ = std::exp(-(sum * config_->intensity_similarity_scale));
  return similarity_;
}

void IntensityHistogram::Release() {
  current_.reset();
  previous_.reset();
  // Without a record LightingSimilarity throws until the next Init; the last score stays readable.
  config_ = nullptr;
  binCount_ = binWidth_ = 0;
  width_ = height_ = pixelCount_ = 0;
}
