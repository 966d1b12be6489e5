// DepthProcess: the per-frame depth and region pipeline of a depth-camera engine, configured from
// the common depth defaults, its camera family's table and the engine's overrides, in that order.
// Per frame it pre-processes and refines the depth, tracks the users, keeps the scene history and
// turns the region masks into the region map, weights and finger map at the engine's output size.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "depth/DepthStages.h"
#include "depth/RegionProcess.h"
#include "depth/UserTrack.h"
#include "ue/ParamMap.h"

class DepthPreprocess;

class DepthProcess : public RegionProcess {
 public:
  ~DepthProcess() override;

  // The complete default configuration of a depth process.
  static ParamMap CreateDepthParams();

  bool AlignDepth() const { return alignDepth_; }

  // Creates the stages and reads the keys. The depth size must be at least the (non-empty)
  // processing size: std::invalid_argument otherwise, before anything changes. A missing key
  // throws std::out_of_range, a malformed one boost::bad_lexical_cast.
  void Init(const vmo::SetupInfo& setup, const ParamMap* overrides, ParamMap& params) override;
  // The camera family's pre-processor; this class's is the base one.
  virtual std::unique_ptr<DepthPreprocess> CreatePreprocess(const vmo::SetupInfo& setup, const ParamMap& params);

  // RefineDepth then RefineRegion; the result of RefineRegion. Every plane that will be read is
  // checked first: a plane smaller than the size it is read at, or of another type, is refused
  // with std::invalid_argument and no output is touched. The outputs 15, 16 and 19 are written in
  // place when all three have the processing size; otherwise they receive nearest-neighbour copies
  // and the users are scaled by the width ratio.
  int Run(const cv::Mat& depth, const cv::Mat& infrared, const cv::Mat& uvMap, const cv::Mat& colour,
          const cv::Mat& colourA, const cv::Mat& colourB, const cv::Mat& refColour, const cv::Mat& refMask,
          bool singleUser, cv::Point* selection, std::vector<vmo::userInfo>& users, cv::Mat& preOut,
          cv::Mat& alignedDepth, cv::Mat& alignedInfrared, cv::Mat& weightsOut, cv::Mat& regionMapOut,
          const vmo::FrameMode& mode, const vmo::FrameMode& refMode, cv::Mat& fingerMapOut, cv::Mat& firstUserDepth,
          bool flagA, bool flagB) override;
  // Hands the frame's result mask (its alphaWork plane) to each track's hair detector.
  void Update(const vmo::Frame& frame) override;
  // The HDR trigger (0 or 1) for signal kind 1; 1 for every other kind.
  int GetTriggerSignal(const vmo::UESignal& signal) override;

  // The depth half (frame modes up to 1); always 0.
  int RefineDepth(const cv::Mat& depth, const cv::Mat& infrared, const cv::Mat& uvMap, const cv::Mat& notRead,
                  const cv::Mat& colourA, const cv::Mat& colourB, bool singleUser, cv::Point* selection,
                  std::vector<vmo::userInfo>& users, cv::Mat& preOut, cv::Mat& alignedDepth,
                  cv::Mat& alignedInfrared, cv::Mat& firstUserDepth, const vmo::FrameMode& mode, bool flagA,
                  bool flagB);
  // The region half; 0, or -1 without writing anything when align_depth is off.
  int RefineRegion(const cv::Mat& colour, const cv::Mat& refColour, const cv::Mat& refMask,
                   std::vector<vmo::userInfo>& users, cv::Mat& weightsOut, cv::Mat& regionMapOut,
                   const vmo::FrameMode& mode, const vmo::FrameMode& refMode, cv::Mat& fingerMapOut, bool flagA);

  using RegionProcess::CreatePreColorSizeBuffers;
  using RegionProcess::ResizePreColorSizeBuffers;
  void CreatePreColorSizeBuffers(bool useCaller, const cv::Mat& weights, const cv::Mat& regionMap,
                                 const cv::Mat& fingerMap);
  void ResizePreColorSizeBuffers(const cv::Mat& weights, const cv::Mat& regionMap, const cv::Mat& fingerMap);

  // Recomputes the HDR trigger from the current finger buffer.
  void SetHDRSignal();
  // Close-object test: true once more than reset_frame frames in a row (net) had more than
  // reset_noise_ratio percent of their pixels nearer than reset_close_depth.
  bool checkDepth(const cv::Mat& depth);
  virtual void warpDepth(const cv::Mat& depth, const cv::Mat& uvMap, cv::Mat& out);

  const cv::Mat& GetDepthRegion() const { return labelMap_; }
  const cv::Mat& GetProcessedDepth() const { return processedDepth_; }
  const std::list<UserTrack>& GetUserList() const { return userTracks_; }
  const SceneHistoryStage& GetSceneHistory() const { return *sceneHistory_; }
  // The caller keeps the pointed-to objects alive while they are set.
  void SetWarpedUser(const vmo::WarpedUser* warped) { warpedUser_ = warped; }
  void SetUseWarpedUser(bool use);
  void SetFloorRegion(const cv::Mat* floor) { floorRegion_ = floor; }

  // Replace a stage created by Init (until the next Init); null is refused.
  void SetUserTracker(std::unique_ptr<UserTrackerStage> tracker);
  void SetRegionPreparation(std::unique_ptr<RegionPreparationStage> preparation);
  void SetHeadRegionStage(std::unique_ptr<HdrRegionStage> stage);

 protected:
  // Valid, no stages yet; a subclass builds its parameter map and calls Init.
  explicit DepthProcess(const vmo::SetupInfo& setup);

 private:
  void CheckRegionPlanes(const cv::Mat& colour, const cv::Mat& refColour, const cv::Mat& refMask,
                         const cv::Mat& weightsOut, const cv::Mat& regionMapOut, const vmo::FrameMode& mode,
                         const vmo::FrameMode& refMode, const cv::Mat& fingerMapOut) const;
  void CheckDepthPlanes(const cv::Mat& depth, const cv::Mat& alignedDepth, const cv::Mat& alignedInfrared) const;
  void WriteFirstUserDepth(cv::Mat& firstUserDepth) const;
  void ComputeWeights(const cv::Mat* addition);

  bool tableMode_ = false;
  bool alignDepth_ = true;
  std::unique_ptr<DepthPreprocess> preprocess_;
  std::unique_ptr<DepthRefinerStage> refiner_;
  std::unique_ptr<UserTrackerStage> tracker_;
  std::unique_ptr<SceneHistoryStage> sceneHistory_;
  std::unique_ptr<RegionPreparationStage> regionPreparation_;
  std::unique_ptr<HdrRegionStage> headRegionStage_;
  std::unique_ptr<HeadDepthMaskStage> headDepthMask_;
  std::list<UserTrack> userTracks_;
  int16_t closeDepthLimit_ = 300;
  int32_t closeDepthRatio_ = 20;
  int32_t closeDepthFrames_ = 10;
  int32_t closeDepthCounter_ = 0;
  bool inverseDepthFlag_ = false;
  bool hdrFlag_ = false;
  bool hdrTrigger_ = true;
  int32_t framesWithoutFingers_ = 0;
  cv::Mat processedDepth_;
  cv::Mat inverseDepth_;
  cv::Mat labelMap_;
  cv::Mat fingerBuffer_;
  cv::Mat processingRefMask_;  // the reference mask at the processing size, when it comes larger
  cv::Mat croppedLabelMap_;
  cv::Mat croppedAlignedDepth_;
  cv::Mat croppedProcessedDepth_;
  cv::Mat croppedAlignedInfrared_;
  int32_t noFingerThreshold_ = 30;
  const vmo::WarpedUser* warpedUser_ = nullptr;
  const cv::Mat* floorRegion_ = nullptr;
  bool aspectLogged_ = false;
};
