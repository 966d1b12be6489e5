// RegionProcess: the region-processing base of the depth engines: the two image sizes, the four
// region masks, their distance planes and the flow graph computing them, the output buffers, and
// the region parameter table with its layering.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include "frames/FrameMode.h"
#include "ue/ParamMap.h"
#include "ue/SetupInfo.h"
#include "ue/UESignal.h"
#include "users/UserInformation.h"

namespace vmo {
class Frame;
}

class RegionProcess {
 public:
  // The set-up record is read by Init, not here. Not valid until a derived process says so.
  explicit RegionProcess(const vmo::SetupInfo& setup);
  virtual ~RegionProcess();

  RegionProcess(const RegionProcess&) = delete;
  RegionProcess& operator=(const RegionProcess&) = delete;

  // One frame's region input; the parameters are those of DepthProcess::Run. The base has none: -1.
  virtual int Run(const cv::Mat& depth, const cv::Mat& infrared, const cv::Mat& uvMap, const cv::Mat& colour,
                  const cv::Mat& colourA, const cv::Mat& colourB, const cv::Mat& refColour, const cv::Mat& refMask,
                  bool singleUser, cv::Point* selection, std::vector<vmo::userInfo>& users, cv::Mat& preOut,
                  cv::Mat& alignedDepth, cv::Mat& alignedInfrared, cv::Mat& weightsOut, cv::Mat& regionMapOut,
                  const vmo::FrameMode& mode, const vmo::FrameMode& refMode, cv::Mat& fingerMapOut,
                  cv::Mat& firstUserDepth, bool flagA, bool flagB);
  // After the engine's graph cut.
  virtual void Update(const vmo::Frame& frame);
  virtual int GetTriggerSignal(const vmo::UESignal& signal);

  // Lays `overrides` (may be null) over `params`, takes the sizes and focal lengths of `setup` and
  // allocates the masks (zeroed) and distance planes where they do not fit yet.
  virtual void Init(const vmo::SetupInfo& setup, const ParamMap* overrides, ParamMap& params);
  // With useCaller the output buffers become headers over the caller's planes; otherwise internal
  // planes of the processing size.
  virtual void CreatePreColorSizeBuffers(bool useCaller, const cv::Mat& weights, const cv::Mat& regionMap);
  // Nearest-neighbour copies of the output buffers into the caller's planes, at their sizes.
  virtual void ResizePreColorSizeBuffers(const cv::Mat& weights, const cv::Mat& regionMap);

  bool IsValid() const { return valid_; }

  // Builds (or rebuilds) the two distance nodes behind the start node.
  void PrepareGraph();
  // Computes both distance planes concurrently and returns when both are done; an error of either
  // transform is rethrown here.
  void RunPreparationGraph();

  // The region defaults: the hair detector's keys, each with its depth-default value.
  static ParamMap CreateRegionParams();
  // Every entry of `patch` replaces or joins the entry of `params` with the same key; other
  // entries of `params` stay.
  static void PatchParams(const ParamMap& patch, ParamMap& params);

 protected:
  // `buffer` becomes a header over `plane`'s pixels, unless it already is one.
  static void ShareBuffer(cv::Mat& buffer, const cv::Mat& plane);

  bool valid_ = false;
  int32_t processingWidth_ = 0;
  int32_t processingHeight_ = 0;
  int32_t processingPixels_ = 0;
  int32_t depthWidth_ = 0;
  int32_t depthHeight_ = 0;
  int32_t depthPixels_ = 0;
  float depthFx_ = 0.0f;
  float depthFy_ = 0.0f;
  float colourFx_ = 0.0f;
  float colourFy_ = 0.0f;
  cv::Mat foregroundDistance_;
  cv::Mat backgroundDistance_;
  cv::Mat foregroundMask_;
  cv::Mat definiteBackgroundMask_;
  cv::Mat possibleForegroundMask_;
  cv::Mat backgroundMask_;
  cv::Mat weightsBuffer_;
  cv::Mat regionMapBuffer_;
  bool buffersShareCaller_ = false;

 private:
  struct PreparationGraph;
  std::unique_ptr<PreparationGraph> graph_;
};
