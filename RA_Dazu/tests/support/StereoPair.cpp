#include "StereoPair.h"

#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "SyntheticScene.h"

namespace depth_test {

StereoPair RenderStereoPair(int width, int height, double focalBaseline, uint64_t seed) {
  const SyntheticScene scene(width, height, static_cast<float>(width));
  const ScenePlanes planes = scene.Render();
  enum { kWall, kPerson, kHand, kLayers };
  cv::Mat textures[kLayers];
  for (int l = 0; l < kLayers; ++l) {
    cv::RNG rng(seed * 31 + l);
    textures[l].create(height, width + 64, CV_8U);
    rng.fill(textures[l], cv::RNG::UNIFORM, 0, 256);
  }
  StereoPair pair;
  pair.first.create(height, width, CV_8U);
  pair.second.create(height, width, CV_8U);
  pair.truth.create(height, width, CV_16S);
  pair.visible = cv::Mat::zeros(height, width, CV_8U);
  cv::Mat owner(height, width, CV_32S, cv::Scalar(-1));
  cv::Mat ownerDisp(height, width, CV_16S, cv::Scalar(-1));
  const int wallDisp = static_cast<int>(std::lround(focalBaseline / 2500.0));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int z = planes.depth.at<int16_t>(y, x);
      const uint8_t part = planes.parts.at<uint8_t>(y, x);
      int layer = kWall;
      if (planes.truth.at<int32_t>(y, x) >= kScenePerson)
        layer = (part == kPartPalm || part == kPartFinger) ? kHand : kPerson;
      const int d = (z > 0 && layer != kWall) ? static_cast<int>(std::lround(focalBaseline / z))
                                              : wallDisp;
      pair.first.at<uint8_t>(y, x) = textures[layer].at<uint8_t>(y, x);
      pair.truth.at<int16_t>(y, x) = static_cast<int16_t>(d);
      const int x2 = x - d;
      if (x2 >= 0 && d > ownerDisp.at<int16_t>(y, x2)) {
        ownerDisp.at<int16_t>(y, x2) = static_cast<int16_t>(d);
        owner.at<int32_t>(y, x2) = x;
      }
    }
    for (int x2 = 0; x2 < width; ++x2) {
      const int x = owner.at<int32_t>(y, x2);
      if (x >= 0) {
        pair.second.at<uint8_t>(y, x2) = pair.first.at<uint8_t>(y, x);
        pair.visible.at<uint8_t>(y, x) = 255;
      } else {
        pair.second.at<uint8_t>(y, x2) = textures[kWall].at<uint8_t>(y, x2 + wallDisp);
      }
    }
  }
  return pair;
}

}  // namespace depth_test
