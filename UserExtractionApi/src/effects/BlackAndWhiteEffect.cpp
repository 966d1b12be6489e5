// Black and white: luma of the person's colour plus Gaussian noise (sigma 10), one draw per pixel.
#include "effects/BlackAndWhiteEffect.h"

#include <algorithm>

#include "effects/EffectRows.h"
#include "effects/NormalNoise.h"
#include "frames/VmoFrame.h"

int BlackAndWhiteEffect::apply(const vmo::Frame& frame, cv::Mat picture) {
  const double fade = Fade(frame);
  const int channels = picture.channels();
  const cv::Mat& color = frame.colorOut.Mat();
  const cv::Mat& alpha = frame.alphaOut.Mat();
  // One draw per pixel in pixel order (the same values as one gaussian(10) per pixel, drawn in a
  // batch); the blend then runs by rows.
  noiseField_.create(picture.rows, picture.cols, CV_32FC1);
  vmo::effects::FillNormal(noise_, noiseField_, 10.0);
  double weight[256];
  for (int a = 0; a < 256; ++a) weight[a] = std::max(0.2, a * fade / 255.0);
  vmo::effects::ForRows(picture.rows, [&](int row) {
    const uint8_t* c = color.ptr<uint8_t>(row);
    const uint8_t* a = alpha.ptr<uint8_t>(row);
    const float* n = noiseField_.ptr<float>(row);
    uint8_t* o = picture.ptr<uint8_t>(row);
    for (int col = 0; col < picture.cols; ++col, c += 3, o += channels) {
      const double x = weight[a[col]];
      // Luma weights on their own channels: blue 0.114, green 0.587, red 0.299.
      const int g = std::clamp(cvRound(c[0] * 0.114f + c[1] * 0.587f + c[2] * 0.299f + n[col]), 0, 255);
      const double grey = (1.0 - x) * g;
      Put(o, channels, static_cast<uint8_t>(static_cast<int>(c[0] * x + grey)),
          static_cast<uint8_t>(static_cast<int>(c[1] * x + grey)),
          static_cast<uint8_t>(static_cast<int>(c[2] * x + grey)));
    }
  });
  return 0;
}
