// Test support: a textured stereo pair rendered from the synthetic depth scene.
//
// Each depth layer (wall, person, hand) carries its own seeded random texture; the second image
// shows every pixel of the first shifted left along the rows by d = round(f * B / Z) pixels
// (nearer layers cover farther ones; uncovered places show the wall's texture).
#pragma once

#include <cstdint>

#include <opencv2/core/mat.hpp>

namespace depth_test {

struct StereoPair {
  cv::Mat first;    // CV_8UC1, reference image
  cv::Mat second;   // CV_8UC1
  cv::Mat truth;    // CV_16SC1, whole-pixel disparity of each first-image pixel
  cv::Mat visible;  // CV_8UC1, 255 where the first-image pixel is seen in the second image
};

// width x height images of the scene (fx = width); focalBaseline = f * B in pixel-millimetres.
StereoPair RenderStereoPair(int width, int height, double focalBaseline = 5400.0,
                            uint64_t seed = 7);

}  // namespace depth_test
