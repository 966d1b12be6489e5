// Frame-rate resampling by index.
#include "VideoFrameResampler.h"

#include "QdRenderFrame.h"

// Thins a frame stream by comparing each index's time with the next output's time, filling index
// gaps with interpolated time stamps. resample() queues stamp and index pairs; read() hands them
// out one by one, writing each into the most recent frame that yielded an output.
VideoFrameResampler::VideoFrameResampler(int inputRate, int outputRate)
    : inputRate_(inputRate), outputRate_(outputRate) {}

bool VideoFrameResampler::resample(QdRenderFrame* frame) {
  if (!frame || inputRate_ < 1 || outputRate_ < 1 || outputRate_ > inputRate_) return false;
  if (firstIndex_ == -1 && prevTimeStamp_ == -1) {
    prevTimeStamp_ = frame->timeStamp;
    prevIndex_ = frame->index - 1;
    firstIndex_ = frame->index;
  }
  lastIndex_ = prevIndex_;
  if (frame->index > prevIndex_) {
    const int64_t step = (frame->timeStamp - prevTimeStamp_) / (frame->index - prevIndex_);
    for (int64_t i = prevIndex_ + 1; i <= frame->index; ++i) {
      lastIndex_ = i;
      const int64_t t = prevTimeStamp_ + step * (i - prevIndex_);
      // At 30 in and 15 out, offset 0 passes (0 >= 0), offset 1 fails (0.033 < 0.067) and offset 2
      // passes (0.067 on both sides).
      if (double(i - firstIndex_) / inputRate_ >= double(outputCount_) / outputRate_) {
        pending_.emplace_back(i == frame->index ? frame->timeStamp : t, outputCount_);
        ++outputCount_;
        frame_ = frame;
      }
    }
    prevIndex_ = frame->index;
  }
  prevTimeStamp_ = frame->timeStamp;
  return true;
}

QdRenderFrame* VideoFrameResampler::read() {
  if (pending_.empty()) {
    frame_ = nullptr;
    return nullptr;
  }
  const auto [ts, idx] = pending_.front();
  pending_.pop_front();
  if (frame_) {
    frame_->timeStamp = ts;
    frame_->index = idx;
  }
  return frame_;
}
