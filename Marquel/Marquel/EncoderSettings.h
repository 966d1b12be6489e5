// Default video encoder settings of the recording settings.
#pragma once

#include <cstdint>

class CEncoderSettings {
public:
  CEncoderSettings() { loadDefaults(); }
  void loadDefaults() {
    bitrate = 1000;
    width = 1280;
    height = 720;
    keyFrameIntervalSec = 2;
  }

  int32_t bitrate;  // kilobits per second
  int32_t width;
  int32_t height;
  int32_t keyFrameIntervalSec;  // a key frame every 2 s, as streaming services expect
};
