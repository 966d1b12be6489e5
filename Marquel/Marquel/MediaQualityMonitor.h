// Once-a-second check of the slowest engine stage and the microphone level, warning through
// the notification centre.
#pragma once

#include <cstdint>

#include "movAvg.h"

class MediaCoreIFace;

class MediaQualityMonitor {
public:
  static constexpr int64_t _samplingPeriod = 1000;
  static constexpr unsigned _burnOutFPSSamplesMax = 10;
  static constexpr unsigned _burnOutMicGainSamplesMax = 30;

  // `engine` supplies the microphone; null checks the frame rate only.
  explicit MediaQualityMonitor(MediaCoreIFace* engine);

  // Runs both checks and refreshes the statistics histograms, at most once per period.
  void check();
  // True when the frame-rate average is below the minimum (and the warning was passed on).
  bool fpsCheck();
  // True when the microphone level average is below the minimum.
  bool micGainCheck();
  void reset();

private:
  int64_t lastCheck_;
  double minFps_ = 10.0;
  double minMicLevel_ = 0.0005;
  movAvg fpsAvg_{_burnOutFPSSamplesMax};
  movAvg micAvg_{_burnOutMicGainSamplesMax};
  MediaCoreIFace* engine_;
};
