// Test support: a textured stereo pair rendered from the synthetic depth scene.
//
// Every depth layer (wall, person, hand) carries its own seeded random texture. The second image
// is the first shifted along its rows by d = round(fx x baseline / Z) pixels per pixel (nearer
// surfaces hide farther ones), so matching the first against the second finds d. Pixels without
// depth in the scene (the camera shadow) show the wall.
#pragma once

#include <cstdint>

#include <opencv2/core/mat.hpp>

#include "SyntheticScene.h"

namespace depth_test {

struct StereoPair {
  cv::Mat first;   // CV_8UC1, the reference
  cv::Mat second;  // CV_8UC1
  cv::Mat truth;   // CV_16SC1: whole-pixel disparity of each first pixel, -1 where hidden in second
};

StereoPair RenderStereoPair(const ScenePlanes& scene, float fx, float baselineMm, uint64_t seed);

// The pair of the still scene at width x height (fx = 0.89 x width) whose person (1200 mm) lies
// `personShift` pixels apart.
StereoPair RenderPersonPair(int width, int height, int personShift, uint64_t seed = 7);

// Two 1/16-pixel disparity maps (CV_16SC1) compared where either has a disparity (>= 0).
struct MapAgreement {
  int valid = 0;  // pixels where either map has a disparity
  int same = 0;   // of those, the pixels where both hold the same value
  double Share() const { return valid ? static_cast<double>(same) / valid : 0.0; }
};
MapAgreement CompareDisparityMaps(const cv::Mat& a, const cv::Mat& b);

}  // namespace depth_test
