// DepthDownsampler: point sampling of the four raw depth planes.
#include "legacy/DepthDownsampler.h"

#include <stdexcept>
#include <string>

#include "legacy/DepthView.h"
#include "legacy/Frame.h"
#include "legacy/PlaneChecks.h"
#include "ue/UE_Config.h"

namespace {
// Keeps 1 << shift well inside an int: the largest step is 32768.
constexpr int kMaxShift = 15;
}

// Members are stored only after every check has passed, so a failed Init leaves an earlier setup
// intact. With downscaling off, the configured shift is ignored and the step is 1.
void DepthDownsampler::Init(int fullWidth, int fullHeight, const UE_Config* config) {
  if (!config) throw std::invalid_argument("DepthDownsampler: no configuration");
  CheckPlaneDimensions(fullWidth, fullHeight, "DepthDownsampler");
  const bool downscale = config->depth_downscale_enable;
  const int shift = downscale ? config->depth_downscale_shift : 0;
  if (shift < 0 || shift > kMaxShift)
    throw std::invalid_argument("DepthDownsampler: shift " + std::to_string(shift) + " outside 0.." +
                                std::to_string(kMaxShift));
  const int step = 1 << shift;
  // Run's loop rounds up where the size shift rounds down. A width of 641 with step 2 would yield
  // 321 samples for a row of 320 and run past the view.
  if (fullWidth % step != 0 || fullHeight % step != 0)
    throw std::invalid_argument("DepthDownsampler: " + std::to_string(fullWidth) + "x" + std::to_string(fullHeight) +
                                " is not a multiple of " + std::to_string(step));
  fullWidth_ = fullWidth;
  fullHeight_ = fullHeight;
  fullArea_ = fullWidth * fullHeight;
  downscale_ = downscale;
  shift_ = shift;
  width_ = fullWidth >> shift;
  height_ = fullHeight >> shift;
  area_ = width_ * height_;
  copyInfrared_ = config->use_ir;
}

void DepthDownsampler::Run(const Frame& frame, DepthView& view) const {
  // A successful Init gives a positive area, so 0 marks an object that was never set up.
  if (area_ == 0) throw std::logic_error("DepthDownsampler::Run before Init");
  const RawFrame* raw = frame.raw.get();
  if (!raw || !raw->xTable || !raw->yTable || !raw->depth || (copyInfrared_ && !raw->fourth))
    throw std::invalid_argument("DepthDownsampler::Run: the frame lacks a raw depth plane");
  if (frame.depthWidth != fullWidth_ || frame.depthHeight != fullHeight_)
    throw std::invalid_argument("DepthDownsampler::Run: frame depth size " + std::to_string(frame.depthWidth) + "x" +
                                std::to_string(frame.depthHeight) + " is not the full size");
  CheckDepthView(view, width_, height_, "DepthDownsampler::Run");
  const int step = 1 << shift_;
  size_t out = 0;
  for (int y = 0; y < fullHeight_; y += step) {
    const size_t row = size_t(y) * size_t(fullWidth_);
    for (int x = 0; x < fullWidth_; x += step, ++out) {
      // Full-size index of the sample. At 640 wide with shift 1, source pixel (2, 2) is index 1282
      // and lands at output 321.
      const size_t at = row + size_t(x);
      view.x[out] = raw->xTable[at];
      view.y[out] = raw->yTable[at];
      view.depth[out] = raw->depth[at];
      // Without use_ir the view's infrared plane keeps its old contents.
      if (copyInfrared_) view.infrared[out] = raw->fourth[at];
    }
  }
}
