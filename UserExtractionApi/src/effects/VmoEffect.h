// The root of the background effects: each composes a processed frame into a picture the caller owns.
#pragma once

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <memory>

namespace vmo {
class Frame;
}

class VmoEffect {
public:
  // `picture` is the caller's memory, 8-bit with 3 (B, G, R) or 4 (B, G, R, A) channels and the
  // size of the frame's colorOut; ApplyEffect checks all of that before an effect sees it.
  // 0 on success; -3 when an image of the effect does not fit the picture (the picture is untouched).
  virtual int apply(const vmo::Frame& frame, cv::Mat picture) = 0;
  virtual ~VmoEffect() = default;

protected:
  VmoEffect() = default;
  VmoEffect(const VmoEffect&) = delete;
  VmoEffect& operator=(const VmoEffect&) = delete;

  // The frame's fade value, kept inside 0..1 so that no blend weight leaves its range.
  static double Fade(const vmo::Frame& frame);
  // Writes one output pixel: B, G, R, and 255 as the fourth byte of a four-channel picture.
  static void Put(uint8_t* out, int channels, uint8_t b, uint8_t g, uint8_t r) {
    out[0] = b;
    out[1] = g;
    out[2] = r;
    if (channels == 4) out[3] = 255;
  }
};

using VmoEffectPtr = std::unique_ptr<VmoEffect>;

namespace vmo {

// Effect results of ApplyEffect (and vmo_effect_apply).
enum EffectResult : int {
  EFFECT_OK = 0,
  EFFECT_NULL_ARGUMENT = -1,  // no effect, no frame, or a picture without memory
  EFFECT_BAD_CHANNELS = -2,   // neither 3 nor 4 channels
  EFFECT_BAD_SIZE = -3,       // the picture (or an image of the effect) does not match the frame
};

// Checks the effect, the frame and the picture in the order of the results above, and only then
// lets the effect write. Rows of the picture follow each other without gaps. Throws what the image
// library throws; the C functions catch it.
int ApplyEffect(VmoEffect* effect, const vmo::Frame* frame, uint8_t* data, int width, int height, int channels);

}  // namespace vmo
