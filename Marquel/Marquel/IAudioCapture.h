// A consumer of mixed microphone frames.
#pragma once

#include <memory>

#include "audioFrame.h"

class IAudioCapture {
public:
  virtual void OnAudioFrame(std::shared_ptr<audioFrame> frame) = 0;

protected:
  ~IAudioCapture() = default;
};
