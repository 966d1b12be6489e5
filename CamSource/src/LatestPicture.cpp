// Latest picture: the lock covers only the exchange of references and sizes, never a pixel copy
// nor the release of an old picture.
#include "LatestPicture.h"

#include <utility>

void LatestPicture::reset(int64_t startedNs) {
  std::shared_ptr<const uint8_t[]> old;
  std::lock_guard<std::mutex> lock(mutex_);
  old = std::move(state_.bgr);
  state_.width = state_.height = 0;
  state_.timestampMs = 0;
  state_.arrivalNs = 0;
  state_.startedNs = startedNs;
  state_.lost = false;
  // `old` is released after the lock: declared before the guard, destroyed after it.
}

void LatestPicture::publish(std::shared_ptr<const uint8_t[]> bgr, int width, int height, int64_t timestampMs,
                            int64_t arrivalNs, bool mirrored) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.bgr.swap(bgr);
    state_.width = width;
    state_.height = height;
    state_.timestampMs = timestampMs;
    state_.arrivalNs = arrivalNs;
    state_.mirrored = mirrored;
    ++state_.sequence;
  }
  // `bgr` now holds the previous picture; the last reference may free it here, outside the lock.
}

void LatestPicture::markLost() {
  std::lock_guard<std::mutex> lock(mutex_);
  state_.lost = true;
}

PictureSnapshot LatestPicture::snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}
