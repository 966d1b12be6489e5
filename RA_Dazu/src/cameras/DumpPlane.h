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

// Why the infrared plane "B" or the UV map "UV" of a "RAW" group cannot go with a depth plane of
// `depthWidth` x `depthHeight`: the frame holds infrared of the depth's size and one (u, v) pair
// per depth pixel. Empty when each is absent or of its size.
std::string DepthCompanionRefusal(const Hdf5Group& raw, int64_t depthWidth, int64_t depthHeight);

// How the replay reads a recording: the same functions serve the replay cameras and a program that
// checks a recording before it starts one, so what one plays the other accepts.

// A multi-camera recording ("INFO"/"NUM_CAMERAS" as a number): its camera "CAM0" is replayed.
bool IsMultiCameraRecording(const Hdf5Group& info);
// The first value of "VERSION" as a float dataset; 0 when it has none.
float RecordingVersion(const Hdf5Group& info);
// The frame count "COUNT" states: its first value as a number, or the whole decimal number a text
// holds; 0 when it states none. The replay loops over the frame groups whatever it states.
uint32_t StatedFrameCount(const Hdf5Group& info);
// The dataset of a "RAW" group the replay reads as the colour plane, of the two 8-bit three-channel
// images "BGR" and "RGB" (the latter in red-green-blue order): "RGB" first when `rgbFirst`, else
// "BGR" first. Null when neither is there.
const char* ReplayColourDataset(const Hdf5Group& raw, bool rgbFirst);
// Single-camera layouts before version 2 keep the colour plane as "RGB".
inline bool StoresRgbFirst(float version) { return version < 2.0f; }

// What the replay reads of a recording before its first frame. Frame 0 becomes the current group.
struct RecordingOutline {
  bool multiCamera = false;
  std::string camera;          // "CAMERA"; empty when it has none
  float version = 0;
  uint32_t statedFrames = 0;   // StatedFrameCount
  uint32_t frameGroups = 0;    // frame groups from 0 on, as the replay's loop finds them
  std::string colourDataset;   // in frame 0 (camera "CAM0" of a multi-camera one); empty: none
  int64_t width = 0, height = 0;
  bool colourReadable = false;  // of a size the replay accepts, and it reads
};
RecordingOutline OutlineRecording(Hdf5If& file);

}  // namespace vmo
