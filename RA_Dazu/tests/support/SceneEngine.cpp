// Test support: the depth engine over the synthetic scene.
#include "SceneEngine.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

#include "ModuleScene.h"
#include "frames/VmoFrame3D.h"

namespace engine_test {

// The inherited valid_ flag is set at once because Run creates its own work planes and needs no
// further preparation.
DepthRegion::DepthRegion(const vmo::SetupInfo& setup) : RegionProcess(setup) { valid_ = true; }

// Reads only the depth plane and leaves the users untouched. weightsOut and regionMapOut have to
// arrive allocated at the same size, since weightsOut sets the working size and both are written
// through row pointers.
int DepthRegion::Run(const cv::Mat& depth, const cv::Mat&, const cv::Mat&, const cv::Mat&, const cv::Mat&,
                     const cv::Mat&, const cv::Mat&, const cv::Mat&, bool, cv::Point*, std::vector<vmo::userInfo>&,
                     cv::Mat&, cv::Mat&, cv::Mat&, cv::Mat& weightsOut, cv::Mat& regionMapOut, const vmo::FrameMode&,
                     const vmo::FrameMode&, cv::Mat&, cv::Mat&, bool, bool) {
  // Both limits are strict: 0, a pixel without depth, is left out, 1999 counts as person and 2000
  // does not. The result is a 0/255 mask, which nearest-neighbour scaling preserves and
  // SignedDistance requires.
  near_ = (depth > 0) & (depth < 2000);
  cv::resize(near_, resized_, weightsOut.size(), 0, 0, cv::INTER_NEAREST);
  const cv::Mat distance = module_test::SignedDistance(resized_);
  for (int y = 0; y < distance.rows; ++y) {
    const float* d = distance.ptr<float>(y);
    float* w = weightsOut.ptr<float>(y);
    uint8_t* r = regionMapOut.ptr<uint8_t>(y);
    for (int x = 0; x < distance.cols; ++x) {
      const bool open = std::fabs(d[x]) <= 2.0f;
      w[x] = open ? 0.0f : d[x];
      r[x] = open ? 0 : (d[x] > 0 ? 3 : 1);
    }
  }
  return 0;
}

// The hook is tested first because calling an empty std::function throws.
void DepthRegion::Update(const vmo::Frame&) {
  if (onUpdate) onUpdate();
}

// Nothing here keeps the pointer, so the caller has to own it. Region() finds its DepthRegion
// because this is the type created.
RegionProcess* SceneEngine::CreateRegionProcess(const vmo::SetupInfo& setup, const ParamMap*) {
  return new DepthRegion(setup);
}

void SceneEngine::resizeBuffers(std::shared_ptr<vmo::Frame> frame) {
  // Area interpolation averages the source pixels when shrinking, which avoids aliasing in fine
  // textures.
  cv::resize(frame->color.Mat(), frame->colorProc.Mat(), frame->colorProc.Mat().size(), 0, 0, cv::INTER_AREA);
}

vmo::SetupInfo SceneCamera(cv::Size colour, cv::Size depth) {
  vmo::SetupInfo s;
  s.colorWidth = colour.width;
  s.colorHeight = colour.height;
  // Focal length scales with each camera's own width, so both cover the same horizontal angle:
  // 1280 columns give 1000, 320 give 250.
  s.colorFx = s.colorFy = 500.0f * float(colour.width) / 640.0f;
  s.depthWidth = depth.width;
  s.depthHeight = depth.height;
  s.depthFx = s.depthFy = 500.0f * float(depth.width) / 640.0f;
  // The first family column of the module tables.
  s.nodeModules = {
      {"BgDisparity", {{"bg_gamma", "1000"}, {"hair_gamma", "400"}, {"sigma_inv_hair", "0.05"}, {"sigma_inv_bg", "0.01"}}},
      {"ColorHistogram",
       {{"gamma", "150"}, {"use_log", "1"}, {"log_likelihood_thres", "0"}, {"fg_erode", "0"}, {"bg_erode", "0"}}}};
  s.edgeModules = {
      {"Constant", {{"constant", "20.0"}}},
      {"ColorHistory",
       {{"gamma", "1000.0"}, {"width", "320"}, {"height", "180"}, {"beta_edge", "-0.05"}, {"finger_beta_edge", "-0.05"},
        {"use_adaptive_sigma", "1"}, {"use_l1_norm", "1"}, {"edge_history_edge_confidence", "0.05"},
        {"edge_history_edge_difference", "30"}, {"edge_history_min_confidence", "0.25"},
        {"edge_history_kappa_edge", "0.5"}, {"edge_history_beta_edge", "0.05"}, {"fg_erode", "1"}, {"bg_erode", "5"},
        {"update_interval", "5"}}}};
  return s;
}

void FillSceneFrame(vmo::Frame& frame, const depth_test::ScenePlanes& colour, const depth_test::ScenePlanes& depth) {
  colour.bgr.copyTo(frame.color.Mat());
  // A plain frame has no depth plane; the cast then yields null and only colour is copied.
  if (auto* f = dynamic_cast<vmo::Frame3D*>(&frame)) depth.depth.copyTo(f->depth.Mat());
}

}  // namespace engine_test
