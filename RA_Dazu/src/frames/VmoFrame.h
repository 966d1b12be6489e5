// vmo::Frame: one camera frame with its processing, working and output planes, shared by pointer.
#pragma once

#include <opencv2/core/mat.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "frames/FeedbackRecord.h"
#include "frames/FrameSizes.h"
#include "frames/ICameraFrame.h"
#include "utils/het_mem.h"

struct userInfo;

namespace vmo {

struct userInfo;

// Plane name -> plane, for recording and for filling planes by name.
using PlaneMap = std::map<std::string, HetMem>;

class Frame : public ICameraFrame {
public:
  // Builds the fields; with `initialise` it allocates the planes (Frame::Initialize).
  explicit Frame(const frame_sizes_t& sizes, bool initialise = true);
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  // BUFFER_BGR hands out the frame's own colour plane, never a shared picture.
  BufferRef GetBufferRef(BufferType type) override;
  void SetProperty(PropertyType type, int64_t value) override;

  virtual ~Frame();
  // Clones of the raw planes plus a 1x1 "MODE" plane holding the low byte of `mode`.
  virtual PlaneMap CopyRawBuffers(bool withUv);
  // Shared views of the raw planes.
  virtual PlaneMap RawBuffers();
  // Prepares a pool frame for reuse.
  virtual void Reset();
  // Header over the part of `color` that holds the camera picture (no copy).
  virtual cv::Mat CalcRawRoi() const;
  // Replaces each of this frame's named-matrix groups that `other` has by a deep copy.
  virtual void CopyExtraDataFrom(const Frame* other);
  virtual void Initialize(const frame_sizes_t& sizes);

  // Fade value from the first user's depth and the near/far limits, stored in fadingValue.
  void ComputeFadedAlpha();
  // colorWork blurred once per use of the frame (5x5 Gaussian, sigma 2); safe from many threads.
  const HetMem& gaussColor() const;
  int InitGpuObjs() { return 0; }

  int64_t timestamp = -1;
  int64_t colorTimestamp = -1;
  int64_t frameIndex = -1;
  int64_t colorFrameNumber = -1;
  int64_t auxStamp0 = -1;
  int64_t auxStamp1 = -1;
  mutable std::atomic<bool> gaussReady{false};
  int32_t gesture = 0;
  int32_t userShift = -1;
  double fadingValue = 1.0;
  uint32_t extractorValue = 0;

  HetMem color;        // "BGR", camera colour
  HetMem colorOut;     // colour at output size
  HetMem spareImage;   // never allocated here
  HetMem alphaOut;     // extraction result at output size
  HetMem labelOut;     // "LABEL"
  HetMem colorProc;    // colour at processing size
  HetMem colorWork;    // shares colorProc when workSize == colorProcSize
  HetMem hsvWork;
  HetMem alphaWork;
  HetMem maskWork;
  HetMem alphaColor;   // "ALPHA", alpha at camera colour size
  HetMem floatWorkA;   // zeroed by Reset
  HetMem floatWorkB;   // zeroed by Reset
  HetMem background;   // shared from the extractor at each acquisition

  int32_t nearLimit = 0;  // fade limits in mm, set by the worker before each use
  int32_t farLimit = 0;
  std::shared_ptr<std::vector<::userInfo>> legacyUsers;
  std::shared_ptr<std::vector<vmo::userInfo>> users;
  std::unique_ptr<FeedbackRecord> feedback;
  std::atomic<bool> borrowed{false};
  uint32_t mode = 0;

  cv::Size colorSize;
  cv::Size colorProcSize;
  cv::Size workSize;
  cv::Size outputSize;

  std::map<std::string, std::map<std::string, cv::Mat>> namedMats;
  cv::Mat externalNodeWeights;
  cv::Mat externalEdgeWeightsH;
  cv::Mat externalEdgeWeightsV;
  bool hasPlanes;
  mutable HetMem gaussImage;
  mutable std::mutex gaussMutex;

protected:
  // The record of one plane; empty or non-continuous planes give the null record.
  static BufferRef RefOf(HetMem& plane);
  // Puts the frame's own colour plane back after a shared picture, which is let go.
  void RestoreColor();
  // ICameraFrame::SharePlane: BUFFER_BGR only, at the colour plane's exact size; `color` becomes
  // a view of the picture until the frame is refilled (a writer asks for the plane, or the next
  // picture is shared).
  static bool ShareColor(ICameraFrame* self, BufferType type, std::shared_ptr<const uint8_t[]> pixels, int32_t width,
                         int32_t height, int32_t bytesPerPixel);
  bool TakeColor(std::shared_ptr<const uint8_t[]> pixels, int32_t width, int32_t height);

  HetMem ownColor_;  // the plane `color` had before it shared a picture
  bool colorShared_ = false;  // cleared where `color` gets a plane of its own again
};

// A plane of `size` in `format`; an empty buffer when the size has no area.
HetMem MakePlane(cv::Size size, unsigned format);

}  // namespace vmo
