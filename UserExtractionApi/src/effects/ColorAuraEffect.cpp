// Colour aura: a triangle wave over the distance to the person, coloured with the JET map.
#include "effects/ColorAuraEffect.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdlib>

#include "effects/EffectRows.h"
#include "frames/VmoFrame.h"

ColorAuraEffect::ColorAuraEffect() {
  cv::Mat ramp(1, 256, CV_8UC1);
  for (int i = 0; i < 256; ++i) ramp.at<uint8_t>(0, i) = static_cast<uint8_t>(i);
  cv::applyColorMap(ramp, jet_, cv::COLORMAP_JET);
}

int ColorAuraEffect::apply(const vmo::Frame& frame, cv::Mat picture) {
  const double fade = Fade(frame);
  const int channels = picture.channels();
  const cv::Mat& color = frame.colorOut.Mat();
  const cv::Mat& alpha = frame.alphaOut.Mat();

  cv::compare(alpha, 0, mask_, cv::CMP_EQ);  // 255 on the background
  if (cv::countNonZero(mask_) == static_cast<int>(mask_.total())) {
    // No person to measure from: every pixel is at distance 0, one flat colour of the wave.
    distance_.create(alpha.size(), CV_32FC1);
    distance_.setTo(0);
  } else {
    transform_.Run(mask_, distance_);
  }
  wave_.create(alpha.size(), CV_8UC1);
  const int phase = phase_;
  vmo::effects::ForRows(wave_.rows, [&](int row) {
    const float* d = distance_.ptr<float>(row);
    uint8_t* h = wave_.ptr<uint8_t>(row);
    for (int col = 0; col < wave_.cols; ++col) {
      const int v = static_cast<int>(d[col] * 3.0) + phase;
      h[col] = static_cast<uint8_t>(std::abs(v % 511 - 255));
    }
  });
  phase_ = static_cast<uint16_t>(phase_ - 10);
  // The colour map looked up in its table: applyColorMap would build the table on every frame.
  colours_.create(wave_.size(), CV_8UC3);
  const cv::Vec3b* jet = jet_.ptr<cv::Vec3b>(0);
  vmo::effects::ForRows(wave_.rows, [&](int row) {
    const uint8_t* h = wave_.ptr<uint8_t>(row);
    cv::Vec3b* c = colours_.ptr<cv::Vec3b>(row);
    for (int col = 0; col < wave_.cols; ++col) c[col] = jet[h[col]];
  });

  const float fadeF = static_cast<float>(fade);
  vmo::effects::ForRows(picture.rows, [&](int row) {
    const uint8_t* c = color.ptr<uint8_t>(row);
    const uint8_t* a = alpha.ptr<uint8_t>(row);
    const uint8_t* j = colours_.ptr<uint8_t>(row);
    uint8_t* o = picture.ptr<uint8_t>(row);
    for (int col = 0; col < picture.cols; ++col, c += 3, j += 3, o += channels) {
      const float x = std::max(0.2f, fadeF * a[col] / 255.0f);
      const float y = 1.0f - x;
      Put(o, channels, static_cast<uint8_t>(static_cast<int>(c[0] * x + j[0] * y)),
          static_cast<uint8_t>(static_cast<int>(c[1] * x + j[1] * y)),
          static_cast<uint8_t>(static_cast<int>(c[2] * x + j[2] * y)));
    }
  });
  return 0;
}
