// Test support: a depth engine over the synthetic scene: a region stage that writes the signed
// region plane and the region map from depth nearer than 2 m, and the weight modules of a typical
// family ("BgDisparity", "ColorHistogram", "Constant", "ColorHistory").
#pragma once

#include <opencv2/core/mat.hpp>

#include <functional>
#include <memory>

#include "EngineStub.h"
#include "SyntheticScene.h"
#include "depth/RegionProcess.h"
#include "ue/SetupInfo.h"

namespace engine_test {

class DepthRegion : public RegionProcess {
public:
  explicit DepthRegion(const vmo::SetupInfo& setup);
  // Signed distance to the outline at the graph size, with a two-pixel open band (0) along it;
  // region map 3 inside, 1 outside, 0 in the band.
  int Run(const cv::Mat& depth, const cv::Mat& infrared, const cv::Mat& uvMap, const cv::Mat& colour,
          const cv::Mat& colourA, const cv::Mat& colourB, const cv::Mat& refColour, const cv::Mat& refMask,
          bool singleUser, cv::Point* selection, std::vector<vmo::userInfo>& users, cv::Mat& preOut,
          cv::Mat& alignedDepth, cv::Mat& alignedInfrared, cv::Mat& weightsOut, cv::Mat& regionMapOut,
          const vmo::FrameMode& mode, const vmo::FrameMode& refMode, cv::Mat& fingerMapOut, cv::Mat& firstUserDepth,
          bool flagA, bool flagB) override;
  void Update(const vmo::Frame& frame) override;

  // Called at the end of each Update (after the engine's post-processing).
  std::function<void()> onUpdate;

private:
  cv::Mat near_, resized_;
};

// resizeBuffers brings the camera colour to the processing size.
class SceneEngine : public StubEngine {
public:
  SceneEngine() = default;
  DepthRegion* Region() { return dynamic_cast<DepthRegion*>(getRegionProcess()); }

protected:
  RegionProcess* CreateRegionProcess(const vmo::SetupInfo& setup, const ParamMap* params) override;
  void resizeBuffers(std::shared_ptr<vmo::Frame> frame) override;
};

// Colour of `colour` (fx 500 per 640 columns), depth of `depth` in pixels, with the module lists.
vmo::SetupInfo SceneCamera(cv::Size colour, cv::Size depth);
// The scene's colour and depth into a frame of the engine.
void FillSceneFrame(vmo::Frame& frame, const depth_test::ScenePlanes& colour, const depth_test::ScenePlanes& depth);

}  // namespace engine_test
