// Told when the live muxer starts and stops dropping late video.
#pragma once

namespace vmo {

class DropObserver {
public:
  virtual void onDropStateChanged(bool dropping) = 0;

protected:
  ~DropObserver() = default;
};

}  // namespace vmo
