// Colour decimation: nearest palette entry, which drifts toward the pixels it stands for; a pixel far
// from every entry takes a slot round-robin.
#include "effects/ColorDecimateEffect.h"

#include "frames/VmoFrame.h"

int ColorDecimateEffect::apply(const vmo::Frame& frame, cv::Mat picture) {
  const int channels = picture.channels();
  const cv::Mat& color = frame.colorOut.Mat();
  const cv::Mat& alpha = frame.alphaOut.Mat();
  // Planar local copy: the byte writes of the picture cannot alias it, and the distances vectorise.
  alignas(32) float pb[kPaletteSize], pg[kPaletteSize], pr[kPaletteSize];
  for (unsigned i = 0; i < kPaletteSize; ++i) {
    pb[i] = palette_[i][0];
    pg[i] = palette_[i][1];
    pr[i] = palette_[i][2];
  }
  unsigned next = nextSlot_;
  for (int row = 0; row < picture.rows; ++row) {
    const uint8_t* c = color.ptr<uint8_t>(row);
    const uint8_t* a = alpha.ptr<uint8_t>(row);
    uint8_t* o = picture.ptr<uint8_t>(row);
    for (int col = 0; col < picture.cols; ++col, c += 3, o += channels) {
      if (a[col] == 0) {
        Put(o, channels, 255, 255, 255);
        continue;
      }
      const float b = c[0], g = c[1], r = c[2];
      alignas(32) float dist[kPaletteSize];
      for (unsigned i = 0; i < kPaletteSize; ++i) {
        const float d0 = pb[i] - b, d1 = pg[i] - g, d2 = pr[i] - r;
        dist[i] = d0 * d0 + d1 * d1 + d2 * d2;
      }
      unsigned best = 0;  // the lower index wins a tie
      float bestDist = dist[0];
      for (unsigned i = 1; i < kPaletteSize; ++i) {
        const bool nearer = dist[i] < bestDist;  // selects, no branch on random colours
        best = nearer ? i : best;
        bestDist = nearer ? dist[i] : bestDist;
      }
      if (bestDist > 20000.f) {
        pb[next] = b;
        pg[next] = g;
        pr[next] = r;
        next = (next + 1) % kPaletteSize;
        Put(o, channels, c[0], c[1], c[2]);
        continue;
      }
      pb[best] = pb[best] * 0.9999f + b * 0.0001f;
      pg[best] = pg[best] * 0.9999f + g * 0.0001f;
      pr[best] = pr[best] * 0.9999f + r * 0.0001f;
      Put(o, channels, static_cast<uint8_t>(static_cast<int>(pb[best])),
          static_cast<uint8_t>(static_cast<int>(pg[best])), static_cast<uint8_t>(static_cast<int>(pr[best])));
    }
  }
  for (unsigned i = 0; i < kPaletteSize; ++i) palette_[i] = {pb[i], pg[i], pr[i]};
  nextSlot_ = next;
  return 0;
}
