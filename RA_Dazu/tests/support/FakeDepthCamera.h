// Test support: an in-process depth camera with a registered colour sensor whose projection,
// focal lengths, sizes and family a test sets, opened in a real CameraDevice.
#pragma once

#include <functional>
#include <memory>

#include "cameras/CameraDevice.h"
#include "legacy/DepthPlanes.h"

class Frame;

namespace depth_test {

struct FakeCameraSpec {
  int colourWidth = 640;
  int colourHeight = 480;
  int depthWidth = 640;
  int depthHeight = 480;
  int family = 0;
  float focal = 600.0f;  // depth and colour, x and y
  // The answer of getUV; by default the x and y plane values, success.
  std::function<int(short x, short y, short z, int& u, int& v)> uv = nullptr;
};

// Projection of planes holding millimetres from the image centre (as Silhouette makes them) back to
// the pixel of a colour camera of that size and focal length.
std::function<int(short, short, short, int&, int&)> PinholeUv(int width, int height, float focal);

// A device with the fake camera open (connected, enabled).
std::unique_ptr<vmo::CameraDevice> FakeCameraDevice(const FakeCameraSpec& spec);

// Copies the planes (the frame's depth size each) into a legacy frame's raw x, y, depth and
// fourth planes.
void LoadRawDepth(Frame& frame, const DepthPlanes& planes);

}  // namespace depth_test
