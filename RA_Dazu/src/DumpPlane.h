// What the replay cameras share: the planes they replay and the view of a frame buffer as a matrix.
#pragma once

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <string>

#include "frames/ICameraFrame.h"

namespace vmo {

class Hdf5If;
class Hdf5Group;
class HetMem;

// One plane to replay: the dataset name in "RAW", the frame buffer to fill and the format to read.
struct DumpPlane {
  std::string name;
  int32_t bufferType;
  int32_t format;
};

// Colour sizes a replay accepts (a recording is outside input: its sizes size the engine's frames).
constexpr int kMaxReplaySide = 16384;
constexpr int64_t kMaxReplayPixels = int64_t(8192) * 8192;
bool ReplaySizeOk(int64_t width, int64_t height);

// One recorded image, read only once its stored size passes ReplaySizeOk: every frame is checked,
// not only frame 0, since a later frame may claim any size. Empty when refused or unreadable.
HetMem ReadReplayImage(const Hdf5Group& raw, const std::string& name, unsigned format);

// The buffer as a matrix over the frame's memory, typed by its bytes per pixel and per channel; an
// empty matrix for a buffer the frame lacks or a combination no plane has.
cv::Mat ViewBuffer(const ICameraFrame::BufferRef& ref);

// The OpenCV type of a buffer format, as the recordings store it; -1 for none.
int CvTypeOfFormat(int format);

// Moves the replay loop one record on: forward to the last frame group, back to the first, forward
// again; a recording of one frame stays on it. Makes the new record's frame group current.
void StepReplayLoop(Hdf5If& file, int32_t& index, bool& forward);

// The step itself, with `exists(n)` telling whether frame group n is there.
template <typename Exists>
void StepReplayIndex(int32_t& index, bool& forward, Exists&& exists) {
  if (forward) {
    if (exists(index + 1)) {
      ++index;
    } else if (index > 0) {
      --index;
      forward = false;
    }
  } else if (index >= 1) {
    --index;
  } else {
    if (exists(1)) index = 1;
    forward = true;
  }
}

// Copies `image` into `view` when both have the same size and type; false (view untouched) otherwise.
bool CopyIfSameShape(const cv::Mat& image, cv::Mat& view);

}  // namespace vmo
