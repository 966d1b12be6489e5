// Test support: a synthetic frame for the weight modules and the graph cut: a textured wall, a
// person (head and torso) with a hand, the alpha, region planes and users of both record kinds.
#pragma once

#include <opencv2/core/mat.hpp>
#include <opencv2/core/matx.hpp>

#include <cstdint>
#include <memory>

#include "frames/VmoFrame.h"

namespace module_test {

struct SceneOptions {
  cv::Size size{96, 72};
  uint32_t seed = 1;   // texture noise
  int openBand = 2;    // pixels either side of the outline left open (region 0, signed 0)
  bool withUsers = true;
  bool blockWall = false;  // random 9-pixel colour blocks in place of the bricks: nothing periodic
  // A vmo::Frame3D whose depth sizes equal the picture: infrared brightness kSceneInfrared
  // everywhere, UV map 0 (no depth sample lands on the picture).
  bool depth = false;
};

inline constexpr int16_t kSceneInfrared = 100;

// The person in working pixels, scaled with the picture.
struct PersonShape {
  cv::Point2f headCentre;
  cv::Size2f headAxes;  // half axes
  cv::Rect torso;
  cv::Rect hand;        // the auxiliary region's positive area
};

PersonShape ScenePerson(cv::Size size);
// 255 on the person (head and torso), 0 elsewhere.
cv::Mat PersonMask(cv::Size size);
// Distance to the outline in pixels: positive on the person, negative off it (CV_32F).
cv::Mat SignedDistance(const cv::Mat& personMask);
// The colour picture alone: wall texture with the person painted over it (CV_8UC3).
cv::Mat ScenePicture(cv::Size size, uint32_t seed, bool blockWall = false);

// A frame whose colour, full colour, HSV, alpha, region, signed and auxiliary region planes and
// both user lists describe the scene; camera, processing, working and output sizes all equal.
std::unique_ptr<vmo::Frame> MakeModuleScene(const SceneOptions& options = {});

// A scene frame without users painted one colour, with one signed region value everywhere: region
// 0, auxiliary region 0, alpha 255 where the signed value is positive, HSV of the colour.
std::unique_ptr<vmo::Frame> MakeUniformScene(cv::Size size, cv::Vec3b colour, float signedValue);
// Paints pixels of a scene frame: colour (and its HSV), signed region value and the alpha it implies.
void PaintScene(vmo::Frame& frame, const cv::Rect& area, cv::Vec3b colour, float signedValue);

// A node-weight plane of `size` holding `value`.
vmo::HetMem NodeWeights(cv::Size size, float value = 0.0f);

}  // namespace module_test
