// Helpers for the depth-camera tests: a camera on the fake device, depth frames, the drivers' mappings.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>

#include "DepthSource.h"
#include "FakeOpenNi.h"
#include "camsource_test_support.h"
#include "frames/LegacyFrame.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace depthtest {

using Sensor = DepthDevice::Sensor;
using DepthSourcePtr = std::unique_ptr<DepthSource, CameraDestroyer>;

// Every test gets its own scripted device, with the camera's traces on.
class FakeDevice : public ::testing::Test {
protected:
  void SetUp() override {
    vmo::logapi::SetSeverityComponent("DepthSource", vmo::logapi::trace);
    fake = std::make_shared<FakeOpenNi>();
  }
  DepthSourcePtr make(std::string driversFolder = DepthSource::DefaultDriversFolder()) {
    return DepthSourcePtr(new DepthSource(std::make_unique<FakeDepthDevice>(fake), std::move(driversFolder)));
  }
  // A camera opened at `size`, asserted.
  DepthSourcePtr opened(int width, int height) {
    DepthSourcePtr cam = make();
    EXPECT_EQ(cam->open("", width, height), 0);
    return cam;
  }
  std::shared_ptr<FakeOpenNi> fake;
};

// A legacy depth frame with colour planes at `colour` and depth, x and y planes at `depth`, all
// filled with `fill` to see what is written.
inline std::unique_ptr<vmo::LegacyFrame> MakeLegacyFrame(cv::Size colour, cv::Size depth, uint8_t fill = 7) {
  vmo::frame_sizes_t s;
  s.colorSize = s.colorProcSize = s.workSize = s.outputSize = colour;
  s.depthSize = depth;
  // The processing colour must fit in the processing depth plane.
  s.depthProcSize = cv::Size(std::max(colour.width, depth.width), std::max(colour.height, depth.height));
  auto frame = std::make_unique<vmo::LegacyFrame>(s);
  for (vmo::HetMem* plane : {&frame->color, &frame->depth, &frame->xTable, &frame->yTable})
    plane->Mat().setTo(cv::Scalar::all(fill));
  return frame;
}
inline std::unique_ptr<vmo::LegacyFrame> MakeLegacyFrame(cv::Size size, uint8_t fill = 7) {
  return MakeLegacyFrame(size, size, fill);
}

// Whether every byte of a plane still holds `fill`.
inline bool Untouched(const vmo::HetMem& plane, uint8_t fill = 7) {
  const cv::Mat m = plane.Mat().reshape(1);
  return cv::countNonZero(m.reshape(1, 1) != fill) == 0;
}

// Mappings of OpenNI2's driver libraries in this process: none once OpenNI2 is shut down.
inline int DriverLibrariesMapped() {
  std::ifstream maps("/proc/self/maps");
  int n = 0;
  for (std::string line; std::getline(maps, line);)
    if (line.find(TESSIVO_OPENNI2_DRIVERS_DIR) != std::string::npos) ++n;
  return n;
}

// OpenNI2's drivers keep static state from each initialisation and are unloaded on shutdown, so
// their leaks cannot be matched by a suppression; allocations on this thread meanwhile are ignored.
struct LeakCheckPause {
#if defined(__SANITIZE_ADDRESS__)
  LeakCheckPause() { __lsan_disable(); }
  ~LeakCheckPause() { __lsan_enable(); }
#else
  LeakCheckPause() {}  // user-provided, so a pause is no unused variable in builds without the check
#endif
};

}  // namespace depthtest
