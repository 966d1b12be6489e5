// Test support: the person frame of the legacy engine tests and benchmark.
#include "LegacyEngineRig.h"

#include <opencv2/core.hpp>

#include <algorithm>

#include "frames/LegacyFrame.h"

namespace depth_test {

// Planes and labels are copied by position, not resized: the silhouette has to match the frame's
// table, depth and colour sizes, because neither std::copy nor the label index checks bounds.
void FillPersonFrame(vmo::LegacyFrame& frame, shape_test::Silhouette& person) {
  const DepthPlanes p = person.Planes();
  std::copy(p.x.begin(), p.x.end(), reinterpret_cast<int16_t*>(frame.xTable.ptr()));
  std::copy(p.y.begin(), p.y.end(), reinterpret_cast<int16_t*>(frame.yTable.ptr()));
  std::copy(p.depth.begin(), p.depth.end(), reinterpret_cast<int16_t*>(frame.depth.ptr()));
  cv::Mat bgr = frame.color.Mat();
  const std::span<const int32_t> labels = person.Labels();
  for (int y = 0; y < bgr.rows; ++y)
    for (int x = 0; x < bgr.cols; ++x) {
      const bool on = labels[size_t(y) * bgr.cols + x] == person.Value();
      // Grey squares 16 pixels wide alternate between 150 and 180: x = 16, y = 0 gives 1 + 0, odd,
      // so 180.
      const uint8_t wall = uint8_t(150 + ((x / 16 + y / 16) % 2) * 30);
      bgr.at<cv::Vec3b>(y, x) = on ? cv::Vec3b(170, 60, 30) : cv::Vec3b(wall, wall, wall);
    }
}

}  // namespace depth_test
