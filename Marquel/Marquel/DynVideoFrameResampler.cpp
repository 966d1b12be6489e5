// Resampler with a changeable output rate.
#include "DynVideoFrameResampler.h"

#include "QdRenderFrame.h"

// Wraps a fixed-rate resampler that is replaced when the output rate changes, and shifts frame
// indexes by offset_ so numbering can carry on.
DynVideoFrameResampler::DynVideoFrameResampler(int inputRate, int outputRate)
    : inner_(std::make_unique<VideoFrameResampler>(inputRate, outputRate)) {}

QdRenderFrame* DynVideoFrameResampler::read() {
  QdRenderFrame* f = inner_->read();
  if (f) {
    lastIndex_ = f->index;
    f->index += offset_;
  }
  return f;
}

bool DynVideoFrameResampler::setOutputRate(int rate) {
  if (rate <= 0 || rate > inner_->getInputRate()) return false;
  // After index 9, the offset grows by 10.
  offset_ += lastIndex_ + 1;
  inner_ = std::make_unique<VideoFrameResampler>(inner_->getInputRate(), rate);
  return true;
}
