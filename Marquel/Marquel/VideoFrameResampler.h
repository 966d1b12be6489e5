// Lowers a frame stream's rate by time stamp and index.
#pragma once

#include <cstdint>
#include <deque>
#include <utility>

class QdRenderFrame;

class VideoFrameResampler {
public:
  VideoFrameResampler(int inputRate, int outputRate);

  // Queues the outputs this frame yields; false for unusable rates.
  bool resample(QdRenderFrame* frame);
  // The next output: the remembered frame with that output's time stamp and index; null when
  // none is pending.
  QdRenderFrame* read();
  int getInputRate() const { return int(inputRate_); }
  int getOutputRate() const { return int(outputRate_); }

private:
  int64_t outputCount_ = 0;
  int64_t lastIndex_ = -1;
  int64_t prevIndex_ = -1;
  int64_t firstIndex_ = -1;
  int64_t prevTimeStamp_ = -1;
  double inputRate_;
  double outputRate_;
  std::deque<std::pair<int64_t, int64_t>> pending_;  // time stamp, output index
  QdRenderFrame* frame_ = nullptr;
};
