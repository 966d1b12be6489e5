// Test support: the fake depth camera and the device it is opened in.
#include "FakeDepthCamera.h"

#include "legacy/Frame.h"

#include <algorithm>
#include <cmath>
#include <cwchar>

namespace depth_test {

namespace {

// Answers the camera interface from a copied spec, so a CameraDevice can run without hardware.
// FakeCameraDevice allocates the camera and hands it over in a CameraPtr; sizes, family, focal
// length and projection then come from the spec, with PinholeUv as a ready-made projection. Depth
// data takes another path: update only returns -1, and LoadRawDepth writes planes straight into a
// legacy frame.
class FakeDepthCamera : public Camera {
public:
  explicit FakeDepthCamera(const FakeCameraSpec& spec) : spec_(spec) {}

  // The destructor is private, so the object has to live on the heap and be released through this
  // call.
  void Destroy() override { delete this; }
  int update(vmo::ICameraFrame*) override { return -1; }
  int getName(wchar_t* buffer, int length) override {
    std::swprintf(buffer, size_t(length), L"fake");
    return 0;
  }
  int getUV(short x, short y, short z, int& u, int& v) override {
    // Without a projection, plane values pass through as pixels: (12, 34) gives u = 12, v = 34 at
    // any depth.
    if (spec_.uv) return spec_.uv(x, y, z, u, v);
    u = x;
    v = y;
    return 0;
  }
  bool isConnected() override { return true; }
  bool isEnabled() override { return true; }
  bool isCalibrated() override { return true; }
  int getColorWidth() override { return spec_.colourWidth; }
  int getColorHeight() override { return spec_.colourHeight; }
  int getDepthWidth() override { return spec_.depthWidth; }
  int getDepthHeight() override { return spec_.depthHeight; }
  int getType() override { return 2; }
  int getFamily() override { return spec_.family; }
  int getFocalLength_Depth(float* fx, float* fy) override {
    *fx = *fy = spec_.focal;
    return 0;
  }
  int getFocalLength_Color(float* fx, float* fy) override {
    *fx = *fy = spec_.focal;
    return 0;
  }
  bool GetCameraProp(CameraProp, int&, bool&, bool&) override { return false; }
  bool SetCameraProp(CameraProp, int, bool, bool) override { return false; }
  bool GetRangeCameraProp(CameraProp, int&, int&, int&, int&, bool&, bool&) override { return false; }

private:
  ~FakeDepthCamera() override = default;
  FakeCameraSpec spec_;
};

}  // namespace

std::function<int(short, short, short, int&, int&)> PinholeUv(int width, int height, float focal) {
  return [=](short x, short y, short z, int& u, int& v) {
    // No projection exists at zero or negative depth; u and v keep their old values.
    if (z <= 0) return -1;
    // With width 640 and focal 600, x = 100 at z = 1200 gives 50 + 320 = 370.
    u = int(std::lround(float(x) * focal / float(z) + float(width / 2)));
    v = int(std::lround(float(y) * focal / float(z) + float(height / 2)));
    return 0;
  };
}

std::unique_ptr<vmo::CameraDevice> FakeCameraDevice(const FakeCameraSpec& spec) {
  auto device = std::make_unique<vmo::CameraDevice>();
  device->OpenCamera(CameraPtr(new FakeDepthCamera(spec)));
  return device;
}

void LoadRawDepth(Frame& frame, const DepthPlanes& planes) {
  // Each length comes from the source plane, so the frame's raw buffers must have room for that
  // many elements.
  std::copy(planes.x.begin(), planes.x.end(), frame.raw->xTable);
  std::copy(planes.y.begin(), planes.y.end(), frame.raw->yTable);
  std::copy(planes.depth.begin(), planes.depth.end(), frame.raw->depth);
  std::copy(planes.infrared.begin(), planes.infrared.end(), frame.raw->fourth);
}

}  // namespace depth_test
