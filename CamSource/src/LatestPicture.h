// The capture object's latest picture with its time: replaced whole on the capture thread, read
// whole by the extraction worker, under the frame lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

// One picture as the capture thread left it. The pixels are never written after publication, so a
// reader copies them outside the lock while the capture thread goes on with a new buffer.
struct PictureSnapshot {
  std::shared_ptr<const uint8_t[]> bgr;  // packed BGR, width x height x 3; null before the first picture
  int width = 0;
  int height = 0;
  int64_t timestampMs = 0;  // from the first picture after start
  uint64_t sequence = 0;    // counts every picture ever published; a new one differs from the last
  int64_t arrivalNs = 0;    // steady clock when it was published
  int64_t startedNs = 0;    // steady clock when the session was started
  bool lost = false;        // the camera went away; no picture will follow
  bool mirrored = false;    // repacked with each row reversed
};

class LatestPicture {
public:
  // Drops the picture and the loss at a (re)start of the session.
  void reset(int64_t startedNs);
  void publish(std::shared_ptr<const uint8_t[]> bgr, int width, int height, int64_t timestampMs, int64_t arrivalNs,
               bool mirrored = false);
  void markLost();
  PictureSnapshot snapshot() const;

private:
  mutable std::mutex mutex_;
  PictureSnapshot state_;
};
