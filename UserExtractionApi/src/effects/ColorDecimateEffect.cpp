// Colour decimation: nearest palette entry, which drifts toward the pixels it stands for; a pixel far
// from every entry takes a slot round-robin.
#include "effects/ColorDecimateEffect.h"

#include "frames/VmoFrame.h"

int ColorDecimateEffect::apply(const vmo::Frame& frame, cv::Mat picture) {
  const int channels = picture.channels();
  const cv::Mat& color = frame.colorOut.Mat();
  const cv::Mat& alpha = frame.alphaOut.Mat();
  for (int row = 0; row < picture.rows; ++row) {
    const uint8_t* c = color.ptr<uint8_t>(row);
    const uint8_t* a = alpha.ptr<uint8_t>(row);
    uint8_t* o = picture.ptr<uint8_t>(row);
    for (int col = 0; col < picture.cols; ++col, c += 3, o += channels) {
      if (a[col] == 0) {
        Put(o, channels, 255, 255, 255);
        continue;
      }
      const Entry px{static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2])};
      unsigned best = 0;
      float bestDist = 0.f;
      for (unsigned i = 0; i < kPaletteSize; ++i) {
        const float d0 = palette_[i][0] - px[0], d1 = palette_[i][1] - px[1], d2 = palette_[i][2] - px[2];
        const float d = d0 * d0 + d1 * d1 + d2 * d2;
        if (i == 0 || d < bestDist) {
          best = i;
          bestDist = d;
        }
      }
      if (bestDist > 20000.f) {
        palette_[nextSlot_] = px;
        nextSlot_ = (nextSlot_ + 1) % kPaletteSize;
        Put(o, channels, c[0], c[1], c[2]);
        continue;
      }
      Entry& e = palette_[best];
      for (int ch = 0; ch < 3; ++ch) e[ch] = e[ch] * 0.9999f + px[ch] * 0.0001f;
      Put(o, channels, static_cast<uint8_t>(static_cast<int>(e[0])), static_cast<uint8_t>(static_cast<int>(e[1])),
          static_cast<uint8_t>(static_cast<int>(e[2])));
    }
  }
  return 0;
}
