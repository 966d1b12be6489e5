// A frame-rate resampler whose output rate may change while output indices keep counting.
#pragma once

#include <cstdint>
#include <memory>

#include "VideoFrameResampler.h"

class DynVideoFrameResampler {
public:
  DynVideoFrameResampler(int inputRate, int outputRate);

  bool resample(QdRenderFrame* frame) { return inner_->resample(frame); }
  QdRenderFrame* read();
  int getOutputRate() const { return inner_->getOutputRate(); }
  // False (resampler kept) unless 0 < rate <= the input rate.
  bool setOutputRate(int rate);

private:
  std::unique_ptr<VideoFrameResampler> inner_;
  int64_t lastIndex_ = 0;
  int64_t offset_ = 0;
};
