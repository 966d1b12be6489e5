// Black and white: luma of the person's colour plus Gaussian noise (sigma 10), one draw per pixel.
#include "effects/BlackAndWhiteEffect.h"

#include <algorithm>

#include "frames/VmoFrame.h"

int BlackAndWhiteEffect::apply(const vmo::Frame& frame, cv::Mat picture) {
  const double fade = Fade(frame);
  const int channels = picture.channels();
  const cv::Mat& color = frame.colorOut.Mat();
  const cv::Mat& alpha = frame.alphaOut.Mat();
  for (int row = 0; row < picture.rows; ++row) {
    const uint8_t* c = color.ptr<uint8_t>(row);
    const uint8_t* a = alpha.ptr<uint8_t>(row);
    uint8_t* o = picture.ptr<uint8_t>(row);
    for (int col = 0; col < picture.cols; ++col, c += 3, o += channels) {
      const double x = std::max(0.2, a[col] * fade / 255.0);
      const float n = static_cast<float>(noise_.gaussian(10.0));
      // Luma weights on their own channels: blue 0.114, green 0.587, red 0.299.
      const int g = std::clamp(cvRound(c[0] * 0.114f + c[1] * 0.587f + c[2] * 0.299f + n), 0, 255);
      const double grey = (1.0 - x) * g;
      Put(o, channels, static_cast<uint8_t>(static_cast<int>(c[0] * x + grey)),
          static_cast<uint8_t>(static_cast<int>(c[1] * x + grey)),
          static_cast<uint8_t>(static_cast<int>(c[2] * x + grey)));
    }
  }
  return 0;
}
