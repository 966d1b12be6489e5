// Green mask: weight max(0.2, A x F / 255) on the person's colour, the rest of the weight on pure green.
#include "effects/GreenMaskEffect.h"

#include <algorithm>

#include "effects/EffectRows.h"
#include "frames/VmoFrame.h"

// Tints the frame by mixing each pixel with pure green, using a weight looked up by its alpha. The
// picture's rows are filled in parallel from one table built beforehand.
int GreenMaskEffect::apply(const vmo::Frame& frame, cv::Mat picture) {
  const double fade = Fade(frame);
  const int channels = picture.channels();
  const cv::Mat& color = frame.colorOut.Mat();
  const cv::Mat& alpha = frame.alphaOut.Mat();
  // Alpha has just 256 values, so the division and the floor are done once per value, not per
  // pixel. At alpha 0 the weight is 0.2: a green of 100 becomes about 0.8 * 255 + 20 = 224.
  double weight[256];
  for (int a = 0; a < 256; ++a) weight[a] = std::max(0.2, a * fade / 255.0);
  vmo::effects::ForRows(picture.rows, [&](int row) {
    const uint8_t* c = color.ptr<uint8_t>(row);
    const uint8_t* a = alpha.ptr<uint8_t>(row);
    uint8_t* o = picture.ptr<uint8_t>(row);
    for (int col = 0; col < picture.cols; ++col, c += 3, o += channels) {
      const double x = weight[a[col]];
      Put(o, channels, static_cast<uint8_t>(static_cast<int>(c[0] * x)),
          static_cast<uint8_t>(static_cast<int>((1.0 - x) * 255.0 + c[1] * x)),
          static_cast<uint8_t>(static_cast<int>(c[2] * x)));
    }
  });
  return 0;
}
