// The render clock the screen capture consults; the engine object implements it.
#pragma once

#include <cstdint>

class _IBrevastStreamClock {
public:
  virtual bool GetLastRenderFrameTime(int64_t* time) = 0;
  virtual bool UeConnected() = 0;
  virtual int UeFps() = 0;

protected:
  ~_IBrevastStreamClock() = default;
};
