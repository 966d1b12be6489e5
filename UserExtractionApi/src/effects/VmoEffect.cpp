// Argument checks shared by every effect: nothing is written unless the frame and picture agree.
#include "effects/VmoEffect.h"

#include <cmath>

#include "frames/VmoFrame.h"
#include "utils/het_mem.h"

double VmoEffect::Fade(const vmo::Frame& frame) {
  const double f = frame.fadingValue;
  if (!(f > 0.0)) return 0.0;  // also NaN
  return f < 1.0 ? f : 1.0;
}

namespace vmo {

int ApplyEffect(VmoEffect* effect, const Frame* frame, uint8_t* data, int width, int height, int channels) {
  if (!effect || !frame) return EFFECT_NULL_ARGUMENT;
  if (channels != 3 && channels != 4) return EFFECT_BAD_CHANNELS;
  const HetMem& color = frame->colorOut;
  const HetMem& alpha = frame->alphaOut;
  if (width != color.width() || height != color.height()) return EFFECT_BAD_SIZE;
  // Effects read colorOut and alphaOut pixel by pixel together: both must be there with their
  // formats and one size, or the reads would leave one of them.
  if (color.type() != HetMem::FMT_8UC3 || alpha.type() != HetMem::FMT_8UC1 || alpha.width() != width ||
      alpha.height() != height)
    return EFFECT_BAD_SIZE;
  if (width == 0 || height == 0) return EFFECT_OK;
  if (!data) return EFFECT_NULL_ARGUMENT;
  cv::Mat picture(height, width, CV_8UC(channels), data);
  return effect->apply(*frame, picture);
}

}  // namespace vmo
