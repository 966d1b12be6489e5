// ColorChangeModel: learning, rescaling and scoring of background colour changes.
#include "modules/ColorChangeModel.h"

#include <cmath>
#include <stdexcept>

#include "ue/ParamReaders.h"

// Learns which hue and saturation pairs appear where a pixel with a confident, steady history
// suddenly differs from its mean, and turns them into a per-pixel probability. Update gates the
// pixels and adds votes to the shared histogram, Normalize keeps its total bounded, and Score
// reads it without changing it. Because Score can run on several row ranges at once, Update and
// Normalize must not run at the same time as it.
ColorChangeModel::ColorChangeModel(const ParamMap& params, ColorTransform colorTransform)
    : transform(colorTransform) {
  if (!transform) throw std::invalid_argument("ColorChangeModel: no colour transform");
  count_confidence_threshold = GetIntParam(params, "count_confidence_threshold", 10);
  color_difference_threshold = GetFloatParam(params, "color_difference_threshold", 90.0f);
  variance_threshold = GetFloatParam(params, "variance_threshold", 225.0f);
  total_variance_threshold = GetFloatParam(params, "total_variance_threshold", 300.0f);
  min_histogram_sum = GetFloatParam(params, "min_histogram_sum", 200.0f);
  max_histogram_sum = GetFloatParam(params, "max_histogram_sum", 2000000.0f);
}

void ColorChangeModel::Update(const cv::Mat& colour, const cv::Mat& hsv, const cv::Mat& mask, const cv::Mat& mean,
                              const cv::Mat& variance, const cv::Mat& count) {
  const cv::Size size = colour.size();
  if (colour.type() != CV_8UC3 || hsv.type() != CV_8UC3 || mask.type() != CV_8UC1 || mean.type() != CV_32FC3 ||
      variance.type() != CV_32FC3 || count.type() != CV_32SC1) {
    throw std::invalid_argument("ColorChangeModel::Update: wrong image type");
  }
  if (hsv.size() != size || mask.size() != size || mean.size() != size || variance.size() != size ||
      count.size() != size) {
    throw std::invalid_argument("ColorChangeModel::Update: images differ in size");
  }
  for (int y = 0; y < size.height; ++y) {
    const uint8_t* c = colour.ptr<uint8_t>(y);
    const uint8_t* h = hsv.ptr<uint8_t>(y);
    const uint8_t* m = mask.ptr<uint8_t>(y);
    const cv::Vec3f* mu = mean.ptr<cv::Vec3f>(y);
    const cv::Vec3f* var = variance.ptr<cv::Vec3f>(y);
    const int32_t* n = count.ptr<int32_t>(y);
    for (int x = 0; x < size.width; ++x) {
      // The count must exceed the threshold, so with the default of 10 a pixel needs at least 11.
      // The cheap tests come first, and the colour transform runs just for pixels that pass them
      // all.
      if (m[x] == 0 || n[x] <= count_confidence_threshold) continue;
      const cv::Vec3f& v = var[x];
      // Written as a negated comparison so that a NaN variance is rejected too.
      if (!(v[0] < variance_threshold && v[1] < variance_threshold && v[2] < variance_threshold)) continue;
      // The sum is a separate, tighter limit: variances 150, 150 and 10 each pass 225, but their
      // sum of 310 fails the default 300.
      if (!(v[0] + v[1] + v[2] < total_variance_threshold)) continue;
      // The mean is compared with the transformed colour, so it must have been gathered in the
      // same colour space as the transform's output.
      const cv::Vec3f t = transform(PackBgr(c + 3 * x));
      const float difference =
          std::fabs(t[0] - mu[x][0]) + std::fabs(t[1] - mu[x][1]) + std::fabs(t[2] - mu[x][2]);
      // Channel differences of 40, 30 and 30 add up to 100 and pass the default 90, so the pixel
      // votes.
      if (difference > color_difference_threshold) {
        // The first hsv channel goes into the low byte and the second into the next, the layout
        // that AddSample and Bin both expect; the third channel is not used.
        histogram.AddSample(uint32_t(h[3 * x]) | (uint32_t(h[3 * x + 1]) << 8));
      }
    }
  }
}

// Bins and total shrink by the same factor, so the shares Score computes stay the same while new
// samples weigh more. With the default limit, a total of 2,500,000 becomes 100,000 and each bin is
// multiplied by 0.04.
void ColorChangeModel::Normalize() {
  const float total = histogram.total;
  if (total > max_histogram_sum && total != 0.0f) {
    const float target = max_histogram_sum / 20.0f;
    // Source and destination have the same size and type, so the matrix keeps its storage and
    // binData still points at it.
    histogram.bins.convertTo(histogram.bins, CV_32F, target / total);
    histogram.total = target;
  }
}

void ColorChangeModel::Score(const cv::Mat& hsv, const tbb::blocked_range<size_t>& rows, const cv::Mat& mask,
                             float bgMotionProb, cv::Mat& probability) const {
  if (hsv.type() != CV_8UC3 || mask.type() != CV_8UC1 || probability.type() != CV_32FC1 ||
      mask.size() != hsv.size() || probability.size() != hsv.size()) {
    throw std::invalid_argument("ColorChangeModel::Score: images differ in size or type");
  }
  if (rows.end() > static_cast<size_t>(hsv.rows)) {
    throw std::invalid_argument("ColorChangeModel::Score: rows outside the image");
  }
  const float total = histogram.total;
  // Comparing votes with a scaled total saves a division for pixels that fail. With a total of
  // 1000 and a probability of 0.01, a bin of 50 yields 0.05, while a bin of 8 leaves the pixel
  // alone.
  const float floor = bgMotionProb * total;
  for (size_t y = rows.begin(); y < rows.end(); ++y) {
    const int row = static_cast<int>(y);
    const uint8_t* h = hsv.ptr<uint8_t>(row);
    const uint8_t* m = mask.ptr<uint8_t>(row);
    float* p = probability.ptr<float>(row);
    for (int x = 0; x < hsv.cols; ++x) {
      if (m[x] == 0) continue;
      const float v = histogram.binData[ChromaHistogram::Bin(uint32_t(h[3 * x]) | (uint32_t(h[3 * x + 1]) << 8))];
      // For an empty histogram both sides are 0 and the strict comparison fails, so there is no
      // division by zero.
      if (v > floor) p[x] = v / total;
    }
  }
}
